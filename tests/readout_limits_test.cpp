// What every readout refuses before it sends anything: a record longer than
// the instrument holds, a missing control record, and temporaries that cannot
// be had.
#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "morvane.h"
#include "sim_test.h"

// Array allocations of this program go through malloc, and the non-throwing
// form fails on request, so a readout can be shown short of memory.
namespace {
// Read only by the non-throwing form below. The vectors of these tests get their memory through
// plain operator new, so they keep working while the flag is set.
bool refuseArrays = false;
}
// malloc may answer a request for zero bytes with null, which would look like exhaustion here, so
// at least one byte is asked for.
void *operator new[](std::size_t size) {
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return refuseArrays ? nullptr : std::malloc(size ? size : 1);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
// The language calls this form by itself only when a constructor throws inside a non-throwing
// array new.
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

namespace morvane::testing {
namespace {

constexpr std::uint16_t kUntouched = 0xBEEF;

// One signature for all six readouts, so that a single test body can run each of them; buffers
// points to four host pointers, one per channel.
struct ReadoutCase {
    const char *name;
    std::uint16_t (*call)(std::uint16_t *const *buffers, AcquisitionControl *control);
};

std::uint16_t getData(std::uint16_t *const *b, AcquisitionControl *c) {
    return dsoKXGetData(0, b[0], b[1], b[2], b[3], c);
}
std::uint16_t interpolated(std::uint16_t *const *b, AcquisitionControl *c) {
    return dsoSDGetData(0, b[0], b[1], b[2], b[3], c, 7);
}
std::uint16_t scan(std::uint16_t *const *b, AcquisitionControl *c) {
    return dsoKXGetScanData(0, b[0], b[1], b[2], b[3], c);
}
std::uint16_t placedScan(std::uint16_t *const *b, AcquisitionControl *c) {
    return dsoSDKXGetScanData(0, b[0], b[1], b[2], b[3], c);
}
std::uint16_t roll(std::uint16_t *const *b, AcquisitionControl *c) {
    return dsoKXGetRollData(0, b[0], b[1], b[2], b[3], c);
}
std::uint16_t placedRoll(std::uint16_t *const *b, AcquisitionControl *c) {
    return dsoSDKXGetRollData(0, b[0], b[1], b[2], b[3], c);
}

// The allocation cases further down pick rows by index, 0 to 3, so a new readout belongs at the
// end.
const ReadoutCase kReadouts[] = {{"GetData", getData},  {"SDGetData", interpolated},
                                 {"GetScanData", scan}, {"SDKXGetScanData", placedScan},
                                 {"GetRollData", roll}, {"SDKXGetRollData", placedRoll}};

class LimitFixture : public SimTest {
  protected:
    // The raw pointers in buffers stay good only until a vector reallocates; a test that grows
    // storage has to take them again.
    void SetUp() override {
        SimTest::SetUp();
        bench.add(0).capture.fill = sim::MemoryFill::AddressPattern;
        for (auto &b : storage) b.assign(64, kUntouched);
        for (unsigned n = 0; n < 4; ++n) buffers[n] = storage[n].data();
    }
    // The flag is cleared here because a test may end with it still set, as the continuation test
    // does, and the next one would then start short of memory.
    void TearDown() override {
        refuseArrays = false;
        SimTest::TearDown();
    }
    // Compares against 64 elements per channel, so it works only while storage has the size SetUp
    // gave it.
    void expectNothingHappened(const AcquisitionControl &control, std::uint32_t progress) {
        EXPECT_TRUE(transcript().empty()) << sim::describe(transcript());
        EXPECT_EQ(control.readProgress, progress);
        for (const auto &b : storage) EXPECT_EQ(b, std::vector<std::uint16_t>(64, kUntouched));
    }
    std::array<std::vector<std::uint16_t>, 4> storage;
    std::uint16_t *buffers[4] = {};
};

class ReadoutLimitTest : public LimitFixture,
                         public ::testing::WithParamInterface<std::tuple<ReadoutCase, std::uint32_t>> {};

TEST_P(ReadoutLimitTest, RecordLongerThanTheInstrumentHoldsIsRefusedBeforeAnythingIsSent) {
    const auto [readout, progress] = GetParam();
    // 0xFFFC00 is one more than the longest accepted length. The other two catch 32-bit arithmetic
    // done before the check: four times 0x40000000 wraps to 0, and twice 0xFFFFFFFF plus 2048
    // wraps to 2046, so both could pass for small reads.
    for (std::uint32_t length : {0xFFFC00u, 0x40000000u, 0xFFFFFFFFu}) {
        AcquisitionControl control{};
        control.timebase = 5;
        control.triggerPosition = 100;
        control.recordLength = length;
        control.readProgress = progress;
        EXPECT_EQ(readout.call(buffers, &control), 0) << "length " << length;
        expectNothingHappened(control, progress);
    }
}

TEST_P(ReadoutLimitTest, MissingControlRecordIsRefused) {
    EXPECT_EQ(std::get<0>(GetParam()).call(buffers, nullptr), 0);
    EXPECT_TRUE(transcript().empty());
}

INSTANTIATE_TEST_SUITE_P(Readouts, ReadoutLimitTest,
                         ::testing::Combine(::testing::ValuesIn(kReadouts), ::testing::Values(0u, 64u)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Continuing" : "Starting");
                         });

struct AllocationCase {
    const char *name;
    ReadoutCase readout;
    // Selects the path inside the readout: the interpolated one takes its own path at 9, but hands
    // over to the plain record at 16.
    std::uint16_t timebase;
};

class ShortOfMemoryTest : public LimitFixture, public ::testing::WithParamInterface<AllocationCase> {};
class ReadoutMemoryTest : public LimitFixture {};

// The same call is made twice with only the flag changed. The second success shows that memory
// alone caused the refusal and that the refused call left nothing behind.
TEST_P(ShortOfMemoryTest, ReadoutThatCannotHaveItsTemporariesSendsNothing) {
    const AllocationCase c = GetParam();
    AcquisitionControl control{};
    control.timebase = c.timebase;
    control.triggerPosition = 50;
    // Half of 48 is 24, so a trigger at 536 gives a start of 512. The record readout then needs
    // groups 512 to 559 of the 1024 that eight whole packets carry.
    control.recordLength = 48;
    // The record starts on a read boundary, so it ends within the whole
    // packets of its read and the second call can report it complete.
    bench.at(0).capture.triggerAddress = 512 + 24;
    refuseArrays = true;
    EXPECT_EQ(c.readout.call(buffers, &control), 0);
    expectNothingHappened(control, 0);
    refuseArrays = false;
    EXPECT_EQ(c.readout.call(buffers, &control), 1);
}

INSTANTIATE_TEST_SUITE_P(Readouts, ShortOfMemoryTest,
                         ::testing::Values(AllocationCase{"Record", kReadouts[0], 16},
                                           AllocationCase{"InterpolatedRecord", kReadouts[1], 9},
                                           AllocationCase{"RecordWithinTheInterpolated", kReadouts[1], 16},
                                           AllocationCase{"FirstScanRead", kReadouts[2], 30},
                                           AllocationCase{"FirstPlacedScanRead", kReadouts[3], 20}),
                         [](const auto &info) { return std::string(info.param.name); });

// The flag stays set throughout, so a readout that asked for a non-throwing array would get null.
TEST_F(ReadoutMemoryTest, ContinuationsNeedNoTemporaries) {
    refuseArrays = true;
    AcquisitionControl control{};
    control.timebase = 30;
    control.recordLength = 0xFFFBFF;  // the longest record the instrument holds
    control.readProgress = 64;
    EXPECT_EQ(scan(buffers, &control), 1);
    EXPECT_EQ(control.readProgress, 96u);
    control.readProgress = 1;
    EXPECT_EQ(roll(buffers, &control), 1);
    for (unsigned n = 0; n < 4; ++n) {
        // Growing the vectors moves their contents, hence the fresh pointers; the refusal does not
        // reach them.
        storage[n].resize(10240);
        buffers[n] = storage[n].data();
    }
    EXPECT_EQ(placedRoll(buffers, &control), 1);
    EXPECT_EQ(control.readProgress, 32u);
}

// The accepting side of the limit, one below the shortest length refused above. The progress
// expected is 128, more than the 64 elements SetUp provides, so the buffers are grown first.
TEST_F(ReadoutMemoryTest, LongestRecordIsAccepted) {
    AcquisitionControl control{};
    control.timebase = 30;
    control.recordLength = 0xFFFBFF;
    for (unsigned n = 0; n < 4; ++n) {
        storage[n].resize(512);
        buffers[n] = storage[n].data();
    }
    EXPECT_EQ(placedScan(buffers, &control), 1);  // position 0: a short first read
    EXPECT_EQ(control.readProgress, 128u);
}

}  // namespace
}  // namespace morvane::testing
