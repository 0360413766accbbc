// The libusb driver's debug log: with MORVANE_DEBUG set to anything but 0,
// each failing step goes to standard error as one line; nothing otherwise.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvane::platform::usb {

// The environment variable that turns on the debug log on standard error.
inline constexpr const char *kDebugVariable = "MORVANE_DEBUG";

inline bool debugging() {
    const char *value = std::getenv(kDebugVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

[[gnu::format(printf, 1, 2)]] inline void debugLog(const char *format, ...) {
    if (!debugging()) return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "morvane usb: %s\n", line);
}

}  // namespace morvane::platform::usb
