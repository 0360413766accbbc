// What the acquisition setting commands leave in the instrument.
#pragma once

#include <cstdint>

namespace morvane::sim {

struct AcquisitionState {
    std::uint32_t counterReading = 0;  // what the frequency counter query reports (halved by the host's doubling)
    std::uint16_t switchState = 0;     // the switch word reported to the switch state query
};

}  // namespace morvane::sim
