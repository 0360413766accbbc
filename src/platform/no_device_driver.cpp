// The platform's own driver where the build has no way to reach an
// instrument: every open is refused, so a search finds none.
#include <cstdint>

#include "native_driver.h"

namespace morvane::platform {

namespace {
std::uintptr_t noDeviceOpen(void *, const char *) {
    return 0;
}
int noDeviceIoControl(void *, std::uintptr_t, std::uint32_t, void *, std::uint32_t, void *, std::uint32_t,
                      std::uint32_t *) {
    return 0;
}
void noDeviceClose(void *, std::uintptr_t) {}
}  // namespace

const MorvaneDriver &nativeDriver() {
    static const MorvaneDriver driver{nullptr, noDeviceOpen, noDeviceIoControl, noDeviceClose, nullptr};
    return driver;
}

}  // namespace morvane::platform
