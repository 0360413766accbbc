// Physical units of the simulated instrument and of the host tools: the one
// table that turns range steps, codes and division factors into volts and
// seconds.  The library itself knows none of this; it passes codes through.
#pragma once

#include <array>
#include <cstdint>

namespace morvane::units {

// Volts per division of the twelve input range steps 0..11.
inline constexpr std::array<double, 12> kVoltsPerDiv = {0.002, 0.005, 0.01, 0.02, 0.05, 0.1,
                                                        0.2,   0.5,   1.0,  2.0,  5.0,  10.0};
// A sample code is an unsigned 8-bit converter value; the screen's eight
// vertical divisions span 200 codes around the trace's centre code.
inline constexpr double kCodesPerDiv = 25.0;
inline constexpr int kVerticalDivs = 8;
// The trace's centre code follows the channel offset: a 12-bit level code
// 0..4095 maps linearly onto the codes 0..255.
inline constexpr double centreCode(std::uint16_t offsetLevelCode) { return (offsetLevelCode & 0xFFF) * 255.0 / 4095.0; }
// The trigger level: a 12-bit code 0..1012 maps linearly onto the codes 0..255.
inline constexpr double triggerCode(std::uint16_t triggerLevelCode) { return triggerLevelCode * 255.0 / 1012.0; }

// One sample group every N x 5 ns, N the division factor of the sample clock.
inline constexpr double kSecondsPerFactor = 5e-9;
inline constexpr double samplePeriod(std::uint32_t divisionFactor) { return divisionFactor * kSecondsPerFactor; }

inline double codeToVolts(double code, double centre, int rangeStep) {
    return (code - centre) / kCodesPerDiv * kVoltsPerDiv[static_cast<std::size_t>(rangeStep) % 12];
}
inline double voltsToCode(double volts, double centre, int rangeStep) {
    return centre + volts / kVoltsPerDiv[static_cast<std::size_t>(rangeStep) % 12] * kCodesPerDiv;
}

}  // namespace morvane::units
