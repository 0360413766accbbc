// The scan and roll readouts: the first scan read's window and margin, the
// continuations' progress in both forms, the roll start and priming, the
// placed roll history, and the results of failed exchanges.
#include <array>
#include <string>
#include <vector>

#include "morvane.h"
#include "postproc/postproc.h"
#include "sample_pattern.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAreArray;

using SampleWord = std::uint16_t;
// Larger than any widened 8-bit code, so an element holding it was not delivered.
constexpr SampleWord kUntouched = 0xBEEF;
// Tests that begin in the middle of a readout put the instrument's read position here, since a
// continuation sends no start address of its own.
constexpr std::uint32_t kChunkAddress = 0x3000;

// ---- A choice of samples that records its calls and copies the first samples ----

struct ChooseCall {
    // A copy of the input, so the samples can still be compared after the readout has returned.
    std::vector<SampleWord> source;
    std::uint32_t sourceCount, mode;
    // Kept only to compare the address. It may point into the readout's own arrays, so it must not
    // be read through after the call.
    SampleWord *destination;
    std::uint32_t destinationCount;
};
// A global, because the library's functions are plain function pointers without a context argument
// to carry a recorder. SetUp empties it for each test.
std::vector<ChooseCall> chooses;

// Stands in for the library's choice of samples with a predictable one: the first samples are
// taken in order. Of 128 groups from address A into 32 places, the result is groups A to A + 31,
// which the tests can check against the address pattern.
int32_t MORVANE_CALL recordChoose(uint16_t *source, uint32_t sourceCount, uint32_t mode,
                                  uint16_t *destination, uint32_t destinationCount) {
    chooses.push_back({std::vector<SampleWord>(source, source + sourceCount), sourceCount, mode, destination,
                       destinationCount});
    // The smaller count bounds both sides, so a choice of none out of one sample writes nothing.
    std::copy_n(source, std::min(sourceCount, destinationCount), destination);
    return 1;
}
// Fails the test if called but lets it run on, so the remaining expectations are still reported.
int32_t MORVANE_CALL unexpectedMerge(uint16_t *, uint16_t *, uint16_t *, uint32_t, uint16_t, uint32_t) {
    ADD_FAILURE() << "scan and roll never merge";
    return 0;
}
int32_t MORVANE_CALL unexpectedInsert(uint16_t *, uint16_t *, AcquisitionControl *, uint32_t, uint16_t,
                                      void *) {
    ADD_FAILURE() << "scan and roll never interpolate";
    return 0;
}
// Has static lifetime, so the address SetUp hands over stays valid until TearDown ends the
// replacement.
const postproc::Library kRecorder{recordChoose, unexpectedMerge, unexpectedInsert};

using Readout = uint16_t(MORVANE_CALL *)(uint32_t, uint16_t *, uint16_t *, uint16_t *, uint16_t *,
                                         AcquisitionControl *);

struct HostBuffers {
    explicit HostBuffers(std::size_t size) {
        for (auto &b : channel) b.assign(size, kUntouched);
    }
    // The control block is both input and output: the readout takes its progress from it and
    // writes the new progress back, so a test makes consecutive calls with the same object.
    std::uint16_t call(Readout readout, AcquisitionControl &control) {
        return readout(0, at(0), at(1), at(2), at(3), &control);
    }
    SampleWord *at(unsigned c) { return channel[c].data(); }
    std::array<std::vector<SampleWord>, 4> channel;
};

std::vector<std::string> queryWire(std::uint8_t opcode) {
    return concat(commandSteps(0, {opcode, 0x00}), probeSteps(0),
                  std::vector<std::string>{"open 0", "read 512", "close"});
}
std::vector<std::string> blockWire(std::size_t reads) {
    auto steps = concat(commandSteps(0, {0x05, 0x00}), probeSteps(0), std::vector<std::string>{"open 0"});
    steps.insert(steps.end(), reads, "read 512");
    steps.push_back("close");
    return steps;
}
std::vector<std::string> chunkWire() {
    return concat(commandSteps(0, windowPacket(0x1B, 256, 0)), blockWire(1));
}

// The default progress of 0 marks a first read, which makes a scan look up the trigger and a roll
// drain its first block. Continuation tests must pass a value other than 0.
AcquisitionControl makeControl(std::uint32_t length, std::uint16_t position, std::uint16_t timebase,
                               std::uint32_t progress = 0) {
    AcquisitionControl control{};
    control.channelMask = 0x1;  // plays no part here
    control.timebase = timebase;
    control.triggerPosition = position;
    control.recordLength = length;
    control.readProgress = progress;
    return control;
}

class StreamReadoutTest : public SimTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, since the bench is used below.
        SimTest::SetUp();
        chooses.clear();
        postproc::replaceForTesting(&kRecorder);
        instrument = &bench.add(0);
        instrument->capture.fill = sim::MemoryFill::AddressPattern;
    }
    void TearDown() override {
        // Ends the replacement, so that tests of other fixtures do not go through the recorder.
        postproc::replaceForTesting(nullptr);
        SimTest::TearDown();
    }
    // Buffer n holds group first + k at element at + k for k < count and nothing else.
    static void expectDelivered(const HostBuffers &buffers, std::uint32_t first, std::size_t at,
                                std::size_t count) {
        // Looks at the whole of every buffer, not just the delivered part. A count of 0 therefore
        // asserts that nothing was written at all.
        for (unsigned n = 0; n < 4; ++n)
            for (std::size_t k = 0; k < buffers.channel[n].size(); ++k) {
                // With at 500 and count 128, elements 500 to 627 must hold groups first to first +
                // 127. The offset k - at is used only where this is true, so it cannot wrap below
                // zero.
                const bool delivered = k >= at && k < at + count;
                ASSERT_EQ(buffers.channel[n][k],
                          delivered ? patternCode(first + static_cast<std::uint32_t>(k - at), n) : kUntouched)
                    << "channel " << n << " element " << k;
            }
    }
    // One choice per lane, in lane order, each into its channel's buffer
    // (intoBuffers false: into the readout's own arrays, as the placed roll does).
    void expectChooses(const HostBuffers &buffers, std::uint32_t first, std::uint32_t sourceCount,
                       std::size_t at, std::uint32_t count, bool intoBuffers = true) const {
        // Must hold before the entries are indexed. Four entries are required exactly, so a test
        // that makes several calls has to empty the record between them.
        ASSERT_EQ(chooses.size(), 4u);
        for (unsigned n = 0; n < 4; ++n) {
            const ChooseCall &call = chooses[n];
            EXPECT_EQ(call.sourceCount, sourceCount) << "lane " << n + 1;
            EXPECT_EQ(call.mode, 8u);
            if (intoBuffers) {
                // Checked only when the choice writes straight into the host's buffer. The placed
                // roll chooses into arrays of its own, whose address the test cannot know.
                EXPECT_EQ(call.destination, buffers.channel[n].data() + at) << "lane " << n + 1;
            }
            EXPECT_EQ(call.destinationCount, count) << "lane " << n + 1;
            // The whole source is compared, not just the part the recorder copied, so groups that
            // a real choice could pick are also known to be the right ones.
            for (std::uint32_t k = 0; k < sourceCount; ++k)
                ASSERT_EQ(call.source[k], patternCode(first + k, n)) << "lane " << n + 1 << " source " << k;
        }
    }
    sim::Instrument *instrument = nullptr;
};

// ---- The first scan read ----

struct FirstReadCase {
    const char *name;
    std::uint32_t trigger;
    std::uint16_t position;
    std::uint32_t length;
    std::uint16_t timebase;
    // The read starts on a multiple of 512 groups at or below the record start, and skew is what
    // lies between the two. The groups read are also a multiple of 512, since the count covers
    // skew, the share before the trigger and 512 more, rounded up.
    std::uint32_t aligned, skew, groups;  // read start, its distance to the record start, groups read
    // Counts samples, not groups: at timebases from 24 on, four groups make one sample.
    std::uint32_t delivered;              // readProgress afterwards
};

class ScanFirstReadTest : public StreamReadoutTest,
                          public ::testing::WithParamInterface<std::tuple<FirstReadCase, Readout>> {};

// Checks the exact exchange as well as the data: trigger question, start, length, then the
// packets. The length is twice the groups, and the packets are four bytes a group, so 6144 groups
// give a length of 12288 and 48 packets.
TEST_P(ScanFirstReadTest, ReadsFromTheRecordStartToJustPastTheTrigger) {
    const auto [c, readout] = GetParam();
    instrument->capture.triggerAddress = c.trigger;
    AcquisitionControl control = makeControl(c.length, c.position, c.timebase);
    // Eight elements beyond the record must keep their filler, which catches a delivery that is
    // not cut to the record length.
    HostBuffers buffers(c.length + 8);
    EXPECT_EQ(buffers.call(readout, control), 1);
    EXPECT_EQ(control.readProgress, c.delivered);
    EXPECT_THAT(wire(),
                ElementsAreArray(concat(
                    queryWire(0x17), commandSteps(0, windowPacket(0x13, c.aligned - 1, 0x80)),
                    commandSteps(0, windowPacket(0x1B, 2 * c.groups, 0)), blockWire(4 * c.groups / 512))));
    // The instrument keeps 24 bits of the start.
    const std::uint32_t first = (c.aligned + c.skew + 512) & 0xFFFFFF;
    // What is left once the skew and a margin of 512 groups are dropped from the front. For
    // FastCopies, 6144 - 320 - 512 = 5312, all of it delivered.
    const std::uint32_t available = c.groups - c.skew - 512;
    // From timebase 24 on the samples go through the library's choice, below it they are copied.
    // The choice is made even when it comes to zero samples, as with the single group left for
    // trigger 511.
    if (c.timebase >= 24) {
        expectChooses(buffers, first, available, 0, c.delivered);
    } else {
        EXPECT_TRUE(chooses.empty());
    }
    expectDelivered(buffers, first, 0, c.delivered);
}

// SlowDecimatesFourToOne, worked through: half of 10240 samples at four groups each is 20480, so
// the record starts at 200000 - 20480 = 179520, which is 179200 plus a skew of 320. Then 320 +
// 20480 + 512 = 21312 rounds up to 21504 groups, of which 20672 are available and 5168 delivered.
// Both readouts run every case, because a first read lands at element 0 in either form.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanFirstReadTest,
    ::testing::Combine(
        ::testing::Values(
            FirstReadCase{"SlowDecimatesFourToOne", 200000, 50, 10240, 30, 179200, 320, 21504, 5168},
            FirstReadCase{"FastCopies", 200000, 50, 10240, 20, 194560, 320, 6144, 5312},
            FirstReadCase{"StartWrapsIn32Bits", 1000, 50, 2048, 16, 0xFFFFFE00, 488, 2048, 1048},
            FirstReadCase{"OneSampleLeftDecimatesToNone", 511, 0, 10240, 24, 0, 511, 1024, 0},
            FirstReadCase{"ShortRecordTakesOnlyItsLength", 100000, 10, 100, 16, 99840, 150, 1024, 100},
            FirstReadCase{"SlowShareOfTheWindowBelowTheRecord", 100000, 10, 100, 24, 99840, 120, 1024, 98},
            FirstReadCase{"PositionAbove100CountsAs100", 200000, 1000, 2048, 20, 197632, 320, 3072, 2048}),
        ::testing::Values(&dsoKXGetScanData, &dsoSDKXGetScanData)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == &dsoKXGetScanData ? "Direct" : "Placed");
    });

// With trigger 511 and position 0 a single group is left, and 1 / 4 comes to no sample. The
// progress stays 0, the same value that marks a first read, so the next call asks for the trigger
// again instead of continuing.
TEST_F(StreamReadoutTest, ScanWhoseFirstReadDeliveredNothingStartsAgain) {
    instrument->capture.triggerAddress = 511;
    AcquisitionControl control = makeControl(10240, 0, 30);
    HostBuffers buffers(16);
    EXPECT_EQ(buffers.call(dsoKXGetScanData, control), 1);
    EXPECT_EQ(control.readProgress, 0u);
    clear();
    EXPECT_EQ(buffers.call(dsoKXGetScanData, control), 1);
    const auto steps = wire();
    const auto query = queryWire(0x17);
    // The comparison below reads as many steps as the query has, so the recorded wire must be at
    // least that long.
    ASSERT_GE(steps.size(), query.size());
    EXPECT_TRUE(std::equal(query.begin(), query.end(), steps.begin()));
}

// ---- Continuations ----

struct ContinuationCase {
    const char *name;
    std::uint16_t timebase;
    std::uint32_t progress;
    // In the direct form at is always 0, while in the placed form it is the progress before the
    // call, limited to the record length.
    std::uint32_t at, count;  // where the chunk lands and how much of it
    int sourceCount;          // of each choice; -1 when the chunk is copied
    std::uint32_t progressAfter;
};
constexpr std::uint32_t kRecord = 1000;

class ScanContinuationTest : public StreamReadoutTest,
                             public ::testing::WithParamInterface<ContinuationCase> {
  protected:
    // Runs one continuation from the case's progress and checks the results both forms share:
    // return value, new progress, wire and the exact elements written.
    void run(Readout readout) {
        const ContinuationCase c = GetParam();
        // Stands for the position an earlier read would have left, because this call sends no
        // start address.
        instrument->capture.window.position = kChunkAddress;
        AcquisitionControl control = makeControl(kRecord, 50, c.timebase, c.progress);
        HostBuffers buffers(kRecord + 8);  // room for the record, and a guard that must stay untouched
        EXPECT_EQ(buffers.call(readout, control), 1);
        EXPECT_EQ(control.readProgress, c.progressAfter);
        // Expected in every case, including those where the record is already full: the chunk is
        // still read from the instrument, and only its delivery is cut to nothing.
        EXPECT_THAT(wire(), ElementsAreArray(chunkWire()));
        if (c.sourceCount >= 0) {
            expectChooses(buffers, kChunkAddress, static_cast<std::uint32_t>(c.sourceCount), c.at, c.count);
        } else {
            EXPECT_TRUE(chooses.empty());
        }
        expectDelivered(buffers, kChunkAddress, c.at, c.count);
    }
};

class DirectScanTest : public ScanContinuationTest {};
class PlacedScanTest : public ScanContinuationTest {};

// The host places the data itself and can tell the new samples from the change in progress: from
// 500 to 628 means 128 elements at the start of the buffers.
TEST_P(DirectScanTest, LandsAtTheStartOfTheBuffers) {
    run(&dsoKXGetScanData);
}
TEST_P(PlacedScanTest, LandsAtItsPlaceInTheRecord) {
    run(&dsoSDKXGetScanData);
}

// A fast chunk gives up to 128 samples and a slow one up to 32. Once 32 or fewer are missing, the
// choice here is also offered no more groups than samples needed, 10 for 10 at progress 990.
// Progress past the record comes back as 1000: for 0xFFFFFFF0, adding 32 would wrap to 16, so the
// addition must not decide what remains.
INSTANTIATE_TEST_SUITE_P(
    Progress, DirectScanTest,
    ::testing::Values(ContinuationCase{"FastWholeChunk", 20, 500, 0, 128, -1, 628},
                      ContinuationCase{"FastLastChunk", 20, 900, 0, 100, -1, 1000},
                      ContinuationCase{"FastComplete", 20, 1000, 0, 0, -1, 1000},
                      ContinuationCase{"FastBeyondTheRecord", 20, 1200, 0, 0, -1, 1000},
                      ContinuationCase{"SlowWholeChunk", 24, 500, 0, 32, 128, 532},
                      ContinuationCase{"SlowExactly32Left", 24, 968, 0, 32, 32, 1000},
                      ContinuationCase{"SlowLastFew", 30, 990, 0, 10, 10, 1000},
                      ContinuationCase{"SlowCompleteStillChoosesNothing", 30, 1000, 0, 0, 0, 1000},
                      ContinuationCase{"SlowBeyondTheRecord", 30, 0xFFFFFFF0, 0, 0, 0, 1000}),
    [](const auto &info) { return std::string(info.param.name); });

// Here the choice is offered all 128 groups however few samples are still missing, unlike in the
// direct form. A progress past the record also pulls the place back to 1000, so the destination
// never lies beyond the record's end.
INSTANTIATE_TEST_SUITE_P(
    Progress, PlacedScanTest,
    ::testing::Values(ContinuationCase{"FastWholeChunk", 20, 500, 500, 128, -1, 628},
                      ContinuationCase{"FastLastChunk", 20, 900, 900, 100, -1, 1000},
                      ContinuationCase{"FastComplete", 20, 1000, 1000, 0, -1, 1000},
                      ContinuationCase{"FastBeyondTheRecord", 20, 1200, 1000, 0, -1, 1000},
                      ContinuationCase{"SlowWholeChunk", 24, 500, 500, 32, 128, 532},
                      ContinuationCase{"SlowExactly32Left", 24, 968, 968, 32, 128, 1000},
                      ContinuationCase{"SlowLastFew", 30, 990, 990, 10, 128, 1000},
                      ContinuationCase{"SlowComplete", 30, 1000, 1000, 0, 128, 1000},
                      ContinuationCase{"SlowBeyondTheRecord", 30, 5000, 1000, 0, 128, 1000}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Failed exchanges leave the host's record alone ----

struct FailureCase {
    const char *name;
    Readout readout;
    std::uint32_t progress;  // 0: a first scan read
    std::uint16_t timebase;
    FaultPlan faults;
};

class StreamFailureTest : public StreamReadoutTest, public ::testing::WithParamInterface<FailureCase> {};

// Covers failures before and during the data packets. Nothing may reach the host's buffers until
// the whole block has arrived, so even a loss after earlier packets came in leaves every element
// at its filler.
TEST_P(StreamFailureTest, ReportsZeroAndTouchesNeitherProgressNorBuffers) {
    const FailureCase c = GetParam();
    instrument->capture.triggerAddress = 100000;
    AcquisitionControl control = makeControl(kRecord, 50, c.timebase, c.progress);
    HostBuffers buffers(kRecord);
    // Set just before the call, so that the fault's index counts the transfers of this readout
    // alone.
    bench.setFaults(c.faults);
    EXPECT_EQ(buffers.call(c.readout, control), 0);
    EXPECT_EQ(control.readProgress, c.progress);
    EXPECT_TRUE(chooses.empty());
    for (unsigned n = 0; n < 4; ++n)
        EXPECT_EQ(buffers.channel[n], std::vector<SampleWord>(kRecord, kUntouched));
}

// Writes are counted from 0. In a first scan read they are the trigger question, the start, the
// length and the read command, 0 to 3. A continuation has only the length and the read command, 0
// and 1.
constexpr FaultPlan refusedWrite(long n) {
    return {.failIoControlAt = n, .failIoControlCode = sim::kIoctlBulkWrite};
}
// Reads are counted separately from writes. In a first scan read index 0 is the trigger's answer
// and the data packets follow from 1, while in a continuation index 0 is already the data.
constexpr FaultPlan lostRead(long n) {
    return {.failIoControlAt = n, .failIoControlCode = sim::kIoctlBulkRead};
}

// The roll cases start from a progress other than 0, since 0 would make the call a priming one,
// which returns 0 and changes the progress even when it succeeds.
INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFailureTest,
    ::testing::Values(FailureCase{"FirstTriggerQuestionRefused", &dsoKXGetScanData, 0, 30, refusedWrite(0)},
                      FailureCase{"FirstTriggerAnswerLost", &dsoSDKXGetScanData, 0, 20, lostRead(0)},
                      FailureCase{"FirstReadStartRefused", &dsoKXGetScanData, 0, 20, refusedWrite(1)},
                      FailureCase{"FirstReadLengthRefused", &dsoSDKXGetScanData, 0, 30, refusedWrite(2)},
                      FailureCase{"FirstReadCommandRefused", &dsoKXGetScanData, 0, 30, refusedWrite(3)},
                      FailureCase{"FirstLastPacketLost", &dsoSDKXGetScanData, 0, 20, lostRead(8)},
                      FailureCase{"ScanLengthRefused", &dsoKXGetScanData, 300, 20, refusedWrite(0)},
                      FailureCase{"ScanReadCommandRefused", &dsoSDKXGetScanData, 300, 30, refusedWrite(1)},
                      FailureCase{"ScanPacketLost", &dsoSDKXGetScanData, 300, 20, lostRead(0)},
                      FailureCase{"RollLengthRefused", &dsoKXGetRollData, 1, 30, refusedWrite(0)},
                      FailureCase{"RollPacketLost", &dsoKXGetRollData, 1, 30, lostRead(0)},
                      FailureCase{"PlacedRollLengthRefused", &dsoSDKXGetRollData, 64, 30, refusedWrite(0)},
                      FailureCase{"PlacedRollPacketLost", &dsoSDKXGetRollData, 1, 30, lostRead(0)}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Roll ----

TEST_F(StreamReadoutTest, RollStartPointsTheReadAtTheAlignedTrigger) {
    // Rounded down to a multiple of 512, 0x012345 becomes 0x012200, and the packet carries one
    // less, 0x0121FF. The length of 2048 opens a window of 1024 groups, the amount the first roll
    // call then drains.
    instrument->capture.triggerAddress = 0x012345;
    EXPECT_EQ(dsoKXStartRoll(0), 1u);
    EXPECT_THAT(wire(),
                ElementsAreArray(concat(queryWire(0x17), commandSteps(0, windowPacket(0x13, 0x0121FF, 0x80)),
                                        commandSteps(0, windowPacket(0x1B, 2048, 0)))));
}

// A failure does not cut the sequence short: the question, the start and the length are all sent,
// and only the result tells that one of them went wrong.
TEST_F(StreamReadoutTest, RollStartSucceedsOnlyWhenAllThreeExchangesDid) {
    for (const FaultPlan &faults : {refusedWrite(0), lostRead(0), refusedWrite(1), refusedWrite(2)}) {
        bench.setFaults(faults);
        clear();
        EXPECT_EQ(dsoKXStartRoll(0), 0u);
        EXPECT_EQ(packetsSent(transcript()).size(), 3u);
    }
    EXPECT_EQ(dsoKXStartRoll(1), 0u);  // absent
}

class RollPrimingTest : public StreamReadoutTest, public ::testing::WithParamInterface<Readout> {};

TEST_P(RollPrimingTest, FirstCallDrainsTheStartedReadAndDeliversNothing) {
    // Puts the start of the read at address 0, so the 8 packets of the priming call cover groups 0
    // to 1023 and the next chunk begins at 1024.
    instrument->capture.triggerAddress = 0;
    ASSERT_EQ(dsoKXStartRoll(0), 1u);
    clear();
    AcquisitionControl control = makeControl(0, 0, 30);
    HostBuffers buffers(10240);
    EXPECT_EQ(buffers.call(GetParam(), control), 0);  // even though the read succeeded
    // A mark that priming is done, not a count of samples, as nothing was delivered.
    EXPECT_EQ(control.readProgress, 1u);
    EXPECT_THAT(wire(), ElementsAreArray(blockWire(8)));
    EXPECT_TRUE(chooses.empty());
    expectDelivered(buffers, 0, 0, 0);

    // The next call reads on from where the drained groups ended; both
    // forms put its 32 samples at the start.
    clear();
    EXPECT_EQ(buffers.call(GetParam(), control), 1);
    EXPECT_THAT(wire(), ElementsAreArray(chunkWire()));
    // Only the direct form chooses straight into the host's buffers, so the destination is checked
    // for that form alone.
    expectChooses(buffers, 1024, 128, 0, 32, GetParam() == &dsoKXGetRollData);
    expectDelivered(buffers, 1024, 0, 32);
}

// The progress moves from 0 to 1 even though the first packet was lost, so the next call goes on
// with an ordinary chunk instead of draining again.
TEST_P(RollPrimingTest, FailedPrimingStillCountsAsPrimed) {
    bench.setFaults(lostRead(0));
    AcquisitionControl control = makeControl(0, 0, 30);
    HostBuffers buffers(10240);
    EXPECT_EQ(buffers.call(GetParam(), control), 0);
    EXPECT_EQ(control.readProgress, 1u);
}

// Named, since a function's address differs from run to run.
INSTANTIATE_TEST_SUITE_P(BothForms, RollPrimingTest,
                         ::testing::Values(&dsoKXGetRollData, &dsoSDKXGetRollData), [](const auto &info) {
                             return info.param == &dsoKXGetRollData ? "Direct" : "Placed";
                         });

// The progress stays at the primed mark, so this form keeps no count for the host. Each call reads
// the next 128 groups and overwrites the same 32 elements.
TEST_F(StreamReadoutTest, DirectRollDeliversThirtyTwoAtTheStartAndKeepsItsProgress) {
    instrument->capture.window.position = kChunkAddress;
    AcquisitionControl control = makeControl(0, 0, 30, 1);
    HostBuffers buffers(40);
    for (std::uint32_t call = 0; call < 3; ++call) {
        // Each pass checks for exactly four choices, so those of the previous call have to go.
        chooses.clear();
        EXPECT_EQ(buffers.call(dsoKXGetRollData, control), 1);
        EXPECT_EQ(control.readProgress, 1u);
        expectChooses(buffers, kChunkAddress + 128 * call, 128, 0, 32);
    }
    // Only the third chunk is left, starting at 0x3000 + 2 * 128 = 0x3100, and the last 8 of the
    // 40 elements were never touched.
    expectDelivered(buffers, kChunkAddress + 256, 0, 32);
}

// The history holds 10240 samples, so 320 calls of 32 fill it exactly. One more call must then
// drop the oldest 32 and append the newest, with the progress staying at 10240.
TEST_F(StreamReadoutTest, PlacedRollFillsTheHistoryThenScrollsIt) {
    instrument->capture.triggerAddress = 0;
    bench.recordReadData(false);
    ASSERT_EQ(dsoKXStartRoll(0), 1u);
    AcquisitionControl control = makeControl(0, 0, 30);
    HostBuffers buffers(10240 + 8);
    EXPECT_EQ(buffers.call(dsoSDKXGetRollData, control), 0);
    // Call i delivers the first 32 groups of the chunk at 1024 + 128 i (the recorder's choice).
    auto newest = [](std::uint32_t call, std::uint32_t k) { return 1024 + 128 * call + k; };
    for (std::uint32_t call = 0; call < 320; ++call) {
        ASSERT_EQ(buffers.call(dsoSDKXGetRollData, control), 1);
        // The first call gives 32, not 33: the primed mark of 1 is not counted as a sample.
        ASSERT_EQ(control.readProgress, 32 * (call + 1));
    }
    // While the history fills, element j comes from call j / 32. Element 70, for example, is
    // sample 6 of call 2, from group 1024 + 256 + 6.
    for (std::uint32_t j = 0; j < 10240; ++j)
        ASSERT_EQ(buffers.channel[3][j], patternCode(newest(j / 32, j % 32), 3)) << "element " << j;

    EXPECT_EQ(buffers.call(dsoSDKXGetRollData, control), 1);
    EXPECT_EQ(control.readProgress, 10240u);
    // After the scroll each element holds what lay 32 places further on, so the call number is one
    // higher and the last 32 elements come from call 320.
    for (std::uint32_t j = 0; j < 10240; ++j)
        ASSERT_EQ(buffers.channel[3][j], patternCode(newest(j / 32 + 1, j % 32), 3)) << "element " << j;
    // The first element past the history shows that neither the scroll nor the append ran over the
    // end.
    for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(buffers.channel[n][10240], kUntouched);
}

// Adding 32 to 0xFFFFFFF0 wraps to 16 in 32 bits, which would look like a nearly empty history.
// Such a progress has to be treated as a full one and comes back as 10240.
TEST_F(StreamReadoutTest, PlacedRollProgressNearTheTopStaysInsideTheHistory) {
    instrument->capture.window.position = kChunkAddress;
    AcquisitionControl control = makeControl(0, 0, 30, 0xFFFFFFF0);
    HostBuffers buffers(10240 + 8);
    EXPECT_EQ(buffers.call(dsoSDKXGetRollData, control), 1);
    EXPECT_EQ(control.readProgress, 10240u);
    // The newest samples take the last 32 places, from 10240 - 32 = 10208. The scroll moves filler
    // onto filler, so everything before them still reads as untouched.
    expectDelivered(buffers, kChunkAddress, 10208, 32);
}

}  // namespace
}  // namespace morvane::testing
