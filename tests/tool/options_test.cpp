// What each command accepts: the timebases its readout keeps up at, only the
// options it uses, and for each refusal one line naming what is wrong and
// what would work.
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

struct RefusalCase {
    const char *name;
    std::vector<std::string> args;
    const char *says;
    int status = 2;  // 1 for what failed while working
};

void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.name;
}

class RefusalTest : public ToolTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, OneLineNamingWhatFailedAndNothingWritten) {
    const RefusalCase &c = GetParam();
    Result result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    // A refused command line stops before the instrument is touched.
    if (c.status == 2) {
        EXPECT_EQ(lines(result.err), 1u) << result.err;
    }
    result.err = lastLine(result.err);
    EXPECT_EQ(result.err.rfind("morvane: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(filesInWork(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Timebases, RefusalTest,
    ::testing::Values(
        RefusalCase{
            "RollAtHalfAMillisecond", {"roll", "-T", "500us"}, "a roll keeps up from 1 ms/div to 1000 s/div"},
        RefusalCase{"RollAtNanoseconds", {"roll", "-T", "5ns"}, "5 ns/div is too fast for a roll"},
        RefusalCase{
            "ScanBelowOneMicrosecond", {"scan", "-T", "500ns"}, "a scan works from 1 us/div to 1000 s/div"},
        RefusalCase{"ScanAtTheFastest", {"scan", "-T", "500ps"}, "500 ps/div is too fast for a scan"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// A roll has no trigger and keeps a history of its own length.
INSTANTIATE_TEST_SUITE_P(
    OptionsARollDoesNotUse, RefusalTest,
    ::testing::Values(RefusalCase{"TriggerSource", {"roll", "--trigger-source", "1"}, "--trigger-source"},
                      RefusalCase{"TriggerSourceShort", {"roll", "-s", "1"}, "-s"},
                      RefusalCase{"TriggerLevel", {"roll", "--trigger-level", "0.5"}, "--trigger-level"},
                      RefusalCase{
                          "TriggerPosition", {"roll", "--trigger-position", "20"}, "--trigger-position"},
                      RefusalCase{"TriggerMode", {"roll", "--trigger-mode", "force"}, "--trigger-mode"},
                      RefusalCase{"Length", {"roll", "--length", "1024"}, "--length"},
                      RefusalCase{"Timeout", {"roll", "--timeout", "1s"}, "--timeout"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// Each message names what actually failed: the command that is not one, the
// option key the simulated instrument lacks or the value it refused, and for
// a missing trigger what the instrument reported rather than what the
// signal did.
INSTANTIATE_TEST_SUITE_P(
    Messages, RefusalTest,
    ::testing::Values(
        RefusalCase{
            "UnknownCommand", {"frobnicate"}, "'frobnicate' is not a command; the commands are list, info,"},
        RefusalCase{"NoCommand", {}, "a command is needed: list, info, capture"},
        RefusalCase{"UnknownOptionInsteadOfACommand", {"--frob"}, "--frob is not an option here"},
        RefusalCase{"UnknownSubcommand",
                    {"calibration", "frob"},
                    "calibration: 'frob' is not a command; the commands are read, write"},
        RefusalCase{"NoSubcommand", {"flash"}, "flash: a command is needed: read, write"},
        RefusalCase{"SimulatedOptionKeyUnknown",
                    {"info", "--sim-option", "bogus=1"},
                    "--sim-option bogus: the simulated instrument has no option 'bogus'"},
        RefusalCase{"SimulatedOptionValueRefused",
                    {"info", "--sim-option", "lan-enabled=300"},
                    "the simulated instrument does not take '300' for lan-enabled"},
        RefusalCase{"SimulatedInputRefused",
                    {"capture", "--input1", "saw 1 1"},
                    "--input1: the simulated instrument does not take 'saw 1 1'"},
        RefusalCase{"NoTriggerSaysWhatTheInstrumentReported",
                    {"capture", "--input0", "dc 0", "--generator-input", "off", "--trigger-level", "0.5",
                     "--timeout", "1s"},
                    "no trigger within 1 s: the instrument stayed armed and reported no rise of channel 0 "
                    "through 500 mV; try --trigger-mode force or a longer --timeout",
                    1}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// A slow trigger at a fast timebase is found however long it takes to come.
TEST_F(ToolTest, ATwoHertzTriggerIsFoundAtOneMicrosecondPerDivision) {
    const Result result = succeed({"capture", "-T", "1us", "--gen-frequency", "2Hz", "--channels", "0"});
    EXPECT_NE(result.out.find("wrote capture.csv"), std::string::npos) << result.out;
}

struct RangeEdgeCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const RangeEdgeCase &c, std::ostream *out) {
    *out << c.name;
}

class RangeEdgeTest : public ToolTest, public ::testing::WithParamInterface<RangeEdgeCase> {};

// The fastest timebase each command offers works, and quickly: a scan's wait
// for a slow trigger at a fast timebase costs the simulated instrument little.
TEST_P(RangeEdgeTest, TheFastestOfferedWorks) {
    const Result result = succeed(GetParam().args);
    EXPECT_NE(result.out.find("wrote "), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Timebases, RangeEdgeTest,
    ::testing::Values(RangeEdgeCase{"RollAtOneMillisecond", {"roll", "-T", "1ms", "--duration", "0.2s"}},
                      RangeEdgeCase{"ScanAtOneMicrosecond", {"scan", "-T", "1us", "--duration", "1s"}},
                      RangeEdgeCase{"ScanAtTenMicrosecondsForThreeSeconds", {"scan", "-T", "10us"}}),
    [](const ::testing::TestParamInfo<RangeEdgeCase> &info) { return std::string(info.param.name); });

struct HelpListCase {
    const char *command;
    const char *option;
    bool listed;
};

void PrintTo(const HelpListCase &c, std::ostream *out) {
    *out << c.command << ' ' << c.option;
}

class CommandHelpTest : public ToolTest, public ::testing::WithParamInterface<HelpListCase> {};

TEST_P(CommandHelpTest, ListsOnlyTheOptionsTheCommandUses) {
    const Result result = succeed({GetParam().command, "--help"});
    EXPECT_EQ(result.out.find(GetParam().option) != std::string::npos, GetParam().listed) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandHelpTest,
    ::testing::Values(HelpListCase{"roll", "--trigger", false}, HelpListCase{"roll", "--length", false},
                      HelpListCase{"roll", "--timeout", false}, HelpListCase{"roll", "--timebase", true},
                      HelpListCase{"roll", "from 1 ms/div to 1000 s/div", true},
                      HelpListCase{"scan", "--trigger-source", true}, HelpListCase{"scan", "--length", true},
                      HelpListCase{"scan", "from 1 us/div to 1000 s/div", true},
                      HelpListCase{"capture", "from 500 ps/div to 1000 s/div", true},
                      HelpListCase{"capture", "--trigger-mode", true}));

}  // namespace
