// Physical units of the instrument as hosts see them: the one table that
// turns range steps, codes and division factors into volts and seconds, for
// the command-line tool, the simulated instrument and the Python module's
// mirror (python/morvane/units.py, held against this file by its test).  The
// library itself knows none of this; it passes codes through.
#pragma once

#include <array>
#include <cstdint>

namespace morvane::units {

// Volts per division of the twelve input range steps 0..11.
inline constexpr std::array<double, 12> kVoltsPerDiv = {0.002, 0.005, 0.01, 0.02, 0.05, 0.1,
                                                        0.2,   0.5,   1.0,  2.0,  5.0,  10.0};
// The range step whose front-end bits each step reaches the instrument as:
// steps 9 and 10 (2 and 5 V/div) as those of 6 and 7 (200 and 500 mV/div), so
// the instrument would measure at the lower range.  Hosts offer only the
// steps that are their own.
inline constexpr std::array<int, 12> kFrontEndStep = {0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 7, 11};
inline constexpr bool rangeStepOffered(int rangeStep) {
    return rangeStep >= 0 && rangeStep < 12 &&
           kFrontEndStep[static_cast<std::size_t>(rangeStep)] == rangeStep;
}
// A sample code is an unsigned 8-bit converter value; the screen's eight
// vertical divisions span 200 codes around the trace's centre code.
inline constexpr double kCodesPerDiv = 25.0;
inline constexpr int kVerticalDivs = 8;
// The trace's centre code follows the channel offset: a 12-bit level code
// 0..4095 maps linearly onto the codes 0..255.
inline constexpr double centreCode(std::uint16_t offsetLevelCode) {
    return (offsetLevelCode & 0xFFF) * 255.0 / 4095.0;
}
// The trigger level: a 12-bit code 0..1012 maps linearly onto the codes 0..255.
inline constexpr double triggerCode(std::uint16_t triggerLevelCode) {
    return triggerLevelCode * 255.0 / 1012.0;
}

// One sample group every N x 5 ns, N the division factor of the sample clock.
inline constexpr double kSecondsPerFactor = 5e-9;
inline constexpr double samplePeriod(std::uint32_t divisionFactor) {
    return divisionFactor * kSecondsPerFactor;
}

// The screen's ten horizontal divisions and the time per division of each
// timebase index 0..37, as the host shows it: 1-2-5 steps with 1 us/div at
// index 10.  From index 11 to 33 a division spans 200 sample periods (about
// 173 at index 32, whose division factor is far from a 1-2-5 value); indices
// 34..37 sample at the rates of 32 and 33 and show more periods per division.
// At 10 and below the instrument samples at its top rate (10 ns, 5 ns for a
// channel whose pair's two lanes interleave) and faster divisions are zoomed.
inline constexpr int kHorizontalDivs = 10;
inline constexpr std::array<double, 38> kSecondsPerDiv = {
    5e-10, 1e-9, 2e-9, 5e-9, 1e-8,  2e-8,  5e-8,  1e-7,  2e-7, 5e-7,  // 0..9
    1e-6,  2e-6, 5e-6, 1e-5, 2e-5,  5e-5,  1e-4,  2e-4,  5e-4, 1e-3,  // 10..19
    2e-3,  5e-3, 1e-2, 2e-2, 5e-2,  0.1,   0.2,   0.5,   1.0,  2.0,   // 20..29
    5.0,   10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0};            // 30..37

// The division factor N of each timebase index 0..37 with the rate flag
// clear: one sample group every N x 5 ns.
inline constexpr std::array<std::uint32_t, 38> kDivisionFactors = {
    2,       2,       2,        2,        2,        2,        2,        2,       2,       2,        // 0..9
    2,       2,       5,        10,       20,       50,       100,      200,     500,     1000,     // 10..19
    2000,    5000,    10000,    20000,    50000,    99999,    200002,   500002,  1000007, 2000017,  // 20..29
    5000037, 9993073, 23068673, 49830753, 23068673, 49830753, 49830753, 49830753};                  // 30..37
// The fastest timebase index the streams keep up at: a scan from 1 us/div
// (below it only a capture's interpolated record magnifies the top rate), a
// roll from 1 ms/div (each roll call brings 32 samples, 640 us of them at
// 1 ms/div; at faster timebases they span hardly more, or less, than a call
// takes, so the roll falls ever further behind).
inline constexpr std::uint16_t kFastestScanTimebase = 10;
inline constexpr std::uint16_t kFastestRollTimebase = 19;
inline constexpr double secondsPerGroup(std::uint16_t timebase) {
    return samplePeriod(kDivisionFactors[timebase < 38 ? timebase : 37]);
}

// Codes and volts about a centre code.  A host reads a channel's codes about
// its trace position (the code 0..255 it asked 0 V to lie at), the one
// conversion for the tool and the Python module: the instrument places 0 V at
// the nearest whole code to it, so a 0 V input reads as 0 V.
inline double codeToVolts(double code, double centre, int rangeStep) {
    return (code - centre) / kCodesPerDiv * kVoltsPerDiv[static_cast<std::size_t>(rangeStep) % 12];
}
inline double voltsToCode(double volts, double centre, int rangeStep) {
    return centre + volts / kVoltsPerDiv[static_cast<std::size_t>(rangeStep) % 12] * kCodesPerDiv;
}

// The signal generator: a table point's low 12 bits are an output code; code
// 2048 is 0 V and each code step is 2.5 V / 2048, so the codes 0..4095 span
// -2.5 V to just under +2.5 V.  The generator steps through its table at
// 1e8 / divider points per second, 2e8 for divider 0.
inline constexpr std::uint16_t kGeneratorCodeMask = 0x0FFF;
inline constexpr double kGeneratorZeroCode = 2048.0;
inline constexpr double kGeneratorVoltsPerCode = 2.5 / 2048.0;
inline constexpr double kGeneratorClockHz = 1e8;
inline constexpr double kGeneratorUndividedHz = 2e8;
// The frequencies hosts offer the generator: from 1 Hz (its table then spans
// one period at the slowest divider) to 50 MHz (at least four points a
// period at the undivided 2e8 points a second; faster plays as DC).
inline constexpr double kGeneratorLowestHz = 1.0;
inline constexpr double kGeneratorHighestHz = 50e6;
inline constexpr double generatorPointsPerSecond(std::uint16_t divider) {
    return divider == 0 ? kGeneratorUndividedHz : kGeneratorClockHz / divider;
}
inline constexpr double generatorCodeToVolts(std::uint16_t point) {
    return ((point & kGeneratorCodeMask) - kGeneratorZeroCode) * kGeneratorVoltsPerCode;
}

}  // namespace morvane::units
