// The measurements of one channel's record (tools/measurements.h) on the
// lengths a screen, a web page's live record and a long capture hand them.
// Rates are in samples measured.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "baselines.h"
#include "measurements.h"

namespace morvane::bench {
namespace {

constexpr std::int64_t kLiveRecord = 4096;

// A noisy square: every measurement is defined, the level search finds both plateaus.
std::vector<double> noisySquare(std::size_t samples) {
    std::vector<double> v(samples);
    for (std::size_t i = 0; i < samples; ++i)
        v[i] = (i / 250 % 2 ? 1.0 : -1.0) + 0.02 * std::sin(static_cast<double>(i) * std::numbers::sqrt2);
    return v;
}

void BM_MeasureSignal(benchmark::State &state) {
    const std::vector<double> volts = noisySquare(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tool::measureSignal(volts, 1e-6));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MeasureSignal)
    ->Arg(kLiveRecord)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->ArgName("length")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvane::bench
