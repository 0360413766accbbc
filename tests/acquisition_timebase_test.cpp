// The sample-rate packet: mode bits and divisor word per timebase index and
// rate flag, and the division factor the instrument takes from it.
#include <array>

#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAreArray;

// Builds the twelve bytes expected for opcode 0x0E. The mode bits stand in byte 2 and the divisor
// word in bytes 4 to 7, lowest byte first; the bytes not taken from an argument are fixed.
Bytes ratePacket(std::uint8_t modeBits, std::uint32_t word) {
    return {0x0E,
            0x00,
            modeBits,
            0x00,
            static_cast<std::uint8_t>(word),
            static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 24),
            0x00,
            0x00,
            0x00,
            0x00};
}

struct RateCase {
    std::uint32_t timebase;
    // Counts as set when any of its low 16 bits is set, so 2 and 0x8000 act like 1.
    std::uint32_t flag;
    std::uint8_t modeBits;
    // Is 1 minus the division factor, modulo 2 to the 32nd. Index 12 divides by 5, and 1 - 5 wraps
    // to 0xFFFFFFFC; index 24 with the flag clear divides by 50000 and gives 0xFFFF3CB1.
    std::uint32_t word;
};

class SampleRateTest : public SimTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SampleRateTest, IndexAndFlagSelectModeBitsAndDivisorWord) {
    const RateCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(dsoKXSetSampleRate(0, c.timebase, c.flag), 1);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, ratePacket(c.modeBits, c.word))));
}

// The flag matters for indices 24 to 33 only, so both ends are tried with it clear and set, as are
// their neighbours 23 and 34. At index 24 it changes the factor from 50000 to 12500. Mode bits
// change at 11, 12 and 13 and stay at 3 from there on.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SampleRateTest,
    ::testing::Values(RateCase{0, 0, 0, 0xFFFFFFFF}, RateCase{9, 1, 0, 0xFFFFFFFF},
                      RateCase{10, 0, 0, 0xFFFFFFFF}, RateCase{11, 0, 1, 0xFFFFFFFF},
                      RateCase{12, 0, 2, 0xFFFFFFFC}, RateCase{13, 0, 3, 0xFFFFFFF7},
                      RateCase{23, 0, 3, 0xFFFFB1E1}, RateCase{23, 1, 3, 0xFFFFB1E1},  // flag not consulted
                      RateCase{24, 0, 3, 0xFFFF3CB1}, RateCase{24, 1, 3, 0xFFFFCF2D},
                      RateCase{26, 1, 3, 0xFFFF3CB1},  // the word of 24 with the flag clear
                      RateCase{29, 1, 3, 0xFFF85EDF},  // the word of 27 with the flag clear
                      RateCase{32, 1, 3, 0xFF678490},  // the word of 31 with the flag clear
                      RateCase{33, 0, 3, 0xFD07A4A0}, RateCase{33, 1, 3, 0xFF1FEFBE},
                      RateCase{34, 0, 3, 0xFEA00000}, RateCase{34, 1, 3, 0xFEA00000},  // flag not consulted
                      RateCase{35, 1, 3, 0xFD07A4A0}, RateCase{37, 0, 3, 0xFD07A4A0},
                      RateCase{38, 0, 3, 0xFD07A4A0},
                      RateCase{0xFFFF, 1, 3, 0xFD07A4A0},   // past the table: 37
                      RateCase{0x10018, 0, 3, 0xFFFF3CB1},  // index 24
                      RateCase{24, 2, 3, 0xFFFFCF2D}, RateCase{24, 0x8000, 3, 0xFFFFCF2D},
                      RateCase{24, 0x10000, 3, 0xFFFF3CB1}));  // only the flag's low 16 bits count

// Literal bytes guard the byte order that ratePacket would otherwise only confirm against itself:
// 0xFFFF3CB1 appears as B1 3C FF FF.
TEST_F(SampleRateTest, IndexTwentyFourPacketBytes) {
    bench.add(0);
    EXPECT_EQ(dsoKXSetSampleRate(0, 24, 0), 1);
    EXPECT_EQ(hex(packetsSent(transcript()).at(0)), "0E 00 03 00 B1 3C FF FF 00 00 00 00");
}

// Sets each index with the flag clear and then set, and reads the factor back from the instrument.
// This covers the indices between the boundary cases, where a wrong table entry would otherwise go
// unnoticed.
TEST_F(SampleRateTest, EveryIndexGivesItsDivisionFactor) {
    // N per index with the flag clear, and with it set where it counts (24..33).
    constexpr std::array<std::uint32_t, 38> kFactor = {
        2,       2,       2,        2,        2,        2,        2,        2,       2,       2,
        2,       2,       5,        10,       20,       50,       100,      200,     500,     1000,
        2000,    5000,    10000,    20000,    50000,    99999,    200002,   500002,  1000007, 2000017,
        5000037, 9993073, 23068673, 49830753, 23068673, 49830753, 49830753, 49830753};
    // Starts at index 24, so entry 0 belongs to 24 and entry 9 to 33.
    constexpr std::array<std::uint32_t, 10> kFactorFlagSet = {12500,  25000,   50000,   124999,  250002,
                                                              500002, 1249987, 2500014, 9993073, 14684227};
    bench.add(0);
    // A reference, not a copy, so each check in the loop sees the state left by the call just
    // before it.
    const auto &a = bench.at(0).acquisition;
    for (std::uint32_t index = 0; index < kFactor.size(); ++index) {
        // Indices 0 to 10 expect mode 0, index 11 expects 1, index 12 expects 2 and the rest
        // expect 3. Indices 0 to 11 share the factor 2, so the mode bits are what sets 11 apart
        // from 10.
        const std::uint8_t modeBits = index <= 10 ? 0 : index == 11 ? 1 : index == 12 ? 2 : 3;
        ASSERT_EQ(dsoKXSetSampleRate(0, index, 0), 1);
        EXPECT_EQ(a.divisionFactor(), kFactor[index]) << "index " << index;
        EXPECT_EQ(a.rateModeBits, modeBits) << "index " << index;
        ASSERT_EQ(dsoKXSetSampleRate(0, index, 1), 1);
        // Also guards the lookup below: outside 24 to 33, index - 24 would leave the ten-entry
        // table, so the flag-clear factor is expected there instead.
        const bool flagCounts = index >= 24 && index <= 33;
        EXPECT_EQ(a.divisionFactor(), flagCounts ? kFactorFlagSet[index - 24] : kFactor[index])
            << "index " << index << " flag set";
    }
}

TEST_F(SampleRateTest, FailuresGiveZero) {
    EXPECT_EQ(dsoKXSetSampleRate(1, 10, 0), 0);
    // Two refusals for one call: the port-mode request opens the device by itself, and the command
    // then tries its own open.
    EXPECT_THAT(wire(), ElementsAreArray({"open 1 refused", "open 1 refused"}));
    bench.add(0);
    // The instrument is now present and can be opened, so the 0 comes from the refused write
    // alone.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(dsoKXSetSampleRate(0, 10, 0), 0);
}

}  // namespace
}  // namespace morvane::testing
