// The DDS signal generator.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::sim {

struct GeneratorState {
    bool outputOn = false;
    bool syncOutputOn = false;
    bool commandBit = false;
    std::uint16_t divider = 0;
    std::vector<std::uint16_t> table;  // the waveform as last downloaded
    std::uint16_t length = 0;          // the point count of the closing packet
};

// The generator's output in volts at a time on the bench's clock (0 while the
// output is off), so the capture model can wire it to an input.
double generatorOutputVolts(const GeneratorState &generator, double seconds);

}  // namespace morvane::sim
