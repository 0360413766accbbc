// Peak detect, roll mode and the frequency counter: their packets, the reset
// sequence, the counter reading, and the instrument options a test can set.
#include <array>

#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;
using ::testing::ElementsAreArray;

// Builds the ten bytes expected for opcode 0x1A. The word goes out lowest byte first in bytes 2 to
// 5 and the on byte follows at 6, so 0x0FFFFFED with on = 1 reads 1A 00 ED FF FF 0F 01 00 00 00.
Bytes peakPacket(std::uint32_t word, std::uint8_t on) {
    return {0x1A,
            0x00,
            static_cast<std::uint8_t>(word),
            static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 24),
            on,
            0x00,
            0x00,
            0x00};
}

struct PeakCase {
    std::uint32_t timebase;
    // Equals 0x10000001 minus the span that EveryIndexCarriesItsSpan lists for the index. Index 13
    // has span 20, and 0x10000001 - 20 = 0x0FFFFFED; the shortest span, 2, gives 0x0FFFFFFF.
    std::uint32_t word;
};

class PeakDetectTest : public SimTest, public ::testing::WithParamInterface<PeakCase> {};

// Runs each timebase twice, with the third argument all zeros and then all ones. The same packet
// has to come out both times, which shows that the argument reaches no byte of it.
TEST_P(PeakDetectTest, TimebaseSelectsTheWordWhateverTheThirdArgument) {
    const PeakCase c = GetParam();
    bench.add(0);
    for (std::uint32_t unused : {0u, 0xFFFFFFFFu}) {
        // Without this the steps of the first pass would still be in the record, and the second
        // comparison would see two commands instead of one.
        clear();
        EXPECT_EQ(dsoKXSetPeakDetect(0, c.timebase, unused), 1);
        EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, peakPacket(c.word, 1))));
    }
    EXPECT_TRUE(bench.at(0).acquisition.peakDetect);
}

// The cases sit on both sides of each change of rule: 12 is the last index with the floor span of
// 2, and 34 is the last table entry. From 23 to 24 the span falls from 40000 to 25000, so the word
// rises there although the index grows.
INSTANTIATE_TEST_SUITE_P(Boundaries, PeakDetectTest,
                         ::testing::Values(PeakCase{0, 0x0FFFFFFF}, PeakCase{12, 0x0FFFFFFF},
                                           PeakCase{13, 0x0FFFFFED}, PeakCase{23, 0x0FFF63C1},
                                           PeakCase{24, 0x0FFF9E59},  // a smaller M than 23
                                           PeakCase{34, 0x0D050F81}, PeakCase{35, 0x0D050F81},
                                           PeakCase{0xFFFF, 0x0D050F81},     // past the table: 34
                                           PeakCase{0x1000D, 0x0FFFFFED}));  // low 16 bits: 13

// Spells the bytes out literally, so that a mistake in the byte order of peakPacket cannot hide by
// appearing on both sides of a comparison.
TEST_F(PeakDetectTest, IndexThirteenPacketBytes) {
    bench.add(0);
    EXPECT_EQ(dsoKXSetPeakDetect(0, 13, 0), 1);
    EXPECT_EQ(hex(packetsSent(transcript()).at(0)), "1A 00 ED FF FF 0F 01 00 00 00");
}

// Checks the span as the instrument decodes it, not the word, so the sending and the decoding side
// must agree for all 35 indices.
TEST_F(PeakDetectTest, EveryIndexCarriesItsSpan) {
    // Indices 0 to 12 share the value 2. The values then climb from 20 at index 13 to 40000 at
    // index 23, drop to 25000 at index 24 and climb again to 50000000.
    constexpr std::array<std::uint32_t, 35> kM = {
        2,     2,     2,      2,      2,      2,       2,       2,       2,        2,        2,       2,
        2,     20,    40,     100,    200,    400,     1000,    2000,    4000,     10000,    20000,   40000,
        25000, 50000, 100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000, 25000000, 50000000};
    bench.add(0);
    for (std::uint32_t index = 0; index < kM.size(); ++index) {
        ASSERT_EQ(dsoKXSetPeakDetect(0, index, 0), 1);
        EXPECT_EQ(bench.at(0).acquisition.peakDetectSpan(), kM[index]) << "index " << index;
    }
}

TEST_F(PeakDetectTest, ClosingSendsAnAllZeroPacket) {
    bench.add(0);
    // Peak detect has to be on first; otherwise the final check for false would also pass if
    // closing did nothing.
    ASSERT_EQ(dsoKXSetPeakDetect(0, 20, 0), 1);
    clear();
    EXPECT_EQ(dsoKXClosePeakDetect(0), 1);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, peakPacket(0, 0))));
    EXPECT_FALSE(bench.at(0).acquisition.peakDetect);
}

class SwitchesTest : public SimTest {};

// The switch is byte 2 of the packet, 1 for on and 0 for off. The instrument's flag is read after
// each call, while the wire is compared once at the end, which also fixes the order of the two
// commands.
TEST_F(SwitchesTest, RollModeOnAndOff) {
    bench.add(0);
    EXPECT_EQ(dsoKXOpenRollMode(0), 1);
    EXPECT_TRUE(bench.at(0).acquisition.rollMode);
    EXPECT_EQ(dsoKXCloseRollMode(0), 1);
    EXPECT_FALSE(bench.at(0).acquisition.rollMode);
    EXPECT_THAT(wire(), ElementsAreArray(concat(commandSteps(0, {0x19, 0x00, 0x01, 0x00}),
                                                commandSteps(0, {0x19, 0x00, 0x00, 0x00}))));
}

// 0x1FF needs nine bits. Only 0xFF fits the packet's single value byte, and the instrument must
// store that and not the full argument.
TEST_F(SwitchesTest, CounterControlSendsTheLowByte) {
    bench.add(0);
    EXPECT_EQ(dsoKXSetHardFC(0, 0x1FF), 1);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, {0x10, 0x00, 0xFF, 0x00})));
    EXPECT_EQ(bench.at(0).acquisition.counterControl, 0xFF);
}

TEST_F(SwitchesTest, CounterResetIsTwoCommandsThreeThenOne) {
    bench.add(0);
    EXPECT_EQ(dsoKXResetCnter(0), 1);
    EXPECT_THAT(wire(), ElementsAreArray(concat(commandSteps(0, {0x10, 0x00, 0x03, 0x00}),
                                                commandSteps(0, {0x10, 0x00, 0x01, 0x00}))));
    // The second command overwrites the 3 of the first, so the control value left behind is 1.
    EXPECT_EQ(bench.at(0).acquisition.counterControl, 1);
}

// Refuses the first write and then the second. Either refusal makes the result 0, but a refused
// first packet must not hold the second one back.
TEST_F(SwitchesTest, CounterResetSucceedsOnlyWhenBothPacketsAreTaken) {
    bench.add(0);
    for (long refused : {0L, 1L}) {
        SCOPED_TRACE("refused write " + std::to_string(refused));
        clear();
        // The index counts bulk writes from 0 and has to start afresh in each pass; if it ran on,
        // write 1 would already lie behind the two writes of the first pass and nothing would be
        // refused.
        bench.setFaults(FaultPlan{.failIoControlAt = refused, .failIoControlCode = sim::kIoctlBulkWrite});
        EXPECT_EQ(dsoKXResetCnter(0), 0);
        EXPECT_EQ(packetsSent(transcript()).size(), 2u);  // both still go out
    }
}

// The bench holds no instrument here, so the commands report failure as 0. For dsoKXGetHardFC that
// 0 looks the same as a counter that reads zero.
TEST_F(SwitchesTest, AbsentInstrumentGivesZeroEverywhere) {
    EXPECT_EQ(dsoKXSetPeakDetect(1, 13, 0), 0);
    EXPECT_EQ(dsoKXClosePeakDetect(1), 0);
    EXPECT_EQ(dsoKXOpenRollMode(1), 0);
    EXPECT_EQ(dsoKXCloseRollMode(1), 0);
    EXPECT_EQ(dsoKXSetHardFC(1, 1), 0);
    EXPECT_EQ(dsoKXResetCnter(1), 0);
    EXPECT_EQ(dsoKXGetHardFC(1), 0u);
}

// The result is the reading doubled in 32 bits, with the carry lost: 0x80000001 doubled is
// 0x100000002, which leaves 2, and 0x80000000 leaves 0.
struct CounterCase {
    std::uint32_t reading;
    std::uint32_t result;
};

class CounterReadingTest : public SimTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterReadingTest, ResultIsTwiceTheReadingModuloTwoToTheThirtyTwo) {
    const CounterCase c = GetParam();
    // The reading is planted in the instrument before the query, since the answer is made from its
    // state at that time.
    bench.add(0).acquisition.counterReading = c.reading;
    EXPECT_EQ(dsoKXGetHardFC(0), c.result);
}

INSTANTIATE_TEST_SUITE_P(Readings, CounterReadingTest,
                         ::testing::Values(CounterCase{10000, 20000},  // answer begins 10 27 00 00
                                           CounterCase{0x80000000, 0}, CounterCase{0x80000001, 2},
                                           CounterCase{0xFFFFFFFF, 0xFFFFFFFE}));

// On a full-speed bus the answer arrives in 64-byte reads, and eight of them make up 512 bytes.
// All eight must be taken even though the counter value is complete after the first.
TEST_F(CounterReadingTest, FullSpeedQueryDrainsTheWholeAnswer) {
    bench.add(0, BusSpeed::Full).acquisition.counterReading = 10000;
    EXPECT_EQ(dsoKXGetHardFC(0), 20000u);
    EXPECT_THAT(wire(), ElementsAreArray(concat(
                            commandSteps(0, {0x0A, 0x00}), probeSteps(0), std::vector<std::string>{"open 0"},
                            std::vector<std::string>(8, "read 64"), std::vector<std::string>{"close"})));
}

// The instrument holds 10000, so a result of 0 can only come from the failed read and not from the
// reading itself.
TEST_F(CounterReadingTest, FailedFirstReadGivesZero) {
    bench.add(0).acquisition.counterReading = 10000;
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead});
    EXPECT_EQ(dsoKXGetHardFC(0), 0u);
}

// Works on a bare bench without the library's exports. Numbers are taken in decimal or with a 0x
// prefix, and a rejected value must leave the earlier one in place.
TEST(AcquisitionOptionsTest, SwitchStateAndCounterReadingCanBeSetByKey) {
    sim::Bench bench;
    sim::Instrument &instrument = bench.add(0);
    EXPECT_TRUE(instrument.setOption("switchState", "0x0AFB"));
    EXPECT_EQ(instrument.acquisition.switchState, 0x0AFB);
    EXPECT_TRUE(instrument.setOption("counterReading", "10000"));
    EXPECT_EQ(instrument.acquisition.counterReading, 10000u);
    // In turn: no digits, a sign, one more than 16 bits can hold, trailing letters, and a prefix
    // with nothing after it.
    for (const char *bad : {"", "-1", "0x10000", "12ab", "0x"}) {
        EXPECT_FALSE(instrument.setOption("switchState", bad)) << bad;
    }
    // The counter reading is 32 bits wide, and this is the first value that no longer fits.
    EXPECT_FALSE(instrument.setOption("counterReading", "0x100000000"));
    EXPECT_EQ(instrument.acquisition.switchState, 0x0AFB);
    EXPECT_EQ(instrument.acquisition.counterReading, 10000u);
}

}  // namespace
}  // namespace morvane::testing
