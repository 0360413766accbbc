#include "quantity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "common/number.h"
#include "errors.h"

namespace morvane::tool {

namespace {

struct Prefix {
    const char *symbol;
    double scale;
};
// Matched exactly and with case, since "m" and "M" differ by a factor of a billion; only the unit
// ignores case.
constexpr std::array<Prefix, 8> kPrefixes = {{{"p", 1e-12},
                                              {"n", 1e-9},
                                              {"u", 1e-6},
                                              {"\xC2\xB5", 1e-6},  // the micro sign
                                              {"m", 1e-3},
                                              {"k", 1e3},
                                              {"M", 1e6},
                                              {"G", 1e9}}};

// Text of nothing but spaces gives an empty string. The casts matter because isspace is undefined
// for negative char values, which UTF-8 bytes can be.
std::string trim(const std::string &text) {
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

bool endsWithNoCase(const std::string &text, const std::string &suffix) {
    if (suffix.empty() || text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
        const auto b = static_cast<unsigned char>(suffix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

[[noreturn]] void bad(const std::string &text, const std::string &unit, const std::string &what) {
    std::string example = unit == "s" ? "1ms" : unit == "V" ? "500mV" : unit == "Hz" ? "1kHz" : "10k";
    throw UsageError(what + ": cannot read '" + text + "' (expected a number such as " + example + ")");
}

}  // namespace

double parseQuantity(const std::string &text, const std::string &unit, const std::string &what) {
    // The number first, read whole by the strict reader; then, after any
    // spaces, an optional prefix and the optional unit.
    const std::size_t length = number::realPrefixLength(text);
    const std::optional<double> value = number::real(std::string_view(text).substr(0, length));
    if (!value) bad(text, unit, what);
    std::string rest = trim(text.substr(length));
    // "ms" is milliseconds, but a lone "m" after a number is milli too; take
    // the unit off first so "5m" and "5ms" agree.
    if (endsWithNoCase(rest, unit)) rest = trim(rest.substr(0, rest.size() - unit.size()));
    double scale = 1.0;
    if (!rest.empty()) {
        const auto prefix = std::find_if(kPrefixes.begin(), kPrefixes.end(),
                                         [&](const Prefix &p) { return rest == p.symbol; });
        if (prefix == kPrefixes.end()) bad(text, unit, what);
        scale = prefix->scale;
    }
    if (!std::isfinite(*value * scale)) bad(text, unit, what);
    return *value * scale;
}

// A lone "%" leaves an empty string, which parseQuantity refuses. Prefixes still work, so "500m%"
// is half a percent.
double parsePercent(const std::string &text, const std::string &what) {
    std::string clean = trim(text);
    if (!clean.empty() && clean.back() == '%') clean.pop_back();
    const double value = parseQuantity(clean, "", what);
    if (value < 0 || value > 100)
        throw UsageError(what + ": " + trim(text) + " is not between 0 and 100 percent");
    return value;
}

std::string formatQuantity(double value, const std::string &unit) {
    static constexpr std::array<std::pair<double, const char *>, 7> kSteps = {
        {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1.0, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}}};
    const double magnitude = std::fabs(value);
    double scale = 1e-12;
    const char *symbol = "p";
    // Beyond the prefixes (an echo of 1e300, say) the number is shown as it is.
    if (magnitude == 0.0 || magnitude >= 1e12 || magnitude < 1e-12) {
        scale = 1.0;
        symbol = "";
    } else {
        for (const auto &[step, name] : kSteps) {
            // A little slack so 0.9999999 ms prints as 1 ms, not 1000 us.
            if (magnitude >= step * 0.99995) {
                scale = step;
                symbol = name;
                break;
            }
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.4g %s%s", value / scale, symbol, unit.c_str());
    return text;
}

}  // namespace morvane::tool
