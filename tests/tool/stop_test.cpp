// Every way out of a command that watches for a while: a first SIGINT or
// SIGTERM keeps what is complete under the final name, a second leaves
// nothing half-written, and the instrument is left with roll mode off; a
// failed readout keeps what is complete too.
#include <signal.h>

#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// The signal cases and the failed readouts share this shape and one test body. The fields decide
// which checks apply, so a new way of ending takes a new case, not a new test.
struct StopCase {
    const char *name;
    std::vector<std::string> args;  // after --trace
    const char *shown;              // waited for (standard output or error) before the signals
    // Sent in this order, about 2 ms apart. With an empty list none is sent and the test waits for
    // the tool to end by itself, as in the unplugged cases.
    std::vector<int> signals;
    // After a stop this is 128 plus the signal number: SIGINT is 2, so 130, and SIGTERM is 15, so
    // 143. finish() gives the same number for a tool the signal killed outright, so the status
    // alone does not prove an orderly stop; the checks on the last line do.
    int status;
    // With "?" the tool may leave no file or exactly one, and that one must then pass the same
    // completeness checks as a file named here.
    const char *kept;  // the file that holds what was kept; "" for nothing, "?" for either
    const char *says;  // on the last line of standard error
    double span;       // seconds the kept record spans (0: not checked)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StopCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const StopCase &c, std::ostream *out) {
    *out << c.name;
}

class StopTest : public ToolTest, public ::testing::WithParamInterface<StopCase> {};

// The checks run from the outside in: how the tool ended, what it said last, how it left the
// instrument, which files remain, and only then what the kept file holds.
TEST_P(StopTest, KeepsWhatIsCompleteAndSwitchesRollModeOff) {
    const StopCase &c = GetParam();
    // The option goes before the command's name. The roll mode check further down searches
    // standard error for the requests.
    std::vector<std::string> args{"--trace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = runInterrupted(args, c.shown, c.signals);
    // Only the last 2000 characters are shown. The size is compared first because it is unsigned:
    // 500 - 2000 would wrap to a huge offset and substr would throw.
    EXPECT_EQ(result.status, c.status)
        << result.err.substr(result.err.size() > 2000 ? result.err.size() - 2000 : 0);
    // Matched as a part of the line, so a case can leave out what varies from run to run, such as
    // how many samples were kept.
    EXPECT_NE(lastLine(result.err).find(c.says), std::string::npos) << lastLine(result.err);
    EXPECT_EQ(lastLine(result.err).rfind("morvane: ", 0), 0u) << lastLine(result.err);
    // The instrument is left with roll mode off (one that is gone cannot be
    // switched back, and the tool says so).
    const std::size_t roll = result.err.rfind("set-roll-mode");
    // rfind takes the last such request, so the switch to on at the start does not count. A
    // capture may have no such request at all, and status 1 is the unplugged instrument.
    if (roll != std::string::npos && c.status != 1) {
        EXPECT_EQ(result.err.substr(roll, result.err.find('\n', roll) - roll).find(" on"), std::string::npos);
    }
    const std::vector<std::string> files = filesInWork();
    for (const std::string &file : files)
        EXPECT_EQ(file.find(".part"), std::string::npos) << "a temporary is left: " << file;
    const std::string kept = c.kept;
    // Here the work directory must be empty, and there is no file for the later checks to read.
    if (kept.empty()) {
        EXPECT_EQ(files, std::vector<std::string>{});
        return;
    }
    if (kept == "?" && files.empty()) return;
    const std::string name = kept == "?" ? files.front() : kept;
    // The whole listing is compared, so a stray second file fails as well. It is an assertion
    // because the lines below open this file.
    ASSERT_EQ(files, std::vector<std::string>{name});
    const std::string text = slurp(work / name);
    ASSERT_FALSE(text.empty());
    // back() needs the non-empty text asserted just above. A file cut off in the middle of a row
    // would not end in a newline.
    EXPECT_EQ(text.back(), '\n') << "cut short";
    const Csv csv = readCsv(work / name);
    ASSERT_GT(csv.rows(), 1u);
    // column() drops empty cells while rows() counts them, so the two agree only when the column
    // is filled in every row: one gap in 256 rows gives 255.
    for (std::size_t column = 0; column < csv.columns.size(); ++column)
        EXPECT_EQ(csv.column(csv.header[column]).size(), csv.rows())
            << "empty cells in " << csv.header[column];
    // The expected span is ten times the time base of these cases: 10 ms gives 0.1 s, and the 5 %
    // tolerance accepts 0.095 to 0.105.
    if (c.span > 0) {
        const std::vector<double> time = csv.column("time_s");
        EXPECT_NEAR(time.back() - time.front(), c.span, c.span * 0.05) << "not a whole record";
    }
}

// The durations of 100 s outlast the wait for the shown text, so the signal arrives while the
// command is still running. Case names need to be unique only within one instantiation; the prefix
// keeps equal names in the two lists apart.
INSTANTIATE_TEST_SUITE_P(
    Signals, StopTest,
    ::testing::Values(StopCase{"RollSigintKeepsTheHistory",
                               {"roll", "--live", "--duration", "100s", "--timebase", "10ms"},
                               "roll: ",
                               {SIGINT},
                               130,
                               "roll.csv",
                               "stopped by SIGINT; kept the last",
                               0},
                      StopCase{"RollSigtermKeepsTheHistory",
                               {"roll", "--live", "--duration", "100s"},
                               "roll: ",
                               {SIGTERM},
                               143,
                               "roll.csv",
                               "stopped by SIGTERM; kept the last",
                               0},
                      StopCase{"RollSecondSigintLeavesNothingHalfWritten",
                               {"roll", "--live", "--duration", "100s"},
                               "roll: ",
                               {SIGINT, SIGINT},
                               130,
                               "?",
                               "stopped by SIGINT",
                               0},
                      StopCase{"ScanKeepsTheLastCompleteRecord",
                               {"scan", "--live", "--duration", "100s", "--timebase", "10ms"},
                               "scan: record 3,",
                               {SIGINT},
                               130,
                               "scan.csv",
                               "stopped by SIGINT; kept the last record in scan.csv",
                               0.1},
                      StopCase{"ScanBeforeAnyRecordWritesNothing",
                               {"scan", "--live", "--duration", "100s", "--timebase", "1s"},
                               "scan: record 1,",
                               {SIGINT},
                               130,
                               "",
                               "nothing written: no record was complete",
                               0},
                      StopCase{"CaptureWaitingForATriggerWritesNothing",
                               {"capture", "--input0", "dc 0", "--generator-input", "off", "--trigger-level",
                                "0.5", "--timeout", "100s"},
                               "start-trigger",
                               {SIGINT},
                               130,
                               "",
                               "stopped by SIGINT; nothing written",
                               0}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// A readout that fails (the instrument unplugged at its N-th status request)
// keeps what is complete in the same way, then reports the failure.
INSTANTIATE_TEST_SUITE_P(
    FailedReadouts, StopTest,
    ::testing::Values(
        StopCase{"RollKeepsTheHistory",
                 {"roll", "--no-live", "--duration", "3s", "--sim-option", "unplug-at-request=0xB2@60"},
                 "",
                 {},
                 1,
                 "roll.csv",
                 "reading the roll (dsoSDKXGetRollData) failed: the instrument did not accept it; kept "
                 "the last 256 samples in roll.csv; switching roll mode off (dsoKXCloseRollMode) failed",
                 0},
        StopCase{"ScanKeepsTheLastCompleteRecord",
                 {"scan", "--no-live", "--timebase", "10ms", "--duration", "1s", "--sim-option",
                  "unplug-at-request=0xB2@150"},
                 "",
                 {},
                 1,
                 "scan.csv",
                 "reading the scan (dsoSDKXGetScanData) failed: the instrument did not accept it; kept "
                 "the last record in scan.csv",
                 0.1},
        StopCase{"ScanBeforeAnyRecordWritesNothing",
                 {"scan", "--no-live", "--timebase", "10ms", "--duration", "1s", "--sim-option",
                  "unplug-at-request=0xB2@70"},
                 "",
                 {},
                 1,
                 "",
                 "nothing written: no record was complete",
                 0}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

}  // namespace
