// Decoding a block straight to where its samples belong: a window of groups
// cut out of the block as the packets arrive, lanes without an array skipped,
// and the record readout's copies landing in the host's buffers directly,
// except where buffers share memory and the routing's order decides.
#include <array>
#include <vector>

#include "morvane.h"
#include "postproc/postproc.h"
#include "readout/sample_memory.h"
#include "sample_pattern.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;

constexpr SampleWord kUntouched = 0xBEEF;
constexpr SampleWord kMerged = 0x4D4D;

struct WindowCase {
    const char *name;
    BusSpeed speed;
    std::uint32_t first, count;
    unsigned laneMask;  // bit n: lane n + 1 has an array
    std::uint32_t expectedKept;
};

class LaneWindowTest : public SimTest, public ::testing::WithParamInterface<WindowCase> {};

// A block of 1024 groups from address 0x3400; the window keeps groups
// first .. first + count - 1 of it at elements 0 .. count - 1.
TEST_P(LaneWindowTest, KeepsExactlyTheWindowInEachLaneThatHasAnArray) {
    const WindowCase c = GetParam();
    bench.add(0, c.speed).capture.fill = sim::MemoryFill::AddressPattern;
    constexpr std::uint32_t kStart = 0x3400, kGroups = 1024;
    cmdSetReadStart(0, kStart);
    cmdSetReadLength(0, 2 * kGroups);
    std::array<std::vector<SampleWord>, 4> lanes;
    LaneWindow window{{}, c.first, c.count};
    for (unsigned n = 0; n < 4; ++n) {
        lanes[n].assign(kGroups + 8, kUntouched);
        if (c.laneMask & (1u << n)) window.lanes[n] = lanes[n].data();
    }
    const BlockRead read = cmdReadSamples(0, window, 4 * kGroups);
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.groupsFilled, kGroups);
    for (unsigned n = 0; n < 4; ++n)
        for (std::uint32_t k = 0; k < lanes[n].size(); ++k) {
            const bool kept = (c.laneMask & (1u << n)) && k < c.expectedKept;
            ASSERT_EQ(lanes[n][k], kept ? patternCode(kStart + c.first + k, n) : kUntouched)
                << "lane " << n + 1 << " element " << k;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LaneWindowTest,
    ::testing::Values(WindowCase{"WholeBlock", BusSpeed::High, 0, 1024, 0xF, 1024},
                      // Starts and ends inside packets, at no multiple of eight groups.
                      WindowCase{"InsidePackets", BusSpeed::High, 517, 301, 0xF, 301},
                      WindowCase{"InsideFullSpeedPackets", BusSpeed::Full, 13, 45, 0xF, 45},
                      WindowCase{"SomeLanesOnly", BusSpeed::High, 130, 77, 0x5, 77},
                      WindowCase{"OneLaneAtFullSpeed", BusSpeed::Full, 1, 1000, 0x8, 1000},
                      WindowCase{"EndsWithTheBlock", BusSpeed::High, 1000, 5000, 0xF, 24},
                      WindowCase{"Empty", BusSpeed::High, 40, 0, 0xF, 0},
                      WindowCase{"NoLanes", BusSpeed::High, 0, 1024, 0x0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimTest, WindowKeepsWhatArrivedBeforeAReadFailed) {
    bench.add(0, BusSpeed::Full).capture.fill = sim::MemoryFill::AddressPattern;
    cmdSetReadStart(0, 0x4000);
    cmdSetReadLength(0, 2048);
    bench.setFaults(FaultPlan{.failIoControlAt = 3, .failIoControlCode = sim::kIoctlBulkRead});
    std::array<std::vector<SampleWord>, 4> lanes;
    for (auto &lane : lanes) lane.assign(64, kUntouched);
    const LaneWindow window{{lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data()}, 40, 64};
    const BlockRead read = cmdReadSamples(0, window, 4096);
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.groupsFilled, 48u);  // three 16-group packets
    for (unsigned n = 0; n < 4; ++n)
        for (std::uint32_t k = 0; k < 64; ++k)
            ASSERT_EQ(lanes[n][k], k < 8 ? patternCode(0x4000 + 40 + k, n) : kUntouched) << n << " " << k;
}

// ---- The record readout ----

int32_t MORVANE_CALL markMerge(uint16_t *destination, uint16_t *, uint16_t *, uint32_t length, uint16_t,
                               uint32_t) {
    std::fill_n(destination, length, kMerged);
    return 1;
}
int32_t MORVANE_CALL noChoice(uint16_t *, uint32_t, uint32_t, uint16_t *, uint32_t) {
    return 0;
}
int32_t MORVANE_CALL noInsert(uint16_t *, uint16_t *, AcquisitionControl *, uint32_t, uint16_t, void *) {
    return 0;
}
const postproc::Library kMarkingMerge{noChoice, markMerge, noInsert};

class SharedBufferTest : public SimTest {
  protected:
    static constexpr std::uint32_t kLength = 1000;
    // With the trigger at 100000 and the trigger position 0, element k of the
    // record is group 100000 + 512 + k.
    static SampleWord recordCode(std::uint32_t k, unsigned lane) {
        return patternCode(100000 + 512 + k, lane);
    }

    void SetUp() override {
        SimTest::SetUp();
        sim::Instrument &instrument = bench.add(0);
        instrument.capture.fill = sim::MemoryFill::AddressPattern;
        instrument.capture.triggerAddress = 100000;
        postproc::replaceForTesting(&kMarkingMerge);
    }
    void TearDown() override {
        postproc::replaceForTesting(nullptr);
        SimTest::TearDown();
    }
    AcquisitionControl control(std::uint16_t mask, std::uint16_t timebase) const {
        AcquisitionControl c{};
        c.channelMask = mask;
        c.timebase = timebase;
        c.recordLength = kLength;
        return c;
    }
};

// Channel 0 alone on its pair is merged before channels 2 and 3 are copied;
// with one buffer for channels 0 and 2 the copy, coming later, is what stays.
TEST_F(SharedBufferTest, CopyRoutedAfterAMergeIntoTheSameBufferWins) {
    std::vector<SampleWord> shared(kLength, kUntouched), third(kLength, kUntouched),
        unused(kLength, kUntouched);
    AcquisitionControl c = control(0xD, 5);
    EXPECT_EQ(dsoKXGetData(0, shared.data(), unused.data(), shared.data(), third.data(), &c), 1);
    for (std::uint32_t k = 0; k < kLength; ++k) {
        ASSERT_EQ(shared[k], recordCode(k, 2)) << k;
        ASSERT_EQ(third[k], recordCode(k, 3)) << k;
    }
    EXPECT_EQ(unused, std::vector<SampleWord>(kLength, kUntouched));
}

// Channel 1's buffer starts five words into channel 0's: channel 0 is copied
// first, so channel 1's copy overwrites all of it but the first five words.
TEST_F(SharedBufferTest, OverlappingCopiesLandInRoutingOrder) {
    std::vector<SampleWord> both(kLength + 5, kUntouched), c2(kLength), c3(kLength);
    AcquisitionControl c = control(0xF, 16);
    EXPECT_EQ(dsoKXGetData(0, both.data(), both.data() + 5, c2.data(), c3.data(), &c), 1);
    for (std::uint32_t k = 0; k < 5; ++k) ASSERT_EQ(both[k], recordCode(k, 0)) << k;
    for (std::uint32_t k = 0; k < kLength; ++k) ASSERT_EQ(both[k + 5], recordCode(k, 1)) << k;
}

// Separate buffers are filled straight from the packets; a read that fails
// part-way leaves zeros wherever the record was not reached.
TEST_F(SharedBufferTest, UnreachedElementsAreZeroInEveryCopiedBuffer) {
    std::array<std::vector<SampleWord>, 4> host;
    for (auto &b : host) b.assign(kLength, kUntouched);
    AcquisitionControl c = control(0x7, 5);  // 0 and 1 copied, 2 merged, 3 untouched
    // Bulk read 0 answers the trigger question; the block's packets 0 .. 6
    // (groups 0 .. 895) arrive and packet 7 is refused.  The record starts at
    // group 512 + 160 of the block (160 = 100000 mod 512), so 224 elements
    // arrive.
    bench.setFaults(FaultPlan{.failIoControlAt = 8, .failIoControlCode = sim::kIoctlBulkRead});
    EXPECT_EQ(dsoKXGetData(0, host[0].data(), host[1].data(), host[2].data(), host[3].data(), &c), 0);
    for (unsigned n = 0; n < 2; ++n)
        for (std::uint32_t k = 0; k < kLength; ++k)
            ASSERT_EQ(host[n][k], k < 224 ? recordCode(k, n) : 0) << n << " " << k;
    EXPECT_EQ(host[2], std::vector<SampleWord>(kLength, kMerged));
    EXPECT_EQ(host[3], std::vector<SampleWord>(kLength, kUntouched));
}

}  // namespace
}  // namespace morvane::testing
