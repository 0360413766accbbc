// The files the tool writes for other programs, read back by those programs:
// sigrok sessions opened by Debian's sigrok-cli (sample rate, channel names,
// sample count and every value), and recordings of any length.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// What sigrok-cli --show says about a session file.
struct Shown {
    std::uint64_t sampleRate = 0;
    std::vector<std::string> channels;
    std::uint64_t samples = 0;
};

class FilesTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_TRUE(fs::exists(MORVANE_SIGROK_CLI)) << "sigrok-cli is missing: run scripts/install-deps";
    }

    Result sigrok(const std::vector<std::string> &args) const { return runProgram(MORVANE_SIGROK_CLI, args); }

    Shown show(const std::string &file) const {
        const Result result = sigrok({"-i", file, "--show"});
        EXPECT_EQ(result.status, 0) << result.err;
        Shown shown;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Samplerate: ", 0) == 0) shown.sampleRate = std::stoull(line.substr(12));
            if (line.rfind("- ", 0) == 0 && line.size() > 10 && line.substr(line.size() - 8) == ": analog")
                shown.channels.push_back(line.substr(2, line.size() - 10));
            if (line.rfind("Analog sample count: ", 0) == 0) shown.samples = std::stoull(line.substr(21));
        }
        return shown;
    }

    // sigrok-cli's CSV of a session: a column of values per channel name.
    // sigrok-cli 0.7.2 first echoes analog samples as "name: value" lines and
    // aborts on its way out after writing everything, so only the table after
    // the header line of channel names counts.
    std::map<std::string, std::vector<double>> sigrokValues(const std::string &file,
                                                            const std::vector<std::string> &names) const {
        const Result result = sigrok({"-i", file, "-O", "csv:label=channel"});
        std::string header;
        for (const std::string &name : names) header += (header.empty() ? "" : ",") + name;
        std::map<std::string, std::vector<double>> values;
        std::istringstream in(result.out);
        bool table = false;
        for (std::string line; std::getline(in, line);) {
            if (!table) {
                table = line == header;
                continue;
            }
            std::istringstream cells(line);
            std::string cell;
            for (const std::string &name : names) {
                if (!std::getline(cells, cell, ',')) return values;
                values[name].push_back(std::stod(cell));
            }
        }
        EXPECT_TRUE(table) << "no table of " << header << " in sigrok-cli's CSV:\n"
                           << result.out << result.err;
        return values;
    }

    // Expects the session to hold exactly the columns of the tool's CSV.
    void expectSameValues(const std::string &session, const Csv &csv,
                          const std::vector<int> &channels) const {
        std::vector<std::string> names;
        for (int c : channels) names.push_back("ch" + std::to_string(c));
        const auto values = sigrokValues(session, names);
        for (int c : channels) {
            const std::vector<double> ours = csv.column("ch" + std::to_string(c) + "_V");
            const auto theirs = values.find("ch" + std::to_string(c));
            ASSERT_NE(theirs, values.end());
            ASSERT_EQ(theirs->second.size(), ours.size()) << "channel " << c;
            for (std::size_t i = 0; i < ours.size(); ++i)
                ASSERT_NEAR(theirs->second[i], ours[i], 2e-5 * std::fabs(ours[i]) + 1e-6)
                    << "channel " << c << ", sample " << i;
        }
    }
};

// ---- Captures as sigrok sessions ----

struct SessionCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<int> channels;
};

void PrintTo(const SessionCase &c, std::ostream *out) {
    *out << c.name;
}

class CaptureSessionTest : public FilesTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(CaptureSessionTest, SigrokReadsTheRecordTheCsvHolds) {
    const SessionCase &c = GetParam();
    std::vector<std::string> args{"capture", "--format", "csv,sr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    succeed(args);
    EXPECT_EQ(filesInWork(), (std::vector<std::string>{"capture.csv", "capture.sr"}));
    const Csv csv = readCsv(work / "capture.csv");
    const std::vector<double> time = csv.column("time_s");
    ASSERT_GE(time.size(), 128u);

    const Shown shown = show("capture.sr");
    EXPECT_NEAR(static_cast<double>(shown.sampleRate), 1 / (time[1] - time[0]), 1e-3 * shown.sampleRate);
    std::vector<std::string> names;
    for (int ch : c.channels) names.push_back("ch" + std::to_string(ch));
    EXPECT_EQ(shown.channels, names);
    EXPECT_EQ(shown.samples, csv.rows());
    expectSameValues("capture.sr", csv, c.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, CaptureSessionTest,
    ::testing::Values(SessionCase{"TwoByDefault", {}, {0, 1}},
                      SessionCase{"One", {"--channels", "2", "--trigger-source", "2"}, {2}},
                      SessionCase{"FourAtAnotherTimebase",
                                  {"--channels", "0,1,2,3", "--timebase", "2ms", "--vdiv", "3=100mV"},
                                  {0, 1, 2, 3}},
                      SessionCase{"FourAtAnInterpolatedTimebase",
                                  {"--channels", "0,1,2,3", "--timebase", "200ns", "--gen-frequency", "2M"},
                                  {0, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<SessionCase> &info) { return std::string(info.param.name); });

TEST_F(FilesTest, OutWithTheExtensionWritesThatFileAlone) {
    succeed({"capture", "--out", "take.sr"});
    EXPECT_EQ(filesInWork(), std::vector<std::string>{"take.sr"});
    EXPECT_EQ(show("take.sr").channels, (std::vector<std::string>{"ch0", "ch1"}));
}

TEST_F(FilesTest, ChannelsAtDifferentRatesGetASessionEach) {
    // Below 1 us/div channel 2, whose lane pair partner is off, is sampled
    // twice as fast as channels 0 and 1.
    const Result result =
        succeed({"capture", "--format", "sr", "--channels", "0,1,2", "--timebase", "500ns"});
    EXPECT_EQ(filesInWork(), (std::vector<std::string>{"capture-ch0-ch1.sr", "capture-ch2.sr"}));
    EXPECT_NE(result.out.find("different rates"), std::string::npos) << result.out;
    const Shown pair = show("capture-ch0-ch1.sr"), lone = show("capture-ch2.sr");
    EXPECT_EQ(pair.channels, (std::vector<std::string>{"ch0", "ch1"}));
    EXPECT_EQ(lone.channels, std::vector<std::string>{"ch2"});
    EXPECT_EQ(lone.sampleRate, 2 * pair.sampleRate);
    EXPECT_EQ(lone.samples, pair.samples);
}

TEST_F(FilesTest, ARateOfNoWholeHertzIsRefusedBeforeAnythingIsWritten) {
    // At 10 s/div a sample every 49.97 ms is 20.013 Hz: no whole number of
    // hertz comes near enough, and a rounded one would stretch the time axis.
    const Result result = run({"capture", "--format", "sr", "--timebase", "10s", "--trigger-mode", "force"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("whole number of hertz"), std::string::npos) << result.err;
    EXPECT_EQ(lines(result.err), 1u);
    EXPECT_TRUE(filesInWork().empty());
}

TEST_F(FilesTest, AnUnknownFormatIsAUsageError) {
    const Result result = run({"capture", "--format", "csv,wav"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("'wav'"), std::string::npos) << result.err;
    EXPECT_TRUE(filesInWork().empty());
}

}  // namespace
