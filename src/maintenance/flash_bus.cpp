// The flash image and the bus selection: vendor requests only, no command
// packet and no port mode.
#include <array>
#include <cstdint>
#include <cstring>

#include "morvane.h"
#include "transfer.h"

namespace morvane::maintenance {
namespace {

constexpr std::uint32_t kFlashBlockBytes = 64;
constexpr std::uint32_t kFlashBlocks = 8192;  // 512 KiB
constexpr std::uint32_t kBusSelectBytes = 10;

using FlashBlock = std::array<std::uint8_t, kFlashBlockBytes>;

// The requests carry no block number: the instrument advances its own
// position, so every block goes through one handle, in order.  A block that
// fails ends the transfer, since each later block would land one place off.
bool writeFlash(DeviceIndex device, const std::uint8_t *image) {
    DeviceHandle handle = openForTransfer(device);
    if (!handle) return false;
    FlashBlock block;
    for (std::uint32_t k = 0; k < kFlashBlocks; ++k) {
        std::memcpy(block.data(), image + k * kFlashBlockBytes, kFlashBlockBytes);
        if (!usbVendorRequest(handle.get(), request::kWriteFlash, value::kFlash, kHostToDevice, block.data(),
                              kFlashBlockBytes))
            return false;
    }
    return true;
}

// Each block reaches the host's image only once it has arrived whole; the
// failing block and those after it are left as they were.
bool readFlash(DeviceIndex device, std::uint8_t *image) {
    DeviceHandle handle = openForTransfer(device);
    if (!handle) return false;
    for (std::uint32_t k = 0; k < kFlashBlocks; ++k) {
        FlashBlock block{};
        if (!usbVendorRequest(handle.get(), request::kReadFlash, value::kFlash, kDeviceToHost, block.data(),
                              kFlashBlockBytes))
            return false;
        std::memcpy(image + k * kFlashBlockBytes, block.data(), kFlashBlockBytes);
    }
    return true;
}

bool selectBus(DeviceIndex device, std::uint8_t busRequest) {
    std::array<std::uint8_t, kBusSelectBytes> zeros{};
    return vendorTransfer(device, busRequest, 0, kHostToDevice, zeros.data(), kBusSelectBytes);
}

}  // namespace
}  // namespace morvane::maintenance

using namespace morvane;
using namespace morvane::maintenance;

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoWriteFlash(uint32_t deviceIndex, const uint8_t *image) {
    if (!image) return 0;
    return result(writeFlash(toDeviceIndex(deviceIndex), image));
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoReadFlash(uint32_t deviceIndex, uint8_t *image) {
    if (!image) return 0;
    return result(readFlash(toDeviceIndex(deviceIndex), image));
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoSetUSBBus(uint32_t deviceIndex) {
    return result(selectBus(toDeviceIndex(deviceIndex), request::kSelectUsbBus));
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoSetSPIBus(uint32_t deviceIndex) {
    return result(selectBus(toDeviceIndex(deviceIndex), request::kSelectSpiBus));
}
