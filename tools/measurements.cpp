// Stand-in until the shared measurement module lands: levels and frequency only.
#include "measurements.h"

#include <algorithm>
#include <cmath>

namespace morvane::tool {

Measurements measureSignal(std::span<const double> volts, double secondsPerSample) {
    Measurements m;
    if (volts.empty()) return m;
    const auto [low, high] = std::minmax_element(volts.begin(), volts.end());
    m.minimum = *low;
    m.maximum = *high;
    m.peakToPeak = m.maximum - m.minimum;
    double sum = 0, squares = 0;
    for (double v : volts) {
        sum += v;
        squares += v * v;
    }
    m.mean = sum / static_cast<double>(volts.size());
    m.rms = std::sqrt(squares / static_cast<double>(volts.size()));
    const double middle = (m.minimum + m.maximum) / 2;
    std::optional<std::size_t> first, last;
    int rises = 0;
    for (std::size_t i = 1; i < volts.size(); ++i)
        if (volts[i - 1] < middle && volts[i] >= middle) {
            if (!first) first = i;
            last = i;
            ++rises;
        }
    if (rises >= 2 && m.peakToPeak > 0) {
        m.period = static_cast<double>(*last - *first) / (rises - 1) * secondsPerSample;
        m.frequency = 1.0 / *m.period;
    }
    return m;
}

}  // namespace morvane::tool
