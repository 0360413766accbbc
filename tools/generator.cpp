/*
 * Turns generator options into a checked waveform, computes it as a table of output codes and
 * plays it on the instrument. resolveWaveform lays the options over the defaults and has
 * checkWaveform test the merged result. loadWaveform then asks the device for the table size that
 * suits the frequency, fills a table of that size and downloads it. Switching the output on is a
 * separate call for the caller to make afterwards. Values outside the generator's limits throw
 * UsageError, failing device calls ToolError.
 */
#include "generator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/number.h"
#include "common/units.h"
#include "errors.h"
#include "morvane.h"
#include "output_file.h"
#include "quantity.h"
#include "session.h"

namespace morvane::tool {

namespace {

// The generator spans -2.5 V to just under +2.5 V.
constexpr double kOutputLimitV = 2.5;

// Takes the phase as a fraction of the period, from 0 to just under 1, and returns a value from -1
// to 1 that waveformTable scales by the amplitude.
double shapeValue(WaveShape shape, double phase) {
    switch (shape) {
        case WaveShape::Sine:
            return std::sin(2 * std::numbers::pi * phase);
        case WaveShape::Square:
            return phase < 0.5 ? 1.0 : -1.0;
        case WaveShape::Triangle:
            // Rising through zero at the start of the period, like a sine.
            if (phase < 0.25) return 4 * phase;
            // The three pieces meet without a jump: phase 0.25 gives 1, 0.5 gives 0, and 0.75
            // gives -1 by this formula and the next alike.
            if (phase < 0.75) return 2 - 4 * phase;
            return 4 * phase - 4;
        case WaveShape::Points:
            break;
    }
    return 0.0;
}

// Interpolates linearly between neighbouring points and wraps from the last to the first. With 4
// points and phase 0.875 the place is 3.5, so the result is the mean of points 3 and 0. The list
// must not be empty, since its size is the divisor of the modulo.
double pointsValue(const std::vector<double> &points, double phase) {
    const double at = phase * static_cast<double>(points.size());
    const auto below = static_cast<std::size_t>(std::floor(at)) % points.size();
    const std::size_t above = (below + 1) % points.size();
    const double share = at - std::floor(at);
    return points[below] * (1 - share) + points[above] * share;
}

std::uint16_t outputCode(double volts) {
    const double code = units::kGeneratorZeroCode + volts / units::kGeneratorVoltsPerCode;
    return static_cast<std::uint16_t>(std::clamp(std::lround(code), 0L, long{units::kGeneratorCodeMask}));
}

// "points" is refused here although shapeName prints it, because that shape needs a file and is
// selected by the points option.
WaveShape shapeOf(const std::string &name, const std::string &what) {
    if (name == "sine") return WaveShape::Sine;
    if (name == "square") return WaveShape::Square;
    if (name == "triangle") return WaveShape::Triangle;
    throw UsageError(what + ": '" + name + "' is not sine, square or triangle");
}

}  // namespace

const char *shapeName(WaveShape shape) {
    switch (shape) {
        case WaveShape::Sine:
            return "sine";
        case WaveShape::Square:
            return "square";
        case WaveShape::Triangle:
            return "triangle";
        case WaveShape::Points:
            return "points";
    }
    return "";
}

Waveform resolveWaveform(const WaveformOptions &options, const Waveform &defaults,
                         const std::string &prefix) {
    Waveform w = defaults;
    if (options.frequency)
        w.frequencyHz = parseQuantity(*options.frequency, "Hz", "--" + prefix + "frequency");
    if (options.shape) w.shape = shapeOf(*options.shape, "--" + prefix + "shape");
    if (options.amplitude) w.amplitudeV = parseQuantity(*options.amplitude, "V", "--" + prefix + "amplitude");
    if (options.offset) w.offsetV = parseQuantity(*options.offset, "V", "--" + prefix + "offset");
    if (options.pointsFile) {
        if (options.shape)
            throw UsageError("--" + prefix + "shape and --" + prefix + "points exclude each other");
        w.shape = WaveShape::Points;
        w.pointsFile = *options.pointsFile;
        w.points = readPointsFile(*options.pointsFile);
        // For points the amplitude is a factor on the file's volts. Setting it to 1 keeps a
        // default amplitude meant for a sine from rescaling the file; an amplitude the user gives
        // still multiplies it.
        if (!options.amplitude) w.amplitudeV = 1.0;
    }
    // The check runs on the merged waveform, so an option can fail through a default: an offset of
    // 2 V with a default amplitude of 1 V reaches 3 V and is refused.
    checkWaveform(w, "--" + prefix);
    return w;
}

void checkWaveform(const Waveform &w, const std::string &lead) {
    if (w.frequencyHz < units::kGeneratorLowestHz || w.frequencyHz > units::kGeneratorHighestHz)
        throw UsageError(lead + "frequency: " + formatQuantity(w.frequencyHz, "Hz") +
                         " is outside the generator's " + formatQuantity(units::kGeneratorLowestHz, "Hz") +
                         " to " + formatQuantity(units::kGeneratorHighestHz, "Hz"));
    if (w.amplitudeV < 0) throw UsageError(lead + "amplitude: must not be negative");
    double peak = w.amplitudeV;
    // Here the peak comes from the largest point times the factor: points reaching -0.5 V with a
    // factor of 3 give 1.5 V.
    if (w.shape == WaveShape::Points) {
        peak = 0;
        for (double v : w.points) peak = std::max(peak, std::fabs(v) * w.amplitudeV);
    }
    // Shape peak and offset are added by size, whatever the offset's sign: 2 V with an offset of
    // -0.6 V reaches 2.6 V and is refused, while exactly 2.5 V passes.
    if (peak + std::fabs(w.offsetV) > kOutputLimitV)
        throw UsageError(lead + "amplitude and " + lead + "offset: the waveform reaches " +
                         formatQuantity(peak + std::fabs(w.offsetV), "V") + ", beyond the generator's 2.5 V");
}

std::vector<double> readPointsFile(const std::string &path) {
    return parsePoints(readWholeFile(path), path);
}

std::vector<std::uint16_t> waveformTable(const Waveform &w, std::uint16_t pointCount,
                                         std::uint16_t periodCount) {
    std::vector<std::uint16_t> table(pointCount);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The index is converted to double first, since integer division would drop the fraction
        // that becomes the phase.
        const double cycles = static_cast<double>(i) * periodCount / pointCount;
        const double phase = cycles - std::floor(cycles);
        const double unit =
            w.shape == WaveShape::Points ? pointsValue(w.points, phase) : shapeValue(w.shape, phase);
        table[i] = outputCode(w.offsetV + w.amplitudeV * unit);
    }
    return table;
}

LoadedWaveform loadWaveform(Session &session, const Waveform &waveform) {
    LoadedWaveform loaded;
    if (!ddsSetFrequency(session.device(), waveform.frequencyHz, &loaded.pointCount, &loaded.periodCount))
        throw ToolError("setting the generator frequency failed (ddsSetFrequency)");
    // Either count at zero leaves nothing to play: no points means an empty table, and no periods
    // would put every entry at phase 0.
    if (loaded.pointCount == 0 || loaded.periodCount == 0)
        throw ToolError("the generator gave no table size for " + formatQuantity(waveform.frequencyHz, "Hz"));
    // The table has to hold exactly the pointCount entries announced to ddsDownload, which
    // receives only a bare pointer to it.
    const std::vector<std::uint16_t> table = waveformTable(waveform, loaded.pointCount, loaded.periodCount);
    if (!ddsDownload(session.device(), loaded.pointCount, table.data()))
        throw ToolError("downloading the generator waveform failed (ddsDownload)");
    return loaded;
}

void switchOutput(Session &session, bool on) {
    if (!ddsSetOnOff(session.device(), on ? 1 : 0))
        throw ToolError(std::string("switching the generator output ") + (on ? "on" : "off") +
                        " failed (ddsSetOnOff)");
}

void switchSyncOutput(Session &session, bool on) {
    if (!ddsSetSyncOut(session.device(), on ? 1 : 0))
        throw ToolError(std::string("switching the generator sync output ") + (on ? "on" : "off") +
                        " failed (ddsSetSyncOut)");
}

std::string describe(const Waveform &w) {
    std::ostringstream text;
    // For points the amplitude is printed without a unit, because it is a factor and not a
    // voltage.
    if (w.shape == WaveShape::Points)
        text << "points of " << w.pointsFile << ' ' << formatQuantity(w.frequencyHz, "Hz") << " scaled by "
             << w.amplitudeV;
    else
        text << shapeName(w.shape) << ' ' << formatQuantity(w.frequencyHz, "Hz") << ' '
             << formatQuantity(w.amplitudeV, "V");
    if (w.offsetV != 0) text << " offset " << formatQuantity(w.offsetV, "V");
    return text.str();
}

}  // namespace morvane::tool
