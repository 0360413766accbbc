// The text the tool reads from people and files and writes for them again:
// calibration tables, generator points, picture sizes, network addresses.
// Each reader takes the whole text, refuses anything it cannot read exactly
// (UsageError naming the option, or the file and line) and never touches an
// instrument, so every file is checked whole before anything is written.
// Kept free of the instrument and the command line so the fuzz targets can
// drive them alone.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::tool {

inline constexpr std::size_t kMostCalibrationWords = 4096;
inline constexpr std::size_t kWordsPerChannel = 18;  // of the table the trace offsets use
inline constexpr std::size_t kMostFilePoints = 4096;
inline constexpr int kSmallestScreen = 200;
inline constexpr int kLargestScreen = 8000;

// One word a line after a comment naming the count and the source: its index
// and value, then what the word means in the table the trace offsets use
// (channel, range, and which end of the position scale it places).
void writeCalibrationTable(std::ostream &out, const std::vector<std::uint16_t> &table,
                           const std::string &source);
// Rows "word,value" (or with the three columns writeCalibrationTable adds, as
// it writes them), words counted from 0 in order, and as many as the comment
// line announces when there is one.  name is the file's, for the refusal.
std::vector<std::uint16_t> parseCalibrationTable(const std::string &text, const std::string &name);

// One period of a waveform, one value (volts) a line in the last column,
// after at most one header line; at least two points.
std::vector<double> parsePoints(const std::string &text, const std::string &name);

// WIDTHxHEIGHT, each kSmallestScreen..kLargestScreen.
void parseSize(const std::string &text, int &width, int &height);

// A 32-bit address as four numbers 0..255, the highest byte first; what
// names the option in the refusal.
std::uint32_t parseDotted(const std::string &text, const std::string &what);
std::string dotted(std::uint32_t value);

// Six bytes of one or two hex digits separated by colons.
std::array<std::uint8_t, 6> parseHardwareAddress(const std::string &text);
std::string hardwareText(const std::array<std::uint8_t, 6> &bytes);

}  // namespace morvane::tool
