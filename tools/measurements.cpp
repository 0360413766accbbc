#include "measurements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace morvane::tool {

namespace {

// Times below are in samples (fractional between two); the caller scales.

// The hysteresis either side of the middle level, as a share of the swing:
// noise smaller than this cannot make or break an edge.
constexpr double kHysteresis = 0.1;
// Individual periods whose spread exceeds this share of their mean are not a
// periodic signal (noise crosses the middle too, at random intervals).
constexpr double kMostPeriodSpread = 0.2;
constexpr double kLowEdgeLevel = 0.1, kHighEdgeLevel = 0.9;
// The swing is cut into this many bins to find where the signal dwells.
constexpr std::size_t kLevelBins = 100;
// A bin holding this many times the samples of an average occupied bin of
// its half is a level the signal dwells at.
constexpr double kDwellFactor = 2.0;
// Dwelling levels closer together than this share of the swing are not a
// pulse's base and top (noise dwells near its middle).
constexpr double kLeastLevelSpan = 0.5;

// The base and top a pulse settles at, which its edges and middle are
// measured from: where the signal dwells in the lower and upper half of its
// swing, so that noise, overshoot and ringing past them do not move the
// 10 %, 50 % and 90 % points.  A signal dwelling nowhere inside (a sine, a
// triangle, a ramp) or only at its extremes (a clean square) settles at its
// minimum and maximum.
struct Levels {
    double base, top;
};

Levels settledLevels(std::span<const double> v, double minimum, double maximum) {
    const double width = (maximum - minimum) / kLevelBins;
    std::array<std::size_t, kLevelBins> counts{};
    std::array<double, kLevelBins> sums{};
    for (const double x : v) {
        const auto bin = std::min(static_cast<std::size_t>((x - minimum) / width), kLevelBins - 1);
        ++counts[bin];
        sums[bin] += x;
    }
    // The mean of the busiest bin in [from, to) unless it is outer (the
    // extreme's own bin) or not busier than the rest.
    const auto dwelling = [&](std::size_t from, std::size_t to, std::size_t outer, double extreme) {
        std::size_t busiest = from, samples = 0, occupied = 0;
        for (std::size_t bin = from; bin < to; ++bin) {
            if (counts[bin] > counts[busiest]) busiest = bin;
            samples += counts[bin];
            occupied += counts[bin] > 0;
        }
        if (busiest == outer || occupied == 0) return extreme;
        const double average = static_cast<double>(samples) / static_cast<double>(occupied);
        return static_cast<double>(counts[busiest]) >= kDwellFactor * average
                   ? sums[busiest] / static_cast<double>(counts[busiest])
                   : extreme;
    };
    const Levels levels{dwelling(0, kLevelBins / 2, 0, minimum),
                        dwelling(kLevelBins / 2, kLevelBins, kLevelBins - 1, maximum)};
    if (levels.top - levels.base < kLeastLevelSpan * (maximum - minimum)) return {minimum, maximum};
    return levels;
}

// Where the straight line between samples at-1 and at meets level.
double crossingAt(std::span<const double> v, std::size_t at, double level) {
    const double before = v[at - 1], after = v[at];
    const double share = after != before ? (level - before) / (after - before) : 0.0;
    return static_cast<double>(at - 1) + std::clamp(share, 0.0, 1.0);
}

// The last sample at or before at whose predecessor lies on the other side
// of level (below it when rising).  One such sample exists: the signal was
// last seen beyond the opposite threshold.
std::size_t lastCrossingBefore(std::span<const double> v, std::size_t at, double level, bool rising) {
    while (at > 1 && (rising ? v[at - 1] >= level : v[at - 1] <= level)) --at;
    return at;
}

struct Crossing {
    double at;  // samples
    bool rising;
};

// Crossings of the middle level, alternating in direction: a rising one is
// counted once the signal climbs from below middle - band to above
// middle + band, and placed where it last passed the middle on the way.
std::vector<Crossing> middleCrossings(std::span<const double> v, double middle, double band) {
    std::vector<Crossing> crossings;
    enum class Side { Unknown, Low, High } side = Side::Unknown;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] <= middle - band) {
            if (side == Side::High) {
                const std::size_t j = lastCrossingBefore(v, i, middle, false);
                crossings.push_back({crossingAt(v, j, middle), false});
            }
            side = Side::Low;
        } else if (v[i] >= middle + band) {
            if (side == Side::Low) {
                const std::size_t j = lastCrossingBefore(v, i, middle, true);
                crossings.push_back({crossingAt(v, j, middle), true});
            }
            side = Side::High;
        }
    }
    return crossings;
}

struct Timing {
    double period = 0.0;     // samples
    double dutyCycle = 0.0;  // percent
};

// The average period and duty cycle over the whole periods between the first
// and last crossings of one direction: the direction with more of them,
// rising on a tie.
std::optional<Timing> periodicTiming(const std::vector<Crossing> &crossings) {
    const auto rising =
        std::count_if(crossings.begin(), crossings.end(), [](const Crossing &c) { return c.rising; });
    const auto falling = static_cast<std::ptrdiff_t>(crossings.size()) - rising;
    const bool byRising = rising >= falling;
    std::vector<double> starts;
    for (const Crossing &c : crossings)
        if (c.rising == byRising) starts.push_back(c.at);
    if (starts.size() < 2) return std::nullopt;

    const double span = starts.back() - starts.front();
    const double periods = static_cast<double>(starts.size() - 1);
    const double mean = span / periods;
    if (mean <= 0) return std::nullopt;
    double squares = 0.0;
    for (std::size_t k = 1; k < starts.size(); ++k) squares += std::pow(starts[k] - starts[k - 1] - mean, 2);
    if (std::sqrt(squares / periods) > kMostPeriodSpread * mean) return std::nullopt;

    // The time above the middle inside [first, last]: from each rising
    // crossing to the falling one after it, directions alternating.
    double high = 0.0;
    for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
        const Crossing &from = crossings[k], &to = crossings[k + 1];
        if (from.rising && from.at >= starts.front() && to.at <= starts.back()) high += to.at - from.at;
    }
    return Timing{mean, 100.0 * high / span};
}

struct Edges {
    double riseSum = 0.0, fallSum = 0.0;  // samples
    int rises = 0, falls = 0;
};

// Complete edges between the low and high levels: a rise runs from where the
// signal last left the low level to where it first reached the high one; a
// fall the other way.  An edge already under way when the record starts does
// not count.
// The time of the edge that reaches `to` at sample at, since it last passed `from`.
double edgeDuration(std::span<const double> v, std::size_t at, double from, double to, bool rising) {
    return crossingAt(v, at, to) - crossingAt(v, lastCrossingBefore(v, at, from, rising), from);
}

Edges edgesBetween(std::span<const double> v, double low, double high) {
    Edges edges;
    enum class Side { Unknown, Low, High } side = Side::Unknown;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] >= high && side != Side::High) {
            if (side == Side::Low) {
                edges.riseSum += edgeDuration(v, i, low, high, true);
                ++edges.rises;
            }
            side = Side::High;
        } else if (v[i] <= low && side != Side::Low) {
            if (side == Side::High) {
                edges.fallSum += edgeDuration(v, i, high, low, false);
                ++edges.falls;
            }
            side = Side::Low;
        }
    }
    return edges;
}

}  // namespace

Measurements measureSignal(std::span<const double> volts, double secondsPerSample) {
    Measurements m;
    if (volts.empty()) return m;
    const auto [low, high] = std::minmax_element(volts.begin(), volts.end());
    m.minimum = *low;
    m.maximum = *high;
    m.peakToPeak = m.maximum - m.minimum;
    const double count = static_cast<double>(volts.size());
    m.mean = std::accumulate(volts.begin(), volts.end(), 0.0) / count;
    m.rms = std::sqrt(std::inner_product(volts.begin(), volts.end(), volts.begin(), 0.0) / count);

    // A mean that is a number means every sample is one: times are measured
    // only on those.
    if (!std::isfinite(m.mean) || !std::isfinite(m.rms)) return m;
    if (!(secondsPerSample > 0) || !std::isfinite(secondsPerSample) || !(m.peakToPeak > 0)) return m;

    const auto [base, top] = settledLevels(volts, m.minimum, m.maximum);
    const double middle = (base + top) / 2;
    if (const auto timing = periodicTiming(middleCrossings(volts, middle, kHysteresis * m.peakToPeak))) {
        m.period = timing->period * secondsPerSample;
        m.frequency = 1.0 / *m.period;
        m.dutyCycle = timing->dutyCycle;
    }
    const Edges edges =
        edgesBetween(volts, base + kLowEdgeLevel * (top - base), base + kHighEdgeLevel * (top - base));
    if (edges.rises > 0) m.riseTime = edges.riseSum / edges.rises * secondsPerSample;
    if (edges.falls > 0) m.fallTime = edges.fallSum / edges.falls * secondsPerSample;
    return m;
}

}  // namespace morvane::tool
