// The trigger and sync output packet: how the eight values are packed, the
// mode-dependent selector, and what the instrument decodes.
#include <string>

#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;

// Byte 2 of the packet holds the flag in bit 2, the mode in bits 3 and 4, the selector in bits 5
// and 6 and highFlag in bit 7. Byte 3 holds optionFlag in bit 0 and optionCode above it. The count
// fills 27 bits from byte 4 and the value 10 bits from byte 8.
struct SyncCase {
    std::uint32_t mode, flag, selector, count, optionFlag, optionCode, value, highFlag;
    const char *packet;
};

class TriggerSyncTest : public SimTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(TriggerSyncTest, ValuesArePackedIntoTheirBits) {
    const SyncCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(dsoKXSetTriggerAndSyncOutput(0, c.mode, c.flag, c.selector, c.count, c.optionFlag, c.optionCode,
                                           c.value, c.highFlag),
              1);
    const auto packets = packetsSent(transcript());
    // Stops the test here if the count is wrong, because packets[0] is used below.
    ASSERT_EQ(packets.size(), 1u);
    // Checks only the framing, using the packet that was actually sent; the content is compared
    // with the literal bytes in the next step.
    EXPECT_THAT(wire(), ::testing::ElementsAreArray(commandSteps(0, packets[0])));
    EXPECT_EQ(hex(packets[0]), c.packet);
}

// In mode 1 the selector also decides the flag. Selector 5 sets the flag and leaves 2 in the
// field, so 0x04 + 0x08 + 0x40 gives 4C; selector 0 leaves both clear and gives 08. In mode 5 the
// two mode bits are 1 as well, but flag 0 is kept and selector 4 loses its third bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerSyncTest,
    ::testing::Values(
        // Mode 1 counts the selector 0..5 and ignores the flag argument.
        SyncCase{1, 1, 0, 100, 0, 0, 0, 0, "0C 00 08 00 64 00 00 00 00 00"},
        SyncCase{1, 0, 3, 100, 0, 0, 0, 0, "0C 00 0C 00 64 00 00 00 00 00"},
        SyncCase{1, 0, 5, 100, 0, 0, 0, 0, "0C 00 4C 00 64 00 00 00 00 00"},
        SyncCase{1, 0, 6, 100, 0, 0, 0, 0, "0C 00 6C 00 64 00 00 00 00 00"},
        SyncCase{0x10001, 0, 0x10004, 0, 0, 0, 0, 0, "0C 00 2C 00 00 00 00 00 00 00"},  // low 16 bits
        // Other modes take the flag from its argument.
        SyncCase{0, 1, 2, 520093697, 1, 5, 0x3FF, 1, "0C 00 C4 0B 01 00 00 07 FF 03"},
        SyncCase{2, 1, 3, 0, 1, 7, 625, 0, "0C 00 74 0F 00 00 00 00 71 02"},
        SyncCase{5, 0, 4, 0, 0, 0, 0, 0,
                 "0C 00 08 00 00 00 00 00 00 00"},  // mode 5 sends 1 but is not mode 1
        SyncCase{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                 0xFFFFFFFF, "0C 00 FC 0F FF FF FF 07 FF 03"}));  // surplus bits dropped

// Sends the first case of the other modes and reads it back field by field. The count 0x1F000001
// is wider than its 27 bits, so the instrument must see 0x07000001.
TEST_F(TriggerSyncTest, InstrumentDecodesEveryField) {
    bench.add(0);
    ASSERT_EQ(dsoKXSetTriggerAndSyncOutput(0, 0, 1, 2, 520093697, 1, 5, 0x3FF, 1), 1);
    const auto &t = bench.at(0).acquisition.triggerSync;
    EXPECT_EQ(t.mode, 0);
    EXPECT_TRUE(t.flag);
    EXPECT_EQ(t.selector, 2);
    EXPECT_EQ(t.count, 520093697u & 0x07FFFFFFu);
    EXPECT_TRUE(t.optionFlag);
    EXPECT_EQ(t.optionCode, 5);
    EXPECT_EQ(t.value, 0x3FF);
    EXPECT_TRUE(t.highFlag);
}

// Instrument 3 is never added, and later instrument 0 refuses the write; both must end in 0.
TEST_F(TriggerSyncTest, FailuresGiveZero) {
    EXPECT_EQ(dsoKXSetTriggerAndSyncOutput(3, 1, 0, 0, 0, 0, 0, 0, 0), 0);
    bench.add(0);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(dsoKXSetTriggerAndSyncOutput(0, 1, 0, 0, 0, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace morvane::testing
