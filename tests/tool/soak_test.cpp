// The tool's longest-running paths on the simulated instrument, left running
// far longer than any test would wait for their results: the resident size
// must level off.  The instrument's clock is virtual and nothing is drawn,
// so each runs as fast as it computes, many times real time.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;
using namespace std::chrono_literals;

constexpr auto kSettle = 6s;  // past the start: the bounded stores have filled by then
constexpr auto kSoak = 10s;   // then this long again
constexpr long kMostGrowthKiB = 2048;

// The process's resident size in KiB, or -1 once it is gone.
long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct SoakCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const SoakCase &c, std::ostream *out) {
    *out << c.name;
}

class SoakTest : public ToolTest, public ::testing::WithParamInterface<SoakCase> {};

TEST_P(SoakTest, ResidentSizeStopsGrowing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine, so the resident size grows by design";
#endif
    const int pid = start(GetParam().args);
    std::this_thread::sleep_for(kSettle);
    const long settled = residentKiB(pid);
    long largest = settled;
    for (auto waited = 0s; waited < kSoak; waited += 1s) {
        std::this_thread::sleep_for(1s);
        largest = std::max(largest, residentKiB(pid));
    }
    const long last = residentKiB(pid);
    kill(pid, SIGKILL);
    finish(pid);
    ASSERT_GT(settled, 0) << "the tool ended before the soak";
    ASSERT_GT(last, 0) << "the tool ended during the soak";
    EXPECT_LT(largest - settled, kMostGrowthKiB)
        << "resident size grew from " << settled << " KiB to " << largest << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    LongestPaths, SoakTest,
    ::testing::Values(SoakCase{"Roll", {"roll", "--no-live", "--duration", "100000s"}},
                      SoakCase{"Scan", {"scan", "--no-live", "--duration", "100000s"}},
                      SoakCase{"ScanAtAFastTimebase",
                               {"scan", "--no-live", "-T", "1ms", "--duration", "100000s"}}),
    [](const ::testing::TestParamInfo<SoakCase> &info) { return std::string(info.param.name); });

}  // namespace
