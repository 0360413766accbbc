// The generator's frequency and waveform: the divider and the counts for a
// frequency, the download's block layout on the wire, what the instrument
// assembles from it, and the signal it then plays.
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "common/units.h"
#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::FaultPlan;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Seeded into outputs and fields before a call, so that a value nobody wrote is recognisable.
// 0xBEEF is 48879, above the highest divider expected here (48828) and far above any expected
// count, so no expected result can match it by accident.
constexpr std::uint16_t kUntouched = 0xBEEF;

// The divider travels low byte first after the two leading bytes: 48828 is 0xBEBC and gives 34 00
// BC BE, 48 gives 34 00 30 00.
Bytes dividerPacket(std::uint16_t divider) {
    return {0x34, 0x00, static_cast<std::uint8_t>(divider), static_cast<std::uint8_t>(divider >> 8)};
}

// --- frequency ---

struct FrequencyCase {
    // Becomes the suffix of the test's name, so within a suite it must be unique and made of
    // letters, digits or underscores only.
    const char *label;
    double frequency;
    std::uint16_t divider;
    std::uint16_t points;
    std::uint16_t periods;
};

class FrequencyTest : public SimTest, public ::testing::WithParamInterface<FrequencyCase> {};

// Checks each case from three sides: the counts returned to the host, the exact sequence on the
// wire, and the divider the simulated instrument ends up holding.
TEST_P(FrequencyTest, DividerGoesOutAndTheCountsComeBack) {
    const FrequencyCase &c = GetParam();
    sim::Instrument &instrument = bench.add(0);
    // Several cases expect a divider of 0. Starting from another value proves that the command
    // wrote the 0 and that it was not simply there before.
    instrument.generator.divider = kUntouched;
    std::uint16_t points = kUntouched, periods = kUntouched;
    EXPECT_EQ(ddsSetFrequency(0, c.frequency, &points, &periods), 1u);
    EXPECT_EQ(points, c.points);
    EXPECT_EQ(periods, c.periods);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, dividerPacket(c.divider))));
    EXPECT_EQ(instrument.generator.divider, c.divider);
}

// NaN makes every ordered comparison false, so it tests how the range check is phrased and not
// just its limits.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The slow rows fit a divider of 48828.125 / f, truncated, with points = rate / f, truncated. At
// 1000 Hz that is 48, and 1e8 / 48 / 1000 = 2083.3 gives 2083 points. Above 100 kHz the rate is
// 2e8 and periods are packed in: 7 MHz has 28.57 points a period, 143 periods fit into 4096, and
// 143 * 28.57 = 4085.7 gives 4085.
INSTANTIATE_TEST_SUITE_P(
    Regimes, FrequencyTest,
    ::testing::Values(
        // Below 1 Hz in magnitude, and not a number, count as 1 Hz.
        FrequencyCase{"OneHertz", 1.0, 48828, 2048, 1}, FrequencyCase{"FifthOfAHertz", 0.2, 48828, 2048, 1},
        FrequencyCase{"Zero", 0.0, 48828, 2048, 1}, FrequencyCase{"SmallNegative", -0.5, 48828, 2048, 1},
        FrequencyCase{"NotANumber", kNaN, 48828, 2048, 1},
        // Slow regime: one period, divided clock.
        FrequencyCase{"OneKilohertz", 1000.0, 48, 2083, 1}, FrequencyCase{"DividerOne", 40000.0, 1, 2500, 1},
        FrequencyCase{"LastDividerOne", 48828.125, 1, 2048, 1},
        FrequencyCase{"FirstUndivided", 48829.0, 0, 4095, 1},
        FrequencyCase{"FiftyKilohertz", 50000.0, 0, 4000, 1},
        FrequencyCase{"TopOfSlowRegime", 100000.0, 0, 2000, 1},
        // Fast regime: as many whole periods as fit, points truncated.
        FrequencyCase{"JustAboveSlowRegime", 100000.1, 0, 3999, 2},
        FrequencyCase{"OneMegahertz", 1e6, 0, 4000, 20}, FrequencyCase{"SevenMegahertz", 7e6, 0, 4085, 143},
        FrequencyCase{"FiftyMegahertz", 5e7, 0, 4096, 1024}, FrequencyCase{"Highest", 1e8, 0, 4096, 2048}),
    [](const auto &info) { return std::string(info.param.label); });

class GeneratorTest : public SimTest {};

// Sweeps eight decades in steps of a tenth of a decade and checks properties instead of listed
// values. The factor 1.0007 moves the frequencies off round numbers, so that truncation really
// takes place.
TEST_F(GeneratorTest, CountsAlwaysDescribeATableThatPlaysTheFrequency) {
    sim::Instrument &instrument = bench.add(0);
    for (double exponent = 0.0; exponent <= 8.0; exponent += 0.1) {
        const double f = std::pow(10.0, exponent) * 1.0007;
        // Near exponent 8 the factor pushes f to about 1.0007e8, beyond the highest accepted
        // frequency, where the ASSERT below would fail.
        if (f > 1e8) break;
        std::uint16_t points = 0, periods = 0;
        ASSERT_EQ(ddsSetFrequency(0, f, &points, &periods), 1u) << f;
        // The rate comes from the divider the instrument received, so the check ties the packet
        // sent to the counts returned.
        const double rate = units::generatorPointsPerSecond(instrument.generator.divider);
        // The table is `points` long and holds `periods` periods, so it repeats rate / points
        // times a second. At 1000 Hz: 2083333.3 * 1 / 2083 = 1000.16 Hz.
        const double played = rate * periods / points;
        EXPECT_GE(points, 2000) << f;
        EXPECT_LE(points, 4096) << f;
        EXPECT_GE(periods, 1) << f;
        // Truncating the point count can only raise the frequency, by less than a point in 2000.
        EXPECT_GE(played, f * (1 - 1e-12)) << f;
        EXPECT_LT((played - f) / f, 1.0 / 2000) << f;
        // Undivided, the table holds as many whole periods as fit.
        if (f > 100000) {
            // One more period would overflow the table: at 1 MHz a period takes 200 points, 20
            // periods fill 4000, and 21 would need 4200.
            EXPECT_GT((periods + 1) * (2e8 / f), 4096.0) << f;
        }
    }
}

struct RefusedFrequency {
    const char *label;
    double frequency;
};

class RefusedFrequencyTest : public SimTest, public ::testing::WithParamInterface<RefusedFrequency> {};

// A refusal must leave no trace: result 0, both outputs as they were, no open or write on the
// wire, and the instrument's divider still at its old value.
TEST_P(RefusedFrequencyTest, NothingSentAndTheOutputsKept) {
    bench.add(0).generator.divider = 1234;
    std::uint16_t points = kUntouched, periods = kUntouched;
    EXPECT_EQ(ddsSetFrequency(0, GetParam().frequency, &points, &periods), 0u);
    EXPECT_EQ(points, kUntouched);
    EXPECT_EQ(periods, kUntouched);
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(bench.at(0).generator.divider, 1234);
}

// These sit just outside the accepted range. -1.0 is refused although -0.5 counts as 1 Hz, because
// only magnitudes below 1 are raised, and 100000001 lies 1 Hz above the highest accepted value.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RefusedFrequencyTest,
    ::testing::Values(RefusedFrequency{"MinusOne", -1.0}, RefusedFrequency{"Negative", -2500.0},
                      RefusedFrequency{"MinusInfinity", -std::numeric_limits<double>::infinity()},
                      RefusedFrequency{"JustAboveHighest", 100000001.0}, RefusedFrequency{"Gigahertz", 1e9},
                      RefusedFrequency{"Infinity", std::numeric_limits<double>::infinity()}),
    [](const auto &info) { return std::string(info.param.label); });

// The counts are valid even when the result is 0, so a caller must take success from the return
// value and not from changed outputs.
TEST_F(GeneratorTest, CountsReachTheHostEvenWhenTheDividerDoesNot) {
    std::uint16_t points = kUntouched, periods = kUntouched;
    EXPECT_EQ(ddsSetFrequency(0, 1000.0, &points, &periods), 0u);
    EXPECT_EQ(points, 2083);
    EXPECT_EQ(periods, 1);
    // With no instrument present the open is expected twice before the call gives up.
    EXPECT_THAT(wire(), ElementsAre("open 0 refused", "open 0 refused"));

    bench.add(0);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    // Seeded again, otherwise the counts of the first call would still be there and could hide a
    // missing write.
    points = periods = kUntouched;
    EXPECT_EQ(ddsSetFrequency(0, 1e6, &points, &periods), 0u);
    EXPECT_EQ(points, 4000);
    EXPECT_EQ(periods, 20);
}

// Both pointers are needed. If either is null the call stops before sending anything and before
// writing through the other one, hence the untouched count at the end.
TEST_F(GeneratorTest, FrequencyWithoutOutputsIsRefused) {
    bench.add(0);
    std::uint16_t count = kUntouched;
    EXPECT_EQ(ddsSetFrequency(0, 1000.0, nullptr, &count), 0u);
    EXPECT_EQ(ddsSetFrequency(0, 1000.0, &count, nullptr), 0u);
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(count, kUntouched);
}

// --- download ---

std::vector<std::uint16_t> table(std::size_t n) {
    std::vector<std::uint16_t> t(n);
    // Neighbouring points differ and none is zero, so a shifted, repeated or missing point shows,
    // and so does data in a slot that should be empty. The largest, for i = 4095, is 0x30FD and
    // still fits 16 bits.
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::uint16_t>(0x0100 + 3 * i);
    return t;
}

// Block k carries points 31k to 31k + 30, as far as the table goes.
Bytes dataPacket(const std::vector<std::uint16_t> &points, std::size_t block) {
    // Zero filled, because slots past the end of the table are expected as zeros. The 31 slots of
    // two bytes after the two leading bytes fill the 64 exactly; slot 30 takes bytes 62 and 63.
    Bytes packet(64, 0);
    packet[0] = 0x36;
    for (std::size_t slot = 0; slot < 31; ++slot) {
        const std::size_t i = 31 * block + slot;
        if (i >= points.size()) break;
        packet[2 + 2 * slot] = static_cast<std::uint8_t>(points[i]);
        packet[3 + 2 * slot] = static_cast<std::uint8_t>(points[i] >> 8);
    }
    return packet;
}

// Builds the whole expected transcript of a download. The block count is a parameter and not
// derived from the table, since it can exceed what the points need.
std::vector<std::string> downloadWire(const std::vector<std::uint16_t> &points, std::size_t blocks) {
    std::vector<std::string> w = concat(portModeSteps(0), std::vector<std::string>{"open 0"});
    for (std::size_t b = 0; b < blocks; ++b) {
        // The same announcement goes before each block, even one that carries few points or none.
        w.push_back("write 37 00 20 00");
        w.push_back("write " + hex(dataPacket(points, b)));
    }
    // The length follows only after the last block, low byte first: 4096 points give 35 00 00 10.
    const std::size_t n = points.size();
    w.push_back("write " +
                hex({0x35, 0x00, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}));
    w.push_back("close");
    return w;
}

struct DownloadCase {
    const char *label;
    std::uint16_t points;
    std::size_t blocks;
};

class DownloadTest : public SimTest, public ::testing::WithParamInterface<DownloadCase> {};

// Comparing the full transcript also fixes the order and the single open and close around all
// writes; the instrument's state then shows that the blocks were assembled into the same table.
TEST_P(DownloadTest, BlocksOnOneHandleThenTheLengthAndTheInstrumentHoldsTheTable) {
    const DownloadCase &c = GetParam();
    sim::Instrument &instrument = bench.add(0);
    const std::vector<std::uint16_t> points = table(c.points);
    EXPECT_EQ(ddsDownload(0, c.points, points.data()), 1u);
    EXPECT_THAT(wire(), ElementsAreArray(downloadWire(points, c.blocks)));
    EXPECT_EQ(instrument.generator.table, points);
    EXPECT_EQ(instrument.generator.length, c.points);
    EXPECT_EQ(instrument.generator.downloads, 1u);
}

// The listed counts fit n / 30 + 1 in whole numbers for n above zero, although a block has room
// for 31 points. So 30 points take two blocks while 29 take one, and 4096 take 136 + 1 = 137. An
// empty table sends no block at all.
INSTANTIATE_TEST_SUITE_P(Layouts, DownloadTest,
                         ::testing::Values(DownloadCase{"Thirty", 30, 2}, DownloadCase{"ThirtyTwo", 32, 2},
                                           DownloadCase{"SixtyTwo", 62, 3}, DownloadCase{"Full", 4096, 137},
                                           DownloadCase{"ShortTableOfOne", 1, 1},
                                           DownloadCase{"ShortTableOfTwentyNine", 29, 1},
                                           DownloadCase{"Empty", 0, 0}),
                         [](const auto &info) { return std::string(info.param.label); });

// Block 1 would start at point 31, which a table of 30 does not have, so it goes out with its
// leading byte and zeros only. The closing length 0x1E is still 30.
TEST_F(GeneratorTest, ThirtyPointsLeaveTheLastSlotAndTheSecondBlockEmpty) {
    bench.add(0);
    const std::vector<std::uint16_t> points = table(30);
    ASSERT_EQ(ddsDownload(0, 30, points.data()), 1u);
    const auto data = packetsSent(transcript(), 0x36);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0][60], static_cast<std::uint8_t>(points[29]));  // slot 29
    EXPECT_EQ(data[0][62], 0);                                      // slot 30
    EXPECT_EQ(data[0][63], 0);
    Bytes empty(64, 0);
    empty[0] = 0x36;
    EXPECT_EQ(data[1], empty);
    EXPECT_THAT(packetsSent(transcript(), 0x35), ElementsAre(Bytes{0x35, 0x00, 0x1E, 0x00}));
}

TEST_F(GeneratorTest, FullTableEndsWithPointsFortyNinetyTwoOnAndFourEmptyBlocks) {
    bench.add(0);
    const std::vector<std::uint16_t> points = table(4096);
    ASSERT_EQ(ddsDownload(0, 4096, points.data()), 1u);
    const auto data = packetsSent(transcript(), 0x36);
    ASSERT_EQ(data.size(), 137u);
    // Block 132 starts at point 31 * 132 = 4092, so the last four points fill its slots 0 to 3,
    // bytes 2 to 9, and byte 10 is the first unused one.
    EXPECT_EQ(data[132][2], static_cast<std::uint8_t>(points[4092]));
    EXPECT_EQ(data[132][9], static_cast<std::uint8_t>(points[4095] >> 8));
    EXPECT_EQ(data[132][10], 0);
    Bytes empty(64, 0);
    empty[0] = 0x36;
    for (std::size_t b = 133; b < 137; ++b) EXPECT_EQ(data[b], empty) << "block " << b;
    EXPECT_THAT(packetsSent(transcript(), 0x35), ElementsAre(Bytes{0x35, 0x00, 0x00, 0x10}));
    // An announcement and a data packet for each of 137 blocks, plus the closing length: 2 * 137 +
    // 1 = 275.
    EXPECT_EQ(packetsSent(transcript()).size(), 275u);
}

TEST_F(GeneratorTest, PointCountUsesItsLowSixteenBits) {
    sim::Instrument &instrument = bench.add(0);
    const std::vector<std::uint16_t> points = table(30);
    // 0x1001E cut to 16 bits is 0x1E, so this must behave exactly like a download of 30 points.
    EXPECT_EQ(ddsDownload(0, 0x1001E, points.data()), 1u);
    EXPECT_THAT(wire(), ElementsAreArray(downloadWire(points, 2)));
    EXPECT_EQ(instrument.generator.table, points);
}

// Writes of a download: 0 announcement, 1 first data packet, ... closing last.
struct FailedWriteCase {
    const char *label;
    long failAt;
};

class DownloadFailureTest : public SimTest, public ::testing::WithParamInterface<FailedWriteCase> {};

// A failed write does not cut the sequence short: the later blocks, the length and the close are
// all still expected, and only the result tells the host.
TEST_P(DownloadFailureTest, SequenceRunsToTheEndButTheResultIsZero) {
    // The instrument misses a packet, which it notices.
    allowProtocolErrors = true;
    bench.add(0);
    const std::vector<std::uint16_t> points = table(62);
    bench.setFaults(
        FaultPlan{.failIoControlAt = GetParam().failAt, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(ddsDownload(0, 62, points.data()), 0u);
    std::vector<std::string> expected = downloadWire(points, 3);
    // Five entries come before the first write, the port mode steps and the open, so write number
    // failAt stands at index 5 + failAt.
    expected[5 + static_cast<std::size_t>(GetParam().failAt)] += " FAILED";
    EXPECT_THAT(wire(), ElementsAreArray(expected));
}

// The 62 points take three blocks, so writes 0 to 5 are pairs of announcement and data, and the
// closing length is write 6.
INSTANTIATE_TEST_SUITE_P(Writes, DownloadFailureTest,
                         ::testing::Values(FailedWriteCase{"Announcement", 0},
                                           FailedWriteCase{"FirstData", 1}, FailedWriteCase{"LastData", 5},
                                           FailedWriteCase{"Closing", 6}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(GeneratorTest, DownloadToAbsentInstrumentOrWithoutATableSendsNothing) {
    const std::vector<std::uint16_t> points = table(30);
    EXPECT_EQ(ddsDownload(0, 30, points.data()), 0u);
    EXPECT_THAT(wire(), ElementsAre("open 0 refused", "open 0 refused"));
    // Drops the refused opens from the transcript, so that the empty check below sees only the
    // call without a table.
    clear();
    bench.add(0);
    EXPECT_EQ(ddsDownload(0, 30, nullptr), 0u);
    EXPECT_TRUE(wire().empty());
    // With no points there is nothing to read from the table.
    EXPECT_EQ(ddsDownload(0, 0, nullptr), 1u);
    EXPECT_EQ(packetsSent(transcript()), (std::vector<Bytes>{{0x35, 0x00, 0x00, 0x00}}));
}

// --- the signal the generator plays ---

struct PlayCase {
    const char *label;
    double frequency;
};

class PlaybackTest : public SimTest, public ::testing::WithParamInterface<PlayCase> {};

// Takes the path a host would: ask for the counts, build a table from them, download it, switch
// the output on. The signal is then sampled at chosen phases.
TEST_P(PlaybackTest, TableBuiltFromTheCountsPlaysTheFrequency) {
    const double f = GetParam().frequency;
    sim::Instrument &instrument = bench.add(0);
    std::uint16_t points = 0, periods = 0;
    ASSERT_EQ(ddsSetFrequency(0, f, &points, &periods), 1u);
    // A sine of 2000 codes amplitude spanning the given periods.
    std::vector<std::uint16_t> sine(points);
    // The sine covers whole periods across the table, so the last point leads smoothly back to the
    // first when it repeats. Its codes run from 48 to 4048, inside the 12 bits that count.
    for (std::size_t i = 0; i < points; ++i)
        sine[i] = static_cast<std::uint16_t>(std::lround(
            2048 + 2000 * std::sin(2 * std::numbers::pi * periods * static_cast<double>(i) / points)));
    ASSERT_EQ(ddsDownload(0, points, sine.data()), 1u);
    // A reference and not a copy, so the checks below see what the later on and off commands
    // change.
    const sim::GeneratorState &g = instrument.generator;
    EXPECT_EQ(sim::generatorOutputVolts(g, g.outputOnSinceSeconds + 0.25 / f), 0.0);  // still off

    ASSERT_EQ(ddsSetOnOff(0, 1), 1u);
    const double peak = 2000 * units::kGeneratorVoltsPerCode;
    // Read only after the output is on, since the phases below are counted from that moment.
    const double start = g.outputOnSinceSeconds;
    // A quarter period in: the crest; three quarters: the trough; ten periods on: back at the crest.
    EXPECT_NEAR(sim::generatorOutputVolts(g, start + 0.25 / f), peak, 0.02);
    EXPECT_NEAR(sim::generatorOutputVolts(g, start + 0.75 / f), -peak, 0.02);
    // Truncated counts make the signal slightly fast, so the phase error grows with time. At 1000
    // Hz, 2083 points instead of 2083.33 add up to about 0.0016 of a period here.
    EXPECT_NEAR(sim::generatorOutputVolts(g, start + 10.25 / f), peak, 0.05);

    ASSERT_EQ(ddsSetOnOff(0, 0), 1u);
    EXPECT_EQ(sim::generatorOutputVolts(g, start + 0.25 / f), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Regimes, PlaybackTest,
                         ::testing::Values(PlayCase{"Slow", 1000.0}, PlayCase{"SlowUndivided", 60000.0},
                                           PlayCase{"Fast", 1e6}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(GeneratorScale, CodesSpanPlusMinusTwoAndAHalfVoltsAroundCode2048) {
    EXPECT_EQ(units::generatorCodeToVolts(2048), 0.0);
    EXPECT_EQ(units::generatorCodeToVolts(0), -2.5);
    // The top code is 2047 steps above the centre, one short of full scale: 2047 * 2.5 / 2048 =
    // 2.4988 V, hence a tolerance of one step.
    EXPECT_NEAR(units::generatorCodeToVolts(4095), 2.5, 2.5 / 2048);
    EXPECT_EQ(units::generatorCodeToVolts(0xF800), 0.0);  // only the low 12 bits count
    // Divider 0 is a case of its own, the undivided rate; it cannot come from the 1e8 / divider
    // rule that the next line checks.
    EXPECT_EQ(units::generatorPointsPerSecond(0), 2e8);
    EXPECT_EQ(units::generatorPointsPerSecond(48), 1e8 / 48);
}

}  // namespace
}  // namespace morvane::testing
