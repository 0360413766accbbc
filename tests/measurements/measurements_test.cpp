// The measurements of one channel's record against signals whose values are
// known in closed form: levels, frequency, duty cycle and 10-90 % edge times,
// and what stays empty where a signal does not define them.
#include "measurements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace morvane::tool {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMicro = 1e-6;
// Samples 1 us apart, 10 ms of them, unless a case says otherwise.
constexpr double kSpacing = kMicro;
constexpr std::size_t kSamples = 10000;

// What a measured value must be: empty, within a tolerance of a value, or
// anything at all (noise may or may not cross the 10 % and 90 % levels).
struct Check {
    enum class Kind { Empty, Near, Any } kind = Kind::Empty;
    double value = 0.0, tolerance = 0.0;
};
Check near(double value, double tolerance) {
    return {Check::Kind::Near, value, tolerance};
}
const Check kEmpty{};
const Check kAny{Check::Kind::Any};

void expectMeasured(const char *what, const std::optional<double> &measured, const Check &check) {
    switch (check.kind) {
        case Check::Kind::Empty:
            EXPECT_FALSE(measured) << what << " is " << measured.value_or(0);
            break;
        case Check::Kind::Near:
            ASSERT_TRUE(measured) << what << " is empty";
            EXPECT_NEAR(*measured, check.value, check.tolerance) << what;
            break;
        case Check::Kind::Any:
            break;
    }
}

struct SignalCase {
    std::string name;
    std::function<double(double seconds, std::size_t index)> volts;
    std::size_t samples = kSamples;
    Check minimum, maximum, peakToPeak, mean, rms;
    Check frequency, period, dutyCycle, riseTime, fallTime;
};

void PrintTo(const SignalCase &c, std::ostream *out) {
    *out << c.name;
}

std::vector<double> sampled(const SignalCase &c) {
    std::vector<double> v(c.samples);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = c.volts(static_cast<double>(i) * kSpacing, i);
    return v;
}

// The fraction of the period at a time, for a signal of the frequency.
double phaseOf(double seconds, double hz, double startCycles = 0.0) {
    const double cycles = seconds * hz + startCycles;
    return cycles - std::floor(cycles);
}

// A sine's 10-90 % edge, as a share of its period: from -0.8 to 0.8 of its peak.
const double kSineEdgeShare = 2 * std::asin(0.8) / (2 * kPi);

// Gaussian noise from a fixed seed, one value per sample index.
std::function<double(std::size_t)> gaussian(double sigma) {
    auto values = std::make_shared<std::vector<double>>();
    std::mt19937_64 engine(20270102);
    std::normal_distribution<double> normal(0.0, sigma);
    for (std::size_t i = 0; i < kSamples; ++i) values->push_back(normal(engine));
    return [values](std::size_t i) { return (*values)[i]; };
}

// A trapezoid of period 1 ms between -1 V and 1 V: a 100 us ramp up, 300 us
// high, a 50 us ramp down, 550 us low.
double trapezoid(double seconds) {
    const double t = phaseOf(seconds, 1000.0) * 1000.0;  // microseconds into the period
    if (t < 100) return -1 + 2 * t / 100;
    if (t < 400) return 1;
    if (t < 450) return 1 - 2 * (t - 400) / 50;
    return -1;
}

// A damped ringing of 30 % that starts where the trapezoid reaches its top.
double ringing(double seconds) {
    const double t = phaseOf(seconds, 1000.0) * 1000.0 - 100;  // microseconds after the top is reached
    if (t < 0 || t >= 300) return 0;
    return 0.3 * std::exp(-t / 30) * std::sin(2 * kPi * t / 40);
}

class MeasureSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(MeasureSignalTest, MeasuresWhatTheSignalIs) {
    const SignalCase &c = GetParam();
    const std::vector<double> v = sampled(c);
    const Measurements m = measureSignal(v, kSpacing);
    expectMeasured("minimum", m.minimum, c.minimum);
    expectMeasured("maximum", m.maximum, c.maximum);
    expectMeasured("peak-to-peak", m.peakToPeak, c.peakToPeak);
    expectMeasured("mean", m.mean, c.mean);
    expectMeasured("RMS", m.rms, c.rms);
    expectMeasured("frequency", m.frequency, c.frequency);
    expectMeasured("period", m.period, c.period);
    expectMeasured("duty cycle", m.dutyCycle, c.dutyCycle);
    expectMeasured("rise time", m.riseTime, c.riseTime);
    expectMeasured("fall time", m.fallTime, c.fallTime);
}

INSTANTIATE_TEST_SUITE_P(
    KnownShapes, MeasureSignalTest,
    ::testing::Values(
        // 1234.5 Hz is 810.04 samples a period: only crossings placed between
        // samples give its frequency to a hundredth of a percent.
        SignalCase{"SineWithOffset",
                   [](double t, std::size_t) { return 0.25 + std::sin(2 * kPi * phaseOf(t, 1234.5, 0.1)); },
                   kSamples, near(-0.75, 1e-4), near(1.25, 1e-4), near(2.0, 1e-4),
                   // 12.3 periods: the part period off the end moves the mean a little.
                   near(0.25, 0.03), near(std::sqrt(0.25 * 0.25 + 0.5), 0.03), near(1234.5, 0.12),
                   near(1 / 1234.5, 1e-9), near(50, 0.05), near(kSineEdgeShare / 1234.5, 0.2 * kMicro),
                   near(kSineEdgeShare / 1234.5, 0.2 * kMicro)},
        // 3.3 V logic at 2 kHz, high a quarter of each period, its steps half
        // way between samples.  A step between two samples rises in 0.8 of a
        // sample, as far as the samples can tell.
        SignalCase{"SquareWithAQuarterDuty",
                   [](double t, std::size_t) { return phaseOf(t, 2000, 0.301) < 0.25 ? 3.3 : 0.0; }, kSamples,
                   near(0, 0), near(3.3, 0), near(3.3, 0), near(0.825, 0.001), near(1.65, 0.001),
                   near(2000, 0.01), near(500 * kMicro, 1e-9), near(25, 0.01), near(0.8 * kMicro, 0.01 * kMicro),
                   near(0.8 * kMicro, 0.01 * kMicro)},
        SignalCase{"Trapezoid", [](double t, std::size_t) { return trapezoid(t); }, kSamples, near(-1, 0),
                   near(1, 0), near(2, 0), near(-0.25, 0.001), near(std::sqrt(0.9), 0.001), near(1000, 0.01),
                   near(1e-3, 1e-9),
                   // Above the middle from halfway up (50 us) to halfway down (425 us).
                   near(37.5, 0.01), near(80 * kMicro, 0.01 * kMicro), near(40 * kMicro, 0.01 * kMicro)},
        // A sawtooth at 500 Hz: the whole period a ramp up, then one step down.
        SignalCase{"RampUpAndDrop", [](double t, std::size_t) { return 2 * phaseOf(t, 500, 0.2) - 1; }, kSamples,
                   near(-1, 0.001), near(1, 0.001), near(2, 0.002), near(0, 0.001), near(1 / std::sqrt(3), 0.001),
                   near(500, 0.01), near(2e-3, 1e-9), near(50, 0.05), near(1.6e-3, kMicro),
                   near(0.8 * kMicro, 0.01 * kMicro)},
        SignalCase{"DirectVoltage", [](double, std::size_t) { return 1.5; }, kSamples, near(1.5, 0), near(1.5, 0),
                   near(0, 0), near(1.5, 1e-12), near(1.5, 1e-12), kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
        // Noise crosses the middle at random intervals: no frequency.
        SignalCase{"Noise", [noise = gaussian(0.1)](double, std::size_t i) { return 0.2 + noise(i); }, kSamples,
                   near(-0.2, 0.1), near(0.6, 0.1), near(0.8, 0.2), near(0.2, 0.005),
                   near(std::sqrt(0.2 * 0.2 + 0.1 * 0.1), 0.005), kEmpty, kEmpty, kEmpty, kAny, kAny},
        SignalCase{"SquareWithNoise",
                   [noise = gaussian(0.05)](double t, std::size_t i) {
                       return (phaseOf(t, 1000, 0.3) < 0.5 ? 1.0 : -1.0) + noise(i);
                   },
                   kSamples, near(-1.2, 0.1), near(1.2, 0.1), near(2.4, 0.2), near(0, 0.005),
                   near(std::sqrt(1 + 0.05 * 0.05), 0.005), near(1000, 0.5), near(1e-3, 0.5 * kMicro),
                   near(50, 0.1), near(kMicro, kMicro), near(kMicro, kMicro)},
        // A ripple of 5 % at 50 kHz makes the sine pass its middle several
        // times on each edge; the hysteresis counts one crossing.  The ripple
        // moves the middle crossings by up to 8 us; it is steeper than the
        // sine, so the sine's edges have no time of their own.
        SignalCase{"SineWithRippleOnItsEdges",
                   [](double t, std::size_t) {
                       return std::sin(2 * kPi * phaseOf(t, 1000, 0.1)) + 0.05 * std::sin(2 * kPi * phaseOf(t, 5e4));
                   },
                   kSamples, kAny, kAny, kAny, near(0, 0.001), kAny, near(1000, 0.5), near(1e-3, 0.5 * kMicro),
                   near(50, 2), kAny, kAny},
        // Noise on the plateaus reaches past them; the edges are measured
        // between the levels the signal dwells at, not its noisy extremes.
        SignalCase{"TrapezoidWithNoise",
                   [noise = gaussian(0.05)](double t, std::size_t i) { return trapezoid(t) + noise(i); }, kSamples,
                   kAny, kAny, kAny, near(-0.25, 0.005), kAny, near(1000, 0.5), near(1e-3, 0.5 * kMicro),
                   near(37.5, 0.5), near(80 * kMicro, 3 * kMicro), near(40 * kMicro, 3 * kMicro)},
        // Ringing of 30 % after each rise: the top is where the signal
        // settles, so the rise still runs from -0.8 V to 0.8 V.
        SignalCase{"TrapezoidRingingAfterItsRise", [](double t, std::size_t) { return trapezoid(t) + ringing(t); },
                   kSamples, near(-1, 0), kAny, kAny, kAny, kAny, near(1000, 0.01), near(1e-3, 1e-9),
                   near(37.5, 0.1), near(80 * kMicro, 0.5 * kMicro), near(40 * kMicro, 0.5 * kMicro)},
        // A triangle of 20 converter steps dwells at no level: its edges run
        // between its extremes, 0.4 of its period from 10 % to 90 %.  One
        // step is 50 us of it, and its 10 % and 90 % levels lie on steps.
        SignalCase{"TriangleInConverterSteps",
                   [](double t, std::size_t) {
                       const double phase = phaseOf(t, 500, 0.1);
                       const double unit = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
                       return 0.04 * std::round(unit * 10);
                   },
                   kSamples, near(-0.4, 1e-9), near(0.4, 1e-9), near(0.8, 1e-9), near(0, 0.01), kAny,
                   near(500, 0.5), near(2e-3, 2 * kMicro), near(50, 1), near(0.8e-3, 55 * kMicro),
                   near(0.8e-3, 55 * kMicro)},
        // 0.8 of a period from an upward zero crossing: no period, and no
        // rise that the record saw begin, but one whole fall.
        SignalCase{"SineShorterThanAPeriod", [](double t, std::size_t) { return std::sin(2 * kPi * phaseOf(t, 1000)); },
                   800, near(-1, 1e-4), near(1, 1e-4), near(2, 1e-4), kAny, kAny, kEmpty, kEmpty, kEmpty, kEmpty,
                   near(kSineEdgeShare * 1e-3, 0.2 * kMicro)},
        // From 0.4 to 1.6 periods: two falling crossings a period apart, one
        // rising crossing between them.
        SignalCase{"SineJustOverAPeriod",
                   [](double t, std::size_t) { return std::sin(2 * kPi * phaseOf(t, 1000, 0.4)); }, 1200,
                   near(-1, 1e-4), near(1, 1e-4), near(2, 1e-4), kAny, kAny, near(1000, 0.1), near(1e-3, 0.1 * kMicro),
                   near(50, 0.05), kAny, kAny},
        // A sine of 2 V peak clipped at 1 V: the levels are the clipped ones,
        // so its edges run from -0.8 V to 0.8 V of the 2 V sine.
        SignalCase{"ClippedSine",
                   [](double t, std::size_t) {
                       return std::clamp(2 * std::sin(2 * kPi * phaseOf(t, 1000, 0.1)), -1.0, 1.0);
                   },
                   kSamples, near(-1, 0), near(1, 0), near(2, 0), near(0, 0.001), kAny, near(1000, 0.01),
                   near(1e-3, 1e-9), near(50, 0.05), near(2 * std::asin(0.4) / (2 * kPi) * 1e-3, 0.2 * kMicro),
                   near(2 * std::asin(0.4) / (2 * kPi) * 1e-3, 0.2 * kMicro)}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return info.param.name; });

void expectNoTiming(const Measurements &m) {
    EXPECT_FALSE(m.frequency);
    EXPECT_FALSE(m.period);
    EXPECT_FALSE(m.dutyCycle);
    EXPECT_FALSE(m.riseTime);
    EXPECT_FALSE(m.fallTime);
}

TEST(MeasureSignalEdgeCases, AnEmptyRecordMeasuresZeroAndDefinesNoTiming) {
    const Measurements m = measureSignal({}, kSpacing);
    EXPECT_EQ(m.minimum, 0);
    EXPECT_EQ(m.maximum, 0);
    EXPECT_EQ(m.peakToPeak, 0);
    EXPECT_EQ(m.mean, 0);
    EXPECT_EQ(m.rms, 0);
    expectNoTiming(m);
}

TEST(MeasureSignalEdgeCases, OneSampleIsItsOwnLevels) {
    const std::vector<double> one{-2.5};
    const Measurements m = measureSignal(one, kSpacing);
    EXPECT_EQ(m.minimum, -2.5);
    EXPECT_EQ(m.maximum, -2.5);
    EXPECT_EQ(m.peakToPeak, 0);
    EXPECT_EQ(m.mean, -2.5);
    EXPECT_EQ(m.rms, 2.5);
    expectNoTiming(m);
}

// One step from the low to the high level, as a fast square shows it.
TEST(MeasureSignalEdgeCases, TwoSamplesMakeOneRiseAndNoPeriod) {
    const std::vector<double> two{0.0, 1.0};
    const Measurements m = measureSignal(two, kSpacing);
    EXPECT_EQ(m.peakToPeak, 1.0);
    ASSERT_TRUE(m.riseTime);
    EXPECT_NEAR(*m.riseTime, 0.8 * kSpacing, 1e-12);
    EXPECT_FALSE(m.fallTime);
    EXPECT_FALSE(m.frequency);
    EXPECT_FALSE(m.period);
    EXPECT_FALSE(m.dutyCycle);
}

TEST(MeasureSignalEdgeCases, ASpacingThatIsNoTimeLeavesEveryTimeEmpty) {
    std::vector<double> square;
    for (int i = 0; i < 1000; ++i) square.push_back(i / 50 % 2 ? 1.0 : -1.0);
    for (const double spacing :
         {0.0, -1e-6, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const Measurements m = measureSignal(square, spacing);
        EXPECT_EQ(m.peakToPeak, 2.0) << spacing;
        EXPECT_EQ(m.rms, 1.0) << spacing;
        expectNoTiming(m);
    }
    EXPECT_TRUE(measureSignal(square, kSpacing).frequency);
}

TEST(MeasureSignalEdgeCases, ASampleThatIsNoNumberLeavesEveryTimeEmpty) {
    for (const double odd :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        std::vector<double> square;
        for (int i = 0; i < 1000; ++i) square.push_back(i / 50 % 2 ? 1.0 : -1.0);
        square[500] = odd;
        expectNoTiming(measureSignal(square, kSpacing));
    }
}

}  // namespace
}  // namespace morvane::tool
