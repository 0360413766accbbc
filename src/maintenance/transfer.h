// What the maintenance exports share: the store transfers, which move their
// data by one vendor request on a handle of their own, without setting the
// port mode first.
#pragma once

#include <cstdint>

#include "transport.h"

namespace morvane::maintenance {

// Opens the instrument; empty when it cannot be opened.
inline DeviceHandle openForTransfer(DeviceIndex device) {
    DeviceName name;
    usbFormatDeviceName(device, name);
    return DeviceHandle(name);
}

// One vendor request on its own handle.  True only when the device opened and
// the driver accepted the request, so a read's data stage is worth keeping.
inline bool vendorTransfer(DeviceIndex device, std::uint8_t request, std::uint16_t value,
                           std::uint8_t direction, void *data, std::uint32_t length) {
    DeviceHandle handle = openForTransfer(device);
    if (!handle) return false;
    return usbVendorRequest(handle.get(), request, value, direction, data, length) != 0;
}

inline std::uint32_t result(bool done) {
    return done ? 1u : 0u;
}

}  // namespace morvane::maintenance
