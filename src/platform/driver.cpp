// Selection of the driver table, and the device operations routed through it.
//
// A host may install a table at any time.  Each device operation takes a
// share of the table in force when it starts and runs to its end on it, so a
// table replaced meanwhile is released once the last operation on it
// returns, and no earlier.
#include <atomic>
#include <memory>
#include <mutex>

#include "native_driver.h"
#include "platform.h"

namespace morvane::platform {

namespace {

using SharedDriver = std::shared_ptr<const MorvaneDriver>;

std::atomic<int> tableCount{0};

struct CountedDriver {
    MorvaneDriver table;
    explicit CountedDriver(const MorvaneDriver &t) : table(t) { tableCount.fetch_add(1); }
    ~CountedDriver() { tableCount.fetch_sub(1); }
    CountedDriver(const CountedDriver &) = delete;
    CountedDriver &operator=(const CountedDriver &) = delete;
};

// The installed table (empty: the platform's own driver) under its lock.
// Never destroyed, so a host's static object that restores the platform's
// driver as the process ends still can.
struct Installed {
    std::mutex mutex;
    SharedDriver table;
};
Installed &installed() {
    static auto &slot = *new Installed;
    return slot;
}

// The installed table, shared for as long as the caller holds it, or the
// platform's own one, which lives as long as the process.
SharedDriver currentDriver() {
    Installed &slot = installed();
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.table) return slot.table;
    }
    return SharedDriver(SharedDriver(), &nativeDriver());
}

}  // namespace

int liveDriverTables() {
    return tableCount.load();
}

void installDriver(const MorvaneDriver *driver) {
    SharedDriver table;
    if (driver) {
        auto copy = std::make_shared<CountedDriver>(*driver);
        table = SharedDriver(copy, &copy->table);
    }
    Installed &slot = installed();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // The replaced table goes when its last share does: here, or when the
    // last operation on it returns.
    slot.table.swap(table);
}

Handle openDevice(const char *path) {
    const SharedDriver driver = currentDriver();
    return driver->open ? driver->open(driver->context, path) : 0;
}

std::uint8_t ioControl(Handle handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                       void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    const SharedDriver driver = currentDriver();
    if (!driver->ioControl) return 0;
    // Only the low byte of the driver's flag counts.
    return static_cast<std::uint8_t>(driver->ioControl(driver->context, handle, code, inBuffer, inSize,
                                                       outBuffer, outSize, bytesReturned) &
                                     0xFF);
}

void closeDevice(Handle handle) {
    const SharedDriver driver = currentDriver();
    if (driver->close) driver->close(driver->context, handle);
}

void nativePause(std::uint32_t milliseconds);

void pause(std::uint32_t milliseconds) {
    const SharedDriver driver = currentDriver();
    if (driver->sleep)
        driver->sleep(driver->context, milliseconds);
    else
        nativePause(milliseconds);
}

}  // namespace morvane::platform

extern "C" MORVANE_API void MORVANE_CALL morvaneSetDriver(const MorvaneDriver *driver) {
    morvane::platform::installDriver(driver);
}
