// The generator's switches on the wire and as the instrument takes them.
#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A case ties one call to the exact packet it must put on the wire and to a check of the simulated
// instrument afterwards. Plain function pointers are enough because the lambdas in the case list
// capture nothing.
struct SwitchCase {
    const char *label;
    std::uint32_t (*send)();
    Bytes packet;
    bool (*taken)(const sim::GeneratorState &);
};

class GeneratorSwitchTest : public SimTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(GeneratorSwitchTest, OneSimpleCommandTheInstrumentFollows) {
    const SwitchCase &c = GetParam();
    sim::GeneratorState &g = bench.add(0).generator;
    // Start from the opposite of every switch so each change shows.
    g.outputOn = c.packet[0] == 0x31;
    // Only the sync-off packet (0x3A) starts with sync on. Other packets start with it off, so the
    // SyncOn cases have to flip it.
    g.syncOutputOn = c.packet[0] == 0x3A;
    // The opcode test has to come first: only the 0x33 packets have a byte 2, and && keeps the
    // two-byte packets from being indexed past their end. CommandBitClear therefore starts with
    // the bit set, the other two command cases with it clear.
    g.commandBit = c.packet[0] == 0x33 && c.packet[2] == 0;
    EXPECT_EQ(c.send(), 1u);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, c.packet)));
    EXPECT_TRUE(c.taken(g));
}

TEST_P(GeneratorSwitchTest, RefusedWriteOrAbsentInstrumentGivesZero) {
    const SwitchCase &c = GetParam();
    EXPECT_EQ(c.send(), 0u);
    // A single call tries to open the instrument twice and, refused both times, writes nothing.
    EXPECT_THAT(wire(), ElementsAre("open 0 refused", "open 0 refused"));
    bench.add(0);
    // The index counts from 0, so the first bulk write fails. The instrument is present by now, so
    // this zero comes from the write and not from the open.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(c.send(), 0u);
}

// The arguments pin down which bits each call looks at. ddsSetOnOff tests the low 16 bits: 0x18000
// leaves 0x8000 and switches on, 0x10000 leaves 0 and switches off. ddsSetSyncOut tests the whole
// value, so 0x10000 switches on. ddsSetCmd keeps bit 0 alone and sends it as 0x04 in byte 2: 3 and
// 0xFFFFFFFF give 0x04, 2 gives 0x00.
INSTANTIATE_TEST_SUITE_P(Switches, GeneratorSwitchTest,
                         ::testing::Values(SwitchCase{"OutputOn",
                                                      [] { return ddsSetOnOff(0, 1); },
                                                      {0x30, 0x00},
                                                      [](const auto &g) { return g.outputOn; }},
                                           SwitchCase{"OutputOnByLowHalf",
                                                      [] { return ddsSetOnOff(0, 0x18000); },
                                                      {0x30, 0x00},
                                                      [](const auto &g) { return g.outputOn; }},
                                           SwitchCase{"OutputOffHighHalfIgnored",
                                                      [] { return ddsSetOnOff(0, 0x10000); },
                                                      {0x31, 0x00},
                                                      [](const auto &g) { return !g.outputOn; }},
                                           SwitchCase{"SyncOn",
                                                      [] { return ddsSetSyncOut(0, 1); },
                                                      {0x39, 0x00},
                                                      [](const auto &g) { return g.syncOutputOn; }},
                                           SwitchCase{"SyncOnByHighHalf",
                                                      [] { return ddsSetSyncOut(0, 0x10000); },
                                                      {0x39, 0x00},
                                                      [](const auto &g) { return g.syncOutputOn; }},
                                           SwitchCase{"SyncOff",
                                                      [] { return ddsSetSyncOut(0, 0); },
                                                      {0x3A, 0x00},
                                                      [](const auto &g) { return !g.syncOutputOn; }},
                                           SwitchCase{"CommandBitFromBitZero",
                                                      [] { return ddsSetCmd(0, 3); },
                                                      {0x33, 0x00, 0x04, 0x00},
                                                      [](const auto &g) { return g.commandBit; }},
                                           SwitchCase{"CommandBitClear",
                                                      [] { return ddsSetCmd(0, 2); },
                                                      {0x33, 0x00, 0x00, 0x00},
                                                      [](const auto &g) { return !g.commandBit; }},
                                           SwitchCase{"CommandBitOtherBitsDropped",
                                                      [] { return ddsSetCmd(0, 0xFFFFFFFF); },
                                                      {0x33, 0x00, 0x04, 0x00},
                                                      [](const auto &g) { return g.commandBit; }}),
                         [](const auto &info) { return std::string(info.param.label); });

class GeneratorDeviceTest : public SimTest {};

// The low half of 0x20002 is 2, so the call must reach instrument 2, the only one on the bench.
// Using all 32 bits would address an instrument that is not there.
TEST_F(GeneratorDeviceTest, OnlyTheLowSixteenBitsNameTheInstrument) {
    bench.add(2);
    EXPECT_EQ(ddsSetOnOff(0x20002, 1), 1u);
    EXPECT_TRUE(bench.at(2).generator.outputOn);
}

}  // namespace
}  // namespace morvane::testing
