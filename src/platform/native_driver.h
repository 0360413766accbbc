// The platform's own driver: the table the library uses while no host has
// installed one.  The build chooses the file that defines it
// (src/CMakeLists.txt): the instrument's kernel driver on Windows
// (platform_win32.cpp), libusb where the build found it (native_libusb.cpp),
// and otherwise a driver that finds no instrument (no_device_driver.cpp).
// The command-line tool links the same choice to wrap it for --trace.
#pragma once

#include "morvane_driver.h"

namespace morvane::platform {

const MorvaneDriver &nativeDriver();

}  // namespace morvane::platform
