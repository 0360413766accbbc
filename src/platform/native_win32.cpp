// The platform's own driver on Windows: the instrument's kernel driver
// through CreateFileA, DeviceIoControl and CloseHandle.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "native_driver.h"

namespace morvane::platform {

namespace {
std::uintptr_t win32Open(void *, const char *path) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
    return reinterpret_cast<std::uintptr_t>(handle);
}

constexpr std::size_t kVendorDirectionByte = 0;  // 0 = the data stage goes to the device

// Whether the data buffer only carries bytes to the device.
bool dataGoesOut(std::uint32_t code, const void *inBuffer, std::uint32_t inSize) {
    if (code == MORVANE_IOCTL_BULK_WRITE) return true;
    return code == MORVANE_IOCTL_VENDOR_REQUEST && inBuffer && inSize > kVendorDirectionByte &&
           static_cast<const std::uint8_t *>(inBuffer)[kVendorDirectionByte] == 0;
}

int win32IoControl(void *, std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                   void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    // The data that goes out travels in a private copy: the caller's bytes
    // may be read-only (a constant packet, a host's const table), and some
    // systems, Wine among them, insist on a writable output buffer for
    // every I/O control and write the bytes back into it.
    std::uint8_t small[512];
    std::unique_ptr<std::uint8_t[]> large;
    void *data = outBuffer;
    if (outBuffer && outSize && dataGoesOut(code, inBuffer, inSize)) {
        if (outSize <= sizeof small) {
            data = small;
        } else {
            large.reset(new (std::nothrow) std::uint8_t[outSize]);
            if (!large) return 0;
            data = large.get();
        }
        std::memcpy(data, outBuffer, outSize);
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, inBuffer, inSize, data, outSize,
                              &returned, nullptr);
    if (bytesReturned) *bytesReturned = returned;
    return ok ? 1 : 0;
}

void win32Close(void *, std::uintptr_t handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}
}  // namespace

const MorvaneDriver &nativeDriver() {
    static const MorvaneDriver driver{nullptr, win32Open, win32IoControl, win32Close, nullptr};
    return driver;
}

}  // namespace morvane::platform
