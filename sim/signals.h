// Test signals on the simulated instrument's inputs, in volts and hertz.
//
// Text form, as the options take it:
//   "<shape> <frequency-Hz> <amplitude-V-peak> [<offset-V>]"  shape: sine, square, triangle, noise
//   "dc <volts>"
// Every periodic shape starts its period rising through its offset at time 0
// (the square starts its high half there).  Noise holds a new value, uniform
// within +-amplitude of the offset, for each 1/frequency seconds; frequency 0
// gives a new value with every sample.  Noise is repeatable: the same input
// at the same time always gives the same value.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::sim {

enum class Shape { Dc, Sine, Square, Triangle, Noise };

struct Signal {
    Shape shape = Shape::Dc;
    double frequencyHz = 0.0;
    double amplitudeV = 0.0;
    double offsetV = 0.0;  // the DC level for Shape::Dc
};

// False (and signal unchanged) for anything but the text forms above, with
// finite numbers, frequency and amplitude not negative.
bool parseSignal(const std::string &text, Signal &signal);
std::string formatSignal(const Signal &signal);

// The signal's volts at a time.  sampleKey tells samples apart for noise
// without a frequency; seed tells inputs apart.
double signalVolts(const Signal &signal, double seconds, std::uint64_t sampleKey, std::uint64_t seed);

}  // namespace morvane::sim
