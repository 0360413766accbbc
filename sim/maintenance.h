// The instrument's stores and identity.
#pragma once

#include <cstdint>

namespace morvane::sim {

struct MaintenanceState {
    std::uint16_t hardwareVersion = 0;
    std::uint16_t fpgaVersion = 0;
    std::uint8_t lanEnabled = 0;
};

}  // namespace morvane::sim
