// What the acquisition setting commands share: packing of little-endian
// fields into command packets, the timebase threshold several of them test,
// and the switch state query of the channel setup.
#pragma once

#include <cstdint>
#include <optional>

#include "transport.h"

namespace morvane::acquisition {

// From this timebase index on the instrument samples slowly enough that the
// record length counts four times and the port is switched to mode 4.
inline constexpr std::uint16_t kSlowTimebaseFrom = 24;

inline void putLe16(std::uint8_t *at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putLe24(std::uint8_t *at, std::uint32_t value) {
    putLe16(at, value);
    at[2] = static_cast<std::uint8_t>(value >> 16);
}

inline void putLe32(std::uint8_t *at, std::uint32_t value) {
    putLe24(at, value);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

// The switch word the instrument reports it holds.  Exactly one packet is
// read, at either bus speed, and decoded whether or not the read succeeded
// (a read that delivers nothing leaves zeros, which means "step every bit").
// Empty only when the device could not be opened for the command or the read.
std::optional<std::uint16_t> cmdGetSwitchState(DeviceIndex device);

}  // namespace morvane::acquisition
