// The flash image and the bus selection: 8192 block requests on one handle,
// the instrument's own block position, a transfer that stops at the first
// failing block, and the two bus requests.
#include <algorithm>
#include <vector>

#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAreArray;

// The three sizes belong together: 8192 blocks of 64 bytes make 524288 bytes, and changing one
// means changing another.
constexpr std::size_t kImageBytes = 524288;
constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kBlocks = 8192;
// Marks host bytes that no transfer has written. It differs from the 0xFF of the erased store, so
// reading erased flash can't pass for an untouched buffer.
constexpr std::uint8_t kSentinel = 0x3C;

// Every block differs from its neighbours, so a shifted block shows.
std::vector<std::uint8_t> patternImage() {
    std::vector<std::uint8_t> image(kImageBytes);
    // The first term runs on through the blocks and the second mixes in the block number. Block 0
    // starts with 0 and 7, block 1 with 193 and 198.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 6));
    return image;
}

// Copies bytes 64 * k up to but not including 64 * (k + 1); block 100 is bytes 6400 to 6463.
Bytes block(const std::vector<std::uint8_t> &image, std::size_t k) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(k * kBlockBytes),
                 image.begin() + static_cast<std::ptrdiff_t>((k + 1) * kBlockBytes));
}

class FlashTest : public SimTest {
  protected:
    // Checks the framing of a transfer of n block requests: one open, the
    // requests in order on that handle, one close.
    void expectBlockRequests(std::uint8_t request, std::uint8_t direction, std::size_t n) const {
        const sim::Transcript t = transcript();
        // The size is settled before any entry is indexed: n requests plus the open and the close.
        // A fatal assertion here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(t.size(), n + 2);
        EXPECT_EQ(step(t.front()), "open 0");
        EXPECT_EQ(step(t.back()), "close");
        for (std::size_t k = 1; k <= n; ++k) {
            const sim::TranscriptEntry &e = t[k];
            ASSERT_TRUE(e.isVendor()) << describe(e);
            // The raw record: a failed request is not decoded by the bench.
            ASSERT_EQ(e.inRecord, (Bytes{direction, 2, 0, 0, request, 0, 0x00, 0x1E, 0, 0}))
                << "request " << k - 1;
            ASSERT_EQ(e.size, kBlockBytes) << "request " << k - 1;
            // One handle must serve all the requests, because the instrument keeps the block
            // position itself and a new handle starts again at block 0.
            ASSERT_EQ(e.handle, t.front().handle) << "request " << k - 1;
        }
    }
};

TEST_F(FlashTest, WriteThenReadMovesTheWholeImageInOrder) {
    sim::Instrument &instrument = bench.add(0);
    const std::vector<std::uint8_t> image = patternImage();

    EXPECT_EQ(dsoWriteFlash(0, image.data()), 1u);
    expectBlockRequests(0xF0, 0, kBlocks);
    // Entry 0 of the transcript is the open, so block k is found at entry k + 1.
    const sim::Transcript written = transcript();
    for (std::size_t k = 0; k < kBlocks; ++k)
        ASSERT_EQ(written[k + 1].data, block(image, k)) << "block " << k;
    EXPECT_EQ(instrument.maintenance.flash, image);

    // The framing check counts the entire transcript, so the entries of the write have to go
    // before the read.
    clear();
    std::vector<std::uint8_t> read(kImageBytes, kSentinel);
    EXPECT_EQ(dsoReadFlash(0, read.data()), 1u);
    expectBlockRequests(0xF1, 1, kBlocks);
    EXPECT_EQ(read, image);
}

TEST_F(FlashTest, WriteStopsAtTheFirstFailingBlockAndTheNextTransferStartsAtBlockZero) {
    sim::Instrument &instrument = bench.add(0);
    const std::vector<std::uint8_t> image = patternImage();
    // Requests are counted from 0, so 100 of them succeed and the 101st fails. The failed one is
    // recorded too, which gives 101 block requests, the last at entry 101 behind the open.
    bench.setFaults(FaultPlan{.failIoControlAt = 100, .failIoControlCode = sim::kIoctlVendorRequest});
    EXPECT_EQ(dsoWriteFlash(0, image.data()), 0u);
    expectBlockRequests(0xF0, 0, 101);
    EXPECT_FALSE(transcript()[101].ok);

    // Blocks 0 to 99 landed; the rest of the store is still erased.
    const auto &flash = instrument.maintenance.flash;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 100 * kBlockBytes, flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 100 * kBlockBytes, flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));

    // The instrument's position was left at block 100; a new handle starts again at 0.
    clear();
    bench.clearFaults();
    std::vector<std::uint8_t> read(kImageBytes, kSentinel);
    EXPECT_EQ(dsoReadFlash(0, read.data()), 1u);
    // Equality with the whole store proves that the read began at block 0. Had it gone on from
    // block 100, the first byte read would be the one stored at offset 6400.
    EXPECT_EQ(read, flash);
}

TEST_F(FlashTest, FailedReadKeepsTheBlocksThatArrivedAndLeavesTheRest) {
    sim::Instrument &instrument = bench.add(0);
    instrument.maintenance.flash = patternImage();
    // Requests 0 to 39 deliver 2560 bytes and the 41st fails. Its own 64 bytes must keep the
    // sentinel as well, which the check on the tail includes.
    bench.setFaults(FaultPlan{.failIoControlAt = 40, .failIoControlCode = sim::kIoctlVendorRequest});
    std::vector<std::uint8_t> read(kImageBytes, kSentinel);
    EXPECT_EQ(dsoReadFlash(0, read.data()), 0u);
    expectBlockRequests(0xF1, 1, 41);
    EXPECT_TRUE(
        std::equal(read.begin(), read.begin() + 40 * kBlockBytes, instrument.maintenance.flash.begin()));
    EXPECT_TRUE(std::all_of(read.begin() + 40 * kBlockBytes, read.end(),
                            [](std::uint8_t b) { return b == kSentinel; }));
}

TEST_F(FlashTest, ReadThatBreaksOffMidBlockDoesNotReachTheHost) {
    // The break comes after 16, short of the 64 bytes of a block. Even that partial data must not
    // appear in the caller's buffer, and no second request may follow.
    bench.add(0).maintenance.breakReadsAfter = 16;
    std::vector<std::uint8_t> read(kImageBytes, kSentinel);
    EXPECT_EQ(dsoReadFlash(0, read.data()), 0u);
    expectBlockRequests(0xF1, 1, 1);
    EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](std::uint8_t b) { return b == kSentinel; }));
}

TEST_F(FlashTest, AbsentInstrumentOrNoImageGivesZero) {
    std::vector<std::uint8_t> image(kImageBytes, kSentinel);
    EXPECT_EQ(dsoWriteFlash(0, image.data()), 0u);
    EXPECT_EQ(dsoReadFlash(0, image.data()), 0u);
    // Each call tries to open once and gives up: no request is sent, and no close follows a
    // refused open.
    EXPECT_THAT(wire(), ElementsAreArray({"open 0 refused", "open 0 refused"}));
    clear();
    // With an instrument present, the zero can come only from the null image. The empty wire shows
    // that the pointer is checked before the device is opened.
    bench.add(0);
    EXPECT_EQ(dsoWriteFlash(0, nullptr), 0u);
    EXPECT_EQ(dsoReadFlash(0, nullptr), 0u);
    EXPECT_TRUE(wire().empty());
}

// --- bus selection ---

struct BusCase {
    const char *label;
    // Both selection functions must have this same signature, so that one pointer type holds
    // either of them.
    decltype(&dsoSetUSBBus) select;
    const char *request;
    sim::Bus bus;
};

// SimTest is already a fixture, so the parameter comes from WithParamInterface. TestWithParam
// would bring in a second testing::Test base.
class BusTest : public SimTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusTest, OneRequestWithATenByteZeroStage) {
    const BusCase &c = GetParam();
    sim::Instrument &instrument = bench.add(0);
    // The instrument starts on the other bus, so the final check passes only if the request really
    // switched it.
    instrument.maintenance.bus = c.bus == sim::Bus::Usb ? sim::Bus::Spi : sim::Bus::Usb;
    EXPECT_EQ(c.select(0x10000), 1u);  // DeviceIndex 0 by its low 16 bits
    const std::vector<std::string> expected = {
        "open 0", std::string("vendor ") + c.request + " out 00 00 00 00 00 00 00 00 00 00", "close"};
    EXPECT_THAT(wire(), ElementsAreArray(expected));
    EXPECT_EQ(transcript()[1].request.value, 0);
    EXPECT_EQ(instrument.maintenance.bus, c.bus);
}

TEST_P(BusTest, RefusedRequestOrAbsentInstrumentGivesZero) {
    const BusCase &c = GetParam();
    // No instrument has been added yet, so this call covers the absent one; the next call meets an
    // instrument whose first request fails.
    EXPECT_EQ(c.select(0), 0u);
    bench.add(0);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlVendorRequest});
    EXPECT_EQ(c.select(0), 0u);
    // The counter shows that the refused request never reached the selection itself, which the
    // return value alone would not tell.
    EXPECT_EQ(bench.at(0).maintenance.busSelections, 0u);
}

// The labels become the test name suffixes, so they must be unique and made up of characters that
// GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Buses, BusTest,
                         ::testing::Values(BusCase{"Usb", dsoSetUSBBus, "EA", sim::Bus::Usb},
                                           BusCase{"Spi", dsoSetSPIBus, "E5", sim::Bus::Spi}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvane::testing
