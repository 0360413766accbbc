// Reading the values of the simulated instrument's options.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::sim {

// A whole number in decimal (no leading zero, so nothing reads as octal) or
// 0x hexadecimal, at most limit; false for anything else (nothing is written
// then).
bool parseOptionNumber(const std::string &text, std::uint32_t limit, std::uint32_t &out);

// What became of an option given to an instrument.
enum class OptionResult { Taken, BadValue, UnknownKey };
inline OptionResult takenIf(bool parsed) {
    return parsed ? OptionResult::Taken : OptionResult::BadValue;
}

}  // namespace morvane::sim
