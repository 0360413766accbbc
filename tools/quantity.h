// Physical quantities as the user types them ("500mV", "1 ms", "2.5k") and
// as the tool prints them ("500 mV", "1 ms", "2.083 kHz").
#pragma once

#include <string>

namespace morvane::tool {

// Parses a number with an optional SI prefix (p n u m k M G) and an optional
// unit (unit, case-insensitive; "" for none).  what names the option in the
// error.  Throws UsageError for anything else.
double parseQuantity(const std::string &text, const std::string &unit, const std::string &what);
// A percentage 0..100, with or without "%".
double parsePercent(const std::string &text, const std::string &what);

// value with an SI prefix and the unit, to four significant digits.
std::string formatQuantity(double value, const std::string &unit);

}  // namespace morvane::tool
