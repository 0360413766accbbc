// Capture control and status on the wire: the bare commands, the forced
// trigger's two packets, the state bits and the trigger address question.
#include "readout/capture_control.h"
#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAreArray;

// Steps of one question at high speed: the command with its opcode, the probe, and then a fresh
// open for a single 512-byte read. The order matters, as the answer is read only after the command
// has been closed.
std::vector<std::string> queryWire(int device, std::uint8_t opcode) {
    return concat(commandSteps(device, {opcode, 0x00}), probeSteps(device),
                  std::vector<std::string>{"open " + std::to_string(device), "read 512", "close"});
}

struct CommandCase {
    const char *name;
    std::uint16_t(MORVANE_CALL *command)(std::uint32_t);  // the exports' own calling convention
    std::uint8_t opcode;
};

class CaptureCommandTest : public SimTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CaptureCommandTest, IsOneBarePacketOfItsOwn) {
    const CommandCase c = GetParam();
    bench.add(2);
    // 65538 is 0x10002, so the low half names instrument 2. Any other reading of the argument
    // would find no instrument on this bench.
    EXPECT_EQ(c.command(65538), 1);  // only the low 16 bits name the instrument
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(2, {c.opcode, 0x00})));
}

// Covers the two ways to fail. With instrument 0 the open works and the write is refused; with
// instrument 1 no open succeeds, so just the two refused opens remain on the wire.
TEST_P(CaptureCommandTest, ReportsARefusedWriteAndAnAbsentInstrument) {
    const CommandCase c = GetParam();
    bench.add(0);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(c.command(0), 0);
    clear();
    EXPECT_EQ(c.command(1), 0);
    EXPECT_THAT(wire(), ElementsAreArray({"open 1 refused", "open 1 refused"}));
}

// The last argument turns each case's name into the test name, so the names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Commands, CaptureCommandTest,
                         ::testing::Values(CommandCase{"InitSDRam", dsoKXInitSDRam, 0x18},
                                           CommandCase{"StartCollectData", dsoKXStartCollectData, 0x03},
                                           CommandCase{"StartTrigger", dsoKXStartTrigger, 0x04}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ForceCase {
    const char *name;
    long refusedWrite;  // -1 none, 0 the arming packet, 1 the forcing packet
    std::uint32_t result;
};

class ForceTriggerTest : public SimTest, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(ForceTriggerTest, ArmsThenForcesAndSucceedsOnlyWhenBothWereTaken) {
    const ForceCase c = GetParam();
    bench.add(0);
    // Writes are counted from 0, so -1 matches none of them and the first case runs without a
    // fault.
    bench.setFaults(FaultPlan{.failIoControlAt = c.refusedWrite, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(dsoKXForceTrigger(0), c.result);

    // Both packets go out in every case, each after its own port-mode request.
    auto expected = concat(commandSteps(0, {0x04, 0x00}), commandSteps(0, {0x02, 0x00}));
    if (c.refusedWrite >= 0) {
        // Each command takes seven steps and its write is the sixth, so the arming write has index
        // 5 and the forcing write index 7 + 5 = 12.
        expected[c.refusedWrite == 0 ? 5 : 12] += " FAILED";
    }
    EXPECT_THAT(wire(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ForceTriggerTest,
                         ::testing::Values(ForceCase{"BothTaken", -1, 1}, ForceCase{"ArmingRefused", 0, 0},
                                           ForceCase{"ForcingRefused", 1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Both commands are still attempted, each with one open for the port mode and one of its own,
// which makes four refusals.
TEST_F(CaptureCommandTest, ForceTriggerOnAnAbsentInstrumentOnlyTriesToOpen) {
    EXPECT_EQ(dsoKXForceTrigger(0), 0u);
    EXPECT_THAT(wire(),
                ElementsAreArray({"open 0 refused", "open 0 refused", "open 0 refused", "open 0 refused"}));
}

// The state is the low three bits of the byte, pack is bit 3 and sdramInit is bit 4. 0x1D is
// binary 00011101 and gives 5, 1 and 1; 0xE8 gives 0, 1 and 0, so the top three bits must be
// ignored.
struct StateCase {
    std::uint8_t stateByte;
    std::uint32_t state, pack, sdramInit;
};

class StateBitsTest : public SimTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateBitsTest, EachExportAsksOnceAndPicksItsBits) {
    const StateCase c = GetParam();
    bench.add(0).capture.stateByte = c.stateByte;
    EXPECT_EQ(dsoKXGetState(0), c.state);
    EXPECT_EQ(dsoKXGetPackState(0), c.pack);
    EXPECT_EQ(dsoKXGetSDRamInit(0), c.sdramInit);
    // Three full questions with opcode 0x06: an answer is not kept from one export to the next, so
    // each call sees the state at its own time.
    EXPECT_THAT(wire(), ElementsAreArray(concat(queryWire(0, 0x06), queryWire(0, 0x06), queryWire(0, 0x06))));
}

INSTANTIATE_TEST_SUITE_P(StateBytes, StateBitsTest,
                         ::testing::Values(StateCase{0x1D, 5, 1, 1}, StateCase{0xE8, 0, 1, 0},
                                           StateCase{0x07, 7, 0, 0}, StateCase{0x10, 0, 0, 1},
                                           StateCase{0xFF, 7, 1, 1}));

// A failed question gives 0 in all three exports, so a caller cannot tell it from a state byte of
// zero.
TEST_F(StateBitsTest, AbsentInstrumentReadsAsStateZero) {
    EXPECT_EQ(dsoKXGetState(0), 0u);
    EXPECT_EQ(dsoKXGetPackState(0), 0u);
    EXPECT_EQ(dsoKXGetSDRamInit(0), 0u);
}

class TriggerAddressTest : public SimTest {};

// The address is 24 bits wide, lowest byte first. The first half reads a normal address at full
// speed, and the second forces the neighbouring byte to a value that would show in the result if
// it were used.
TEST_F(TriggerAddressTest, TakesThreeBytesOfTheAnswerAndNotTheFourth) {
    sim::Instrument &instrument = bench.add(0, sim::BusSpeed::Full);
    instrument.capture.triggerAddress = 0x051234;
    QueryResult answer = cmdGetTriggerAddress(0);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, 0x051234u);
    EXPECT_EQ(packetsSent(transcript()), std::vector<Bytes>{Bytes({0x17, 0x00})});

    // Overwrites the first four bytes of the incoming data with 0xFF. Taking all four would give
    // 0xFFFFFFFF, while the expected 0xFFFFFF shows that the fourth is left out.
    instrument.bulkInFilter = [](std::uint8_t *buffer, std::uint32_t, std::uint32_t &, bool &) {
        std::fill(buffer, buffer + 4, 0xFF);
    };
    answer = cmdGetTriggerAddress(0);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, 0xFFFFFFu);
}

// Address 0 is also a valid place in the ring, so callers need the ok flag to recognise a failed
// question.
TEST_F(TriggerAddressTest, FailedAnswerGivesAddressZeroAndSaysSo) {
    bench.add(0).capture.triggerAddress = 0x051234;
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead});
    const QueryResult answer = cmdGetTriggerAddress(0);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, 0u);
}

}  // namespace
}  // namespace morvane::testing
