// Trigger position and record length (with the slow-timebase port mode), and
// the buffer size.
#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAreArray;

// Builds the twelve bytes expected for opcode 0x0F. Each field is 24 bits wide, lowest byte first,
// with pre in bytes 2 to 4 and post in bytes 6 to 8; higher bits of the arguments are dropped.
Bytes lengthPacket(std::uint32_t pre, std::uint32_t post) {
    return {0x0F,
            0x00,
            static_cast<std::uint8_t>(pre),
            static_cast<std::uint8_t>(pre >> 8),
            static_cast<std::uint8_t>(pre >> 16),
            0x00,
            static_cast<std::uint8_t>(post),
            static_cast<std::uint8_t>(post >> 8),
            static_cast<std::uint8_t>(post >> 16),
            0x00,
            0x00,
            0x00};
}

// Port mode 1, open, the write, port mode 4 on slow timebases, close.
std::vector<std::string> lengthSteps(const std::string &write, bool slow) {
    auto all = concat(portModeSteps(0), std::vector<std::string>{"open 0", write});
    // The second port-mode request falls between the write and the close, so the device opened for
    // the write is still open when it goes out.
    if (slow) all = concat(all, portModeSteps(0, 0xB3, 1));
    all.push_back("close");
    return all;
}

struct LengthCase {
    std::uint32_t length, position, timebase, mode;
    // Each is 0xFFFBFF minus the groups on that side of the trigger. A record of 1000 at 50
    // percent has 500 on each side, and 0xFFFBFF - 500 = 0xFFFA0B; a side with no groups gives
    // 0xFFFBFF itself.
    std::uint32_t pre, post;
    // True from timebase 24 on; 23 is the last index without the extra request.
    bool slow;  // port mode 4 follows the write
};

class TriggerLengthTest : public SimTest, public ::testing::WithParamInterface<LengthCase> {};

// Checks the same two fields twice, as bytes on the wire and as the values the instrument keeps,
// so a fault in either the sending or the decoding shows.
TEST_P(TriggerLengthTest, LengthAndPositionBecomeTheTwoFields) {
    const LengthCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(dsoKXSetHTriggerLength(0, c.length, c.position, c.timebase, c.mode), 1);
    EXPECT_THAT(wire(), ElementsAreArray(lengthSteps("write " + hex(lengthPacket(c.pre, c.post)), c.slow)));
    const auto &a = bench.at(0).acquisition;
    EXPECT_EQ(a.preTriggerField, c.pre);
    EXPECT_EQ(a.postTriggerField, c.post);
}

// Mode 1 on a slow timebase multiplies the length by four: 4000 becomes 16000, split at 25 percent
// into 4000 and 12000. The product must not wrap, since 0x40000000 times four is 0 in 32 bits, yet
// the ceiling 0xFFFBFF is expected. Halving that odd ceiling rounds down to 0x7FFDFF, which is
// sent as 0x7FFE00. Mode 2 puts the whole record after the trigger.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerLengthTest,
    ::testing::Values(LengthCase{1000, 50, 10, 0, 0xFFFA0B, 0xFFFA0B, false},
                      LengthCase{1000, 100, 10, 0, 0xFFF817, 0xFFFBFF, false},
                      LengthCase{0, 50, 10, 0, 0xFFFBFF, 0xFFFBFF, false},
                      LengthCase{0xFFFFFFFF, 0, 10, 0, 0xFFFBFF, 0, false},   // clamped to the ceiling
                      LengthCase{10, 33, 0, 0, 0xFFFBFC, 0xFFFBF9, false},    // 3 before, 6 after
                      LengthCase{4000, 25, 24, 1, 0xFFEC5F, 0xFFCD1F, true},  // fourfold: 16000
                      LengthCase{4000, 25, 23, 1, 0xFFF817, 0xFFF047, false},
                      LengthCase{1000, 50, 30, 2, 0xFFFBFF, 0xFFF817, true},  // position ignored
                      LengthCase{1000, 50, 30, 3, 0xFFFA0B, 0xFFFA0B, true},
                      LengthCase{5000000, 50, 24, 1, 0x7FFE00, 0x7FFE00, true},  // fourfold past the ceiling
                      LengthCase{0x40000000, 50, 24, 1, 0x7FFE00, 0x7FFE00, true},  // fourfold past 32 bits
                      LengthCase{0x40000001, 50, 37, 1, 0x7FFE00, 0x7FFE00, true},
                      LengthCase{1000, 150, 10, 0, 0xFFF817, 0xFFFBFF, false},  // above 100: as 100
                      LengthCase{1000, 0x10032, 0x10018, 0x10001, 0xFFF42F, 0xFFF42F, true}));  // low 16 bits

TEST_F(TriggerLengthTest, PacketBytes) {
    bench.add(0);
    EXPECT_EQ(dsoKXSetHTriggerLength(0, 1000, 50, 10, 0), 1);
    EXPECT_EQ(hex(packetsSent(transcript()).at(0)), "0F 00 0B FA FF 00 0B FA FF 00 00 00");
}

// A refused write makes the call return 0 but does not end the sequence: the port-mode request and
// the close still follow, and the instrument ends up in the new mode.
TEST_F(TriggerLengthTest, RefusedWriteStillSwitchesThePortOnASlowTimebase) {
    bench.add(0);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(dsoKXSetHTriggerLength(0, 4000, 25, 24, 1), 0);
    EXPECT_THAT(wire(), ElementsAreArray(
                            lengthSteps("write " + hex(lengthPacket(0xFFEC5F, 0xFFCD1F)) + " FAILED", true)));
    EXPECT_EQ(bench.at(0).transport.portMode, 1);  // the data byte of mode 4
}

// Opens are counted from 0, and the port-mode request uses the first. With the second refused
// there is no handle, so the steps stop without a write, a second port mode or a close.
TEST_F(TriggerLengthTest, DeviceThatCannotOpenGetsNoSecondPortMode) {
    bench.add(0);
    bench.setFaults(FaultPlan{.refuseOpenAt = 1});  // the command's own open
    EXPECT_EQ(dsoKXSetHTriggerLength(0, 4000, 25, 24, 1), 0);
    EXPECT_THAT(wire(),
                ElementsAreArray(concat(portModeSteps(0), std::vector<std::string>{"open 0 refused"})));
}

// Only code & 7 is sent: 9 becomes 1, and 0xFFFFFFF8 becomes 0 although it is large. The marker
// 0x0F stands in byte 1, where the other commands tested here carry 0.
TEST_F(TriggerLengthTest, BufferSizeSendsTheLowThreeBitsBehindItsMarker) {
    struct Case {
        std::uint32_t code;
        std::uint8_t sent;
    };
    const Case cases[] = {{0, 0}, {7, 7}, {9, 1}, {0xFFFFFFF8u, 0}};
    bench.add(0);
    for (const Case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        clear();
        EXPECT_EQ(dsoKXSetBufferSize(0, c.code), 1);
        EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, {0x0D, 0x0F, c.sent, 0x00})));
        EXPECT_EQ(bench.at(0).acquisition.bufferSizeCode, c.sent);
    }
    EXPECT_EQ(dsoKXSetBufferSize(1, 3), 0);  // absent
}

}  // namespace
}  // namespace morvane::testing
