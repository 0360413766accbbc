// Channel and trigger setup on the wire: the switch state query, the stepping
// packets with their pauses, the closing packet, and what the instrument
// makes of them.
#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint8_t kFrontEnd = 0x12;

// Multi-byte fields are little-endian: mask in bytes 2-3, front-end word in bytes 4-6, switch word
// in bytes 8-9. Only 24 bits of the front-end word travel, byte 7 stays 0, and a mask of 0 marks
// the closing packet.
Bytes frontEndPacket(std::uint16_t mask, std::uint32_t frontEndWord, std::uint16_t switchWord) {
    return {kFrontEnd,
            0,
            static_cast<std::uint8_t>(mask),
            static_cast<std::uint8_t>(mask >> 8),
            static_cast<std::uint8_t>(frontEndWord),
            static_cast<std::uint8_t>(frontEndWord >> 8),
            static_cast<std::uint8_t>(frontEndWord >> 16),
            0,
            static_cast<std::uint8_t>(switchWord),
            static_cast<std::uint8_t>(switchWord >> 8)};
}

// The switch state query: command, probe, one read of one packet.
std::vector<std::string> switchQuerySteps(int device, std::uint32_t packetSize) {
    // Unlike cmdQuery, which reads 512 bytes at either speed, this query reads a single packet, so
    // a full-speed instrument gives one read of 64 and not eight.
    return concat(commandSteps(device, {0x15, 0x00}), probeSteps(device),
                  std::vector<std::string>{"open " + std::to_string(device),
                                           "read " + std::to_string(packetSize), "close"});
}

// The pause belongs to stepping packets only; the closing packet is built from commandSteps alone
// and has none after it.
std::vector<std::string> stepSteps(int device, std::uint16_t mask, std::uint32_t frontEndWord,
                                   std::uint16_t switchWord) {
    return concat(commandSteps(device, frontEndPacket(mask, frontEndWord, switchWord)),
                  std::vector<std::string>{"pause 20"});
}

ChannelTriggerSettings settingsWith(std::array<std::uint32_t, 4> on, std::array<std::uint16_t, 4> range = {},
                                    std::uint16_t triggerSource = 0) {
    ChannelTriggerSettings s{};
    for (int c = 0; c < 4; ++c) {
        s.channelOn[c] = on[c];
        s.rangeIndex[c] = range[c];
    }
    s.triggerSource = triggerSource;
    return s;
}

// All four channels on, ranges 0, 4, 8, 11, switch option on channel 0, trigger on channel 0.
ChannelTriggerSettings workedSettings() {
    ChannelTriggerSettings s = settingsWith({1, 1, 1, 1}, {0, 4, 8, 11});
    s.switchFlag[0] = 1;
    return s;
}
// Bits 23-16 are the lane map 0x27. In 0xC0, bits 15-13 hold 110 for trigger source 0, and the
// trigger option (bit 12) and control flags (bits 11-8) are clear. The low byte holds two fine
// range bits for each channel, channel 0 on top: ranges 0, 4, 8, 11 give 01 10 00 11, which is
// 0x63.
constexpr std::uint32_t kWorkedFrontEnd = 0x27C063;
// Bit 0 marks the word as valid and bit 1 a trigger source of 0 to 3. Above them each channel has
// three bits, an option bit and two coarse range bits, with channel 3 lowest (bits 2-4) and
// channel 0 highest (bits 11-13). Here 0x0800 is channel 0's option, 0x0200 channel 1 at range 4,
// 0x00C0 channel 2 at range 8, 0x0018 channel 3 at range 11, and 0x0003 the two low bits.
constexpr std::uint16_t kWorkedSwitch = 0x0ADB;
// Step k, counted from 0, handles switch bit k + 1 and names it by mask bit k + 3. A bit wanted
// set sends that mask bit alone, a bit wanted clear sends the complement. Step 0 sets bit 1 with
// 0x0008; step 1 clears bit 2 with 0xFFEF. From step 13 on the mask bit lies beyond 16 bits, so
// the complement is 0xFFFF.
constexpr std::array<std::uint16_t, 16> kWorkedMasks = {0x0008, 0xFFEF, 0x0020, 0x0040, 0xFF7F, 0x0100,
                                                        0x0200, 0xFBFF, 0x0800, 0xEFFF, 0x2000, 0xBFFF,
                                                        0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF};

// Describes instrument 0 on a high-speed bus only, since the query is built with 512. An empty
// mask list leaves the query and the closing packet.
std::vector<std::string> workedWire(const std::vector<std::uint16_t> &masks) {
    std::vector<std::string> all = switchQuerySteps(0, 512);
    for (std::uint16_t mask : masks) {
        auto step = stepSteps(0, mask, kWorkedFrontEnd, kWorkedSwitch);
        all.insert(all.end(), step.begin(), step.end());
    }
    auto closing = commandSteps(0, frontEndPacket(0, kWorkedFrontEnd, kWorkedSwitch));
    all.insert(all.end(), closing.begin(), closing.end());
    return all;
}

std::vector<std::uint16_t> allWorkedMasks() {
    return {kWorkedMasks.begin(), kWorkedMasks.end()};
}

// The closing packet is the last front-end packet of a call.
Bytes closingPacket(const sim::Transcript &transcript) {
    // Empty when no front-end packet was sent, so check the size before indexing into the result.
    auto packets = packetsSent(transcript, kFrontEnd);
    return packets.empty() ? Bytes{} : packets.back();
}

class ChannelTriggerTest : public SimTest {};

TEST_F(ChannelTriggerTest, WorkedSetupStepsEverySwitchBitOfAFreshInstrument) {
    bench.add(0);  // holds no switch word yet: bit 0 clear
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    EXPECT_THAT(wire(), ElementsAreArray(workedWire(allWorkedMasks())));
    EXPECT_EQ(hex(closingPacket(transcript())), "12 00 00 00 63 C0 27 00 DB 0A");

    const auto &a = bench.at(0).acquisition;
    EXPECT_EQ(a.switchState, kWorkedSwitch);
    EXPECT_EQ(a.frontEndWord, kWorkedFrontEnd);
    EXPECT_THAT(a.laneChannel, ElementsAre(0, 1, 2, 3));
    EXPECT_THAT(a.rangeStep, ElementsAre(0, 4, 8, 11));
    EXPECT_EQ(a.triggerSource, 0);
    EXPECT_THAT(a.switchFlag, ElementsAre(true, false, false, false));
}

TEST_F(ChannelTriggerTest, OnlyTheBitThatDiffersIsStepped) {
    bench.add(0).acquisition.switchState = 0x0AFB;  // bit 5 set where the setup wants it clear
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    // Bit 5 is step 4, and as the setup wants it clear the mask is the complement of bit 7,
    // 0xFF7F.
    EXPECT_THAT(wire(), ElementsAreArray(workedWire({0xFF7F})));
    EXPECT_EQ(bench.at(0).acquisition.switchState, kWorkedSwitch);
}

TEST_F(ChannelTriggerTest, RepeatingASetupSendsOnlyTheQueryAndTheClosingPacket) {
    bench.add(0);
    ASSERT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    // Drops the first call's traffic from the transcript while the instrument keeps its switch
    // word, so only the second call is compared.
    clear();
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    EXPECT_THAT(wire(), ElementsAreArray(workedWire({})));
}

TEST_F(ChannelTriggerTest, HeldWordWithoutItsValidBitStepsEveryBitEvenWhereTheyAgree) {
    bench.add(0).acquisition.switchState = kWorkedSwitch & ~1u;
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    EXPECT_THAT(wire(), ElementsAreArray(workedWire(allWorkedMasks())));
}

TEST_F(ChannelTriggerTest, HeldBitAboveTheWordIsSteppedWithAMaskNamingNoBit) {
    bench.add(0).acquisition.switchState = kWorkedSwitch | 0x4000;  // bit 14: step 13
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    // Step 13 would need mask bit 16, which a 16-bit mask cannot hold, so the complement that asks
    // for a clear bit comes out as 0xFFFF.
    EXPECT_THAT(wire(), ElementsAreArray(workedWire({0xFFFF})));
    EXPECT_EQ(bench.at(0).acquisition.switchState, kWorkedSwitch);
}

TEST_F(ChannelTriggerTest, FullSpeedStateQueryReadsExactlyOneSmallPacket) {
    bench.add(0, BusSpeed::Full).acquisition.switchState = kWorkedSwitch;
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    EXPECT_THAT(wire(),
                ElementsAreArray(concat(switchQuerySteps(0, 64),
                                        commandSteps(0, frontEndPacket(0, kWorkedFrontEnd, kWorkedSwitch)))));
}

TEST_F(ChannelTriggerTest, UnreadableStateCountsAsNothingHeld) {
    bench.add(0).acquisition.switchState = kWorkedSwitch;
    // Fails the first bulk read. The held word already equals the wanted one, so a successful read
    // would give no steps; 16 steps plus the closing packet show that the unread word was treated
    // as not valid.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead});
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 1);
    EXPECT_EQ(packetsSent(transcript(), kFrontEnd).size(), 17u);
}

TEST_F(ChannelTriggerTest, ByValueArraysSendExactlyTheWorkedPackets) {
    bench.add(0);
    const std::uint16_t on[4] = {1, 1, 1, 1}, range[4] = {0, 4, 8, 11}, switches[4] = {1, 0, 0, 0},
                        control[4] = {0, 0, 0, 0};
    // The last three arguments are the trigger source, the trigger option and the alternate mode.
    EXPECT_EQ(dsoKXSetCHAndTriggerVB(0, on, range, switches, control, 0, 0, 0), 1);
    EXPECT_THAT(wire(), ElementsAreArray(workedWire(allWorkedMasks())));
}

TEST_F(ChannelTriggerTest, ByValueFormTakesTheLowSixteenBitsOfItsSingleValues) {
    // Channel 0 at range 0 with trigger source 1 gives exactly 0x0003, valid bit and source bit,
    // so no switch bit needs a step.
    bench.add(0).acquisition.switchState = 0x0003;
    const std::uint16_t on[4] = {1, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
    // Trigger source 0x10001 is source 1; trigger option 0x10000 is 0; alternate mode 0x10001 is 1.
    EXPECT_EQ(dsoKXSetCHAndTriggerVB(0, on, zero, zero, zero, 0x10001, 0x10000, 0x10001), 1);
    const Bytes closing = closingPacket(transcript());
    ASSERT_EQ(closing.size(), 10u);
    EXPECT_EQ(closing[6], 0xA0);         // alternate mode: lanes 1 and 2 follow channel 1
    EXPECT_EQ(closing[5] & 0xF0, 0x00);  // source 1 code 000, trigger option clear
}

TEST_F(ChannelTriggerTest, ByValueFormWithAMissingArraySendsNothing) {
    bench.add(0);
    const std::uint16_t four[4] = {1, 1, 1, 1};
    EXPECT_EQ(dsoKXSetCHAndTriggerVB(0, nullptr, four, four, four, 0, 0, 0), 0);
    EXPECT_EQ(dsoKXSetCHAndTriggerVB(0, four, four, four, nullptr, 0, 0, 0), 0);
    EXPECT_TRUE(transcript().empty());
}

// ---- The words ----

struct LaneCase {
    std::array<std::uint32_t, 4> on;
    std::array<std::uint8_t, 4> lanes;
    // Two bits for each lane, lane 0 on top. Channels 0, 1, 2, 3 are coded 00, 10, 01, 11, so the
    // codes of channels 1 and 2 are not their binary numbers. Lanes 1, 1, 2, 3 become 10 10 01 11,
    // which is 0xA7.
    std::uint8_t bits23to16;
};

class LaneTableTest : public SimTest, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(LaneTableTest, EnabledChannelsShareTheFourLanes) {
    const LaneCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, settingsWith(c.on)), 1);
    const Bytes closing = closingPacket(transcript());
    ASSERT_EQ(closing.size(), 10u);
    EXPECT_EQ(closing[6], c.bits23to16);
    EXPECT_EQ(bench.at(0).acquisition.laneChannel, c.lanes);
}

// A single enabled channel takes all four lanes. With one channel of each half, 0-1 and 2-3, each
// fills its half's two lanes. With three on, the channel whose neighbour is off takes both lanes
// of its half. None, all, only 0 and 1, or only 2 and 3 give the plain map 0x27.
INSTANTIATE_TEST_SUITE_P(
    SixteenPatterns, LaneTableTest,
    ::testing::Values(LaneCase{{0, 0, 0, 0}, {0, 1, 2, 3}, 0x27}, LaneCase{{0, 0, 0, 1}, {3, 3, 3, 3}, 0xFF},
                      LaneCase{{0, 0, 1, 0}, {2, 2, 2, 2}, 0x55}, LaneCase{{0, 0, 1, 1}, {0, 1, 2, 3}, 0x27},
                      LaneCase{{0, 1, 0, 0}, {1, 1, 1, 1}, 0xAA}, LaneCase{{0, 1, 0, 1}, {1, 1, 3, 3}, 0xAF},
                      LaneCase{{0, 1, 1, 0}, {1, 1, 2, 2}, 0xA5}, LaneCase{{0, 1, 1, 1}, {1, 1, 2, 3}, 0xA7},
                      LaneCase{{1, 0, 0, 0}, {0, 0, 0, 0}, 0x00}, LaneCase{{1, 0, 0, 1}, {0, 0, 3, 3}, 0x0F},
                      LaneCase{{1, 0, 1, 0}, {0, 0, 2, 2}, 0x05}, LaneCase{{1, 0, 1, 1}, {0, 0, 2, 3}, 0x07},
                      LaneCase{{1, 1, 0, 0}, {0, 1, 2, 3}, 0x27}, LaneCase{{1, 1, 0, 1}, {0, 1, 3, 3}, 0x2F},
                      LaneCase{{1, 1, 1, 0}, {0, 1, 2, 2}, 0x25}, LaneCase{{1, 1, 1, 1}, {0, 1, 2, 3}, 0x27},
                      // A flag of 2 is off where a rule asks for 1 and on where it asks for non-zero.
                      LaneCase{{2, 0, 0, 0}, {0, 1, 2, 3}, 0x27}, LaneCase{{1, 2, 1, 2}, {0, 1, 2, 3}, 0x27},
                      LaneCase{{0, 2, 0, 2}, {0, 1, 2, 3}, 0x27}));

TEST_F(ChannelTriggerTest, AlternateModeLanesFollowTheTriggerSourceAndTheRestAreZero) {
    struct Case {
        std::uint16_t source;
        std::uint8_t bits23to16;
    };
    // Sources 0 and 1 fill the upper two lane fields and sources 2 and 3 the lower two, with the
    // other half left 0. Source 1 gives 10 10 00 00, or 0xA0, and source 2 gives 00 00 01 01, or
    // 0x05. An unknown source gives 0.
    const Case cases[] = {{0, 0x00}, {1, 0xA0}, {2, 0x05}, {3, 0x0F}, {4, 0x00}, {0xFFFF, 0x00}};
    bench.add(0);
    for (const Case &c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source));
        clear();
        ChannelTriggerSettings s = settingsWith({1, 1, 1, 1}, {}, c.source);
        s.alternateMode = 1;
        EXPECT_EQ(dsoKXSetCHAndTrigger(0, s), 1);
        EXPECT_EQ(closingPacket(transcript())[6], c.bits23to16);
    }
}

struct TriggerSourceCase {
    std::uint16_t source;
    std::uint8_t bits15to13;
    bool switchBit1;
    int decoded;
};

class TriggerSourceTest : public SimTest, public ::testing::WithParamInterface<TriggerSourceCase> {};

TEST_P(TriggerSourceTest, SourceGivesItsCodeAndTheSwitchBit) {
    const TriggerSourceCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, settingsWith({1, 1, 1, 1}, {}, c.source)), 1);
    const Bytes closing = closingPacket(transcript());
    ASSERT_EQ(closing.size(), 10u);
    // Byte 5 holds front-end bits 15-8, so shifting by 5 drops the trigger option and the control
    // flags and leaves the source code.
    EXPECT_EQ(closing[5] >> 5, c.bits15to13);
    EXPECT_EQ((closing[8] >> 1) & 1, c.switchBit1 ? 1 : 0);
    EXPECT_EQ(bench.at(0).acquisition.triggerSource, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TriggerSourceTest,
    ::testing::Values(TriggerSourceCase{0, 0b110, true, 0}, TriggerSourceCase{1, 0b000, true, 1},
                      TriggerSourceCase{2, 0b100, true, 2}, TriggerSourceCase{3, 0b010, true, 3},
                      TriggerSourceCase{4, 0b001, false, -1}, TriggerSourceCase{0xFFFF, 0b001, false, -1}));

struct RangeCase {
    std::uint16_t range;
    std::uint8_t fineByte;     // front-end bits 7-0: the same fine bits for all four channels
    std::uint16_t switchWord;  // coarse bits of all four channels, trigger on channel 0
    std::uint8_t decodedStep;  // what the instrument takes it for
};

class RangeBitsTest : public SimTest, public ::testing::WithParamInterface<RangeCase> {};

// All four channels share one range, so its fine pair repeats four times: 01 gives 0x55, 10 gives
// 0xAA and 11 gives 0xFF. Ranges 0-2 set no coarse bit. Ranges 3-5 set the lower one of each
// channel, 0x1248, and higher ranges set both, 0x36D8; with bits 0 and 1 these make 0x124B and
// 0x36DB. Ranges above 11 are sent as 11.
TEST_P(RangeBitsTest, RangeStepGivesFineAndCoarseBits) {
    const RangeCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, settingsWith({1, 1, 1, 1}, {c.range, c.range, c.range, c.range})), 1);
    const Bytes closing = closingPacket(transcript());
    ASSERT_EQ(closing.size(), 10u);
    EXPECT_EQ(closing[4], c.fineByte);
    EXPECT_EQ(closing[8] | (closing[9] << 8), c.switchWord);
    const std::uint8_t d = c.decodedStep;
    EXPECT_THAT(bench.at(0).acquisition.rangeStep, ElementsAre(d, d, d, d));
}

// Steps 6 and 9, and 7 and 10, travel alike; the instrument reads them as 6 and 7.
INSTANTIATE_TEST_SUITE_P(Steps, RangeBitsTest,
                         ::testing::Values(RangeCase{0, 0x55, 0x0003, 0}, RangeCase{1, 0xAA, 0x0003, 1},
                                           RangeCase{2, 0x00, 0x0003, 2}, RangeCase{3, 0x55, 0x124B, 3},
                                           RangeCase{4, 0xAA, 0x124B, 4}, RangeCase{5, 0x00, 0x124B, 5},
                                           RangeCase{6, 0x55, 0x36DB, 6}, RangeCase{7, 0xAA, 0x36DB, 7},
                                           RangeCase{8, 0x00, 0x36DB, 8}, RangeCase{9, 0x55, 0x36DB, 6},
                                           RangeCase{10, 0xAA, 0x36DB, 7}, RangeCase{11, 0xFF, 0x36DB, 11},
                                           RangeCase{12, 0xFF, 0x36DB, 11},
                                           RangeCase{0xFFFF, 0xFF, 0x36DB, 11}));

TEST_F(ChannelTriggerTest, ChannelsThatAreNotOnGetNoRangeBits) {
    bench.add(0);
    // Channel 0 with flag 2 and channel 1 off: neither counts as on for its range.
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, settingsWith({2, 0, 1, 1}, {11, 11, 11, 11})), 1);
    const Bytes closing = closingPacket(transcript());
    ASSERT_EQ(closing.size(), 10u);
    EXPECT_EQ(closing[4], 0x0F);  // only channels 2 and 3
    // Channel 2 gives 0x00C0 and channel 3 gives 0x0018; with the two low bits, 0x0003, that makes
    // 0x00DB.
    EXPECT_EQ(closing[8] | (closing[9] << 8), 0x00DB);
}

TEST_F(ChannelTriggerTest, OptionsTakeOnlyBitZero) {
    bench.add(0);
    ChannelTriggerSettings s = settingsWith({1, 1, 1, 1});
    // The values differ in bit 0 and in the bits above it, so a plain non-zero check would fail:
    // control 2 and switch 0xFFFE must count as off, control 3 and switch 0x8001 as on.
    const std::uint32_t control[4] = {3, 2, 0xFFFFFFFF, 0};
    const std::uint16_t switches[4] = {0xFFFE, 1, 0, 0x8001};
    for (int c = 0; c < 4; ++c) {
        s.controlFlag[c] = control[c];
        s.switchFlag[c] = switches[c];
    }
    s.triggerFlag = 0xFFFFFFFF;
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, s), 1);
    const Bytes closing = closingPacket(transcript());
    ASSERT_EQ(closing.size(), 10u);
    EXPECT_EQ(closing[5], 0xC0 | 0x10 | 0x08 | 0x02);  // trigger code, trigger option, control 0 and 2
    EXPECT_EQ(closing[8] | (closing[9] << 8), 0x0100 | 0x0004 | 0x0003);  // switch options 1 and 3
    const auto &a = bench.at(0).acquisition;
    EXPECT_TRUE(a.triggerFlag);
    EXPECT_THAT(a.controlFlag, ElementsAre(true, false, true, false));
    EXPECT_THAT(a.switchFlag, ElementsAre(false, true, false, true));
}

// ---- Failures ----

TEST_F(ChannelTriggerTest, AbsentInstrumentGivesZeroAfterTheQueryOnly) {
    EXPECT_EQ(dsoKXSetCHAndTrigger(5, workedSettings()), 0);
    // The two refusals are the port mode and the command itself; the speed probe and the read are
    // not attempted after them.
    EXPECT_THAT(wire(), ElementsAre("open 5 refused", "open 5 refused"));
}

TEST_F(ChannelTriggerTest, QueryThatCannotOpenSendsNoFrontEndPacket) {
    // Opens of the query: port mode, command, probe, read.
    for (long refused : {1L, 3L}) {
        SCOPED_TRACE("refused open " + std::to_string(refused));
        bench.add(0);
        clear();
        bench.setFaults(FaultPlan{.refuseOpenAt = refused});
        EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 0);
        EXPECT_TRUE(packetsSent(transcript(), kFrontEnd).empty());
        bench.remove(0);
    }
}

TEST_F(ChannelTriggerTest, StepThatCannotOpenEndsTheCallAtOnce) {
    bench.add(0);
    // Opens 0-3 are the query, 4-5 the first step, 7 the second step's command.
    bench.setFaults(FaultPlan{.refuseOpenAt = 7});
    EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 0);
    EXPECT_THAT(packetsSent(transcript(), kFrontEnd),
                ElementsAre(frontEndPacket(kWorkedMasks[0], kWorkedFrontEnd, kWorkedSwitch)));
    EXPECT_EQ(wire().back(), "open 0 refused");  // no pause, no closing packet
}

TEST_F(ChannelTriggerTest, RefusedPacketFailsTheCallButLeavesTheSequenceAsItIs) {
    // Bulk writes: 0 is the query, 1..16 the steps, 17 the closing packet.
    for (long refused : {1L, 9L, 17L}) {
        SCOPED_TRACE("refused write " + std::to_string(refused));
        bench.add(0);
        clear();
        bench.setFaults(FaultPlan{.failIoControlAt = refused, .failIoControlCode = sim::kIoctlBulkWrite});
        EXPECT_EQ(dsoKXSetCHAndTrigger(0, workedSettings()), 0);
        auto expected = workedWire(allWorkedMasks());
        long writes = 0;
        // The counter advances only on write entries, because && skips its right side for the
        // others. The refused write gets the suffix and the rest of the list stays as it was: the
        // call goes on to the closing packet and reports 0 at the end, whereas a refused open
        // stops it at once.
        for (auto &step : expected)
            if (step.rfind("write", 0) == 0 && writes++ == refused) step += " FAILED";  // sent, but not taken
        EXPECT_THAT(wire(), ElementsAreArray(expected));
        bench.remove(0);
    }
}

}  // namespace
}  // namespace morvane::testing
