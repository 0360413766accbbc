// The triggered record readout and the interpolated one: where the record is
// read from, how the margin is cut, how the lanes are routed to the channels,
// what the post-processing library is asked to do, and what the result says.
#include <array>
#include <string>
#include <vector>

#include "morvane.h"
#include "postproc/postproc.h"
#include "readout/record_readout.h"
#include "sample_pattern.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;
using ::testing::ElementsAreArray;

// The three markers are all above 0xFF. A pattern code fits in one byte and a group that never
// arrived reads as zero, so a marker cannot be mistaken for delivered data.
constexpr SampleWord kUntouched = 0xBEEF;
constexpr SampleWord kMerged = 0x4D4D;
constexpr SampleWord kInterpolated = 0x4949;
// Elements each interpolation source must have beyond the record itself; recordInsert reads all of
// them.
constexpr std::size_t kInterpolationRoom = 30720;

// ---- A post-processing library that records what it is asked ----

struct MergeCall {
    SampleWord *destination;
    // Copied during the call, so the checks do not depend on what the readout does with its lanes
    // afterwards. The destination is kept as a pointer because the tests ask which buffer it is.
    std::vector<SampleWord> lower, higher;
    std::uint32_t length;
    std::uint16_t triggerPosition;
    std::uint32_t reserved;
};

struct InsertCall {
    std::vector<SampleWord> source;  // recordLength + room elements
    SampleWord *destination;
    AcquisitionControl *control;
    std::uint32_t interpolation;
    std::uint16_t channel;
    // Never read through, only compared: it must not be null and must be the same for every call
    // of one readout.
    void *scratch;
};

// The library is a set of plain function pointers with no room for a context, so the calls are
// collected in globals, which SetUp empties before each test.
std::vector<MergeCall> merges;
std::vector<InsertCall> inserts;

int32_t MORVANE_CALL unexpectedChoose(uint16_t *, uint32_t, uint32_t, uint16_t *, uint32_t) {
    ADD_FAILURE() << "the record readout never chooses samples";
    return 0;
}

int32_t MORVANE_CALL recordMerge(uint16_t *destination, uint16_t *lower, uint16_t *higher, uint32_t length,
                                 uint16_t triggerPosition, uint32_t reserved) {
    merges.push_back({destination, std::vector<SampleWord>(lower, lower + length),
                      std::vector<SampleWord>(higher, higher + length), length, triggerPosition, reserved});
    // Marks exactly the record, so a merged buffer can be told from a copied one. A length of 0
    // writes nothing but is still logged.
    std::fill_n(destination, length, kMerged);
    return 1;
}

int32_t MORVANE_CALL recordInsert(uint16_t *source, uint16_t *destination, AcquisitionControl *control,
                                  uint32_t interpolation, uint16_t channel, void *scratch) {
    // The source is read to its full promised size, so a readout that hands over a shorter
    // temporary is read out of bounds here. Only recordLength elements are written back, since the
    // host buffers are no longer than that.
    const std::size_t room = control->recordLength + kInterpolationRoom;
    inserts.push_back({std::vector<SampleWord>(source, source + room), destination, control, interpolation,
                       channel, scratch});
    std::fill_n(destination, control->recordLength, kInterpolated);
    return 1;
}

const postproc::Library kRecorder{unexpectedChoose, recordMerge, recordInsert};

// ---- Fixture ----

struct HostBuffers {
    // The vectors are never resized afterwards, so the pointers from at() can be compared for the
    // whole test.
    explicit HostBuffers(std::size_t size) {
        for (auto &b : channel) b.assign(size, kUntouched);
    }
    std::array<std::vector<SampleWord>, 4> channel;
    SampleWord *at(unsigned c) { return channel[c].data(); }
};

// Everything not named stays zero: no raw copy, no alternate mode, trigger source 0. With all
// channels on, each channel gets a copy of its own lane whatever the timebase.
AcquisitionControl makeControl(std::uint32_t length, std::uint16_t position, std::uint16_t timebase = 16) {
    AcquisitionControl control{};
    control.channelMask = 0xF;
    control.timebase = timebase;
    control.triggerPosition = position;
    control.recordLength = length;
    return control;
}

// A question is a two-byte command followed by one answer of 512 bytes, here as a single
// high-speed packet.
std::vector<std::string> queryWire(std::uint8_t opcode) {
    return concat(commandSteps(0, {opcode, 0x00}), probeSteps(0),
                  std::vector<std::string>{"open 0", "read 512", "close"});
}

// The whole exchange of one record read at high speed.
std::vector<std::string> recordWire(std::uint32_t aligned, std::uint32_t length) {
    // The block is twice this many bytes, at four bytes per group, which makes length + 1024
    // groups. The record begins 512 groups past a start that lies up to 511 groups into the block,
    // so the margin covers both. A length of 10240 gives 22528, thus 45056 bytes or 88 packets.
    const std::uint32_t readLength = 2 * length + 2048;
    // The start is sent as one less than the aligned address. For an aligned start of 0 the
    // unsigned subtraction wraps, and the value bytes are all 0xFF.
    std::vector<std::string> steps =
        concat(queryWire(0x17), commandSteps(0, windowPacket(0x13, aligned - 1, 0x80)),
               commandSteps(0, windowPacket(0x1B, readLength, 0x00)), commandSteps(0, {0x05, 0x00}),
               probeSteps(0), std::vector<std::string>{"open 0"});
    // The division drops a partial packet at the end. A length of 100 makes 4496 bytes, of which
    // eight packets, 4096 bytes, are read.
    steps.insert(steps.end(), 2 * readLength / 512, "read 512");
    steps.push_back("close");
    return steps;
}

class RecordReadoutTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        merges.clear();
        inserts.clear();
        // Installed after the lists are emptied and before any readout runs, so every merge and
        // insert of the test lands in them.
        postproc::replaceForTesting(&kRecorder);
    }
    void TearDown() override {
        // Null takes the recorder out again, so that tests of other suites do not log into these
        // lists.
        postproc::replaceForTesting(nullptr);
        SimTest::TearDown();
    }
    // With the address pattern every delivered value tells which address it was read from, and the
    // trigger address decides where the record starts.
    sim::Instrument &addPatterned(std::uint32_t triggerAddress, BusSpeed speed = BusSpeed::High) {
        sim::Instrument &instrument = bench.add(0, speed);
        instrument.capture.fill = sim::MemoryFill::AddressPattern;
        instrument.capture.triggerAddress = triggerAddress;
        return instrument;
    }
    std::uint16_t getData(HostBuffers &buffers, AcquisitionControl &control) {
        return dsoKXGetData(0, buffers.at(0), buffers.at(1), buffers.at(2), buffers.at(3), &control);
    }
    // Lane 1..4 of record element k, the record starting at group first.
    static std::vector<SampleWord> laneRecord(std::uint32_t first, unsigned lane, std::uint32_t length) {
        std::vector<SampleWord> out(length);
        // Lanes are named 1 to 4 here and in the route tables, while patternCode counts from 0.
        for (std::uint32_t k = 0; k < length; ++k) out[k] = patternCode(first + k, lane - 1);
        return out;
    }
};

// ---- Where the record is read from ----

struct WindowCase {
    const char *name;
    std::uint32_t trigger;
    std::uint16_t position;
    std::uint32_t length;
    std::uint32_t aligned;  // the read start
    std::uint32_t skew;     // start - aligned
};

class RecordWindowTest : public RecordReadoutTest, public ::testing::WithParamInterface<WindowCase> {};

// Checks both halves of the address arithmetic: the wire shows which aligned start and length were
// requested, and the data shows which groups were picked out of the block.
TEST_P(RecordWindowTest, ReadsFromTheAlignedStartAndDeliversFromFiveHundredTwelvePastTheStart) {
    const WindowCase c = GetParam();
    addPatterned(c.trigger);
    bench.recordReadData(false);
    AcquisitionControl control = makeControl(c.length, c.position);
    control.rawCopy = 1;  // all four lanes as they are, so the addresses show
    // Four spare elements per channel give the check at the end a place to catch a write past the
    // record.
    HostBuffers buffers(c.length + 4);
    EXPECT_EQ(getData(buffers, control), 1);
    EXPECT_THAT(wire(), ElementsAreArray(recordWire(c.aligned, c.length)));

    const std::uint32_t first = c.aligned + c.skew + 512;
    for (std::uint32_t k = 0; k < c.length; ++k) {
        // Puts the address back together from the first three lanes, low byte first; the fourth
        // lane is checked separately because it holds a complement.
        const std::uint32_t address = buffers.channel[0][k] | (buffers.channel[1][k] << 8) |
                                      (std::uint32_t{buffers.channel[2][k]} << 16);
        // The sum may run past the top of memory. In the case that wraps below zero, first is
        // 16773608, so element 3608 comes from address 0.
        ASSERT_EQ(address, (first + k) & 0xFFFFFF) << "element " << k;
        ASSERT_EQ(buffers.channel[3][k], patternCode(first + k, 3));
    }
    for (unsigned ch = 0; ch < 4; ++ch) EXPECT_EQ(buffers.channel[ch][c.length], kUntouched);
}

// The first row takes 50 percent of 10240 from 100000, which gives 94880, or 185 x 512 + 160. In
// the second row 1000 - 5120 is negative, so 2^24 is added: 16773096, or 16772608 + 488.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, RecordWindowTest,
    ::testing::Values(WindowCase{"HalfBeforeTheTrigger", 100000, 50, 10240, 94720, 160},
                      WindowCase{"WrapsBelowZeroToTheTopOf24Bits", 1000, 50, 10240, 16772608, 488},
                      WindowCase{"FractionSubtractedBeforeTruncating", 1000, 33, 1001, 512, 157},
                      WindowCase{"TriggerJustAboveAFractionalShareStartsAtZero", 330, 33, 1001, 0, 0},
                      WindowCase{"NoPreTriggerShareStartsAtTheTrigger", 77777, 0, 4096, 77312, 465},
                      WindowCase{"AllBeforeTheTrigger", 0xFFFFFF, 100, 2048, 0xFFF600, 511}),
    [](const auto &info) { return std::string(info.param.name); });

// 33 percent of 1001 is 330.33. From 1000 that leaves 669.67, cut to 669, where cutting the share
// first would give 670. From 330 it leaves -0.33, which is cut to 0 and does not wrap. Only a
// result still negative after the cut gets 2^24 added, and only once.
TEST(RecordStartAddressTest, SubtractsBeforeTruncatingAndWraps) {
    EXPECT_EQ(recordStartAddress(100000, 50, 10240), 94880u);
    EXPECT_EQ(recordStartAddress(1000, 50, 10240), 16773096u);
    EXPECT_EQ(recordStartAddress(1000, 33, 1001), 669u);
    EXPECT_EQ(recordStartAddress(330, 33, 1001), 0u);
    // A position beyond 100 takes the share past the 24-bit space; the start
    // wraps in 32 bits instead of being undefined.
    // (1000 x 0xFFFBFF mod 2^32) x 0.01 = 38912891.12, so the start is -22135675.
    EXPECT_EQ(recordStartAddress(0, 1000, 0xFFFBFF), static_cast<std::uint32_t>(std::int64_t{-22135675}));
}

// The block is 4496 bytes, and the 400 after the eighth packet are not read. Element 24 would be
// group 1024, the first one missing, so 24 of the 100 elements carry data.
TEST_F(RecordReadoutTest, ShortRecordLeavesTheGroupsTheWholePacketsMissAtZero) {
    addPatterned(488);  // p = 0: start 488, so record element k is block group k + 1000
    AcquisitionControl control = makeControl(100, 0);
    control.rawCopy = 1;
    HostBuffers buffers(100);
    // Elements past what the whole packets carried never arrived: not a complete record.
    EXPECT_EQ(getData(buffers, control), 0);
    // 2 x (200 + 2048) bytes are eight whole packets: groups 0..1023 of the block.
    for (std::uint32_t k = 0; k < 100; ++k)
        ASSERT_EQ(buffers.channel[3][k], k < 24 ? patternCode(1000 + k, 3) : 0) << "element " << k;
}

TEST_F(RecordReadoutTest, FullSpeedDeliversTheSameRecord) {
    addPatterned(100000, BusSpeed::Full);
    bench.recordReadData(false);
    AcquisitionControl control = makeControl(1000, 30);
    control.rawCopy = 1;
    HostBuffers buffers(1000);
    EXPECT_EQ(getData(buffers, control), 1);
    const std::uint32_t first = recordStartAddress(100000, 30, 1000) + 512;
    EXPECT_EQ(buffers.channel[3], laneRecord(first, 4, 1000));
    auto steps = wire();
    // Eight reads fetch the 512-byte trigger answer. The block is 8096 bytes, which holds 126
    // whole packets of 64, so 134 reads are expected.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "read 64"), 8 + (2 * (2000 + 2048)) / 64);
}

// With length 0 the block is just the margin, 4096 bytes in eight packets, starting at 4608, the
// boundary below 5000. No element can be missing, so the result is 1. Timebase 5 with no channel
// on sends both merges to the second channel of each pair.
TEST_F(RecordReadoutTest, EmptyRecordReadsTheMarginAndStillCallsTheMerges) {
    addPatterned(5000);
    AcquisitionControl control = makeControl(0, 50, 5);
    control.channelMask = 0;
    HostBuffers buffers(4);
    EXPECT_EQ(getData(buffers, control), 1);
    EXPECT_THAT(wire(), ElementsAreArray(recordWire(4608, 0)));
    ASSERT_EQ(merges.size(), 2u);
    EXPECT_EQ(merges[0].destination, buffers.at(1));
    EXPECT_EQ(merges[1].destination, buffers.at(3));
    EXPECT_EQ(merges[0].length, 0u);
    EXPECT_EQ(buffers.channel[0][0], kUntouched);
}

// A null pointer drops only the work for that channel and is not a failure: the other pair is
// still merged and the result stays 1.
TEST_F(RecordReadoutTest, MissingBufferIsSkippedWithItsMerge) {
    addPatterned(40000);
    AcquisitionControl control = makeControl(300, 40, 5);
    control.channelMask = 0x1;  // channel 0 merged, channel 3 served by a merge too
    HostBuffers buffers(300);
    EXPECT_EQ(dsoKXGetData(0, nullptr, buffers.at(1), buffers.at(2), buffers.at(3), &control), 1);
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ(merges[0].destination, buffers.at(3));
}

// ---- Routing ----

struct RouteCase {
    const char *name;
    // The fields are tested in this order of rank: a raw copy overrides the rest, alternate mode 1
    // looks at the trigger source and ignores the mask, and otherwise the mask decides pair by
    // pair. Timebases up to 9 merge where a single channel is served; from 10 on it gets a copy of
    // its own lane.
    std::uint16_t rawCopy, alternateMode, triggerSource, channelMask, timebase;
    // Per channel: "" untouched, "copy N" from lane N, "merge N" of lanes N and N + 1.
    std::array<const char *, 4> route;
};

class RoutingTest : public RecordReadoutTest, public ::testing::WithParamInterface<RouteCase> {};

// Walks the channels in step with the list of merges, so a merge that is missing, out of order,
// extra or aimed at the wrong buffer fails the test.
TEST_P(RoutingTest, FillsEachNamedBufferOnceByCopyOrMerge) {
    const RouteCase c = GetParam();
    constexpr std::uint32_t kLength = 300;
    addPatterned(40000);
    AcquisitionControl control = makeControl(kLength, 40, c.timebase);
    control.rawCopy = c.rawCopy;
    control.alternateMode = c.alternateMode;
    control.triggerSource = c.triggerSource;
    control.channelMask = c.channelMask;
    HostBuffers buffers(kLength);
    EXPECT_EQ(getData(buffers, control), 1);

    const std::uint32_t first = recordStartAddress(40000, 40, kLength) + 512;
    std::size_t merge = 0;
    for (unsigned ch = 0; ch < 4; ++ch) {
        const std::string route = c.route[ch];
        SCOPED_TRACE("channel " + std::to_string(ch) + ": " + route);
        if (route.empty()) {
            EXPECT_EQ(buffers.channel[ch], std::vector<SampleWord>(kLength, kUntouched));
        } else if (route.rfind("copy ", 0) == 0) {
            // The last character of the route is the lane number, so "copy 3" expects lane 3.
            EXPECT_EQ(buffers.channel[ch], laneRecord(first, route.back() - '0', kLength));
        } else {
            // Merges are called in channel order, the pair's lower lane first.
            const unsigned lower = route.back() - '0';
            // Stops here when a merge is missing, since the next line would index past the list.
            ASSERT_LT(merge, merges.size());
            const MergeCall &call = merges[merge++];
            EXPECT_EQ(call.destination, buffers.at(ch));
            EXPECT_EQ(call.lower, laneRecord(first, lower, kLength));
            EXPECT_EQ(call.higher, laneRecord(first, lower + 1, kLength));
            EXPECT_EQ(call.length, kLength);
            EXPECT_EQ(call.triggerPosition, 40);
            EXPECT_EQ(call.reserved, 0u);
            EXPECT_EQ(buffers.channel[ch], std::vector<SampleWord>(kLength, kMerged));
        }
    }
    EXPECT_EQ(merge, merges.size()) << "an unexpected merge";
}

// In normal mode a pair with both channels on is copied at any timebase. Otherwise one channel of
// the pair is served: the lower if it alone is on, else the higher, even when both are off. Mask
// 0x6 at timebase 4 therefore merges lanes 1 and 2 into channel 1 and lanes 3 and 4 into channel
// 2.
INSTANTIATE_TEST_SUITE_P(
    Tables, RoutingTest,
    ::testing::Values(
        RouteCase{"RawCopyOverridesEverything", 1, 1, 0, 0x0, 5, {"copy 1", "copy 2", "copy 3", "copy 4"}},
        RouteCase{"AlternateSource0Fast", 0, 1, 0, 0x0, 9, {"merge 1", "", "", ""}},
        RouteCase{"AlternateSource0Slow", 0, 1, 0, 0x0, 10, {"copy 1", "", "", ""}},
        RouteCase{"AlternateSource1Fast", 0, 1, 1, 0xF, 0, {"", "merge 1", "", ""}},
        RouteCase{"AlternateSource1Slow", 0, 1, 1, 0xF, 30, {"", "copy 2", "", ""}},
        RouteCase{"AlternateSource2Fast", 0, 1, 2, 0x0, 3, {"", "", "merge 3", ""}},
        RouteCase{"AlternateSource2Slow", 0, 1, 2, 0x0, 12, {"", "", "copy 3", ""}},
        RouteCase{"AlternateSource3Fast", 0, 1, 3, 0x0, 9, {"", "", "", "merge 3"}},
        RouteCase{"AlternateSource3Slow", 0, 1, 3, 0x0, 10, {"", "", "", "copy 4"}},
        RouteCase{"AlternateNoSourceWritesNothing", 0, 1, 5, 0xF, 5, {"", "", "", ""}},
        RouteCase{"AllOnFast", 0, 0, 0, 0xF, 5, {"copy 1", "copy 2", "copy 3", "copy 4"}},
        RouteCase{"AllOnSlow", 0, 0, 0, 0xF, 20, {"copy 1", "copy 2", "copy 3", "copy 4"}},
        RouteCase{"LowerChannelsAloneFast", 0, 0, 0, 0x5, 9, {"merge 1", "", "merge 3", ""}},
        RouteCase{"LowerChannelsAloneSlow", 0, 0, 0, 0x5, 10, {"copy 1", "", "copy 3", ""}},
        RouteCase{"HigherChannelsAloneFast", 0, 0, 0, 0xA, 9, {"", "merge 1", "", "merge 3"}},
        RouteCase{"HigherChannelsAloneSlow", 0, 0, 0, 0xA, 10, {"", "copy 2", "", "copy 4"}},
        RouteCase{"NothingOnFastServesTheSecondOfEachPair", 0, 0, 0, 0x0, 0, {"", "merge 1", "", "merge 3"}},
        RouteCase{"NothingOnSlowServesTheSecondOfEachPair", 0, 0, 0, 0x0, 37, {"", "copy 2", "", "copy 4"}},
        RouteCase{"MixedPairs", 0, 0, 0, 0x6, 4, {"", "merge 1", "merge 3", ""}},
        RouteCase{"AlternateModeOtherThanOneIsNormal", 0, 2, 1, 0xD, 5, {"merge 1", "", "copy 3", "copy 4"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Results ----

struct FailureCase {
    const char *name;
    // The position counts from 0 among the calls of the given code alone. Bulk read 0 is the
    // trigger answer, so bulk read 3 is the third packet of the block.
    FaultPlan faults;
    std::uint32_t triggerSeen;  // the address the readout worked with
    bool windowStartTaken;      // else the instrument reads from its old position, 0
    std::uint32_t packetsArrived;
};

class RecordFailureTest : public RecordReadoutTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed step does not end the readout. It goes on with what it has, which is trigger address 0
// if the question or its answer was lost, and only the result tells the caller.
TEST_P(RecordFailureTest, ReportsZeroButKeepsTheSequenceAndTheRouting) {
    const FailureCase c = GetParam();
    addPatterned(100000);
    AcquisitionControl control = makeControl(1000, 50);
    control.rawCopy = 1;
    HostBuffers buffers(1000);
    bench.setFaults(c.faults);
    EXPECT_EQ(getData(buffers, control), 0);

    // The same four commands go out in the same order (a refused one leaves no bytes).
    std::vector<int> opcodes;
    // A refused write is logged without data and becomes -1, which keeps its place in the sequence
    // so that the others can still be compared by position.
    for (const auto &entry : transcript())
        if (entry.isBulkWrite()) opcodes.push_back(entry.data.empty() ? -1 : entry.data[0]);
    const std::vector<int> expected = {0x17, 0x13, 0x1B, 0x05};
    ASSERT_EQ(opcodes.size(), expected.size());
    for (std::size_t i = 0; i < opcodes.size(); ++i) {
        if (opcodes[i] >= 0) {
            EXPECT_EQ(opcodes[i], expected[i]);
        }
    }

    // Whatever the block delivered is routed; the rest of the record is zero.
    const std::uint32_t start = recordStartAddress(c.triggerSeen, 50, 1000);
    // The skew comes from the start the readout worked out, even if the instrument never took it.
    // For trigger 100000 the start is 99500, so the skew is 172 and the origin 99328, or 0 when
    // the read start was refused.
    const std::uint32_t skew = start % 512;
    const std::uint32_t origin = c.windowStartTaken ? start - skew : 0;
    // A packet of 512 bytes holds 128 groups of four lanes. Two packets bring 256 groups, while
    // element 0 is already group 684, so losing the third packet leaves the whole record zero.
    const std::uint32_t groups = c.packetsArrived * 128;
    for (std::uint32_t k = 0; k < 1000; ++k) {
        const std::uint32_t group = k + skew + 512;
        ASSERT_EQ(buffers.channel[3][k], group < groups ? patternCode(origin + group, 3) : 0)
            << "element " << k;
    }
}

// 8096 bytes make 15 whole packets, or 1920 groups. The last element is group 1683 at most, so a
// full block covers the record and the zero result comes from the failed command alone.
constexpr std::uint32_t kAllPackets = 2 * (2 * 1000 + 2048) / 512;

// Bulk writes 0 to 3 are the trigger question, the read start, the read length and the read
// command. Without either of the last two no block arrives, hence 0 packets.
INSTANTIATE_TEST_SUITE_P(
    Faults, RecordFailureTest,
    ::testing::Values(FailureCase{"TriggerQuestionRefused",
                                  {.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite},
                                  0,
                                  true,
                                  kAllPackets},
                      FailureCase{"TriggerAnswerLost",
                                  {.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead},
                                  0,
                                  true,
                                  kAllPackets},
                      FailureCase{"ReadStartRefused",
                                  {.failIoControlAt = 1, .failIoControlCode = sim::kIoctlBulkWrite},
                                  100000,
                                  false,
                                  kAllPackets},
                      FailureCase{"ReadLengthRefused",
                                  {.failIoControlAt = 2, .failIoControlCode = sim::kIoctlBulkWrite},
                                  100000,
                                  true,
                                  0},
                      FailureCase{"ReadCommandRefused",
                                  {.failIoControlAt = 3, .failIoControlCode = sim::kIoctlBulkWrite},
                                  100000,
                                  true,
                                  0},
                      FailureCase{"ThirdPacketLost",
                                  {.failIoControlAt = 3, .failIoControlCode = sim::kIoctlBulkRead},
                                  100000,
                                  true,
                                  2}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The interpolated record ----

struct InterpolationCase {
    const char *name;
    std::uint16_t channelMask, triggerSource, alternateMode;
    std::vector<unsigned> order;           // channels interpolated, in call order
    std::array<const char *, 4> recorded;  // what the record readout left in each temporary
};

class InterpolatedReadoutTest : public RecordReadoutTest,
                                public ::testing::WithParamInterface<InterpolationCase> {
  protected:
    static constexpr std::uint32_t kLength = 256;
    // A recognizable value that must reach the library unchanged.
    static constexpr std::uint32_t kArgument = 0xDEADBEEF;
    std::uint16_t getInterpolated(HostBuffers &buffers, AcquisitionControl &control) {
        return dsoSDGetData(0, buffers.at(0), buffers.at(1), buffers.at(2), buffers.at(3), &control,
                            kArgument);
    }
};

// Follows each record through two stages: the record readout fills a temporary, by the routing
// rules for timebase 9, and the library then interpolates from there into the host buffer.
TEST_P(InterpolatedReadoutTest, InterpolatesTheWantedChannelsInOrderFromTheirRecords) {
    const InterpolationCase c = GetParam();
    addPatterned(60000);
    AcquisitionControl control = makeControl(kLength, 25, 9);
    control.channelMask = c.channelMask;
    control.triggerSource = c.triggerSource;
    control.alternateMode = c.alternateMode;
    HostBuffers buffers(kLength);
    EXPECT_EQ(getInterpolated(buffers, control), 1);
    // The exchange is that of a plain record of the same length; interpolating adds no traffic.
    EXPECT_THAT(wire(),
                ElementsAreArray(recordWire(recordStartAddress(60000, 25, kLength) / 512 * 512, kLength)));

    const std::uint32_t first = recordStartAddress(60000, 25, kLength) + 512;
    ASSERT_EQ(inserts.size(), c.order.size());
    for (std::size_t i = 0; i < inserts.size(); ++i) {
        const InsertCall &call = inserts[i];
        const unsigned ch = c.order[i];
        SCOPED_TRACE("call " + std::to_string(i) + ", channel " + std::to_string(ch));
        EXPECT_EQ(call.channel, ch);
        EXPECT_EQ(call.destination, buffers.at(ch));
        EXPECT_EQ(call.control, &control);
        EXPECT_EQ(call.interpolation, kArgument);
        EXPECT_NE(call.scratch, nullptr);
        // All channels of one readout share a single scratch area.
        EXPECT_EQ(call.scratch, inserts[0].scratch);
        const std::string recorded = c.recorded[ch];
        // The temporary has to be zero wherever the record readout wrote nothing, including the
        // room past the record, so leftovers of an earlier use would fail here.
        std::vector<SampleWord> expected(kLength + kInterpolationRoom, 0);
        if (recorded == "merged") std::fill_n(expected.begin(), kLength, kMerged);
        if (recorded.rfind("copy ", 0) == 0) {
            const auto lane = laneRecord(first, recorded.back() - '0', kLength);
            std::copy(lane.begin(), lane.end(), expected.begin());
        }
        EXPECT_EQ(call.source, expected);
    }
    // A channel outside the order keeps its host buffer even if its temporary was filled. With
    // mask 0x1 and source 1, lanes 3 and 4 are merged for channel 3, but nothing of that reaches
    // the caller.
    for (unsigned ch = 0; ch < 4; ++ch) {
        const bool interpolated = std::find(c.order.begin(), c.order.end(), ch) != c.order.end();
        EXPECT_EQ(buffers.channel[ch],
                  std::vector<SampleWord>(kLength, interpolated ? kInterpolated : kUntouched))
            << "channel " << ch;
    }
}

// In normal mode a trigger source from 0 to 3 goes first, even when it is off, and the other
// enabled channels follow in ascending order; source 4 leaves just the ascending order. In
// alternate mode only the source is interpolated, and only if it is enabled, so the last row makes
// no call and still returns 1.
INSTANTIATE_TEST_SUITE_P(
    Orders, InterpolatedReadoutTest,
    ::testing::Values(
        InterpolationCase{"SourceFirstThenTheRest", 0x5, 2, 0, {2, 0}, {"merged", "", "merged", "merged"}},
        InterpolationCase{"SourceEvenWhenItIsOff", 0x1, 1, 0, {1, 0}, {"merged", "", "", "merged"}},
        InterpolationCase{
            "AllOnSourceLast", 0xF, 3, 0, {3, 0, 1, 2}, {"copy 1", "copy 2", "copy 3", "copy 4"}},
        InterpolationCase{
            "NoSourceEnabledAscending", 0xB, 4, 0, {0, 1, 3}, {"copy 1", "copy 2", "", "merged"}},
        InterpolationCase{"AlternateEnabledSource", 0x3, 1, 1, {1}, {"", "merged", "", ""}},
        InterpolationCase{"AlternateSourceOff", 0x1, 1, 1, {}, {"", "merged", "", ""}}),
    [](const auto &info) { return std::string(info.param.name); });

// The first timebase past the interpolated range, which ends at 9. This test runs once outside the
// table and has no parameter, so GetParam must not be used in it.
TEST_F(InterpolatedReadoutTest, TimebaseTenIsThePlainRecord) {
    addPatterned(60000);
    AcquisitionControl control = makeControl(kLength, 25, 10);
    HostBuffers buffers(kLength);
    EXPECT_EQ(getInterpolated(buffers, control), 1);
    EXPECT_TRUE(inserts.empty());
    EXPECT_TRUE(merges.empty());
    const std::uint32_t first = recordStartAddress(60000, 25, kLength) + 512;
    for (unsigned ch = 0; ch < 4; ++ch) EXPECT_EQ(buffers.channel[ch], laneRecord(first, ch + 1, kLength));
}

TEST_F(InterpolatedReadoutTest, FailedReadIsStillInterpolatedAndReportedAsZero) {
    addPatterned(60000);
    // Bulk read 0, the trigger answer, succeeds, and read 1, the first packet of the block, fails.
    // The start address is therefore right, but no group arrives.
    bench.setFaults(FaultPlan{.failIoControlAt = 1, .failIoControlCode = sim::kIoctlBulkRead});
    AcquisitionControl control = makeControl(kLength, 25, 9);
    HostBuffers buffers(kLength);
    EXPECT_EQ(getInterpolated(buffers, control), 0);
    // All four channels are on and the source is 0, so four calls are due. The assertion also
    // guards the index below.
    ASSERT_EQ(inserts.size(), 4u);
    // Nothing arrived, so every record is zero.
    EXPECT_EQ(inserts[1].source, std::vector<SampleWord>(kLength + kInterpolationRoom, 0));
}

}  // namespace
}  // namespace morvane::testing
