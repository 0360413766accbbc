// The DDS signal generator.
#pragma once

#include <cstdint>

namespace morvane::sim {

struct GeneratorState {
    bool outputOn = false;
};

}  // namespace morvane::sim
