// The morvane tool run as a user runs it, against the simulated instrument:
// what it writes (CSV holding the signal put in, pictures of the right size,
// backups beside the files written to the instrument), what it prints, and
// one line with a non-zero status for each way it can fail.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// ---- Captures hold the signal that was put in ----

struct SignalCase {
    // The suite's name generator turns this into the test's name, so it has to be unique in the
    // table and hold only letters, digits and underscores.
    const char *name;
    // Options placed after the word capture. An empty list captures with the tool's defaults.
    std::vector<std::string> args;
    // Header of the CSV column to analyse, such as ch2_V. It has to name a channel that the
    // arguments leave switched on.
    const char *column;
    double frequency;  // Hz
    double amplitude;  // V peak
    // Offset the signal swings around: "sine 5000 0.3 0.1" has a peak of 0.3 V about a mean of 0.1
    // V.
    double mean;       // V
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SignalCase. Without it a failure report would show the struct as raw bytes.
void PrintTo(const SignalCase &c, std::ostream *out) {
    *out << c.name;
}

// ToolTest supplies the working directory and the ways to run the tool, and WithParamInterface
// adds GetParam(). TEST_P needs both in one class.
class CaptureSignalTest : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

// Runs one capture, reads back the CSV it wrote, and measures the named column, so the whole path
// from simulated input to written file is compared with the signal asked for.
TEST_P(CaptureSignalTest, CsvHoldsTheSignalPutIn) {
    const SignalCase &c = GetParam();
    std::vector<std::string> args{"capture"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    succeed(args);
    const Csv csv = readCsv(work / "capture.csv");
    ASSERT_EQ(csv.header.front(), "time_s");
    const std::vector<double> time = csv.column("time_s"), volts = csv.column(c.column);
    // Fatal, because a misspelt or missing column would otherwise reach analyse() with no samples
    // to measure.
    ASSERT_FALSE(volts.empty()) << "no column " << c.column;
    ASSERT_EQ(volts.size(), time.size());
    const Wave w = analyse(time, volts);
    // Two percent of the expected value: 1000 Hz may read from 980 to 1020, and 2 MHz may be off
    // by 40 kHz.
    EXPECT_NEAR(w.frequency, c.frequency, c.frequency * 0.02);
    // The fixed 0.02 V keeps small signals from getting too narrow a band: a 0.3 V peak is allowed
    // 0.015 + 0.02 = 0.035 V, a 1 V peak 0.07 V.
    EXPECT_NEAR(w.amplitude(), c.amplitude, c.amplitude * 0.05 + 0.02);
    // The band is scaled by the amplitude and not by the mean, since most cases expect a mean of 0
    // and a relative band would then shrink to nothing.
    EXPECT_NEAR(w.mean, c.mean, c.amplitude * 0.05 + 0.02);
}

// The lambda at the end names each test after its case, so one can be picked with a filter, for
// example Signals/CaptureSignalTest.CsvHoldsTheSignalPutIn/ForcedTrigger.
INSTANTIATE_TEST_SUITE_P(
    Signals, CaptureSignalTest,
    ::testing::Values(
        // With no options: the generator's sine on channel 0, a square on channel 1.
        SignalCase{"DefaultGeneratorSine", {}, "ch0_V", 1000, 1.0, 0.0},
        SignalCase{"DefaultSquare", {}, "ch1_V", 500, 1.0, 0.0},
        SignalCase{"TriangleAtASlowTimebase",
                   {"--channels", "2", "--trigger-source", "2", "--input2", "triangle 20 0.8", "--timebase",
                    "10ms", "--vdiv", "200mV"},
                   "ch2_V",
                   20,
                   0.8,
                   0.0},
        SignalCase{"SineWithOffsetAtAnotherRange",
                   {"--channels", "3", "--trigger-source", "3", "--input3", "sine 5000 0.3 0.1", "--vdiv",
                    "100mV", "--timebase", "100us", "--trigger-level", "0.1"},
                   "ch3_V",
                   5000,
                   0.3,
                   0.1},
        SignalCase{"ForcedTrigger",
                   {"--trigger-mode", "force", "--input1", "square 1500 1"},
                   "ch1_V",
                   1500,
                   1.0,
                   0.0},
        SignalCase{"FourChannelsOn",
                   {"--channels", "0,1,2,3", "--input3", "sine 1500 0.4", "--vdiv", "3=100mV"},
                   "ch3_V",
                   1500,
                   0.4,
                   0.0},
        // The generator wired to another input and captured back through it.
        SignalCase{
            "GeneratorTriangleThroughInput2",
            {"--generator-input", "2", "--channels", "2", "--trigger-source", "2", "--gen-shape", "triangle",
             "--gen-frequency", "2k", "--gen-amplitude", "1.5", "--vdiv", "1V", "--timebase", "200us"},
            "ch2_V",
            2000,
            1.5,
            0.0},
        // The fastest timebases read the interpolated record.
        SignalCase{"GeneratorAtAnInterpolatedTimebase",
                   {"--channels", "0", "--timebase", "200ns", "--gen-frequency", "2M"},
                   "ch0_V",
                   2e6,
                   1.0,
                   0.0},
        // A channel with its lane pair to itself is merged from two lanes.
        // Channels 0 and 1 share a lane pair, channel 2 has one to itself and
        // twice their sample rate: the rows follow channel 2.
        SignalCase{"MixedSpacingsTheFinerChannel",
                   {"--channels", "0,1,2", "--timebase", "500ns", "--gen-frequency", "1M", "--input2",
                    "sine 2000000 0.5"},
                   "ch2_V",
                   2e6,
                   0.5,
                   0.0},
        SignalCase{"MixedSpacingsTheCoarserChannel",
                   {"--channels", "0,1,2", "--timebase", "500ns", "--gen-frequency", "1M", "--input2",
                    "sine 2000000 0.5"},
                   "ch0_V",
                   1e6,
                   1.0,
                   0.0},
        SignalCase{"MergedChannelAtAFastTimebase",
                   {"--channels", "0,2", "--timebase", "500ns", "--gen-frequency", "1M"},
                   "ch0_V",
                   1e6,
                   1.0,
                   0.0}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// Checks the time axis against the trigger options: the row at time zero has to lie a quarter of
// the way into the record, at the trigger level, on a rising slope.
TEST_F(ToolTest, TriggerPointSitsAtTimeZeroOnARisingEdge) {
    succeed({"capture", "--trigger-level", "0.5", "--trigger-position", "25"});
    const Csv csv = readCsv(work / "capture.csv");
    const std::vector<double> time = csv.column("time_s"), volts = csv.column("ch0_V");
    // Finds the first row whose time is not negative. The binary search relies on the time column
    // being in ascending order.
    const auto zero = std::lower_bound(time.begin(), time.end(), 0.0);
    ASSERT_NE(zero, time.end());
    const auto i = static_cast<std::size_t>(zero - time.begin());
    // The index is unsigned, so the i - 4 below would wrap to a huge value if the trigger sat in
    // the first four rows.
    ASSERT_GE(i, 4u);
    // A trigger position of 25 leaves a quarter of the rows before time zero. The tolerance of
    // 0.01 is one percent of the record.
    EXPECT_NEAR(static_cast<double>(i) / static_cast<double>(time.size()), 0.25, 0.01);
    EXPECT_NEAR(volts[i], 0.5, 0.05);
    // Looks four rows to each side rather than one, because neighbouring samples of a digitised
    // slope can hold the same value and a strict comparison would then fail.
    EXPECT_LT(volts[i - 4], volts[i]);
    EXPECT_GT(volts[i + 4], volts[i]);
}

TEST_F(ToolTest, GeneratorPlaysPointsFromACsvFileBackThroughItsInput) {
    // One period of a sawtooth: a slow rise from -1 V to 1 V, then a drop.
    std::ostringstream points;
    // The file starts with a heading line, so this also covers a points file whose first line is
    // not a number.
    points << "volts\n";
    // Runs from -1.0 at i = 0 to -1.0 + 2.0 * 99 / 99 = 1.0 at i = 99, in steps of about 0.02 V.
    // The drop comes from the last point being followed by the first when the period repeats.
    for (int i = 0; i < 100; ++i) points << -1.0 + 2.0 * i / 99 << '\n';
    spit(work / "saw.csv", points.str());
    succeed({"capture", "--channels", "0", "--gen-points", "saw.csv", "--gen-frequency", "1k"});
    const Csv csv = readCsv(work / "capture.csv");
    const std::vector<double> time = csv.column("time_s"), volts = csv.column("ch0_V");
    const Wave w = analyse(time, volts);
    // The 100 points make up one period, so --gen-frequency sets how often the whole file is
    // played, not how fast single points follow each other.
    EXPECT_NEAR(w.frequency, 1000, 20);
    EXPECT_NEAR(w.amplitude(), 1.0, 0.05);
    // The two counts tell a sawtooth from a triangle or a sine, which could pass the frequency and
    // amplitude checks alone.
    std::size_t rising = 0, falling = 0;
    for (std::size_t i = 1; i < volts.size(); ++i) {
        if (volts[i] > volts[i - 1]) ++rising;
        // Only a step down of more than 0.5 V counts, so the 2 V drop registers while a small
        // downward wobble on the slope does not.
        if (volts[i] < volts[i - 1] - 0.5) ++falling;
    }
    EXPECT_GT(rising, 5 * falling) << "a sawtooth rises slowly and falls at once";
    // Without this lower bound a record with no drop at all would pass the check above, since any
    // rise is more than 5 * 0.
    EXPECT_GE(falling, 4u);
}

// ---- The pictures ----

struct SizeCase {
    // Options after the word capture. The empty list checks the default size.
    std::vector<std::string> args;
    // Expected size in pixels for the PNG. The same two numbers have to appear in the viewBox of
    // the SVG.
    int width, height;
};

// Shows a case as its size, for example 640x480. This suite passes no name generator, so its tests
// are numbered and the size is what tells them apart in a report.
void PrintTo(const SizeCase &c, std::ostream *out) {
    *out << c.width << 'x' << c.height;
}

// Kept apart from CaptureSignalTest because each TEST_P suite is tied to a single parameter type.
class CapturePictureTest : public ToolTest, public ::testing::WithParamInterface<SizeCase> {};

// Pixels close to a colour, so the traces can be told from the grid.
int pixelsNear(cairo_surface_t *image, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    // Bytes from one row to the next. Cairo may pad rows, so the row offset has to come from here
    // and not from 4 * width.
    const int stride = cairo_image_surface_get_stride(image);
    // Points into memory owned by the surface, so it is valid only until the surface is destroyed.
    const unsigned char *data = cairo_image_surface_get_data(image);
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel;
            // Copying the four bytes avoids reading them through a pointer of another type. Cairo
            // stores a pixel as a native-endian 32-bit word, so the shifts below find the same
            // colours on any byte order.
            std::memcpy(&pixel, data + y * stride + 4 * x, 4);
            const int pr = (pixel >> 16) & 0xFF, pg = (pixel >> 8) & 0xFF, pb = pixel & 0xFF;
            // Each colour component may be off by up to 39, which admits softened edges. For the
            // yellow trace red has to be at least 211, for the cyan one at most 103, so no pixel
            // counts for both.
            if (std::abs(pr - r) < 40 && std::abs(pg - g) < 40 && std::abs(pb - b) < 40) ++count;
        }
    return count;
}

// Checks the PNG by decoding it and counting trace-coloured pixels, and the SVG by its text, both
// from a single run of the tool.
TEST_P(CapturePictureTest, PngAndSvgAreImagesOfTheSizeAskedFor) {
    std::vector<std::string> args{"capture"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    succeed(args);
    const std::string png = (work / "capture.png").string();
    // The eight bytes with which every PNG begins. The hex escape ends before the P because P is
    // not a hexadecimal digit; a letter from A to F there would be taken into the escape.
    ASSERT_EQ(slurp(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    // Cairo reports a failed load through the status of the surface and does not return a null
    // pointer, so the status has to be checked before the image is used.
    cairo_surface_t *image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << "the PNG does not decode";
    EXPECT_EQ(cairo_image_surface_get_width(image), GetParam().width);
    EXPECT_EQ(cairo_image_surface_get_height(image), GetParam().height);
    // Cairo asks for a flush before the pixel memory is read directly, as pixelsNear() does.
    cairo_surface_flush(image);
    // Channel 0 yellow and channel 1 cyan: both traces are drawn.
    EXPECT_GT(pixelsNear(image, 250, 214, 51), GetParam().width / 2);
    // A trace across the picture colours at least about one pixel per column, so half the width is
    // a modest demand: more than 600 pixels at 1200 wide, more than 320 at 640.
    EXPECT_GT(pixelsNear(image, 64, 209, 235), GetParam().width / 2);
    // Comes after the last pixelsNear() call, which still reads the memory of the surface.
    cairo_surface_destroy(image);

    const std::string svg = slurp(work / "capture.svg");
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    // For the second case the text looked for is viewBox="0 0 640 480", quotes included, so 640
    // cannot match the beginning of a longer number.
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(GetParam().width) + " " +
                       std::to_string(GetParam().height) + "\""),
              std::string::npos);
    // The closing tag shows that the document was written through to its end.
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CapturePictureTest,
                         ::testing::Values(SizeCase{{}, 1200, 800},
                                           SizeCase{{"--size", "640x480"}, 640, 480}));

// The prefix may carry a directory: the part after the slash names the files and nothing may land
// in the working directory itself.
TEST_F(ToolTest, OutPrefixNamesTheThreeFiles) {
    // Made beforehand because the tool does not create it: the UnwritableOutput case expects an
    // error for a directory that is missing.
    fs::create_directories(work / "runs");
    const Result result = succeed({"capture", "-o", "runs/first"});
    EXPECT_EQ(filesInWork(), std::vector<std::string>{"runs"});
    std::vector<std::string> written;
    for (const auto &entry : fs::directory_iterator(work / "runs"))
        written.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no particular order, so they are sorted before being
    // compared with a fixed list.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"first.csv", "first.png", "first.svg"}));
    EXPECT_NE(result.out.find("runs/first.csv"), std::string::npos);
}

// ---- The capture summary ----

// What the tool printed for one channel: its heading, levels and timing.
std::string channelSummary(const std::string &out, int channel) {
    // The " at " after the number ends the match there, so channel 1 could not be mistaken for a
    // heading that begins with 1 and goes on with more digits.
    const std::size_t from = out.find("  channel " + std::to_string(channel) + " at ");
    // An empty summary makes every later lookup come back empty, so a channel that was not printed
    // shows up as a missing quantity.
    if (from == std::string::npos) return "";
    // The block ends at the next channel's heading or at the list of written files, whichever
    // comes first. npos is the largest value, so the minimum picks the marker that exists; with
    // neither, substr runs to the end of the text.
    const std::size_t to = std::min(out.find("\n  channel ", from), out.find("\nwrote ", from));
    return out.substr(from, to - from);
}

// The quantity printed after a label, in units without a prefix:
// "frequency 2.5 kHz" is 2500.  Empty when it is not there.  (No std::regex:
// gcc 12 warns inside it under the sanitizer builds, which treat warnings as errors.)
std::optional<double> quantityAfter(const std::string &text, const std::string &label,
                                    const std::string &unit) {
    static const std::map<char, double> kPrefixes = {{'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6}, {'m', 1e-3},
                                                     {'k', 1e3},   {'M', 1e6},  {'G', 1e9}};
    // Tries each place where the label occurs, because the same word may also stand in running
    // text. Every continue below moves on to the next one.
    for (std::size_t at = text.find(label + " "); at != std::string::npos;
         at = text.find(label + " ", at + 1)) {
        const char *number = text.c_str() + at + label.size() + 1;
        char *end = nullptr;
        const double value = std::strtod(number, &end);
        // Skips an occurrence with no number after the label, or with a number that is not
        // followed by a space and so has no separate unit.
        if (end == number || *end != ' ') continue;
        std::string rest(end + 1);
        double scale = 1.0;
        // A letter counts as a prefix only when the unit follows it directly. With unit "s", "295
        // us" takes u as 1e-6, while in "1 s" the s is left to be matched as the unit.
        if (!rest.empty() && kPrefixes.count(rest[0]) && rest.compare(1, unit.size(), unit) == 0) {
            scale = kPrefixes.at(rest[0]);
            rest.erase(0, 1);
        }
        if (rest.compare(0, unit.size(), unit) != 0) continue;
        // Refuses a unit that is only the beginning of a longer word: unit "s" does not match "5
        // samples". The cast is needed because isalpha is undefined for negative char values.
        if (rest.size() > unit.size() && std::isalpha(static_cast<unsigned char>(rest[unit.size()])))
            continue;
        // For "rise time 295 us" this returns 295 * 1e-6.
        return value * scale;
    }
    return std::nullopt;
}

void expectQuantity(const std::string &summary, const std::string &label, const std::string &unit,
                    double value, double tolerance) {
    const std::optional<double> printed = quantityAfter(summary, label, unit);
    // A fatal assertion leaves only this helper, so the empty optional is not dereferenced and the
    // calling test still goes on to its other quantities.
    ASSERT_TRUE(printed) << "no " << label << " in:\n" << summary;
    EXPECT_NEAR(*printed, value, tolerance) << label << " in:\n" << summary;
}

// One capture with four different signals, each chosen to try another part of the summary: full
// timing, no timing at all, slow edges, and levels beyond the screen.
TEST_F(ToolTest, SummaryMeasuresEachChannelOnItsWholeRecord) {
    // 1 ms/div: ten periods of the generator's 1 kHz sine of 1 V.
    const Result result = succeed({"capture", "--channels", "0,1,2,3", "--timebase", "1ms", "--input1",
                                   "dc 0.5", "--input2", "triangle 250 0.5", "--input3", "square 2000 3"});

    const std::string sine = channelSummary(result.out, 0);
    expectQuantity(sine, "minimum", "V", -1.0, 0.03);
    expectQuantity(sine, "maximum", "V", 1.0, 0.03);
    expectQuantity(sine, "peak-to-peak", "V", 2.0, 0.05);
    expectQuantity(sine, "mean", "V", 0.0, 0.02);
    // The RMS value of a sine is its peak divided by the square root of two, here about 0.707 V.
    expectQuantity(sine, "RMS", "V", 1 / std::sqrt(2.0), 0.02);
    expectQuantity(sine, "frequency", "Hz", 1000, 10);
    expectQuantity(sine, "period", "s", 1e-3, 1e-5);
    expectQuantity(sine, "duty cycle", "%", 50, 1);
    // From -0.8 to 0.8 of the peak: 0.295 of a period.
    expectQuantity(sine, "rise time", "s", 295e-6, 5e-6);
    // The sine is symmetrical, so both edges take the same time: 2 * asin(0.8) / (2 * pi) = 0.295
    // of the 1 ms period.
    expectQuantity(sine, "fall time", "s", 295e-6, 5e-6);
    EXPECT_EQ(sine.find("clipped"), std::string::npos) << sine;

    const std::string level = channelSummary(result.out, 1);
    expectQuantity(level, "mean", "V", 0.5, 0.02);
    // A tolerance of zero: the steady input has to give the same value in every sample. A single
    // differing one would fail the test.
    expectQuantity(level, "peak-to-peak", "V", 0.0, 0.0);
    EXPECT_NE(level.find("timing: none"), std::string::npos) << level;

    // A triangle rises through 80 % of its swing in 0.4 of its period.
    const std::string triangle = channelSummary(result.out, 2);
    // 250 Hz is a period of 4 ms, so the edge times checked below are 0.4 * 4 ms = 1.6 ms.
    expectQuantity(triangle, "frequency", "Hz", 250, 2.5);
    expectQuantity(triangle, "rise time", "s", 1.6e-3, 0.05e-3);
    expectQuantity(triangle, "fall time", "s", 1.6e-3, 0.05e-3);

    // 3 V at 500 mV/div leaves the screen: its levels are the converter's
    // ends, its timing still the square's.
    const std::string square = channelSummary(result.out, 3);
    EXPECT_NE(square.find("clipped"), std::string::npos) << square;
    expectQuantity(square, "frequency", "Hz", 2000, 20);
    expectQuantity(square, "duty cycle", "%", 50, 1);
    // A missing rise time becomes 1 second and fails the comparison, so it cannot pass unnoticed.
    // The limit of 5 us is one percent of the square's 500 us period.
    EXPECT_LT(quantityAfter(square, "rise time", "s").value_or(1), 5e-6) << square;
}

// ---- Scan and roll ----

TEST_F(ToolTest, ScanWritesAWholeRecordOfTheSignal) {
    succeed({"scan", "--duration", "1s"});
    const Csv csv = readCsv(work / "scan.csv");
    // Compares the whole header, so an extra channel or another column order fails as well as a
    // missing one.
    ASSERT_EQ(csv.header, (std::vector<std::string>{"time_s", "ch0_V", "ch1_V"}));
    const std::vector<double> time = csv.column("time_s"), volts = csv.column("ch0_V");
    // 100 ms/div: one second of the generator's 2 Hz sine, every sample of it recorded.
    EXPECT_NEAR(time.back() - time.front(), 1.0, 0.05);
    const Wave w = analyse(time, volts);
    // One second holds only two periods of the 2 Hz sine, hence a wider band here, 5 percent, than
    // for the captures.
    EXPECT_NEAR(w.frequency, 2.0, 0.1);
    EXPECT_NEAR(w.amplitude(), 1.0, 0.05);
    // The sine goes no lower than -1 V, so a value below -1.1 V cannot have come from the signal.
    EXPECT_GT(w.minimum, -1.1) << "part of the record was never filled";
}

TEST_F(ToolTest, RollWritesTheHistoryOfTheDuration) {
    const Result result = succeed({"roll", "--duration", "3s", "--input1", "square 1 0.5"});
    const Csv csv = readCsv(work / "roll.csv");
    const std::vector<double> time = csv.column("time_s");
    ASSERT_FALSE(time.empty());
    // Compared exactly: the history counts forward from its first row, which has to be at 0 and
    // not merely near it.
    EXPECT_EQ(time.front(), 0.0);
    EXPECT_NEAR(time.back(), 3.0, 0.1);
    // Both columns are analysed against the same time column, which shows that the channels keep
    // their own signals apart in one file.
    const Wave sine = analyse(time, csv.column("ch0_V")), square = analyse(time, csv.column("ch1_V"));
    EXPECT_NEAR(sine.frequency, 2.0, 0.1);
    EXPECT_NEAR(sine.amplitude(), 1.0, 0.05);
    EXPECT_NEAR(square.frequency, 1.0, 0.05);
    EXPECT_NEAR(square.amplitude(), 0.5, 0.03);
    EXPECT_NE(result.out.find("wrote roll.csv"), std::string::npos);
}

// ---- Generator, identity, stores, network ----

TEST_F(ToolTest, TraceDecodesEveryTransferByName) {
    const Result result = run({"--trace", "gen", "--frequency", "1000"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Pieces of trace lines in the order they have to appear. Some stop before details that may
    // vary, such as what follows the arrow when the device is opened.
    const std::vector<std::string> expected = {
        "open r7150-0 -> ",
        "vendor 0xB3 port-mode out value=0x0000 10 bytes: m=3",
        "write generator-divider (opcode 52, 4 bytes) divider=48",
        "write waveform-announce (opcode 55, 4 bytes) words=32",
        "write waveform-data (opcode 54, 64 bytes) points 2048 ",
        "write waveform-length (opcode 53, 4 bytes) points=2083",
        "write generator-on (opcode 48, 2 bytes)",
        "close r7150-0",
    };
    std::size_t from = 0;
    for (const std::string &line : expected) {
        // Each search starts at the previous match, so other lines may come in between but two
        // expected lines may not change places.
        const std::size_t at = result.err.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << line;
        from = at;
    }
    // The same 2083 points that the trace shows in waveform-length also have to be reported to the
    // user.
    EXPECT_NE(result.out.find("2083 points for 1 period"), std::string::npos);
}

TEST_F(ToolTest, TraceOfACaptureFollowsItsRoad) {
    const Result result = run({"--trace", "capture", "--channels", "0"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The capture sequence as the trace shows it: calibration is read and the front end, trigger
    // and levels are set before collection starts, and samples are read only after the trigger
    // address is known. The divisor 0xFFFFFE0D is -499 as a signed 32-bit number, shown beside its
    // factor of 500.
    const std::vector<std::string> road = {
        "vendor 0xA2 read-calibration in value=0x1900 144 bytes",
        "write set-sample-rate (opcode 14, 12 bytes) mode=3 divisor=0xFFFFFE0D (factor 500)",
        "write get-switch-state",
        "write set-front-end (opcode 18, 10 bytes) mask=0x0000 front-end=0x00C080 switches=0x3003 "
        "lanes->channels=0,0,0,0 trigger=ch0",
        "write set-trigger-length (opcode 15, 12 bytes)",
        "write set-level (opcode 22, 8 bytes) offset channel=0",
        "write set-level (opcode 22, 8 bytes) trigger-level",
        "write start-collect",
        "write start-trigger",
        "read 512 bytes: state 0x0C (capture code 4, pack 1, memory initialised 0)",
        "write get-trigger-address",
        "write set-read-start",
        "write set-read-length",
        "write read-samples",
        "read 512 bytes: 128 sample groups",
    };
    std::size_t from = 0;
    for (const std::string &line : road) {
        // Names the first line that is absent or out of order. The test stops there, since later
        // searches would have no starting point.
        const std::size_t at = result.err.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << line;
        from = at;
    }
}

TEST_F(ToolTest, ListAndInfoShowTheInstrumentsIdentity) {
    const Result list = succeed({"list"});
    EXPECT_NE(list.out.find("SIM00001"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("0x0102"), std::string::npos);
    EXPECT_NE(list.out.find("0x0203"), std::string::npos);
    // The options replace the simulated instrument's defaults, so the output has to follow the
    // instrument and cannot be fixed text.
    const Result info = succeed({"info", "--sim-option", "serial=BENCH-7", "--sim-option", "lan-enabled=1"});
    EXPECT_NE(info.out.find("serial number:     BENCH-7"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("LAN enabled:       yes"), std::string::npos);
}

// Reads the table, changes one word, writes it back twice, and follows what happens to the
// backups.
TEST_F(ToolTest, CalibrationWriteBacksUpThenVerifies) {
    succeed({"calibration", "read", "table.csv"});
    std::string table = slurp(work / "table.csv");
    ASSERT_EQ(lines(table), 74u) << "a comment, a header and 72 words";
    // Copied before the edit below, because the backup has to match the table as it was and not as
    // it is written.
    const std::string original = table;
    // Changes word 0 from 0 to 321. The leading newline ties the match to the start of a row, so a
    // row such as "10,0," is not hit. If word 0 were not 0, find would give npos and replace would
    // throw.
    table.replace(table.find("\n0,0,"), 5, "\n0,321,");
    spit(work / "table.csv", table);

    const Result first = succeed({"calibration", "write", "table.csv"});
    EXPECT_NE(first.out.find("the instrument now holds table.csv"), std::string::npos) << first.out;
    // The backup is what the instrument held: the table as first read.
    EXPECT_EQ(slurp(work / "table.csv.backup"), original);
    // A second write keeps the first backup and makes another.
    succeed({"calibration", "write", "table.csv"});
    EXPECT_EQ(slurp(work / "table.csv.backup"), original);
    // The name table.csv.backup is already taken by then, so the second backup gets a number and
    // the oldest contents stay available.
    EXPECT_TRUE(fs::exists(work / "table.csv.backup.1"));
}

TEST_F(ToolTest, FlashWriteBacksUpThenVerifies) {
    std::string image(524288, '\0');
    // Within each 64-byte stretch the bytes step by 7, and i / 64 shifts every stretch by one
    // more: byte 0 is 0, byte 1 is 7, byte 64 is 449 & 0xFF = 193. Without the shift the pattern
    // would repeat every 256 bytes and could hide misplaced data.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7 + i / 64) & 0xFF);
    spit(work / "image.bin", image);
    const Result result = succeed({"flash", "write", "image.bin"});
    EXPECT_NE(result.out.find("the instrument now holds image.bin"), std::string::npos) << result.out;
    // The simulated instrument's flash starts erased.
    EXPECT_EQ(slurp(work / "image.bin.backup"), std::string(524288, '\xFF'));
    EXPECT_EQ(slurp(work / "image.bin"), image) << "the input is never touched";
}

TEST_F(ToolTest, NetworkSettingsAreStoredAndReadBack) {
    const Result result =
        succeed({"net", "set", "--address", "192.168.1.50", "--third", "10.0.0.1", "--value", "5025",
                 "--hardware-address", "00:1a:2b:3c:4d:5e", "--lan", "on"});
    EXPECT_NE(result.out.find("address:          192.168.1.50"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("third address:    10.0.0.1"), std::string::npos);
    EXPECT_NE(result.out.find("value:            5025"), std::string::npos);
    // Given in lower case and expected in upper case, so the line is formatted from the stored
    // bytes and does not echo the argument.
    EXPECT_NE(result.out.find("hardware address: 00:1A:2B:3C:4D:5E"), std::string::npos);
    EXPECT_NE(result.out.find("LAN: switched on"), std::string::npos);
}

// ---- Help and version ----

struct HelpCase {
    // The whole command line. Unlike the capture cases, nothing is put in front of it.
    std::vector<std::string> args;
    const char *shows;
};

// HelpCase has no name field, so its arguments stand in for one in reports.
void PrintTo(const HelpCase &c, std::ostream *out) {
    for (const std::string &arg : c.args) *out << arg << ' ';
}

class HelpTest : public ToolTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, PrintsAndSucceeds) {
    const Result result = succeed(GetParam().args);
    EXPECT_NE(result.out.find(GetParam().shows), std::string::npos) << result.out;
}

// Pairs the long and short spellings. The version text is matched only as far as "0.", so a later
// 0.x release does not break it.
INSTANTIATE_TEST_SUITE_P(Conventions, HelpTest,
                         ::testing::Values(HelpCase{{"--help"}, "capture"}, HelpCase{{"-h"}, "calibration"},
                                           HelpCase{{"capture", "--help"}, "--timebase"},
                                           HelpCase{{"--version"}, "morvane 0."},
                                           HelpCase{{"-V"}, "morvane 0."}));

// ---- What is shown while working ----

struct ShowCase {
    const char *name;
    std::vector<std::string> args;
    // Progress is looked for on standard error and pictures on standard output.
    bool onStdout;  // else standard error
    const char *shows;
    // False means that the text has to be absent, which is how the cases without a flag are
    // written.
    bool expected;
};

void PrintTo(const ShowCase &c, std::ostream *out) {
    *out << c.name;
}

class ShowTest : public ToolTest, public ::testing::WithParamInterface<ShowCase> {};

// Without a terminal nothing is drawn unless asked for, and what is asked for is drawn.
TEST_P(ShowTest, ProgressAndLivePictureFollowTheirFlags) {
    const ShowCase &c = GetParam();
    const Result result = run(c.args);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string &text = c.onStdout ? result.out : result.err;
    // Comparing found with expected lets one test body serve both the cases that must show the
    // text and those that must not.
    EXPECT_EQ(text.find(c.shows) != std::string::npos, c.expected) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ShowTest,
    ::testing::Values(
        ShowCase{"FlashProgressAsked",
                 {"--progress", "flash", "read", "f.bin"},
                 false,
                 "reading the flash: 100%",
                 true},
        ShowCase{"FlashProgressByDefault", {"flash", "read", "f.bin"}, false, "reading the flash", false},
        ShowCase{"RollPictureAsked", {"roll", "--duration", "0.2s", "--live"}, true, "+......+", true},
        ShowCase{"RollPictureByDefault", {"roll", "--duration", "0.2s"}, true, "+......+", false},
        ShowCase{"ScanPictureAsked",
                 {"scan", "--duration", "0.5s", "--live", "--timebase", "50ms"},
                 true,
                 "scan: record 1",
                 true}),
    [](const ::testing::TestParamInfo<ShowCase> &info) { return std::string(info.param.name); });

// ---- Every failure: one line, a non-zero status, nothing left behind ----

struct FailureCase {
    const char *name;
    std::vector<std::string> args;
    const char *says;
    // In this table 2 goes with a request refused for what it asks or for what its input file
    // contains, and 1 with one that failed on the way: no instrument, no trigger, or a file that
    // cannot be opened.
    int status;
};

void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

class FailureTest : public ToolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, OneLineAndANonZeroStatus) {
    // Serves two purposes: it is the malformed input for the calibration and flash cases, and the
    // only file that may exist at the end of any case.
    spit(work / "short.bin", "not an image");
    const Result result = run(GetParam().args);
    EXPECT_EQ(result.status, GetParam().status);
    // Exactly one line, so usage text or a second message after the error fails the case.
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("morvane: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    // A failed command may leave no partial output, backup or temporary behind.
    EXPECT_EQ(filesInWork(), std::vector<std::string>{"short.bin"});
}

// Without an instrument the message says why, and what to do.
TEST_F(ToolTest, NoInstrumentSaysWhichCause) {
    // The first of each pair is the value for the variable, where an empty text means that it is
    // to be unset. In the second case g is not a hexadecimal digit.
    const std::pair<const char *, const char *> cases[] = {
        {"",
         "MORVANE_USB_IDS is not set, so no USB device is taken for an instrument: set MORVANE_USB_IDS to"},
        {"12g9:1,", "MORVANE_USB_IDS=\"12g9:1,\" names no vendor:product pair ('12g9:1' not of the form"}};
    for (const auto &[ids, says] : cases) {
        // Running through env controls the variable for the tool alone. The -u form removes any
        // value set in the shell that runs the tests, which would otherwise change the message.
        const std::vector<std::string> environment =
            *ids ? std::vector<std::string>{std::string("MORVANE_USB_IDS=") + ids}
                 : std::vector<std::string>{"-u", "MORVANE_USB_IDS"};
        std::vector<std::string> args = environment;
        // The order matters: env takes its own settings first, then the program to start, and
        // passes the rest to that program.
        args.insert(args.end(), {MORVANE_TOOL_PATH, "--no-sim", "list"});
        const Result result = runProgram("/usr/bin/env", args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(lines(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FailureTest,
    ::testing::Values(
        FailureCase{"NoInstrument", {"--no-sim", "capture"}, "no instrument found", 1},
        FailureCase{
            "NoInstrumentAtThatIndex", {"--device", "4", "capture"}, "no instrument at DeviceIndex 4", 1},
        FailureCase{"UnknownOption", {"capture", "--frobnicate"}, "--frobnicate", 2},
        FailureCase{"NoSubcommand", {}, "a command is needed", 2},
        FailureCase{"VoltsPerDivisionNotARange", {"capture", "--vdiv", "3V"}, "--vdiv", 2},
        FailureCase{"VoltsPerDivisionTheFrontEndCannotSet", {"capture", "--vdiv", "5V"}, "same front end", 2},
        FailureCase{"TimeNotATimebase", {"capture", "--timebase", "3ms"}, "nearest are 2 ms and 5 ms", 2},
        FailureCase{"TriggerLevelOffTheScreen", {"capture", "--trigger-level", "3V"}, "off the screen", 2},
        FailureCase{
            "TriggerOnAChannelThatIsOff", {"capture", "--trigger-source", "3"}, "channel 3 is off", 2},
        FailureCase{"BadSignalForTheSimulatedInput", {"capture", "--input1", "sawtooth 5 1"}, "--input1", 2},
        FailureCase{"UnwritableOutput",
                    {"capture", "--out", "missing/dir/capture"},
                    "cannot write missing/dir/capture",
                    1},
        FailureCase{"NoTrigger",
                    {"capture", "--input0", "dc 0", "--generator-input", "off", "--trigger-level", "0.5",
                     "--timeout", "1s"},
                    "no trigger within 1 s",
                    1},
        FailureCase{"GeneratorBelowOneHertz", {"gen", "--frequency", "0.5"}, "outside the generator's", 2},
        FailureCase{"GeneratorBeyondItsRange", {"gen", "--amplitude", "2", "--offset", "1"}, "beyond", 2},
        FailureCase{"GeneratorWithNothingToDo", {"gen"}, "nothing to do", 2},
        FailureCase{
            "MissingCalibrationFile", {"calibration", "write", "absent.csv"}, "cannot read absent.csv", 1},
        FailureCase{
            "CalibrationFileNotATable", {"calibration", "write", "short.bin"}, "short.bin, line 1", 2},
        FailureCase{"FlashImageOfTheWrongSize", {"flash", "write", "short.bin"}, "exactly 524288", 2},
        FailureCase{"UnwritableFlashFile",
                    {"flash", "read", "missing/flash.bin"},
                    "cannot write missing/flash.bin",
                    1},
        FailureCase{"BadNetworkAddress", {"net", "set", "--address", "300.1.1.1"}, "--address", 2}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

}  // namespace
