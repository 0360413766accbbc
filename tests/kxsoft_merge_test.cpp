// The merge of a lane pair that sampled one channel at alternate instants:
// where the trigger lands, and what the channel looks like afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "KXSoftDll.h"

namespace {

struct Lanes {
    std::vector<uint16_t> lower, higher;
};

// Lane samples of a channel signal given at instants 0 .. 2 * length - 1
// (lower lane on the even instants), each lane with its own offset in codes.
Lanes sampleLanes(uint32_t length, const std::function<double(double)> &signal, double lowerOffset = 0,
                  double higherOffset = 0) {
    Lanes lanes{std::vector<uint16_t>(length), std::vector<uint16_t>(length)};
    auto code = [](double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0l, 255l)); };
    for (uint32_t g = 0; g < length; ++g) {
        lanes.lower[g] = code(signal(2.0 * g) + lowerOffset);
        lanes.higher[g] = code(signal(2.0 * g + 1) + higherOffset);
    }
    return lanes;
}

std::vector<uint16_t> merge(Lanes lanes, uint16_t triggerPosition) {
    const auto length = static_cast<uint32_t>(lanes.lower.size());
    std::vector<uint16_t> destination(length, 0xBEEF);
    EXPECT_EQ(dsoSFProcessALTData(destination.data(), lanes.lower.data(), lanes.higher.data(), length,
                                  triggerPosition, 0),
              1);
    return destination;
}

// The two lanes taken in turn from the given instant on, untouched.
std::vector<uint16_t> interleave(const Lanes &lanes, uint32_t firstInstant) {
    std::vector<uint16_t> out(lanes.lower.size());
    for (uint32_t i = 0; i < out.size(); ++i) {
        const uint32_t instant = firstInstant + i;
        out[i] = (instant & 1 ? lanes.higher : lanes.lower)[instant / 2];
    }
    return out;
}

// Amplitude of the component at `frequency` cycles per sample.
double amplitudeAt(const std::vector<uint16_t> &y, double frequency) {
    std::complex<double> sum;
    for (size_t n = 0; n < y.size(); ++n)
        sum += double(y[n]) * std::polar(1.0, -2 * std::numbers::pi * frequency * n);
    return std::abs(sum) / y.size() * (frequency == 0.5 ? 1 : 2);
}

double mean(const std::vector<uint16_t> &y) {
    double sum = 0;
    for (uint16_t v : y) sum += v;
    return sum / y.size();
}

struct Placement {
    uint32_t length;
    uint16_t triggerPosition;
    uint32_t triggerElement;  // where the readouts put the trigger sample
};

void PrintTo(const Placement &p, std::ostream *os) {
    *os << "L=" << p.length << " p=" << p.triggerPosition;
}

class MergePlacement : public ::testing::TestWithParam<Placement> {};

INSTANTIATE_TEST_SUITE_P(Records, MergePlacement,
                         ::testing::Values(Placement{100, 0, 0}, Placement{100, 50, 50},
                                           Placement{100, 100, 100}, Placement{100, 101, 100},
                                           Placement{100, 65535, 100}, Placement{1001, 33, 331},
                                           Placement{7, 50, 4}, Placement{1, 50, 1},
                                           Placement{10240, 10, 1024}));

// Lanes whose samples are their own instant numbers show which instant each
// merged element came from.
TEST_P(MergePlacement, RecordRunsInTimeOrderWithTheTriggerWhereTheUnmergedRecordHasIt) {
    const auto [length, triggerPosition, triggerElement] = GetParam();
    Lanes lanes{std::vector<uint16_t>(length), std::vector<uint16_t>(length)};
    for (uint32_t g = 0; g < length; ++g) {
        lanes.lower[g] = static_cast<uint16_t>(2 * g);
        lanes.higher[g] = static_cast<uint16_t>(2 * g + 1);
    }
    const std::vector<uint16_t> merged = merge(lanes, triggerPosition);
    for (uint32_t i = 0; i < length; ++i) ASSERT_EQ(merged[i], triggerElement + i) << "element " << i;
    // The trigger group's first sample (instant 2 * triggerElement) sits at triggerElement.
    if (triggerElement < length) {
        EXPECT_EQ(merged[triggerElement], 2 * triggerElement);
    }
}

struct Mismatch {
    const char *name;
    double frequency;  // cycles per merged sample, a whole number of cycles per record
    double lowerOffset, higherOffset;
};

void PrintTo(const Mismatch &m, std::ostream *os) {
    *os << m.name;
}

class LaneOffset : public ::testing::TestWithParam<Mismatch> {};

constexpr uint32_t kLength = 10240;

INSTANTIATE_TEST_SUITE_P(Signals, LaneOffset,
                         ::testing::Values(Mismatch{"tenth", 1024.0 / kLength, 3, -2},
                                           Mismatch{"nearQuarter", 2561.0 / kLength, -6, 0},
                                           Mismatch{"fast", 3789.0 / kLength, 0, 4},
                                           Mismatch{"slow", 3.0 / kLength, 2.5, -2.5},
                                           Mismatch{"fractional", 1024.0 / kLength, 3.7, -3.6}));

TEST_P(LaneOffset, SpurAtHalfTheSampleRateFallsByTwentyDecibelsAndTheSignalStays) {
    const Mismatch m = GetParam();
    const auto signal = [&](double t) {
        return 128 + 90 * std::sin(2 * std::numbers::pi * m.frequency * t + 0.4);
    };
    const Lanes lanes = sampleLanes(kLength, signal, m.lowerOffset, m.higherOffset);
    const std::vector<uint16_t> raw = interleave(lanes, kLength / 2);
    const std::vector<uint16_t> merged = merge(lanes, 50);

    const double spurBefore = amplitudeAt(raw, 0.5), spurAfter = amplitudeAt(merged, 0.5);
    EXPECT_NEAR(spurBefore, std::fabs(m.lowerOffset - m.higherOffset) / 2, 0.3);
    EXPECT_GE(20 * std::log10(spurBefore / spurAfter), 20.0) << spurBefore << " -> " << spurAfter;
    // Whole codes leave at most half a code between the lanes.
    EXPECT_LE(spurAfter, 0.25 + 0.02);
    EXPECT_NEAR(amplitudeAt(merged, m.frequency), amplitudeAt(raw, m.frequency), 0.05);
    // An odd number of codes cannot be split evenly: the level may move by half a code.
    EXPECT_NEAR(mean(merged), mean(raw), 0.5 + 0.01);
    // Nothing else changes: every sample moves by at most the half offset, rounded.
    const double halfOffset = std::fabs(m.lowerOffset - m.higherOffset) / 2;
    for (uint32_t i = 0; i < kLength; ++i) ASSERT_LE(std::abs(merged[i] - raw[i]), halfOffset + 1) << i;
}

TEST(LaneMerge, LanesThatAgreePassUnchanged) {
    for (double frequency : {1024.0 / kLength, 2561.0 / kLength, 3.0 / kLength}) {
        const auto signal = [&](double t) {
            return 128 + 90 * std::sin(2 * std::numbers::pi * frequency * t);
        };
        const Lanes lanes = sampleLanes(kLength, signal);
        EXPECT_EQ(merge(lanes, 50), interleave(lanes, kLength / 2)) << frequency;
    }
}

TEST(LaneMerge, CorrectedSamplesStayWithinTheCodeRange) {
    // A clipped square wave whose higher lane reads a little high: the
    // correction moves samples at the rails, which must stay at the rails.
    const auto square = [](double t) { return std::fmod(t, 400) < 200 ? -20.0 : 280.0; };
    for (double higherOffset : {6.0, -6.0}) {
        const Lanes lanes = sampleLanes(4000, square, 0, higherOffset);
        const std::vector<uint16_t> merged = merge(lanes, 50);
        EXPECT_EQ(*std::max_element(merged.begin(), merged.end()), 255) << higherOffset;
        EXPECT_EQ(*std::min_element(merged.begin(), merged.end()), 0) << higherOffset;
    }
}

TEST(LaneMerge, NothingIsWrittenWithoutLanesOrLength) {
    uint16_t lower[4] = {1, 2, 3, 4}, higher[4] = {5, 6, 7, 8};
    struct Case {
        bool destination;
        uint16_t *lower, *higher;
        uint32_t length;
    } cases[] = {{true, lower, higher, 0},
                 {false, lower, higher, 4},
                 {true, nullptr, higher, 4},
                 {true, lower, nullptr, 4}};
    for (const Case &c : cases) {
        uint16_t destination[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
        EXPECT_EQ(
            dsoSFProcessALTData(c.destination ? destination : nullptr, c.lower, c.higher, c.length, 50, 0),
            0);
        for (uint16_t d : destination) EXPECT_EQ(d, 0xBEEF);
    }
}

}  // namespace
