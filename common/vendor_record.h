// The 10-byte record that goes with the driver seam's vendor-request I/O
// control (morvane_driver.h), as its fields: byte 0 the direction (0 host to
// instrument, 1 instrument to host), 1 the request type, 2 the recipient, 3
// reserved, 4 the request, 6-7 the value and 8-9 the index, little-endian.
// Everything that reads a record (drivers, the simulated instrument, the
// tool's trace) reads it here; the library writes it in transport/device.cpp.
#pragma once

#include <cstdint>
#include <optional>

namespace morvane {

inline constexpr std::uint32_t kVendorRecordBytes = 10;

struct VendorRecord {
    std::uint8_t direction = 0;  // 0 host to device, 1 device to host
    std::uint8_t type = 0;
    std::uint8_t recipient = 0;
    std::uint8_t reservedBits = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    bool toHost() const { return direction == 1; }
};

// The record in the first 10 of size bytes, or nothing when there are fewer.
inline std::optional<VendorRecord> readVendorRecord(const void *bytes, std::uint32_t size) {
    if (!bytes || size < kVendorRecordBytes) return std::nullopt;
    const auto *r = static_cast<const std::uint8_t *>(bytes);
    VendorRecord record;
    record.direction = r[0];
    record.type = r[1];
    record.recipient = r[2];
    record.reservedBits = r[3];
    record.request = r[4];
    record.value = static_cast<std::uint16_t>(r[6] | (r[7] << 8));
    record.index = static_cast<std::uint16_t>(r[8] | (r[9] << 8));
    return record;
}

}  // namespace morvane
