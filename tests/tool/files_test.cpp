// The files the tool writes for other programs, read back by those programs:
// sigrok sessions opened by Debian's sigrok-cli (sample rate, channel names,
// sample count and every value), and recordings of any length.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// What sigrok-cli --show says about a session file.
struct Shown {
    // The numbers start at zero, so a line missing from sigrok-cli's output shows up as a mismatch
    // in the caller's comparison.
    std::uint64_t sampleRate = 0;
    std::vector<std::string> channels;
    std::uint64_t samples = 0;
};

class FilesTest : public ToolTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first. If the assertion after it fails, GoogleTest skips the
        // test's body, so a missing sigrok-cli gives one clear message per test.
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
            // The prefix is 12 characters long, and stoull stops at the first character that is
            // not a digit, so text after the number does no harm.
            if (line.rfind("Samplerate: ", 0) == 0) shown.sampleRate = std::stoull(line.substr(12));
            // Takes the name out of a line such as "- ch0: analog": 13 characters, less 2 in front
            // and 8 behind, leave the 3 of "ch0". The size test demands at least one character of
            // name and keeps the subtractions from wrapping.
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
        // The label=channel option puts channel names in the header line, which is what the search
        // for the table relies on. The exit status goes unchecked because of the abort described
        // above.
        const Result result = sigrok({"-i", file, "-O", "csv:label=channel"});
        std::string header;
        // For ch0 and ch1 this builds "ch0,ch1", which must match a whole line, so names must be
        // in the session's channel order.
        for (const std::string &name : names) header += (header.empty() ? "" : ",") + name;
        std::map<std::string, std::vector<double>> values;
        std::istringstream in(result.out);
        bool table = false;
        for (std::string line; std::getline(in, line);) {
            if (!table) {
                // The header line itself switches the flag and is then skipped, so reading of
                // values starts with the line after it.
                table = line == header;
                continue;
            }
            std::istringstream cells(line);
            std::string cell;
            for (const std::string &name : names) {
                // A line with too few cells ends the reading. An empty line fails at the first
                // name, before a value is added, so the columns stay equally long.
                if (!std::getline(cells, cell, ',')) return values;
                values[name].push_back(std::stod(cell));
            }
        }
        // Without this, a missing header would come back as an empty map with no sign of what
        // sigrok-cli printed instead.
        EXPECT_TRUE(table) << "no table of " << header << " in sigrok-cli's CSV:\n"
                           << result.out << result.err;
        return values;
    }

    // Expects the session to hold exactly the columns of the tool's CSV.
    void expectSameValues(const std::string &session, const Csv &csv,
                          const std::vector<int> &channels) const {
        // The session calls a channel "ch0" where the tool's CSV calls its column "ch0_V", so the
        // two names are built separately.
        std::vector<std::string> names;
        for (int c : channels) names.push_back("ch" + std::to_string(c));
        const auto values = sigrokValues(session, names);
        for (int c : channels) {
            const std::vector<double> ours = csv.column("ch" + std::to_string(c) + "_V");
            const auto theirs = values.find("ch" + std::to_string(c));
            // These two assertions guard the code after them: the first the use of the iterator,
            // the second the indexing of both vectors by one i. When one fails it leaves this
            // helper, not the calling test.
            ASSERT_NE(theirs, values.end());
            ASSERT_EQ(theirs->second.size(), ours.size()) << "channel " << c;
            // The tolerance has a relative and an absolute part, so values near zero can be
            // compared too: 1 V may differ by 21 uV, 0 V by 1 uV. The loop stops at the first
            // sample outside it, sparing the log thousands of lines.
            for (std::size_t i = 0; i < ours.size(); ++i)
                ASSERT_NEAR(theirs->second[i], ours[i], 2e-5 * std::fabs(ours[i]) + 1e-6)
                    << "channel " << c << ", sample " << i;
        }
    }
};

// ---- Captures as sigrok sessions ----

struct SessionCase {
    // args are added to a capture command that already asks for both formats, and channels lists
    // the channels those arguments should switch on, in ascending order.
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
    // Both formats come from one run, so the two files describe the same record and can be
    // compared sample by sample.
    std::vector<std::string> args{"capture", "--format", "csv,sr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    succeed(args);
    // One session is expected because the channels of these cases share a rate; otherwise the tool
    // would split them, as a later test shows.
    EXPECT_EQ(filesInWork(), (std::vector<std::string>{"capture.csv", "capture.sr"}));
    const Csv csv = readCsv(work / "capture.csv");
    const std::vector<double> time = csv.column("time_s");
    // Must be fatal, since the rate below is worked out from time[0] and time[1].
    ASSERT_GE(time.size(), 128u);

    const Shown shown = show("capture.sr");
    // The CSV's time step gives the rate independently of the session: a step of 1 us means 1 MHz,
    // and the 0.1 % tolerance then allows 1 kHz for the rounding of printed times.
    EXPECT_NEAR(static_cast<double>(shown.sampleRate), 1 / (time[1] - time[0]), 1e-3 * shown.sampleRate);
    std::vector<std::string> names;
    for (int ch : c.channels) names.push_back("ch" + std::to_string(ch));
    EXPECT_EQ(shown.channels, names);
    EXPECT_EQ(shown.samples, csv.rows());
    expectSameValues("capture.sr", csv, c.channels);
}

// A case of its own covers a timebase with interpolation, where the values in both files must
// still agree.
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

// No --format is given, so the extension alone has to choose the format and suppress the CSV.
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
    // Channels of equal rate share a file, and the file's name lists them.
    EXPECT_EQ(filesInWork(), (std::vector<std::string>{"capture-ch0-ch1.sr", "capture-ch2.sr"}));
    EXPECT_NE(result.out.find("different rates"), std::string::npos) << result.out;
    const Shown pair = show("capture-ch0-ch1.sr"), lone = show("capture-ch2.sr");
    EXPECT_EQ(pair.channels, (std::vector<std::string>{"ch0", "ch1"}));
    EXPECT_EQ(lone.channels, std::vector<std::string>{"ch2"});
    // The same number of samples at twice the rate means that channel 2's record covers half the
    // time, which is why one session could not hold the three channels.
    EXPECT_EQ(lone.sampleRate, 2 * pair.sampleRate);
    EXPECT_EQ(lone.samples, pair.samples);
}

TEST_F(FilesTest, ARateOfNoWholeHertzIsRefusedBeforeAnythingIsWritten) {
    // At 10 s/div a sample every 49.97 ms is 20.013 Hz: no whole number of
    // hertz comes near enough, and a rounded one would stretch the time axis.
    const Result result = run({"capture", "--format", "sr", "--timebase", "10s", "--trigger-mode", "force"});
    // Status 2 marks a request refused for what it asks, as against the 1 that these tests expect
    // when a write or the instrument fails.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("whole number of hertz"), std::string::npos) << result.err;
    EXPECT_EQ(lines(result.err), 1u);
    EXPECT_TRUE(filesInWork().empty());
}

// One bad name refuses the whole list: the valid csv beside it must not be written either.
TEST_F(FilesTest, AnUnknownFormatIsAUsageError) {
    const Result result = run({"capture", "--format", "csv,wav"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("'wav'"), std::string::npos) << result.err;
    EXPECT_TRUE(filesInWork().empty());
}

// ---- Recordings ----

// The samples of a .npy file the tool wrote: float32, one dimension.
std::vector<float> readNpy(const fs::path &path) {
    const std::string bytes = slurp(path);
    EXPECT_GE(bytes.size(), 128u);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
    // this return keeps the fixed offsets below within the data.
    if (bytes.size() < 128) return {};
    EXPECT_EQ(bytes.substr(0, 6), "\x93NUMPY");
    // The header text starts after 6 bytes of magic, 2 of version and 2 of length. With its 118
    // bytes the samples begin at byte 128, which the rest of this function takes as fixed.
    const std::string header = bytes.substr(10, 118);
    EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos) << header;
    const std::size_t shape = header.find("'shape': (");
    // The searched text is 10 characters long, so the number starts right after the bracket:
    // "'shape': (5000,)" gives 5000, because stoull stops at the comma.
    const std::uint64_t count = std::stoull(header.substr(shape + 10));
    // For 5000 samples the file must have 128 + 20000 = 20128 bytes.
    EXPECT_EQ(bytes.size(), 128 + 4 * count) << "the header counts every sample in the file, no more";
    // The smaller of the two counts bounds the copy, so a header that claims too much fails the
    // check above without making memcpy read past the end. A file of 1128 bytes claiming 300
    // samples yields 250.
    std::vector<float> samples(std::min<std::uint64_t>(count, (bytes.size() - 128) / 4));
    // The bytes are copied unconverted, which is right on a little-endian host, where they match
    // '<f4'.
    std::memcpy(samples.data(), bytes.data() + 128, samples.size() * 4);
    return samples;
}

// What a recording's file holds, whatever its format: samples per channel
// of channel 0 (and the number of channels).
struct Recorded {
    std::size_t channels = 0;
    std::vector<double> channel0;
};

class RecordTest : public FilesTest {
  protected:
    // Chooses the reader by the file's extension, so the tests can compare lengths and channel
    // counts without caring about the format.
    Recorded read(const std::string &file) const {
        Recorded recorded;
        if (file.size() > 4 && file.substr(file.size() - 4) == ".csv") {
            const Csv csv = readCsv(work / file);
            // One column is the time, so a header of time_s, ch0_V and ch1_V counts as two
            // channels.
            recorded.channels = csv.header.size() - 1;
            recorded.channel0 = csv.column("ch0_V");
            EXPECT_EQ(recorded.channel0.size(), csv.rows()) << "every row complete";
        } else if (file.size() > 3 && file.substr(file.size() - 3) == ".sr") {
            const Shown shown = show(file);
            recorded.channels = shown.channels.size();
            // For a session just the length is filled in and the values stay 0; tests that need
            // the values use expectSameValues.
            recorded.channel0.resize(shown.samples);
        } else {
            // A .npy recording is one file per channel: "record.npy" stands for record-ch0.npy,
            // record-ch1.npy and so on. The channels are counted by which of the four files exist,
            // and the samples come from channel 0's.
            const std::string stem = file.substr(0, file.size() - 4);
            for (int c = 0; c < 4; ++c)
                if (fs::exists(work / (stem + "-ch" + std::to_string(c) + ".npy"))) ++recorded.channels;
            for (float v : readNpy(work / (stem + "-ch0.npy"))) recorded.channel0.push_back(v);
        }
        return recorded;
    }

    // The number in "kept N samples" of the tool's last words.
    static std::uint64_t kept(const Result &result) {
        // Both output streams are searched, so the caller need not know which one carried the
        // summary. "kept" takes precedence over "recorded", and 0 comes back when neither word is
        // there.
        const std::string text = result.out + result.err;
        const std::size_t at = text.find("kept ");
        const std::size_t recorded = text.find("recorded ");
        if (at != std::string::npos) return std::stoull(text.substr(at + 5));
        if (recorded != std::string::npos) return std::stoull(text.substr(recorded + 9));
        return 0;
    }

    // Runs the tool under a limit on the size of the files it writes.
    Result runWithFileLimit(std::size_t kilobytes, const std::vector<std::string> &args) const {
        // The shell sets the limit and then becomes the tool through exec, so the status returned
        // is the tool's own. The tool's path arrives as $0 and the arguments as $@, quoted, so
        // spaces in them survive.
        std::vector<std::string> shell{
            "-c", "ulimit -f " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"", MORVANE_TOOL_PATH};
        shell.insert(shell.end(), args.begin(), args.end());
        return runProgram("/bin/sh", shell);
    }
};

// samples is the count per channel, not the total, and channels is how many channels the file
// should hold.
struct RecordCase {
    const char *name;
    std::string file;
    std::vector<std::string> args;
    std::size_t samples;
    std::size_t channels;
};

void PrintTo(const RecordCase &c, std::ostream *out) {
    *out << c.name;
}

class RecordFormatTest : public RecordTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordFormatTest, TheFileHoldsEverySampleAskedFor) {
    const RecordCase &c = GetParam();
    std::vector<std::string> args{"record", "--out", c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = succeed(args);
    // The length is checked twice, in what the tool reports and in what the file holds, so a
    // summary that disagrees with the file fails.
    EXPECT_EQ(kept(result), c.samples) << result.out;
    const Recorded recorded = read(c.file);
    EXPECT_EQ(recorded.channels, c.channels);
    EXPECT_EQ(recorded.channel0.size(), c.samples);
    std::vector<std::string> expected;
    // The expected names use the fixed stem "record" and number the channels from 0, so an .npy
    // case must write to record.npy and record channels 0 to N-1.
    if (c.file.substr(c.file.size() - 4) == ".npy")
        for (std::size_t k = 0; k < c.channels; ++k)
            expected.push_back("record-ch" + std::to_string(k) + ".npy");
    else
        expected.push_back(c.file);
    EXPECT_EQ(filesInWork(), expected) << "nothing left beside the recording";
}

// The durations become sample counts through the timebase: 1 min at the default 500 Sa/s is 30000,
// 1 h at the 10 Sa/s of 5 s/div is 36000, and 20 ms at the 1 MSa/s of 200 us/div is 20000.
INSTANTIATE_TEST_SUITE_P(
    Formats, RecordFormatTest,
    ::testing::Values(
        RecordCase{"CsvByDuration", "record.csv", {"--duration", "1min"}, 30000, 2},
        RecordCase{"SigrokBySamples", "record.sr", {"--samples", "12345", "--channels", "0,1,2,3"}, 12345, 4},
        RecordCase{
            "NpyOfFourChannels", "record.npy", {"--samples", "5000", "--channels", "0,1,2,3"}, 5000, 4},
        RecordCase{
            "SigrokOfAnHourAtASlowTimebase", "record.sr", {"--duration", "1h", "--timebase", "5s"}, 36000, 2},
        // At the faster timebases the recording is one long scan.
        RecordCase{"CsvFromAScan", "record.csv", {"--duration", "20ms", "--timebase", "200us"}, 20000, 2}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

TEST_F(RecordTest, ProgressSaysTimeSamplesRateSizeAndTimeLeftWhenAsked) {
    // Off the terminal it shows only when asked: at the start and at each quarter.
    const Result shown = run({"--progress", "record", "--out", "record.csv", "--duration", "10s"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // One line at the start and one at each quarter make five.
    EXPECT_EQ(lines(shown.err), 5u) << shown.err;
    EXPECT_NE(shown.err.find("record: 100% 0:00:10, 5000 samples, 500 Sa/s, "), std::string::npos)
        << shown.err;
    EXPECT_NE(shown.err.find("0:00:00 left"), std::string::npos) << shown.err;
    // The same recording without --progress must leave standard error empty, which scripts reading
    // it can rely on.
    EXPECT_EQ(succeed({"record", "--out", "quiet.csv", "--duration", "10s"}).err, "");
}

TEST_F(RecordTest, TheValuesAreTheSignalPutIn) {
    // Channel 0 carries the generator's 2 Hz sine of 1 V: 2 ms apart at 100 ms/div.
    succeed({"record", "--out", "record.csv", "--duration", "5s"});
    // Five seconds of 2 Hz give ten periods of 250 samples each, enough to measure the frequency
    // to the 1 % allowed here.
    const Csv csv = readCsv(work / "record.csv");
    const Wave sine = analyse(csv.column("time_s"), csv.column("ch0_V"));
    EXPECT_NEAR(sine.frequency, 2.0, 0.02);
    EXPECT_NEAR(sine.amplitude(), 1.0, 0.05);
    const std::vector<double> time = csv.column("time_s");
    // 5 s at 2 ms a sample is 2500. The check is fatal because the lines after it index the first
    // two samples.
    ASSERT_EQ(time.size(), 2500u);
    EXPECT_NEAR(time[1] - time[0], 2e-3, 1e-6);
    EXPECT_EQ(time[0], 0.0);
}

TEST_F(RecordTest, SigrokReadsTheValuesTheCsvOfTheSameRecordingHolds) {
    // The simulated instrument is deterministic, so two recordings of the same
    // settings hold the same samples, whatever the format.
    const std::vector<std::string> settings{"--samples", "3000",       "--channels",
                                            "0,1,2,3",   "--timebase", "200ms"};
    std::vector<std::string> csvArgs{"record", "--out", "record.csv"},
        sigrokArgs{"record", "--out", "record.sr"};
    // The settings are shared by both commands, since a difference in them would make the two
    // files incomparable.
    csvArgs.insert(csvArgs.end(), settings.begin(), settings.end());
    sigrokArgs.insert(sigrokArgs.end(), settings.begin(), settings.end());
    succeed(csvArgs);
    succeed(sigrokArgs);
    const Shown shown = show("record.sr");
    // At 200 ms/div the samples are 4 ms apart, hence 250 Sa/s, and the 3000 samples cover 12 s.
    EXPECT_EQ(shown.sampleRate, 250u);
    EXPECT_EQ(shown.samples, 3000u);
    expectSameValues("record.sr", readCsv(work / "record.csv"), {0, 1, 2, 3});
}

TEST_F(RecordTest, ALongSessionIsChunkedAndSigrokReadsItWhole) {
    // 1,100,000 samples are enough for a second chunk but not for a third, as the entry names
    // below show.
    succeed({"record", "--out", "long.sr", "--samples", "1100000", "--timebase", "1ms", "--channels", "0,1"});
    const std::string archive = slurp(work / "long.sr");
    // A session is a zip archive, which stores its entries' names uncompressed, so a plain search
    // of the bytes finds them. The last two numbers are the channel, counted from 1, and the
    // chunk.
    for (const char *entry : {"analog-1-1-1", "analog-1-1-2", "analog-1-2-1", "analog-1-2-2"})
        EXPECT_NE(archive.find(entry), std::string::npos) << entry;
    EXPECT_EQ(archive.find("analog-1-1-3"), std::string::npos);
    // sigrok-cli's analog output reads chunked sessions correctly.
    const Result analog = runProgram(MORVANE_SIGROK_CLI, {"-i", "long.sr", "-O", "analog"});
    // Counting the printed lines per channel proves that sigrok-cli went past the first chunk:
    // reading just that one would give fewer than 1,100,000.
    std::size_t first = 0, second = 0;
    std::istringstream in(analog.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ch0: ", 0) == 0) ++first;
        if (line.rfind("ch1: ", 0) == 0) ++second;
    }
    EXPECT_EQ(first, 1100000u);
    EXPECT_EQ(second, 1100000u);
}

// signals are sent to the running tool, and status is its exit status if it handles them itself.
struct StopCase {
    const char *name;
    std::string file;
    std::vector<std::string> args;
    std::vector<int> signals;
    int status;
};

void PrintTo(const StopCase &c, std::ostream *out) {
    *out << c.name;
}

class RecordStopTest : public RecordTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RecordStopTest, TheFileIsValidWithWhatWasRecorded) {
    const StopCase &c = GetParam();
    std::vector<std::string> args{"record", "--out", c.file, "--timebase", "1s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The base arguments have no length, so a case that adds none records until it is stopped.
    const Result result = runInterrupted(args, "recording", c.signals);
    // A second signal that comes after the tool has finished its work ends
    // the process the ordinary way: its status then says so, nothing else.
    const bool endedBySecond = c.signals.size() > 1 && result.status == 128 + SIGINT;
    // SIGINT is 2, so a process ended by it counts as 130. That is accepted from the cases with
    // two signals whatever status they list, because the second signal may arrive when the tool no
    // longer handles it.
    EXPECT_TRUE(endedBySecond || result.status == c.status) << result.status << ": " << result.err;
    EXPECT_NE(result.err.find("stopped by SIGINT"), std::string::npos) << result.err;
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    const Recorded recorded = read(c.file);
    // The number the tool reports must match what a reader finds in the file, so samples lost in
    // stopping cannot go unmentioned.
    EXPECT_EQ(recorded.channel0.size(), kept(result)) << result.err;
    EXPECT_EQ(filesInWork(), std::vector<std::string>{c.file}) << "no temporary left behind";
}

// The expected status depends on whether a length was asked for: without one, Ctrl-C is a normal
// end and gives 0; with 1000 h asked for, the recording is incomplete and gives 130.
INSTANTIATE_TEST_SUITE_P(
    Stops, RecordStopTest,
    ::testing::Values(
        // Until Ctrl-C: stopping is how it ends.
        StopCase{"UntilCtrlCSigrok", "record.sr", {}, {SIGINT}, 0},
        StopCase{"UntilCtrlCCsv", "record.csv", {}, {SIGINT}, 0},
        // A duration cut short says so in its status.
        StopCase{"DurationCutShort", "record.sr", {"--duration", "1000h"}, {SIGINT}, 128 + SIGINT},
        StopCase{
            "SecondCtrlCStopsAtOnce", "record.sr", {"--duration", "1000h"}, {SIGINT, SIGINT}, 128 + SIGINT},
        StopCase{"SecondCtrlCCsv", "record.csv", {}, {SIGINT, SIGINT}, 0}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// limitKb must leave room for at least one complete chunk, since the test expects samples in the
// file, yet be too small for the whole recording.
struct FullCase {
    const char *name;
    std::string file;
    std::size_t limitKb;
};

void PrintTo(const FullCase &c, std::ostream *out) {
    *out << c.name;
}

class RecordFullTest : public RecordTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(RecordFullTest, AFailedWriteKeepsTheFileValidToTheLastChunk) {
    const FullCase &c = GetParam();
    // Ten hours at 5 s/div are 360,000 samples per channel, and that many CSV rows cannot fit in
    // 200 kB.
    const Result result =
        runWithFileLimit(c.limitKb, {"record", "--out", c.file, "--duration", "10h", "--timebase", "5s"});
    // Linux answers a write past the limit with SIGXFSZ, which by default kills the process.
    // Status 1 with a message shows that the tool met it as an ordinary write error.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("cannot write " + c.file), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("last complete chunk"), std::string::npos) << result.err;
    const Recorded recorded = read(c.file);
    EXPECT_GT(recorded.channel0.size(), 0u) << result.err;
    // Samples that were recorded but did not reach the file must not be counted in the message.
    EXPECT_EQ(recorded.channel0.size(), kept(result)) << result.err;
    EXPECT_LE(fs::file_size(work / c.file), c.limitKb * 1024);
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordFullTest,
                         // A few chunks fit under the limit (of 10 minutes each in a sigrok session).
                         ::testing::Values(FullCase{"Csv", "record.csv", 200},
                                           FullCase{"Sigrok", "record.sr", 200}),
                         [](const ::testing::TestParamInfo<FullCase> &info) {
                             return std::string(info.param.name);
                         });

// The last roll mode command the instrument received, "on" or "off".
std::string lastRollMode(const std::string &trace) {
    // Searches from the end, because the trace of one recording holds several of these commands
    // and the last one decides the state left behind.
    const std::size_t at = trace.rfind("set-roll-mode");
    if (at == std::string::npos) return "none";
    // Cuts out the rest of the line. If the trace ends without a newline, find gives npos and
    // substr stops at the end of the text.
    const std::string line = trace.substr(at, trace.find('\n', at) - at);
    // The length is tested first so that size - 3 cannot wrap. A line ending in " on" gives "on"
    // and other endings give "off", so "none" stays distinct for a trace without the command.
    return line.size() >= 3 && line.compare(line.size() - 3, 3, " on") == 0 ? "on" : "off";
}

TEST_F(RecordTest, RollModeIsOffWhenARecordingEndsOrIsStopped) {
    const Result ended = run({"--trace", "record", "--out", "a.csv", "--samples", "2000"});
    EXPECT_EQ(ended.status, 0);
    // Roll mode must have been switched on at some point, or the "off" below would say nothing
    // about the recording's end.
    EXPECT_NE(ended.err.find("set-roll-mode (opcode 25, 4 bytes) on"), std::string::npos);
    EXPECT_EQ(lastRollMode(ended.err), "off");
    // The second run is stopped by a signal instead of reaching its length, so the way out through
    // the interrupt has to switch roll mode off too.
    const Result stopped =
        runInterrupted({"--trace", "record", "--out", "b.sr", "--timebase", "1s"}, "recording", {SIGINT});
    EXPECT_EQ(stopped.status, 0) << lastLine(stopped.err);
    EXPECT_EQ(lastRollMode(stopped.err), "off");
}

TEST_F(RecordTest, AFailedReadoutIsTriedAgain) {
    // One I/O control of the roll fails; the recording carries on whole.
    const Result result = succeed(
        {"--sim-option", "fail-request=0xB2@200", "record", "--out", "record.csv", "--samples", "3200"});
    // An exact count shows that the retry neither dropped samples nor stored them twice.
    EXPECT_EQ(readCsv(work / "record.csv").rows(), 3200u);
    EXPECT_EQ(kept(result), 3200u);
}

TEST_F(RecordTest, AnInstrumentGoneClosesTheFileValidAndSaysSo) {
    const Result result = run(
        {"--sim-option", "unplug-at-request=0xB2@300", "record", "--out", "record.sr", "--duration", "10h"});
    // The length asked for was not reached, so the status reports failure even though the file can
    // be read.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("is gone"), std::string::npos) << result.err;
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    const Recorded recorded = read("record.sr");
    EXPECT_GT(recorded.channel0.size(), 0u);
    // The samples taken before the instrument went must be in the file, and the message must give
    // their true number.
    EXPECT_EQ(recorded.channel0.size(), kept(result));
}

TEST_F(RecordTest, MemoryStaysFlatHoweverLongItRuns) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "AddressSanitizer holds freed memory in quarantine, so the resident size says nothing here";
#endif
    // Six minutes and ten hours at 5 s/div on the simulated instrument's fast
    // clock: a hundred times the samples.  Whatever the simulated instrument
    // itself keeps per transfer (its transcript) is measured by a roll of the
    // same lengths, which makes the same transfers and keeps no samples; the
    // recording may grow by no more than that, while keeping its 720,000
    // samples in memory would take 2.9 MB as float32 and 5.8 MB as double.
    const Result shortRecord =
        succeed({"record", "--out", "short.sr", "--duration", "6min", "--timebase", "5s"});
    // The two pairs of runs have matching lengths: 6 min is 360 s and 10 h is 36000 s, so
    // recording and roll are compared over the same time.
    const Result longRecord =
        succeed({"record", "--out", "long.sr", "--duration", "10h", "--timebase", "5s"});
    const Result shortRoll = succeed({"roll", "--no-live", "--duration", "360s", "--timebase", "5s"});
    const Result longRoll = succeed({"roll", "--no-live", "--duration", "36000s", "--timebase", "5s"});
    // Ten hours at 10 Sa/s are 360,000 samples. This makes sure the long run really was long,
    // since a recording that ended early would use little memory and pass.
    EXPECT_GT(kept(longRecord), 359000u);
    // Subtracting the short run from the long one cancels what the process needs at any length,
    // such as its code and fixed buffers, and leaves the growth with time.
    const long recordGrowth = longRecord.peakResidentKb - shortRecord.peakResidentKb;
    const long instrumentGrowth = longRoll.peakResidentKb - shortRoll.peakResidentKb;
    EXPECT_LT(recordGrowth, instrumentGrowth + 3 * 1024)
        << "the recording grew by " << recordGrowth << " kB, the instrument's own keeping by "
        << instrumentGrowth << " kB";
}

// said is a part of the message that points to the particular fault, so a refusal for another
// reason does not pass.
struct RefusedCase {
    const char *name;
    std::vector<std::string> args;
    const char *said;
};

void PrintTo(const RefusedCase &c, std::ostream *out) {
    *out << c.name;
}

class RecordRefusedTest : public RecordTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RecordRefusedTest, AUsageErrorBeforeAnythingIsWritten) {
    std::vector<std::string> args{"record"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Result result = run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
    // Some cases give no --out, so this also catches a file created under the tool's default name.
    EXPECT_TRUE(filesInWork().empty());
}

// The arguments are wrong in different ways: an unsupported extension, two options that exclude
// each other, a rate the session format cannot state, a scan that is too long, and a value that
// does not parse, where the message must name the option.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RecordRefusedTest,
    ::testing::Values(RefusedCase{"UnknownExtension", {"--out", "record.wav"}, "none of .csv, .sr and .npy"},
                      RefusedCase{"DurationAndSamples", {"--duration", "1s", "--samples", "10"}, "give one"},
                      RefusedCase{
                          "NoWholeHertzForSigrok", {"--out", "x.sr", "--timebase", "10s"}, "whole number"},
                      RefusedCase{"ScanTooLong", {"--timebase", "1ms", "--duration", "1h"}, "at most"},
                      RefusedCase{"DurationNotATime", {"--duration", "soon"}, "--duration"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

}  // namespace
