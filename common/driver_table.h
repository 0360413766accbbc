// A driver table (morvane_driver.h) whose callbacks call the member
// functions open, ioControl, close and sleep of one object, so that a C++
// driver writes those four and no thunks of its own.  A class that keeps
// them private names DriverThunks<itself> a friend.
#pragma once

#include <cstdint>

#include "morvane_driver.h"

namespace morvane {

template <class Driver>
struct DriverThunks {
    static Driver &self(void *context) { return *static_cast<Driver *>(context); }
    static std::uintptr_t open(void *context, const char *path) { return self(context).open(path); }
    static int ioControl(void *context, std::uintptr_t handle, std::uint32_t code, void *inBuffer,
                         std::uint32_t inSize, void *outBuffer, std::uint32_t outSize,
                         std::uint32_t *bytesReturned) {
        return self(context).ioControl(handle, code, inBuffer, inSize, outBuffer, outSize, bytesReturned);
    }
    static void close(void *context, std::uintptr_t handle) { self(context).close(handle); }
    static void sleep(void *context, std::uint32_t milliseconds) { self(context).sleep(milliseconds); }
};

// The table that routes every callback to driver.
template <class Driver>
MorvaneDriver driverTableOf(Driver &driver) {
    return MorvaneDriver{&driver, DriverThunks<Driver>::open, DriverThunks<Driver>::ioControl,
                         DriverThunks<Driver>::close, DriverThunks<Driver>::sleep};
}

}  // namespace morvane
