// Selection of the driver table, and the device operations routed through it.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform.h"

namespace morvane::platform {

// Keeps one atomic pointer to the installed driver table and sends device operations and pauses
// through it. Each operation fetches the table once through currentDriver, then tests and calls an
// entry of that same table, so an installDriver on another thread cannot switch tables between the
// test and the call. With nothing installed, the platform's own table serves.
const MorvaneDriver &nativeDriver();  // platform_win32.cpp or platform_posix.cpp

namespace {
std::atomic<const MorvaneDriver *> installed{nullptr};
// Tables once installed stay alive: a call on another thread may still hold one.
std::mutex retiredMutex;
std::vector<std::unique_ptr<MorvaneDriver>> &retired() {
    static std::vector<std::unique_ptr<MorvaneDriver>> tables;
    return tables;
}
}  // namespace

const MorvaneDriver &currentDriver() {
    const MorvaneDriver *driver = installed.load(std::memory_order_acquire);
    return driver ? *driver : nativeDriver();
}

void installDriver(const MorvaneDriver *driver) {
    if (!driver) {
        installed.store(nullptr, std::memory_order_release);
        return;
    }
    // The table is copied, so the caller's struct may go away afterwards. Its context is copied
    // only as a pointer, and what it points to must outlast the calls that use it.
    auto copy = std::make_unique<MorvaneDriver>(*driver);
    std::lock_guard<std::mutex> lock(retiredMutex);
    // Pairs with the acquire load in currentDriver: a thread that sees the new pointer also sees
    // the filled table.
    installed.store(copy.get(), std::memory_order_release);
    retired().push_back(std::move(copy));
}

Handle openDevice(const char *path) {
    const MorvaneDriver &driver = currentDriver();
    return driver.open ? driver.open(driver.context, path) : 0;
}

std::uint8_t ioControl(Handle handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                       void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    const MorvaneDriver &driver = currentDriver();
    if (!driver.ioControl) return 0;
    // Only the low byte of the driver's flag counts.
    return static_cast<std::uint8_t>(
        driver.ioControl(driver.context, handle, code, inBuffer, inSize, outBuffer, outSize, bytesReturned) &
        0xFF);
}

void closeDevice(Handle handle) {
    const MorvaneDriver &driver = currentDriver();
    if (driver.close) driver.close(driver.context, handle);
}

void nativePause(std::uint32_t milliseconds);

void pause(std::uint32_t milliseconds) {
    const MorvaneDriver &driver = currentDriver();
    if (driver.sleep)
        driver.sleep(driver.context, milliseconds);
    else
        nativePause(milliseconds);
}

}  // namespace morvane::platform

extern "C" MORVANE_API void MORVANE_CALL morvaneSetDriver(const MorvaneDriver *driver) {
    morvane::platform::installDriver(driver);
}
