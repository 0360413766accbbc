// The three post-processing functions on the sizes the readouts hand them:
// the merge and the interpolation on whole records, the choice on a first
// scan read's stretch and on a continuation's 128-group chunk.  Rates are in
// bytes written to the destination.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "KXSoftDll.h"
#include "baselines.h"

namespace morvane::bench {
namespace {

constexpr std::uint32_t kInterpolationRoom = 30720;
constexpr std::uint32_t kChooseMode = 8;

std::vector<std::uint16_t> codes(std::size_t words) {
    std::vector<std::uint16_t> v(words);
    for (std::size_t i = 0; i < words; ++i) v[i] = static_cast<std::uint16_t>((i * 37) & 0xFF);
    return v;
}

// dsoSFProcessALTData: a channel merged from its pair's two lanes (record readout, fast timebases).
void BM_ProcessAltData(benchmark::State &state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint16_t> lower = codes(length), higher = codes(length), out(length);
    for (auto _ : state) {
        dsoSFProcessALTData(out.data(), lower.data(), higher.data(), length, 50, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length * 2);
}
BENCHMARK(BM_ProcessAltData)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->Unit(benchmark::kMicrosecond);

// dsoSFInsert: one channel's interpolation (interpolated readout).
void BM_Insert(benchmark::State &state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint16_t> source = codes(std::size_t{length} + kInterpolationRoom), out(length);
    AcquisitionControl control{};
    control.channelMask = 0xF;
    control.timebase = 5;
    control.triggerPosition = 50;
    control.recordLength = length;
    alignas(8) unsigned char scratch[16] = {};
    for (auto _ : state) {
        dsoSFInsert(source.data(), out.data(), &control, 0, 0, scratch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length * 2);
}
BENCHMARK(BM_Insert)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->Unit(benchmark::kMicrosecond);

// dsoSFChooseData on a slow first scan read: a stretch of M groups decimated
// four to one (M about half the record at a mid-record trigger).
void BM_ChooseDataFirstRead(benchmark::State &state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t stretch = length / 2;
    std::vector<std::uint16_t> source = codes(stretch), out(stretch / 4 + 1);
    for (auto _ : state) {
        dsoSFChooseData(source.data(), stretch, kChooseMode, out.data(), stretch / 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (stretch / 4) * 2);
}
BENCHMARK(BM_ChooseDataFirstRead)
    ->Arg(kScreenRecord)
    ->Arg(kMebiRecord)
    ->Arg(kCeilingRecord)
    ->ArgName("length")
    ->Unit(benchmark::kMicrosecond);

// dsoSFChooseData on a continuation's chunk: 128 groups to 32 samples.
void BM_ChooseDataChunk(benchmark::State &state) {
    std::vector<std::uint16_t> source = codes(128), out(32);
    for (auto _ : state) {
        dsoSFChooseData(source.data(), 128, kChooseMode, out.data(), 32);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32 * 2);
}
BENCHMARK(BM_ChooseDataChunk);

}  // namespace
}  // namespace morvane::bench
