// The platform's own driver where the build found libusb-1.0.
#include "native_driver.h"
#include "usb_libusb.h"

namespace morvane::platform {

const MorvaneDriver &nativeDriver() {
    return usb::libusbDriver();
}

}  // namespace morvane::platform
