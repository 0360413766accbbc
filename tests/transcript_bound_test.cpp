// The simulated instrument's transcript stays bounded unless a test asks for
// all of it: a bench left running (the tool's fallback, the Python module,
// the live view) must not grow without end.
#include <gtest/gtest.h>

#include "bench.h"
#include "morvane.h"

namespace {

using morvane::sim::Bench;

// Each connect is an open and a close at least: more than the bound holds.
constexpr std::size_t kConnects = Bench::kTranscriptEntries;

std::size_t connectOften(Bench &bench) {
    bench.install();
    bench.add(0);
    for (std::size_t i = 0; i < kConnects; ++i) EXPECT_EQ(dsoKXDeviceConnect(0), 1u);
    const std::size_t kept = bench.transcript().size();
    bench.uninstall();
    return kept;
}

TEST(TranscriptBound, TheOldestEntriesGoOnceTheBoundIsReached) {
    Bench bench;
    const std::size_t kept = connectOften(bench);
    EXPECT_EQ(kept, Bench::kTranscriptEntries);
    EXPECT_GT(bench.transcriptDropped(), 0u);
    // What is kept is the latest: the exchange ends with the last close.
    EXPECT_TRUE(bench.transcript().back().isClose());
}

TEST(TranscriptBound, ATestThatAsksKeepsItWhole) {
    Bench bench;
    bench.keepWholeTranscript();
    const std::size_t kept = connectOften(bench);
    EXPECT_GE(kept, 2 * kConnects);
    EXPECT_EQ(bench.transcriptDropped(), 0u);
}

TEST(TranscriptBound, BytesAreBoundedToo) {
    Bench bench;
    bench.setTranscriptLimit(SIZE_MAX, 64 * 1024);
    const std::size_t kept = connectOften(bench);
    EXPECT_LE(kept * sizeof(morvane::sim::TranscriptEntry), 64u * 1024);
    EXPECT_GT(bench.transcriptDropped(), 0u);
}

}  // namespace
