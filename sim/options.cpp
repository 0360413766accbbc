/*
 * Turns option text into a bounded 32-bit number, leaving the caller's value untouched when the
 * text is refused.
 */
#include "options.h"

#include "common/number.h"

namespace morvane::sim {

bool parseOptionNumber(const std::string &text, std::uint32_t limit, std::uint32_t &out) {
    const auto value = number::whole<std::uint32_t>(text, 0, limit, number::Base::DecimalOrHex);
    if (value) out = *value;
    return value.has_value();
}

}  // namespace morvane::sim
