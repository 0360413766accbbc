// The capture drawn as an oscilloscope screen: ten by eight divisions, one
// colour per channel, the trigger point and level marked, each trace's zero
// marked at the left, and the settings written above and below the grid.
// Drawn with cairo, as PNG and as SVG.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "record.h"

namespace morvane::tool {

struct Screen {
    Record record;
    double secondsPerDiv = 1e-3;
    double triggerPercent = 50.0;  // share of the screen before the trigger point
    int triggerSource = 0;         // 0..3, or -1 for none
    double triggerLevelVolts = 0.0;
    std::string triggerMode;  // "normal", "force"
    std::string source;       // "simulated instrument at DeviceIndex 0"
    int width = 1200, height = 800;
};

// Red, green, blue of each channel's colour, 0..1.
struct Colour {
    double r, g, b;
};
Colour channelColour(int channel);

// Throw ToolError when cairo cannot draw or the stream cannot take it.
void writePng(const Screen &screen, std::ostream &out);
void writeSvg(const Screen &screen, std::ostream &out);

}  // namespace morvane::tool
