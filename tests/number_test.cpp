// The one reader of numbers from outside: each case is text a user, a file
// or an option string could give, and what it must read as (or that it must
// be refused).  The wrapped, octal and signed readings are the faults it
// replaced.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/number.h"

namespace {

using morvane::number::Base;

struct WholeCase {
    const char *text;
    std::int64_t low, high;
    Base base;
    std::optional<std::int64_t> expected;
};

void PrintTo(const WholeCase &c, std::ostream *out) {
    *out << '\'' << c.text << '\'';
}

class WholeNumberTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeNumberTest, ReadsOnlyWhatTheTextSays) {
    const WholeCase &c = GetParam();
    EXPECT_EQ(morvane::number::whole<std::int64_t>(c.text, c.low, c.high, c.base), c.expected);
    // An unsigned reader of a range without negatives agrees.
    if (c.low >= 0) {
        EXPECT_EQ(morvane::number::whole<std::uint32_t>(c.text, static_cast<std::uint32_t>(c.low),
                                                        static_cast<std::uint32_t>(c.high), c.base),
                  c.expected ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*c.expected))
                             : std::nullopt);
    }
}

constexpr std::int64_t kU32 = 0xFFFFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeNumberTest,
    ::testing::Values(WholeCase{"0", 0, 255, Base::Decimal, 0}, WholeCase{"255", 0, 255, Base::Decimal, 255},
                      WholeCase{"256", 0, 255, Base::Decimal, std::nullopt},
                      // 2^32 + 200 wrapped to 200 through a 32-bit sscanf.
                      WholeCase{"4294967496", 0, 8000, Base::Decimal, std::nullopt},
                      WholeCase{"18446744073709551617", 0, kU32, Base::Decimal, std::nullopt},
                      WholeCase{"-1", 0, 255, Base::Decimal, std::nullopt},
                      WholeCase{"-5", 1, 1000000, Base::Decimal, std::nullopt},
                      WholeCase{"-5", -10, 10, Base::Decimal, -5},
                      WholeCase{"-0", -10, 10, Base::Decimal, std::nullopt},
                      WholeCase{"--5", -10, 10, Base::Decimal, std::nullopt},
                      WholeCase{"+1", 0, 255, Base::Decimal, std::nullopt},
                      WholeCase{" 1", 0, 255, Base::Decimal, std::nullopt},
                      WholeCase{"1 ", 0, 255, Base::Decimal, std::nullopt},
                      WholeCase{"1x", 0, 255, Base::Decimal, std::nullopt},
                      WholeCase{"", 0, 255, Base::Decimal, std::nullopt},
                      // Once read as octal 8: refused rather than read either way.
                      WholeCase{"010", 0, 65535, Base::Decimal, std::nullopt},
                      WholeCase{"010", 0, 65535, Base::DecimalOrHex, std::nullopt},
                      WholeCase{"0x10", 0, 65535, Base::DecimalOrHex, 16},
                      WholeCase{"0X0010", 0, 65535, Base::DecimalOrHex, 16},
                      WholeCase{"0x10", 0, 65535, Base::Decimal, std::nullopt},
                      WholeCase{"0x", 0, 65535, Base::DecimalOrHex, std::nullopt},
                      WholeCase{"0x-1", 0, 65535, Base::DecimalOrHex, std::nullopt},
                      WholeCase{"0x10000", 0, 65535, Base::DecimalOrHex, std::nullopt},
                      WholeCase{"1A", 0, 255, Base::Hex, 0x1A}, WholeCase{"0a", 0, 255, Base::Hex, 10},
                      WholeCase{"100", 0, 255, Base::Hex, std::nullopt},
                      WholeCase{"-1", 0, 255, Base::Hex, std::nullopt},
                      WholeCase{"4294967295", 0, kU32, Base::Decimal, kU32}));

struct RealCase {
    const char *text;
    std::optional<double> expected;
};

void PrintTo(const RealCase &c, std::ostream *out) {
    *out << '\'' << c.text << '\'';
}

class RealNumberTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealNumberTest, ReadsOnlyFiniteNumbersWhole) {
    EXPECT_EQ(morvane::number::real(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealNumberTest,
                         ::testing::Values(RealCase{"0.5", 0.5}, RealCase{"-0.5", -0.5},
                                           RealCase{"2e3", 2000.0}, RealCase{"1e300", 1e300},
                                           RealCase{"1e400", std::nullopt}, RealCase{"inf", std::nullopt},
                                           RealCase{"nan", std::nullopt}, RealCase{"+1", std::nullopt},
                                           RealCase{"1.5V", std::nullopt}, RealCase{" 1", std::nullopt},
                                           RealCase{"0x10", std::nullopt}, RealCase{"", std::nullopt},
                                           RealCase{"-", std::nullopt}));

TEST(RealPrefixTest, TakesTheNumberBeforeAUnit) {
    EXPECT_EQ(morvane::number::realPrefixLength("500mV"), 3u);
    EXPECT_EQ(morvane::number::realPrefixLength("-2.5e-3s"), 7u);
    EXPECT_EQ(morvane::number::realPrefixLength("5e"), 1u);
    EXPECT_EQ(morvane::number::realPrefixLength("1e3k"), 3u);
    EXPECT_EQ(morvane::number::realPrefixLength("mV"), 0u);
    EXPECT_EQ(morvane::number::realPrefixLength("."), 0u);
}

}  // namespace
