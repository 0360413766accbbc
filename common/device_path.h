// The path a driver is asked to open for the instrument at DeviceIndex N:
// "\\.\r7150-N", N decimal without leading zeros.  Every driver that reads
// the path (the libusb driver, the simulated instrument) reads it here; the
// library writes it in transport/device.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

inline constexpr std::string_view kDevicePathPrefix = "\\\\.\\r7150-";

// N of a path "\\.\r7150-N" (at most 65535), or nothing.
inline std::optional<std::uint16_t> readDevicePath(const char *path) {
    if (!path) return std::nullopt;
    const std::string_view text(path);
    if (text.substr(0, kDevicePathPrefix.size()) != kDevicePathPrefix) return std::nullopt;
    const std::string_view digits = text.substr(kDevicePathPrefix.size());
    if (digits.empty() || digits.size() > 5 || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace morvane
