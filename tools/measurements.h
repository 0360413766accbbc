// What can be measured on one channel's record: levels, and where the signal
// repeats, its timing.
#pragma once

#include <optional>
#include <span>

namespace morvane::tool {

struct Measurements {
    double minimum = 0, maximum = 0, peakToPeak = 0, mean = 0, rms = 0;
    std::optional<double> frequency, period, dutyCycle, riseTime, fallTime;
};

Measurements measureSignal(std::span<const double> volts, double secondsPerSample);

}  // namespace morvane::tool
