// What the readout tests build their expectations from: the codes of the
// simulated bench's address pattern, and the read-window command packets.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::testing {

// The code the bench's address pattern puts in lane 0..3 of the group at
// address: the address's low, middle and high byte, then its low byte
// inverted.
inline std::uint16_t patternCode(std::uint32_t address, unsigned lane) {
    address &= 0xFFFFFF;
    return lane == 3 ? static_cast<std::uint8_t>(~address) : static_cast<std::uint8_t>(address >> (8 * lane));
}

// A read-window command (read start or read length) as it goes on the wire:
// the value in bytes 2-5, its low byte again in 6, last in 7.
inline std::vector<std::uint8_t> windowPacket(std::uint8_t opcode, std::uint32_t value, std::uint8_t last) {
    return {opcode,
            0x00,
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24),
            static_cast<std::uint8_t>(value),
            last};
}

}  // namespace morvane::testing
