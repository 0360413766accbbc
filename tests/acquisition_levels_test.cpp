// Channel offset and trigger level: the level packet on the wire, the code
// interpolated along the host's calibration pair, and what the instrument holds.
#include <vector>

#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAreArray;

// Nine pairs of two words make 18 words for a channel, the stride used below, and 4 x 18 = 72.
constexpr std::size_t kTableWords = 72;  // nine pairs for each of four channels

// A calibration table whose every word is distinct, with one pair set.
std::vector<std::uint16_t> tableWithPair(unsigned channel, unsigned range, std::uint16_t low,
                                         std::uint16_t high) {
    // The channel must be 0 to 3 and the range 0 to 8, as the indexing is not checked. Channel 2,
    // range 4 lands on words 44 and 45; channel 3, range 8 on the last two, 70 and 71. The filler
    // words make a read from a wrong pair show up as a different code.
    std::vector<std::uint16_t> table(kTableWords);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(0x0100 + i);
    table[18 * channel + 2 * range] = low;
    table[18 * channel + 2 * range + 1] = high;
    return table;
}

// Target 0 is a channel offset and 1 the trigger level. Byte 4 has the low eight bits of the code.
// Byte 5 has bits 11-8 in its low half and, in its high half, bit 4 set with the channel number in
// bits 7-6 for an offset.
Bytes levelPacket(std::uint8_t target, std::uint8_t byte4, std::uint8_t byte5) {
    return {0x16, 0x00, target, 0x00, byte4, byte5, 0x00, 0x00};
}

struct OffsetCase {
    std::uint16_t low, high;
    std::uint32_t position;
    std::uint32_t channel;
    std::uint32_t range;
    std::uint8_t byte4, byte5;
};

class ChannelOffsetTest : public SimTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(ChannelOffsetTest, PositionIsInterpolatedAlongTheChannelsPair) {
    const OffsetCase c = GetParam();
    bench.add(0);
    const auto table = tableWithPair(c.channel & 0xFFFF, c.range & 0xFFFF, c.low, c.high);
    EXPECT_EQ(dsoKXSetCHPos(0, table.data(), c.range, c.position, c.channel), 1);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, levelPacket(0, c.byte4, c.byte5))));
    // Masking byte 5 with 0x0F removes the channel number and the fixed bit, leaving the 12-bit
    // code. For 2003, 0x7D3, channel 1 sends D3 and 57, and 0x57 & 0x0F restores the 7.
    EXPECT_EQ(bench.at(0).acquisition.offsetCode[c.channel & 3], c.byte4 | ((c.byte5 & 0x0F) << 8));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelOffsetTest,
    ::testing::Values(OffsetCase{1000, 3000, 128, 1, 0, 0xD3, 0x57},  // 2003
                      OffsetCase{3000, 1000, 128, 0, 3, 0xCC, 0x17},  // 1996: a falling pair
                      OffsetCase{1000, 3000, 0, 2, 5, 0xE8, 0x93},    // position 0: the first code, 1000
                      OffsetCase{1000, 3000, 255, 3, 1, 0xB8, 0xDB},  // position 255: the second code, 3000
                      OffsetCase{777, 777, 200, 0, 0, 0x09, 0x13},    // equal codes: 777 anywhere
                      OffsetCase{0, 0xFFFF, 255, 3, 8, 0xFF, 0xDF},  // last pair of the table; 12 bits travel
                      OffsetCase{1000, 0, 300, 0, 0, 0x50, 0x1F},    // -176 goes out as its low 12 bits
                      OffsetCase{1000, 3000, 0x10080, 0x10001, 0x10000, 0xD3, 0x57}));  // low 16 bits count

TEST_F(ChannelOffsetTest, EveryPositionGivesTheExactQuotientRoundedTowardZero) {
    bench.add(0);
    const std::pair<std::uint16_t, std::uint16_t> pairs[] = {{0, 4095}, {4095, 0}, {123, 3210}, {3999, 17}};
    for (const auto &[low, high] : pairs) {
        const auto table = tableWithPair(2, 4, low, high);
        for (std::uint32_t p = 0; p <= 255; ++p) {
            ASSERT_EQ(dsoKXSetCHPos(0, table.data(), 4, p, 2), 1);
            // The division comes last, over the whole sum, so no rounding of the slope builds up.
            // For 4095 down to 0 at position 1 this is (1044225 - 4095) / 255 = 4078. The codes
            // stay within 12 bits, so they can be compared with the held code unmasked.
            const std::int64_t exact = (255 * std::int64_t{low} + (std::int64_t{high} - low) * p) / 255;
            ASSERT_EQ(bench.at(0).acquisition.offsetCode[2], exact) << low << ".." << high << " at " << p;
        }
    }
}

TEST_F(ChannelOffsetTest, RefusedArgumentsReadAndSendNothing) {
    bench.add(0);
    const auto table = tableWithPair(0, 0, 1000, 3000);
    EXPECT_EQ(dsoKXSetCHPos(0, table.data(), 0, 128, 4), 0);  // no channel 4
    // Channel 3 would start this pair at word 54 + 18 = 72, while the last valid index is 71.
    EXPECT_EQ(dsoKXSetCHPos(0, table.data(), 9, 128, 3), 0);  // a ninth range would read past the table
    EXPECT_EQ(dsoKXSetCHPos(0, table.data(), 0xFFFF, 0, 0), 0);
    EXPECT_EQ(dsoKXSetCHPos(0, nullptr, 0, 128, 0), 0);
    EXPECT_TRUE(transcript().empty());
}

TEST_F(ChannelOffsetTest, FailuresGiveZero) {
    const auto table = tableWithPair(0, 0, 1000, 3000);
    EXPECT_EQ(dsoKXSetCHPos(4, table.data(), 0, 128, 0), 0);  // absent
    bench.add(0);
    // The instrument is present now, so the 0 comes from the refused packet and not from a failed
    // open.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(dsoKXSetCHPos(0, table.data(), 0, 128, 0), 0);
}

struct TriggerLevelCase {
    std::uint32_t level;
    std::uint16_t code;  // as sent: 12 bits
};

class TriggerLevelTest : public SimTest, public ::testing::WithParamInterface<TriggerLevelCase> {};

TEST_P(TriggerLevelTest, LevelIsScaledToItsCodeWhateverTheSecondArgument) {
    const TriggerLevelCase c = GetParam();
    bench.add(0);
    const Bytes packet =
        levelPacket(1, static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(0x10 | (c.code >> 8)));
    for (std::uint32_t ignored : {0u, 0xDEADBEEFu}) {
        clear();
        EXPECT_EQ(dsoKXSetVTriggerLevel(0, ignored, c.level), 1);
        EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, packet)));
        EXPECT_EQ(bench.at(0).acquisition.triggerLevelCode, c.code);
    }
}

// The codes follow level x 1012 / 255, cut to a whole number: 128 gives 507.98 and so 507. Level
// 1100 gives 4365, 0x110D, of which the low 12 bits, 0x10D, are sent.
INSTANTIATE_TEST_SUITE_P(Scale, TriggerLevelTest,
                         ::testing::Values(TriggerLevelCase{0, 0}, TriggerLevelCase{1, 3},
                                           TriggerLevelCase{128, 507}, TriggerLevelCase{254, 1008},
                                           TriggerLevelCase{255, 1012},
                                           TriggerLevelCase{0x100FF, 1012},         // low 16 bits only
                                           TriggerLevelCase{1100, 4365 & 0xFFF}));  // past 12 bits

TEST_F(TriggerLevelTest, FailuresGiveZero) {
    EXPECT_EQ(dsoKXSetVTriggerLevel(2, 0, 128), 0);
    bench.add(0);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(dsoKXSetVTriggerLevel(0, 0, 128), 0);
}

}  // namespace
}  // namespace morvane::testing
