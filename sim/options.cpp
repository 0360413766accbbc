/*
 * Turns option text into a bounded number, writing the result only when the whole text was read
 * and fits the limit.
 */
#include "options.h"

#include <stdexcept>

namespace morvane::sim {

bool parseOptionNumber(const std::string &text, std::uint32_t limit, std::uint32_t &out) {
    // Keeps out signs and spaces, which stoull would accept: "-1" would wrap to a huge value.
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX") != std::string::npos) return false;
    try {
        std::size_t used = 0;
        const unsigned long long v = std::stoull(text, &used, 0);
        // Catches leftovers: "12ab" stops after two characters.
        if (used != text.size() || v > limit) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    } catch (const std::logic_error &) {  // not a number, or out of range
        return false;
    }
}

}  // namespace morvane::sim
