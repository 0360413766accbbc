// The DDS generator as the tool drives it: a waveform (a shape, or one
// period of points from a CSV file) at a frequency, amplitude and offset,
// turned into the point table the instrument plays and downloaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text_formats.h"

namespace morvane::tool {

class Session;

enum class WaveShape { Sine, Square, Triangle, Points };

struct Waveform {
    WaveShape shape = WaveShape::Sine;
    double frequencyHz = 1000.0;
    double amplitudeV = 1.0;  // peak; for points, the file's values are scaled by it
    double offsetV = 0.0;
    std::vector<double> points;  // one period, for WaveShape::Points
    std::string pointsFile;
};

// The options as the user gives them, checked and completed into a Waveform.
struct WaveformOptions {
    std::optional<std::string> frequency, shape, amplitude, offset, pointsFile;
    bool given() const { return frequency || shape || amplitude || offset || pointsFile; }
};
Waveform resolveWaveform(const WaveformOptions &options, const Waveform &defaults, const std::string &prefix);

// One period of values from a CSV file: the last column of every line that
// holds numbers (a header line and lines starting with # are skipped).
std::vector<double> readPointsFile(const std::string &path);
// (parsePoints, in text_formats.h, reads the same from the text of such a file.)
// Throws UsageError for a frequency, amplitude or offset the generator cannot
// play; lead names the options in the message ("--gen-" or "").
void checkWaveform(const Waveform &waveform, const std::string &lead);

// The table of pointCount points that spans periodCount periods, as the
// generator's 12-bit output codes.
std::vector<std::uint16_t> waveformTable(const Waveform &waveform, std::uint16_t pointCount,
                                         std::uint16_t periodCount);

struct LoadedWaveform {
    std::uint16_t pointCount = 0, periodCount = 0;
};
// Sets the frequency and downloads the table; throws ToolError naming the step that failed.
LoadedWaveform loadWaveform(Session &session, const Waveform &waveform);
void switchOutput(Session &session, bool on);
void switchSyncOutput(Session &session, bool on);

std::string describe(const Waveform &waveform);
// "sine", "square", "triangle" or "points".
const char *shapeName(WaveShape shape);

}  // namespace morvane::tool
