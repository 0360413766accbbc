// The DDS signal generator: its switches, its clock divider and the waveform
// table it assembles from a download.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::sim {

// The generator's table memory, in points.
inline constexpr std::size_t kGeneratorTablePoints = 4096;
// Points carried by one data packet (bytes 2 to 63).
inline constexpr std::size_t kPointsPerDataPacket = 31;

struct GeneratorState {
    bool outputOn = false;
    bool syncOutputOn = false;
    bool commandBit = false;
    std::uint16_t divider = 0;
    std::vector<std::uint16_t> table;  // the waveform as last downloaded
    std::uint16_t length = 0;          // the point count of the closing packet

    // A download in progress: the points of the data packets so far, and
    // whether an announcement is waiting for its data packet.
    std::vector<std::uint16_t> incoming;
    bool announced = false;
    unsigned downloads = 0;             // closing packets taken
    double outputOnSinceSeconds = 0.0;  // bench time the output was last switched on
};

// The generator's output in volts at a time on the bench's clock (0 while the
// output is off), so the capture model can wire it to an input.  The table
// plays from point 0 at the moment the output was switched on, at
// units::generatorPointsPerSecond(divider), and repeats.
double generatorOutputVolts(const GeneratorState &generator, double seconds);

}  // namespace morvane::sim
