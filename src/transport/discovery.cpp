// Finding instruments and testing whether one can be reached: opens and
// closes only, nothing is sent.
#include "morvane.h"
#include "transport.h"

namespace {
constexpr std::uint16_t kPresent = 0;
constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr unsigned kSearchedIndices = 32;

// The temporary handle closes at the end of the return statement, so the instrument is already
// released when the answer reaches the caller.
bool canOpen(morvane::DeviceIndex device) {
    morvane::DeviceName name;
    morvane::usbFormatDeviceName(device, name);
    return static_cast<bool>(morvane::DeviceHandle(name));
}
}  // namespace

// A table, when given, must have room for 32 entries; null is allowed and leaves only the count.
// An entry of 0 means present, whereas dsoKXDeviceConnect answers 1 for present.
extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSearchDevice(uint16_t *deviceTable) {
    uint16_t found = 0;
    for (unsigned i = 0; i < kSearchedIndices; ++i) {
        const bool present = canOpen(static_cast<morvane::DeviceIndex>(i));
        if (present) ++found;
        if (deviceTable) deviceTable[i] = present ? kPresent : kAbsent;
    }
    return found;
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXDeviceConnect(uint32_t deviceIndex) {
    return canOpen(morvane::toDeviceIndex(deviceIndex)) ? 1 : 0;
}
