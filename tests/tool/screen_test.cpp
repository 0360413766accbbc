// What a person sees while the tool works and in its pictures: the live
// status counts, the live picture at the terminal's width, the channel
// numbers at the left edge of the PNG, and a trace that opens with one line
// per device search.
#include <cairo.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// A line as the terminal shows it: without the cursor and erase sequences.
std::string visible(const std::string &line) {
    return std::regex_replace(line, std::regex("\x1b\\[[0-9]*[A-Za-z]"), "");
}

TEST_F(ToolTest, ScanStatusNeverCountsMoreSamplesThanTheRecordHas) {
    // 50 ms/div is a slow timebase, where the instrument records a chunk more than is shown.
    const Result result = succeed({"scan", "--live", "--timebase", "50ms", "--duration", "0.3s"});
    const std::regex status("scan: record ([0-9]+), ([0-9]+) of ([0-9]+) samples");
    int seen = 0;
    for (const std::string &line : splitLines(result.out)) {
        std::smatch m;
        const std::string shown = visible(line);
        if (!std::regex_search(shown, m, status)) continue;
        ++seen;
        EXPECT_LE(std::stoul(m[2]), std::stoul(m[3])) << shown;
    }
    EXPECT_GT(seen, 2);
}

TEST_F(ToolTest, NoProgressLineUnderTheLivePicture) {
    const Result result = run({"--progress", "scan", "--live", "--timebase", "50ms", "--duration", "0.3s"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "") << "the wait for the trigger drew its progress under the picture";
}

struct WidthCase {
    int columns;
    const char *shows;  // a line of the picture, or the note that it does not fit
};

void PrintTo(const WidthCase &c, std::ostream *out) {
    *out << c.columns << " columns";
}

class LiveWidthTest : public ToolTest, public ::testing::WithParamInterface<WidthCase> {
  protected:
    void TearDown() override {
        unsetenv("COLUMNS");
        ToolTest::TearDown();
    }
};

TEST_P(LiveWidthTest, ThePictureFitsTheTerminal) {
    const WidthCase &c = GetParam();
    setenv("COLUMNS", std::to_string(c.columns).c_str(), 1);
    const Result result = succeed({"roll", "--live", "--duration", "0.1s"});
    bool shown = false;
    for (const std::string &line : splitLines(result.out)) {
        const std::string seen = visible(line);
        if (seen.rfind("rolled ", 0) == 0 || seen.rfind("wrote ", 0) == 0 || seen.rfind("using ", 0) == 0 ||
            seen.rfind("generator: ", 0) == 0)
            continue;  // the closing lines are ordinary output
        EXPECT_LE(static_cast<int>(seen.size()), c.columns) << "'" << seen << "'";
        shown = shown || seen.find(c.shows) != std::string::npos;
    }
    EXPECT_TRUE(shown) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Widths, LiveWidthTest,
                         ::testing::Values(WidthCase{200, "+......+"}, WidthCase{80, "+......+"},
                                           WidthCase{40, "+..+..+"}, WidthCase{21, "+.+.+"},
                                           WidthCase{20, "(needs 21 columns)"}, WidthCase{8, "(needs 2"}));

// ---- The channel numbers at the picture's left edge ----

struct Colour {
    int r, g, b;
};
constexpr Colour kChannelColours[4] = {{250, 214, 51}, {64, 209, 235}, {235, 97, 209}, {97, 224, 107}};

bool near(std::uint32_t pixel, const Colour &c) {
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return std::abs(r - c.r) < 40 && std::abs(g - c.g) < 40 && std::abs(b - c.b) < 40;
}

// The columns at the left of the picture where each channel's colour shows,
// in the rows around the screen's middle.
std::vector<std::set<int>> leftColumns(cairo_surface_t *image) {
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char *data = cairo_image_surface_get_data(image);
    const int middle = static_cast<int>(height * 0.09 + height * 0.76 / 2);
    const int reach = std::max(8, height / 50);
    std::vector<std::set<int>> columns(4);
    for (int y = middle - reach; y <= middle + reach; ++y)
        for (int x = 0; x < width / 8; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + y * stride + 4 * x, 4);
            for (int c = 0; c < 4; ++c)
                if (near(pixel, kChannelColours[c])) columns[static_cast<std::size_t>(c)].insert(x);
        }
    return columns;
}

class ChannelNumberTest : public ToolTest, public ::testing::WithParamInterface<std::string> {};

// Four traces whose zeros coincide: the numbers stand apart, all inside the picture.
TEST_P(ChannelNumberTest, NumbersOfTracesAtOneHeightStandApartInsideThePicture) {
    succeed({"capture", "--channels", "0,1,2,3", "--input0", "dc 0", "--input1", "dc 0", "--input2", "dc 0",
             "--input3", "dc 0", "--generator-input", "off", "--trigger-mode", "force", "--size",
             GetParam()});
    cairo_surface_t *image = cairo_image_surface_create_from_png((work / "capture.png").c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    cairo_surface_flush(image);
    const std::vector<std::set<int>> columns = leftColumns(image);
    cairo_surface_destroy(image);
    for (int c = 0; c < 4; ++c) {
        ASSERT_FALSE(columns[static_cast<std::size_t>(c)].empty()) << "no number " << c;
        EXPECT_GE(*columns[static_cast<std::size_t>(c)].begin(), 2) << "number " << c << " is cut off";
    }
    // Channel 3's marker covers the others', so 0, 1 and 2 show only as numbers;
    // from the right: 0, 1, 2, 3, each clear of the next by more than half a
    // number's width, so two never read as one ("10").
    const int ink = *columns[0].rbegin() - *columns[0].begin() + 1;
    const auto clear = [&](int left, int right) {
        return *columns[static_cast<std::size_t>(right)].begin() - left;
    };
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(clear(*columns[static_cast<std::size_t>(c + 1)].rbegin(), c), ink / 2)
            << "numbers " << c + 1 << " and " << c << " run together";
    int threeEnds = *columns[3].begin();
    while (columns[3].count(threeEnds + 1)) ++threeEnds;
    EXPECT_GT(clear(threeEnds, 2), ink / 2) << "numbers 3 and 2 run together";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChannelNumberTest, ::testing::Values("1200x800", "640x480", "400x300"));

// ---- The trace ----

TEST_F(ToolTest, TraceFoldsTheRefusedOpensOfEachSearchIntoOneLine) {
    const Result result = run({"--trace", "list"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> refused;
    for (const std::string &line : splitLines(result.err))
        if (line.find("refused") != std::string::npos) refused.push_back(line);
    // The search for attached instruments, then the one that finds the simulated instrument.
    ASSERT_EQ(refused.size(), 2u) << result.err;
    EXPECT_EQ(refused[0], "trace: open r7150-0 .. r7150-31 refused (32 opens)");
    EXPECT_EQ(refused[1], "trace: open r7150-1 .. r7150-31 refused (31 opens)");
}

}  // namespace
