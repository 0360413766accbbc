// The one place that touches the operating system: device open, I/O control
// and close (through the installed driver table, or the platform's own), the
// completion event and worker thread of a vendor request, and the pause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane_driver.h"

namespace morvane::platform {

using Handle = std::uintptr_t;

// Opens the device object at path; 0 when it cannot be opened.
Handle openDevice(const char *path);
// One I/O control; returns the driver's success flag (1 or 0).
std::uint8_t ioControl(Handle handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                       void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned);
void closeDevice(Handle handle);
void pause(std::uint32_t milliseconds);

// Installs a copy of driver (NULL: the platform's own); the table it
// replaces is released once no operation still runs on it.
void installDriver(const MorvaneDriver *driver);
// Installed tables still alive (the one in force and any that an operation
// under way still holds), so tests can see that replaced ones are released.
int liveDriverTables();

// The alignment of the in-place storage below: fixed, because under
// mingw-w64 alignof(std::max_align_t) is 8 or 16 depending on which header
// came first, which would give these classes two layouts in one program.
inline constexpr std::size_t kStorageAlignment = 16;

// An unnamed auto-reset event, initially not signalled.
class CompletionEvent {
  public:
    CompletionEvent() = default;
    CompletionEvent(const CompletionEvent &) = delete;
    CompletionEvent &operator=(const CompletionEvent &) = delete;
    ~CompletionEvent();
    bool create();
    void signal();
    void wait();

  private:
    void *impl_ = nullptr;
    // Where a platform form that can keep its event in place builds it, so a
    // vendor request costs no heap allocation.
    [[maybe_unused]] alignas(kStorageAlignment) unsigned char storage_[128];
};

// A short-lived worker thread running fn(arg).  finish() is called once the
// worker has signalled its completion and releases what start() acquired.
class Worker {
  public:
    Worker() = default;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    ~Worker();
    bool start(void (*fn)(void *), void *arg);
    void finish();
    // What the new thread runs: fn(arg).
    void run();

  private:
    void *impl_ = nullptr;
    // The same for the thread's identity, and what the thread is to run.
    [[maybe_unused]] alignas(kStorageAlignment) unsigned char storage_[16];
    [[maybe_unused]] void (*fn_)(void *) = nullptr;
    [[maybe_unused]] void *arg_ = nullptr;
};

// Live counts, so tests can see that nothing outlives a call.
int liveEvents();
int liveWorkers();

// Test hooks: make the next event creation or worker start fail.
void failNextEventCreation();
void failNextWorkerStart();

}  // namespace morvane::platform
