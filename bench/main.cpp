// The benchmark program's entry: Google Benchmark's usual run, but the exit
// status reports a benchmark that found the library misbehaving, so a smoke
// run in the test suite fails instead of printing a skipped line.
#include <benchmark/benchmark.h>

#include "baselines.h"

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return morvane::bench::failuresReported() == 0 ? 0 : 1;
}
