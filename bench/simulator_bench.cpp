// The simulated instrument's trigger search, the cost a live scan pays while
// it waits for each record's trigger: every rise of a 2 Hz input through
// 0 V in one second of instrument time, at the group periods of the fastest
// scan (10 ns) and of 10 us/div (50 ns), for an input signal and for the
// generator's table wired to the input.  realtime_factor: instrument seconds
// searched per second taken (above 1 keeps up with real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "capture.h"
#include "sample_memory_model.h"
#include "signals.h"

namespace morvane::bench {
namespace {

constexpr double kLevelOfZeroVolts = 2048 * 255.0 / 4095.0;  // the centre code of offset 2048

sim::CaptureRun twoHertzRun(std::uint64_t periodNs, bool generator) {
    sim::CaptureRun run;
    run.active = true;
    run.periodNs = periodNs;
    if (!generator) {
        sim::parseSignal("sine 2 1", run.inputs[0]);
        return run;
    }
    run.generatorInput = 0;
    run.generator.outputOn = true;
    run.generator.divider = 24414;  // about 4096 points a second: 2048 points a period
    for (int i = 0; i < 2048; ++i)
        run.generator.table.push_back(
            static_cast<std::uint16_t>(2048 + 819 * std::sin(2 * std::numbers::pi * i / 2048.0)));
    return run;
}

void BM_TriggerSearch(benchmark::State &state) {
    const auto periodNs = static_cast<std::uint64_t>(state.range(0));
    const sim::CaptureRun run = twoHertzRun(periodNs, state.range(1) != 0);
    const std::uint64_t oneSecond = 1000000000 / periodNs;
    std::uint64_t rises = 0;
    for (auto _ : state) {
        rises = 0;
        for (std::uint64_t from = 1; from < oneSecond; ++rises)
            from = sim::findRise(run, 0, kLevelOfZeroVolts, from, oneSecond) + 1;
        benchmark::DoNotOptimize(rises);
    }
    state.counters["rises"] = static_cast<double>(rises);
    state.counters["realtime_factor"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TriggerSearch)
    ->ArgsProduct({{10, 50}, {0, 1}})
    ->ArgNames({"period_ns", "generator"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvane::bench
