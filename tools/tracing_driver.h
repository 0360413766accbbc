// A driver table that wraps the one in force (the simulated bench's or the
// platform's) and passes every operation on.  On the way it can print each
// transfer decoded by name, it adds up the pauses (so waiting can be timed on
// the instrument's clock, which for the simulated instrument is virtual), and
// it tells an observer about each vendor request (progress of long
// transfers).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "common/driver_table.h"
#include "morvane_driver.h"

namespace morvane::tool {

class TracingDriver {
  public:
    TracingDriver() = default;
    TracingDriver(const TracingDriver &) = delete;
    TracingDriver &operator=(const TracingDriver &) = delete;
    ~TracingDriver();

    // Wraps the driver in force and installs the wrapper.  out receives the
    // trace lines; nullptr traces nothing.
    void install(std::ostream *out);
    // Puts the wrapped driver back.
    void uninstall();

    // A pause as the library takes it: on the wrapped driver's clock.
    void pause(std::uint32_t milliseconds);
    // Milliseconds of pauses so far, the library's and pause()'s.
    std::uint64_t pausedMs() const { return pausedMs_.load(); }

    // Opens and I/O controls the wrapped driver refused or failed so far:
    // where an export's answer of 0 could be a value, this tells whether its
    // transfers went through.
    std::uint64_t failures() const { return failures_.load(); }

    // Called after each vendor request with its request code (on the thread
    // that runs the request).
    void setVendorObserver(std::function<void(std::uint8_t request)> observer);

    // Refused opens in a row (a search through the DeviceIndex values) are
    // traced as one line when something else is traced, or when this is called.
    void flushTrace();

  private:
    friend struct DriverThunks<TracingDriver>;

    std::uintptr_t open(const char *path);
    int ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                  void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned);
    void close(std::uintptr_t handle);
    void sleep(std::uint32_t milliseconds);  // a pause the library asks for
    void innerSleep(std::uint32_t milliseconds);
    void line(const std::string &text);
    void writeRefusedOpens();  // with mutex_ held
    std::string deviceOf(std::uintptr_t handle);

    MorvaneDriver inner_{};
    bool innerIsPlatform_ = false;  // inner_ is the tool's copy of the platform's driver
    bool installed_ = false;
    std::ostream *out_ = nullptr;
    std::atomic<std::uint64_t> pausedMs_{0};
    std::atomic<std::uint64_t> failures_{0};
    std::mutex mutex_;  // vendor requests run on worker threads
    std::map<std::uintptr_t, std::string> handleDevice_;
    std::map<std::string, std::uint8_t> lastOpcode_;  // per device name
    std::string firstRefused_, lastRefused_;          // the refused opens not yet traced
    unsigned refusedOpens_ = 0;
    std::function<void(std::uint8_t)> vendorObserver_;
};

}  // namespace morvane::tool
