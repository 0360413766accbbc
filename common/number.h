// The one reader for numbers that come from outside (command lines, files,
// option strings): the whole text must be the number, nothing is wrapped,
// clamped or guessed.  No leading space or '+', a '-' only where the range
// takes negatives, no octal (a leading zero is refused rather than read
// either way), hexadecimal only where asked for and then only as 0x...
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace morvane::number {

enum class Base { Decimal, DecimalOrHex, Hex };

// A whole number in low..high, or nullopt.
template <typename T>
std::optional<T> whole(std::string_view text, T low, T high, Base base = Base::Decimal) {
    static_assert(std::is_integral_v<T>);
    int radix = 10;
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    if (base != Base::Decimal && digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'X')) {
        radix = 16;
        digits.remove_prefix(2);
    } else if (base == Base::Hex) {
        radix = 16;
    }
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    if (radix == 10 && digits.size() > 1 && digits.front() == '0') return std::nullopt;
    // Read the magnitude wide, then range-check, so nothing wraps on the way.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, radix);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative && magnitude == 0) return std::nullopt;  // "-0": one number, one way to write it
    if constexpr (std::is_signed_v<T>) {
        constexpr std::uint64_t kMostNegative = static_cast<std::uint64_t>(INT64_MAX) + 1;
        if (magnitude > (negative ? kMostNegative : static_cast<std::uint64_t>(INT64_MAX)))
            return std::nullopt;
        const std::int64_t value = !negative                    ? static_cast<std::int64_t>(magnitude)
                                   : magnitude == kMostNegative ? INT64_MIN
                                                                : -static_cast<std::int64_t>(magnitude);
        if (value < static_cast<std::int64_t>(low) || value > static_cast<std::int64_t>(high))
            return std::nullopt;
        return static_cast<T>(value);
    } else {
        if (negative || magnitude < static_cast<std::uint64_t>(low) ||
            magnitude > static_cast<std::uint64_t>(high))
            return std::nullopt;
        return static_cast<T>(magnitude);
    }
}

// A finite real number in decimal or exponent form ("-0.5", "2e3"), or
// nullopt.  No "inf", "nan", hexadecimal floats or leading '+'.
inline std::optional<double> real(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The longest start of text that real() could take, so a caller can split
// "500mV" into its number and what follows: digits, one point, an exponent.
inline std::size_t realPrefixLength(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    bool any = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        any = digits() || any;
    }
    if (!any) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::size_t mark = i++;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (!digits()) i = mark;
    }
    return i;
}

}  // namespace morvane::number
