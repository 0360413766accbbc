// What an oscilloscope measures on one channel's record: its levels, and the
// timing of its edges where it has any.  Shared by the tool's capture summary
// and the web screen, and always computed on the full record, never on a
// reduced copy drawn on a screen.
#pragma once

#include <optional>
#include <span>

namespace morvane::tool {

struct Measurements {
    double minimum = 0.0, maximum = 0.0, peakToPeak = 0.0, mean = 0.0;
    double rms = 0.0;  // of the whole signal, its mean included
    // The times are measured from the levels the signal settles at (a
    // pulse's base and top; a sine's or a triangle's minimum and maximum):
    // the middle halfway between them, the edges from 10 % to 90 % of the
    // way.  Empty where the signal does not define them: fewer than one full
    // period (or crossings too irregular to be one) leaves frequency, period
    // and duty cycle empty; no complete rising (falling) edge leaves the rise
    // (fall) time empty.
    std::optional<double> frequency;  // Hz
    std::optional<double> period;     // seconds
    std::optional<double> dutyCycle;  // percent of each period above the middle level
    std::optional<double> riseTime;   // seconds from 10 % to 90 %, averaged over the complete edges
    std::optional<double> fallTime;   // seconds from 90 % to 10 %
};

// volts are consecutive samples secondsPerSample apart.  An empty record
// measures zero everywhere; a spacing that is not a positive number, or a
// sample that is not a finite number, leaves every time empty.
Measurements measureSignal(std::span<const double> volts, double secondsPerSample);

}  // namespace morvane::tool
