// Sample memory access: the read window packets, and the block read that
// splits sample groups into four lane arrays packet by packet.
#include <array>
#include <vector>

#include "readout/sample_memory.h"
#include "sample_pattern.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;
using ::testing::ElementsAreArray;

// Every code is 8 bits widened to 16, so it is at most 0x00FF, and an element still holding 0xBEEF
// was never written.
constexpr SampleWord kUntouched = 0xBEEF;

// The block read command goes out first, then the device is probed and opened again for the
// packets. With zero reads the second open and the close still appear.
std::vector<std::string> blockReadWire(int device, std::size_t reads, std::uint32_t packet) {
    std::vector<std::string> steps = concat(commandSteps(device, {0x05, 0x00}), probeSteps(device),
                                            std::vector<std::string>{"open " + std::to_string(device)});
    steps.insert(steps.end(), reads, "read " + std::to_string(packet));
    steps.push_back("close");
    return steps;
}

// The receiving side of a block read. The size counts sample groups, while read() takes bytes at
// four to a group, so 4096 bytes need 1024 elements in each lane.
struct Lanes {
    explicit Lanes(std::size_t size) {
        // The range expression is resolved before the loop variable comes into scope, so the lane
        // on the right is the member array and the one on the left an element of it.
        for (auto &lane : lane) lane.assign(size, kUntouched);
    }
    BlockRead read(std::uint32_t byteCount) {
        return cmdReadSamples(0, lane[0].data(), lane[1].data(), lane[2].data(), lane[3].data(), byteCount);
    }
    std::array<std::vector<SampleWord>, 4> lane;
};

class SampleMemoryTest : public SimTest {
  protected:
    // With the address pattern each group tells where it was read from, so a shifted, repeated or
    // skipped packet changes the codes that arrive.
    sim::Instrument &addPatterned(BusSpeed speed = BusSpeed::High) {
        sim::Instrument &instrument = bench.add(0, speed);
        instrument.capture.fill = sim::MemoryFill::AddressPattern;
        return instrument;
    }
    // Lane elements from..to - 1 hold the groups from address on.
    static void expectPattern(const Lanes &lanes, std::uint32_t address, std::size_t from, std::size_t to) {
        // A failed ASSERT leaves this helper at the first wrong element but does not end the
        // calling test.
        for (unsigned n = 0; n < 4; ++n)
            for (std::size_t k = from; k < to; ++k)
                ASSERT_EQ(lanes.lane[n][k], patternCode(address + static_cast<std::uint32_t>(k), n))
                    << "lane " << n + 1 << " element " << k;
    }
    // Runs to the end of every lane, so spare elements allocated past the expected data act as a
    // guard against overruns.
    static void expectUntouched(const Lanes &lanes, std::size_t from) {
        for (unsigned n = 0; n < 4; ++n)
            for (std::size_t k = from; k < lanes.lane[n].size(); ++k)
                ASSERT_EQ(lanes.lane[n][k], kUntouched) << "lane " << n + 1 << " element " << k;
    }
};

struct WindowCase {
    bool start;  // the start command, else the length command
    std::uint32_t value;
    Bytes packet;
};

class ReadWindowTest : public SampleMemoryTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ReadWindowTest, IsOneEightBytePacket) {
    const WindowCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(c.start ? cmdSetReadStart(0, c.value) : cmdSetReadLength(0, c.value), 1u);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, c.packet)));
}

// The start command carries the value less one, least significant byte first: 0x000200 goes out as
// FF 01 00 00, and 0 wraps to four FF bytes. The length goes out as it is, so 2048 is 00 08 00 00.
// Byte 6 repeats the lowest value byte, and byte 7 is 0x80 for a start and 0x00 for a length.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReadWindowTest,
    ::testing::Values(WindowCase{true, 0x000200, {0x13, 0x00, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0x80}},
                      WindowCase{true, 94720, {0x13, 0x00, 0xFF, 0x71, 0x01, 0x00, 0xFF, 0x80}},
                      WindowCase{true, 0, {0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
                      WindowCase{true, 0xFFFFFE00, {0x13, 0x00, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0x80}},
                      WindowCase{false, 2048, {0x1B, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}},
                      WindowCase{false, 0x12345678, {0x1B, 0x00, 0x78, 0x56, 0x34, 0x12, 0x78, 0x00}}));

// The fault hits a single write, the first after the plan is set, so the length command that
// follows it succeeds. The last call fails for a different reason: only device 0 was added.
TEST_F(SampleMemoryTest, WindowCommandsReportARefusedWrite) {
    bench.add(0);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(cmdSetReadStart(0, 512), 0u);
    EXPECT_EQ(cmdSetReadLength(0, 512), 1u);
    EXPECT_EQ(cmdSetReadLength(1, 512), 0u);  // absent
}

class BlockReadSpeedTest : public SampleMemoryTest, public ::testing::WithParamInterface<BusSpeed> {};

// The same 4096 bytes arrive as 8 packets of 512 or 64 packets of 64, and the lanes must come out
// alike. The window length set beforehand is twice the number of groups, 2048 for 1024.
TEST_P(BlockReadSpeedTest, SplitsEveryGroupIntoTheFourLanesAtEitherSpeed) {
    const bool high = GetParam() == BusSpeed::High;
    addPatterned(GetParam());
    cmdSetReadStart(0, 0x012200);
    cmdSetReadLength(0, 2048);
    // Drops the window commands from the record, so that the wire comparison below sees the block
    // read alone.
    clear();
    // The 16 extra elements lie past the 1024 groups and must keep their filler.
    Lanes lanes(1024 + 16);
    const BlockRead read = lanes.read(4096);
    EXPECT_EQ(read.result, 1);
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.groupsFilled, 1024u);
    EXPECT_THAT(wire(), ElementsAreArray(blockReadWire(0, high ? 8 : 64, high ? 512 : 64)));
    expectPattern(lanes, 0x012200, 0, 1024);
    expectUntouched(lanes, 1024);
}

INSTANTIATE_TEST_SUITE_P(BothSpeeds, BlockReadSpeedTest, ::testing::Values(BusSpeed::High, BusSpeed::Full));

TEST_F(SampleMemoryTest, CodesAreWidenedWithoutSign) {
    sim::Instrument &instrument = bench.add(0);
    cmdSetReadLength(0, 256);
    // Overwrites each packet on its way in with one fixed code per lane. Two of them have the top
    // bit set: widened as signed bytes, 0x80 would arrive as 0xFF80 and 0xFF as 0xFFFF.
    instrument.bulkInFilter = [](std::uint8_t *buffer, std::uint32_t length, std::uint32_t &, bool &) {
        for (std::uint32_t i = 0; i + 3 < length; i += 4) {
            buffer[i] = 0x80;
            buffer[i + 1] = 0xFF;
            buffer[i + 2] = 0x00;
            buffer[i + 3] = 0x7F;
        }
    };
    Lanes lanes(128);
    EXPECT_EQ(lanes.read(512).result, 1);
    EXPECT_EQ(lanes.lane[0][127], 0x0080);
    EXPECT_EQ(lanes.lane[1][0], 0x00FF);
    EXPECT_EQ(lanes.lane[2][64], 0x0000);
    EXPECT_EQ(lanes.lane[3][5], 0x007F);
}

// The byte count is rounded down to whole packets. 511 bytes make none, so only the command is
// sent, while 1100 bytes make two packets, 1024 bytes or 256 groups, and the other 76 bytes are
// not asked for.
TEST_F(SampleMemoryTest, OnlyWholePacketsAreRead) {
    addPatterned();
    cmdSetReadStart(0, 0);
    cmdSetReadLength(0, 2048);
    clear();
    Lanes small(16);
    BlockRead read = small.read(511);  // less than one packet: the command alone decides
    EXPECT_EQ(read.result, 1);
    EXPECT_TRUE(read.complete);
    EXPECT_THAT(wire(), ElementsAreArray(blockReadWire(0, 0, 512)));
    expectUntouched(small, 0);

    Lanes lanes(300);
    read = lanes.read(1100);  // two packets and a remainder
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.groupsFilled, 256u);
    // The read position carried on from where the first block stopped (it read nothing).
    expectPattern(lanes, 0, 0, 256);
    expectUntouched(lanes, 256);
}

// Neither start nor length is sent again between the two blocks, so the second gets its address
// purely from where the first ended: 0xFFFF80 + 128 wraps to 0.
TEST_F(SampleMemoryTest, EachBlockContinuesFromTheReadPosition) {
    addPatterned();
    cmdSetReadStart(0, 0xFFFF80);  // the ring wraps after 128 groups
    cmdSetReadLength(0, 256);
    Lanes first(128), second(128);
    EXPECT_TRUE(first.read(512).complete);
    EXPECT_TRUE(second.read(512).complete);
    expectPattern(first, 0xFFFF80, 0, 128);
    expectPattern(second, 0x000000, 0, 128);
}

// A full speed packet is 64 bytes, or 16 groups. The read with index 3 fails, so three packets
// have arrived and 3 * 16 = 48 groups are kept.
TEST_F(SampleMemoryTest, ReadFailingPartWayKeepsWhatArrivedAndLeavesTheRest) {
    addPatterned(BusSpeed::Full);
    cmdSetReadStart(0, 0x4000);
    cmdSetReadLength(0, 2048);
    bench.setFaults(FaultPlan{.failIoControlAt = 3, .failIoControlCode = sim::kIoctlBulkRead});
    clear();
    Lanes lanes(1024);
    const BlockRead read = lanes.read(4096);
    EXPECT_EQ(read.result, 0);
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.groupsFilled, 48u);
    expectPattern(lanes, 0x4000, 0, 48);
    expectUntouched(lanes, 48);
    // The failed read is the last but one step and the close is the last: no further packet is
    // tried after a failure, and the device is still closed.
    EXPECT_EQ(wire()[wire().size() - 2], "read 64 FAILED");
}

TEST_F(SampleMemoryTest, RefusedReadCommandIsNotACompleteBlock) {
    addPatterned();
    cmdSetReadLength(0, 256);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    Lanes lanes(128);
    // The instrument never took the command, so nothing follows on pipe 1.
    BlockRead read = lanes.read(512);
    // The result and the complete flag both report the refusal, and no lane element is written.
    EXPECT_EQ(read.result, 0);
    EXPECT_FALSE(read.complete);
    expectUntouched(lanes, 0);

    // A refused command with nothing to read still reports the write's outcome.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    read = lanes.read(16);
    EXPECT_EQ(read.result, 0);
    EXPECT_FALSE(read.complete);
}

TEST_F(SampleMemoryTest, DeviceThatCannotBeOpenedLeavesTheArraysAlone) {
    addPatterned();
    for (long refused : {1L, 3L}) {  // the command's open, then the reads' open
        // Setting the plan again restarts its count, so each round fails at its own open. In the
        // second round the instrument has already taken the command, and the failure comes from
        // the reading side alone.
        bench.setFaults(FaultPlan{.refuseOpenAt = refused});
        Lanes lanes(128);
        const BlockRead read = lanes.read(512);
        EXPECT_EQ(read.result, 0);
        EXPECT_FALSE(read.complete);
        expectUntouched(lanes, 0);
    }
}

}  // namespace
}  // namespace morvane::testing
