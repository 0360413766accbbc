// The cost of each kind of exchange against the zero-latency instrument, per
// call, in microseconds.  Pauses cost nothing here, so what remains is the
// library's time: its own work plus the worker thread and event that every
// vendor request starts.  The figures split the two: "workers_us" is the
// number of vendor requests times the bare request cost measured in this run,
// "own_us" the rest.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "allocation_counter.h"
#include "baselines.h"
#include "morvane.h"
#include "transport.h"
#include "zero_latency_driver.h"

namespace morvane::bench {
namespace {

constexpr double kCommandTargetUs = 50.0;
// The low three bits of the state byte the zero-latency instrument reports.
constexpr std::uint32_t kCaptureCode = 0x1D & 0x7;

ZeroLatencyInstrument &instrument() {
    static ZeroLatencyInstrument shared;
    return shared;
}

// Runs one exchange per iteration and reports its cost, split as above.
// expected is what the export returns when everything went through.
template <typename Exchange>
void measureExchange(benchmark::State &state, Exchange exchange, std::uint32_t expected,
                     bool isCommand = false) {
    ZeroLatencyInstrument &zero = instrument();
    const double requestBefore = vendorRequestSeconds(zero);
    zero.install();
    zero.setHighSpeed(true);
    zero.setSwitchState(0);
    exchange();  // warm-up, outside the counts
    zero.resetCounts();
    Stopwatch watch;
    AllocationWindow allocations;
    std::uint64_t wrong = 0;
    for (auto _ : state) {
        watch.start();
        const std::uint32_t result = exchange();
        watch.stop();
        wrong += result != expected;
    }
    if (wrong != 0) return reportFailure(state, "the exchange did not report success");
    const auto calls = static_cast<double>(state.iterations());
    const double perCallUs = watch.seconds() / calls * 1e6;
    const double requests = static_cast<double>(zero.vendorRequests()) / calls;
    // The bare request cost, taken on both sides of the loop.
    const double requestSeconds = (requestBefore + vendorRequestSeconds(zero)) / 2;
    const double workersUs = requests * requestSeconds * 1e6;
    state.counters["us_per_call"] = perCallUs;
    state.counters["vendor_requests"] = requests;
    state.counters["bulk_transfers"] = static_cast<double>(zero.bulkWrites() + zero.bulkReads()) / calls;
    state.counters["workers_us"] = workersUs;
    state.counters["own_us"] = perCallUs - workersUs;
    state.counters["allocs_per_call"] = static_cast<double>(allocations.allocations()) / calls;
    if (isCommand) {
        Verdicts verdicts(state);
        verdicts.atMost("command_us", perCallUs, kCommandTargetUs);
        char own[64];
        std::snprintf(own, sizeof own, "own cost beside workers %.1f us", perCallUs - workersUs);
        verdicts.note(own);
    }
}

// A simple command: port mode (two vendor requests), open, one write, close.
void BM_Command(benchmark::State &state) {
    measureExchange(
        state, [] { return dsoKXStartCollectData(0); }, 1, true);
}
BENCHMARK(BM_Command)->UseRealTime();

// A setting command with parameters, for comparison: the same exchange.
void BM_CommandSampleRate(benchmark::State &state) {
    measureExchange(
        state, [] { return dsoKXSetSampleRate(0, 12, 0); }, 1, true);
}
BENCHMARK(BM_CommandSampleRate)->UseRealTime();

// A query: command, bus-speed probe, reopen, 512 bytes of answer in one
// packet at high speed or eight at full speed.
void BM_Query(benchmark::State &state) {
    const bool high = state.range(0) == 512;
    measureExchange(
        state,
        [high] {
            instrument().setHighSpeed(high);
            return dsoKXGetState(0);
        },
        kCaptureCode);
    state.SetLabel(high ? "high speed" : "full speed");
}
BENCHMARK(BM_Query)->Arg(512)->Arg(64)->ArgName("packet")->UseRealTime();

// One vendor request on an open handle: its worker thread and event.
void BM_VendorRequest(benchmark::State &state) {
    DeviceName name;
    usbFormatDeviceName(0, name);
    instrument().install();
    DeviceHandle handle(name);
    std::array<std::uint8_t, 10> status{};
    measureExchange(
        state,
        [&] {
            return usbVendorRequest(handle.get(), request::kStatus, 0, kDeviceToHost, status.data(),
                                    static_cast<std::uint32_t>(status.size()));
        },
        1);
}
BENCHMARK(BM_VendorRequest)->UseRealTime();

// The channel setup with all sixteen switch steps (the instrument reports an
// empty switch state), each step one command with its pause.
void BM_ChannelSetupSixteenSteps(benchmark::State &state) {
    ChannelTriggerSettings settings{};
    for (unsigned c = 0; c < 4; ++c) settings.channelOn[c] = 1;
    const std::uint16_t ranges[4] = {0, 4, 8, 11};
    for (unsigned c = 0; c < 4; ++c) settings.rangeIndex[c] = ranges[c];
    settings.switchFlag[0] = 1;
    measureExchange(
        state, [&] { return dsoKXSetCHAndTrigger(0, settings); }, 1);
    state.counters["commands"] = 17;
}
BENCHMARK(BM_ChannelSetupSixteenSteps)->UseRealTime();

// A waveform download of 4096 points: one port mode, 275 writes on one handle.
void BM_WaveformDownload(benchmark::State &state) {
    std::vector<std::uint16_t> table(4096);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i * 16);
    measureExchange(
        state, [&] { return ddsDownload(0, 4096, table.data()); }, 1);
}
BENCHMARK(BM_WaveformDownload)->UseRealTime();

// A flash transfer of 8192 blocks of 64 bytes, one vendor request each.
void BM_FlashWrite(benchmark::State &state) {
    std::vector<std::uint8_t> image(524288, 0x5A);
    measureExchange(
        state, [&] { return dsoWriteFlash(0, image.data()); }, 1);
}
BENCHMARK(BM_FlashWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FlashRead(benchmark::State &state) {
    std::vector<std::uint8_t> image(524288);
    measureExchange(
        state, [&] { return dsoReadFlash(0, image.data()); }, 1);
}
BENCHMARK(BM_FlashRead)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane::bench
