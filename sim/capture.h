// The capture and the sample memory.
#pragma once

#include <cstdint>

namespace morvane::sim {

struct CaptureState {
    std::uint8_t stateByte = 0;        // answered to the state query
    std::uint32_t triggerAddress = 0;  // 24-bit, answered to the trigger address query
};

}  // namespace morvane::sim
