// The sample path: the record readouts and the scan and roll continuations at
// the record lengths of a screenful, 1 Mi and the ceiling, measured against
// memcpy of the bytes the host receives and against the wire time of the
// bytes the instrument sends, both taken in this run.
//
// The library's time for a call is the measured time less driver_us, what
// the zero-latency instrument itself spends delivering the call's packets
// (measured alone in this run).  Figures per call: bytes_per_second (bytes
// that land in the host's four buffers), memcpy_us (memcpy of those bytes),
// memcpy_share (memcpy's time over the library's: the readout's rate as a
// share of memcpy's), wire_share (the library's time over the wire time of
// the sample block on the bulk-in pipe), and the library's time split into
// workers_us (the worker thread and event of each vendor request, at the bare
// cost measured in this run), postproc_us (time inside the post-processing
// library) and own_us (the rest); allocs counts heap allocations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "KXSoftDll.h"
#include "allocation_counter.h"
#include "baselines.h"
#include "morvane.h"
#include "postproc/postproc.h"
#include "readout/record_readout.h"
#include "zero_latency_driver.h"

namespace morvane::bench {
namespace {

constexpr double kMemcpyShareTarget = 0.25;
constexpr double kWireShareTarget = 0.01;
constexpr std::uint32_t kTriggerAddress = 100000;
constexpr std::uint16_t kTriggerPosition = 50;
constexpr std::uint32_t kChunkGroups = 128;
constexpr std::uint32_t kRollHistory = 10240;
// Room the interpolated readout's temporaries keep behind the record.
constexpr std::uint32_t kInterpolationRoom = 30720;

ZeroLatencyInstrument &instrument() {
    static ZeroLatencyInstrument shared;
    return shared;
}

AcquisitionControl recordControl(std::uint32_t length, std::uint16_t timebase) {
    AcquisitionControl control{};
    control.channelMask = 0xF;
    control.timebase = timebase;
    control.triggerSource = 0;
    control.triggerPosition = kTriggerPosition;
    control.recordLength = length;
    return control;
}

// What one kind of call moves, for the figures.
struct CallShape {
    double hostBytes;       // written into the host's buffers
    double wireBytes;       // read on the bulk-in pipe
    std::size_t hostWords;  // per channel, for the memcpy baseline
};

// The post-processing calls of a readout, timed as they pass: the readouts
// reach the library through this table, which forwards every call.
struct PostProcessingClock {
    static inline Stopwatch watch;
    static std::int32_t MORVANE_CALL choose(std::uint16_t *source, std::uint32_t sourceCount,
                                            std::uint32_t mode, std::uint16_t *destination,
                                            std::uint32_t destinationCount) {
        watch.start();
        const std::int32_t r = dsoSFChooseData(source, sourceCount, mode, destination, destinationCount);
        watch.stop();
        return r;
    }
    static std::int32_t MORVANE_CALL merge(std::uint16_t *destination, std::uint16_t *lower,
                                           std::uint16_t *higher, std::uint32_t length,
                                           std::uint16_t position, std::uint32_t reserved) {
        watch.start();
        const std::int32_t r = dsoSFProcessALTData(destination, lower, higher, length, position, reserved);
        watch.stop();
        return r;
    }
    static std::int32_t MORVANE_CALL insert(std::uint16_t *source, std::uint16_t *destination,
                                            AcquisitionControl *control, std::uint32_t argument,
                                            std::uint16_t channel, void *scratch) {
        watch.start();
        const std::int32_t r = dsoSFInsert(source, destination, control, argument, channel, scratch);
        watch.stop();
        return r;
    }
    PostProcessingClock() {
        watch = Stopwatch{};
        postproc::replaceForTesting(&table);
    }
    ~PostProcessingClock() { postproc::replaceForTesting(nullptr); }
    static inline const postproc::Library table{choose, merge, insert};
};

// Every readout benchmark: run the call, time it, and turn the time into the
// figures described at the top.
template <typename Call>
void measureReadout(benchmark::State &state, const HostBuffers &host, const CallShape &shape, Call call,
                    bool continuation) {
    ZeroLatencyInstrument &zero = instrument();
    const double requestBefore = vendorRequestSeconds(zero);
    const double memcpyTime = memcpySeconds(host, shape.hostWords);
    const double driverTime = driverSeconds(zero, static_cast<std::uint64_t>(shape.wireBytes));
    zero.install();
    zero.setHighSpeed(true);
    zero.setTriggerAddress(kTriggerAddress);

    call();  // warm-up: first touches, lazy binding
    zero.resetCounts();
    PostProcessingClock postProcessing;
    Stopwatch watch;
    std::uint64_t allocations = 0;
    std::uint64_t failed = 0;
    for (auto _ : state) {
        AllocationWindow window;
        watch.start();
        const std::uint16_t result = call();
        watch.stop();
        failed += result != 1;
        allocations += window.allocations();
    }
    if (failed != 0) return reportFailure(state, "the readout reported a failed read");
    const auto calls = static_cast<double>(state.iterations());
    const double perCall = watch.seconds() / calls;
    const double library = perCall - driverTime;
    const double requests = static_cast<double>(zero.vendorRequests()) / calls;
    // The bare request cost, taken on both sides of the loop.
    const double workers = requests * (requestBefore + vendorRequestSeconds(zero)) / 2;
    const double postProcessingTime = PostProcessingClock::watch.seconds() / calls;
    const double wire = wireSeconds(static_cast<std::uint64_t>(shape.wireBytes));

    state.SetBytesProcessed(static_cast<std::int64_t>(shape.hostBytes * calls));
    state.counters["memcpy_us"] = memcpyTime * 1e6;
    state.counters["driver_us"] = driverTime * 1e6;
    state.counters["workers_us"] = workers * 1e6;
    state.counters["postproc_us"] = postProcessingTime * 1e6;
    state.counters["own_us"] = (library - workers - postProcessingTime) * 1e6;
    state.counters["allocs"] = static_cast<double>(allocations) / calls;

    Verdicts verdicts(state);
    verdicts.atLeast("memcpy_share", memcpyTime / library, kMemcpyShareTarget);
    verdicts.atMost("wire_share", library / wire, kWireShareTarget);
    if (continuation && allocationCountingAvailable())
        verdicts.atMost("allocs", static_cast<double>(allocations) / calls, 0);
    else if (continuation)
        verdicts.note("allocations not counted in this build");
    if (postProcessingTime > 0) {
        // The same without the post-processing library's own time, which the
        // readout calls but does not contain.
        const double beside = library - postProcessingTime;
        verdicts.atLeast("beside_postproc_memcpy_share", memcpyTime / beside, kMemcpyShareTarget);
        verdicts.atMost("beside_postproc_wire_share", beside / wire, kWireShareTarget);
    }
}

// The delivered record must be the instrument's codes, or the figures would
// describe a broken path.
bool recordDelivered(const HostBuffers &host, std::uint32_t length) {
    const std::uint32_t start = recordStartAddress(kTriggerAddress, kTriggerPosition, length);
    const std::uint32_t samples[3] = {0, length / 2, length - 1};
    for (unsigned c = 0; c < 4; ++c)
        for (std::uint32_t k : samples)
            if (host[c][k] != instrument().codeAt(std::uint64_t{start} + 512 + k, c)) return false;
    return true;
}

double recordWireBytes(std::uint32_t length) {
    return 4.0 * (static_cast<double>(length) + 1024.0);
}
double laneTemporaryBytes(std::uint32_t length) {
    return 4.0 * 2.0 * (static_cast<double>(length) + 1024.0);
}

// dsoKXGetData, all four channels on at a timebase that copies each lane.
void BM_GetData(benchmark::State &state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    HostBuffers host(length);
    AcquisitionControl control = recordControl(length, 12);
    instrument().install();
    instrument().setTriggerAddress(kTriggerAddress);
    if (dsoKXGetData(0, host[0], host[1], host[2], host[3], &control) != 1 ||
        !recordDelivered(host, length)) {
        reportFailure(state, "the record readout did not deliver the instrument's record");
        return;
    }
    const CallShape shape{8.0 * length, recordWireBytes(length), length};
    measureReadout(
        state, host, shape, [&] { return dsoKXGetData(0, host[0], host[1], host[2], host[3], &control); },
        false);
}
BENCHMARK(BM_GetData)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// dsoKXGetData at a fast timebase with channels 0 and 2 alone on their pairs:
// each is merged from both lanes by the post-processing library.
void BM_GetDataMerged(benchmark::State &state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    HostBuffers host(length);
    AcquisitionControl control = recordControl(length, 5);
    control.channelMask = 0x5;
    const CallShape shape{4.0 * length, recordWireBytes(length), length / 2};
    measureReadout(
        state, host, shape, [&] { return dsoKXGetData(0, host[0], host[1], host[2], host[3], &control); },
        false);
}
BENCHMARK(BM_GetDataMerged)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// What the interpolated readout must deliver: the record as the record
// readout delivers it, interpolated channel by channel.
bool interpolationDelivered(const HostBuffers &host, AcquisitionControl control, std::uint32_t argument) {
    const std::uint32_t length = control.recordLength;
    HostBuffers records(std::size_t{length} + kInterpolationRoom), expected(length);
    for (unsigned c = 0; c < 4; ++c) std::memset(records[c], 0, records.words() * sizeof(std::uint16_t));
    if (dsoKXGetData(0, records[0], records[1], records[2], records[3], &control) != 1) return false;
    alignas(8) unsigned char scratch[16] = {};
    for (unsigned c = 0; c < 4; ++c) {
        dsoSFInsert(records[c], expected[c], &control, argument, static_cast<std::uint16_t>(c), scratch);
        if (std::memcmp(expected[c], host[c], std::size_t{length} * sizeof(std::uint16_t)) != 0) return false;
    }
    return true;
}

// dsoSDGetData below timebase index 10: the record into temporaries of its
// own, then each channel interpolated into the host's buffer (straight lines).
void BM_SDGetData(benchmark::State &state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    HostBuffers host(length);
    AcquisitionControl control = recordControl(length, 5);
    instrument().install();
    instrument().setTriggerAddress(kTriggerAddress);
    if (dsoSDGetData(0, host[0], host[1], host[2], host[3], &control, 0) != 1 ||
        !interpolationDelivered(host, control, 0)) {
        reportFailure(state, "the interpolated readout did not deliver the interpolated record");
        return;
    }
    const CallShape shape{8.0 * length, recordWireBytes(length), length};
    measureReadout(
        state, host, shape, [&] { return dsoSDGetData(0, host[0], host[1], host[2], host[3], &control, 0); },
        false);
}
BENCHMARK(BM_SDGetData)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A scan continuation in the middle of a record: 128 groups placed at their
// position (dsoSDKXGetScanData), or at the start of the buffers
// (dsoKXGetScanData).  readProgress goes back to the middle before each call.
template <bool Placed>
void scanContinuation(benchmark::State &state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    HostBuffers host(length);
    AcquisitionControl control = recordControl(length, 12);
    const std::uint32_t middle = length / 2;
    const CallShape shape{8.0 * kChunkGroups, 4.0 * kChunkGroups, kChunkGroups};
    measureReadout(
        state, host, shape,
        [&] {
            control.readProgress = middle;
            return Placed ? dsoSDKXGetScanData(0, host[0], host[1], host[2], host[3], &control)
                          : dsoKXGetScanData(0, host[0], host[1], host[2], host[3], &control);
        },
        true);
}

void BM_ScanContinuationPlaced(benchmark::State &state) {
    scanContinuation<true>(state);
}
BENCHMARK(BM_ScanContinuationPlaced)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->UseRealTime();

void BM_ScanContinuationDirect(benchmark::State &state) {
    scanContinuation<false>(state);
}
BENCHMARK(BM_ScanContinuationDirect)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->UseRealTime();

// A roll continuation once primed: 32 samples per channel decimated from 128
// groups, into a full, scrolling history (placed) or the buffers' start.
template <bool Placed>
void rollContinuation(benchmark::State &state) {
    HostBuffers host(kRollHistory);
    AcquisitionControl control = recordControl(kRollHistory, 30);
    const std::uint32_t primed = Placed ? kRollHistory : 1;
    const CallShape shape{8.0 * 32, 4.0 * kChunkGroups, 32};
    measureReadout(
        state, host, shape,
        [&] {
            control.readProgress = primed;
            return Placed ? dsoSDKXGetRollData(0, host[0], host[1], host[2], host[3], &control)
                          : dsoKXGetRollData(0, host[0], host[1], host[2], host[3], &control);
        },
        true);
}

void BM_RollContinuationPlaced(benchmark::State &state) {
    rollContinuation<true>(state);
}
BENCHMARK(BM_RollContinuationPlaced)->UseRealTime();

void BM_RollContinuationDirect(benchmark::State &state) {
    rollContinuation<false>(state);
}
BENCHMARK(BM_RollContinuationDirect)->UseRealTime();

// Peak memory of one readout at the ceiling, against the temporaries the
// readout is given to work with: four lanes of recordLength + 1024 words for
// the record, and for the interpolated readout four channels of recordLength +
// 30720 words besides.  heap_peak is what the call held on the heap at its
// highest, resident_peak how far the process's resident memory grew (the
// host's buffers were resident before the call), both above the level
// before the call.
void BM_ReadoutPeakMemory(benchmark::State &state) {
    const bool interpolated = state.range(0) == 1;
    const std::uint32_t length = kCeilingRecord;
    HostBuffers host(length);
    AcquisitionControl control = recordControl(length, interpolated ? 5 : 12);
    ZeroLatencyInstrument &zero = instrument();
    zero.install();
    zero.setTriggerAddress(kTriggerAddress);
    const double temporaries =
        laneTemporaryBytes(length) +
        (interpolated ? 4.0 * 2.0 * (static_cast<double>(length) + kInterpolationRoom) : 0.0);
    std::int64_t heapPeak = 0, residentPeak = -1;
    std::uint64_t failed = 0;
    for (auto _ : state) {
        const std::int64_t residentBefore = startResidentPeak();
        AllocationWindow window;
        const std::uint16_t result = interpolated
                                         ? dsoSDGetData(0, host[0], host[1], host[2], host[3], &control, 0)
                                         : dsoKXGetData(0, host[0], host[1], host[2], host[3], &control);
        failed += result != 1;
        heapPeak = std::max(heapPeak, window.peakBytesAbove());
        const std::int64_t resident = residentPeakBytes();
        if (residentBefore >= 0 && resident >= 0)
            residentPeak = std::max(residentPeak, resident - residentBefore);
    }
    if (failed != 0) return reportFailure(state, "the readout reported a failed read");
    state.counters["temporaries_MiB"] = temporaries / 1048576.0;
    state.counters["heap_peak_MiB"] = static_cast<double>(heapPeak) / 1048576.0;
    state.counters["heap_vs_temporaries"] = static_cast<double>(heapPeak) / temporaries;
    if (residentPeak >= 0) {
        state.counters["resident_peak_MiB"] = static_cast<double>(residentPeak) / 1048576.0;
        state.counters["resident_vs_temporaries"] = static_cast<double>(residentPeak) / temporaries;
    }
    state.SetLabel(interpolated ? "dsoSDGetData" : "dsoKXGetData");
}
BENCHMARK(BM_ReadoutPeakMemory)->Arg(0)->Arg(1)->ArgName("interpolated")->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace morvane::bench
