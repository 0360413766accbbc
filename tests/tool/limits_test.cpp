// The limits the tool shares with the Python module (tests/host_limits.txt,
// run through the Python module by tests/python/test_limits.py): each case
// run as a user runs the tool.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// One line of the limits file: which limit is tried, the value given to the tool and the expected
// outcome. The outcome is "refused", "taken" or a number of volts that the captured samples must
// match.
struct LimitCase {
    std::string what, value, outcome;
};

void PrintTo(const LimitCase &c, std::ostream *out) {
    *out << c.what << ' ' << c.value << ' ' << c.outcome;
}

// A file that can't be opened gives an empty list, not an error; AreThere turns that into a
// failure.
std::vector<LimitCase> sharedCases() {
    std::vector<LimitCase> cases;
    std::ifstream in(MORVANE_SOURCE_DIR "/tests/host_limits.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        LimitCase c;
        // Words split at whitespace, so a value can't hold a space: "1 kHz" would read as value 1
        // with outcome kHz.
        words >> c.what >> c.value >> c.outcome;
        cases.push_back(c);
    }
    return cases;
}

// A forced capture of channel 0 alone, so only the setting under test decides.
std::vector<std::string> captureWith(std::vector<std::string> args) {
    std::vector<std::string> all{"capture", "--channels", "0", "--trigger-mode", "force", "--timeout", "1s"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class SharedLimitTest : public ToolTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SharedLimitTest, TheToolAgreesWithThePythonModule) {
    const LimitCase &c = GetParam();
    std::vector<std::string> args;
    if (c.what == "generator-frequency")
        args = {"gen", "--frequency", c.value};
    else if (c.what == "volts-per-div")
        args = captureWith({"--vdiv", c.value});
    else if (c.what == "trigger-source")
        args = captureWith({"--trigger-source", c.value});
    else if (c.what == "scan-time-per-div")
        args = {"scan", "--no-live", "--timebase", c.value, "--duration", "1ms"};
    else if (c.what == "roll-time-per-div")
        args = {"roll", "--no-live", "--timebase", c.value, "--duration", "10ms"};
    else if (c.what == "zero-volts")
        args = captureWith({"--input0", "dc 0", "--generator-input", "off", "--position", c.value});
    else
        FAIL() << "no way to run the case " << c.what;
    const Result result = run(args);
    // A refusal means exit status 2 and exactly one line on stderr; no capture is read.
    if (c.outcome == "refused") {
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_EQ(lines(result.err), 1u) << result.err;
        return;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    // Past here the outcome must be a number, since std::stod throws on any other word.
    if (c.outcome == "taken") return;
    const std::vector<double> volts = readCsv(work / "capture.csv").column("ch0_V");
    // With no samples the loop below would check nothing and the case would pass.
    ASSERT_FALSE(volts.empty());
    for (double v : volts) ASSERT_NEAR(v, std::stod(c.outcome), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(HostLimits, SharedLimitTest, ::testing::ValuesIn(sharedCases()));

// With no cases the parameterised suite has nothing to run, so this separate test fails when fewer
// than ten are read.
TEST(SharedLimitCases, AreThere) {
    EXPECT_GE(sharedCases().size(), 10u) << "tests/host_limits.txt is missing or empty";
}

}  // namespace
