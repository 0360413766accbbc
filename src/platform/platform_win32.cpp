// The Windows platform form: the instrument's kernel driver through
// CreateFileA, DeviceIoControl and CloseHandle; an event and a thread per
// vendor request; Sleep for pauses.
#if defined(_WIN32)

#include <windows.h>

#include <new>

#include "counters.h"
#include "platform.h"

namespace morvane::platform {

namespace {
std::uintptr_t win32Open(void *, const char *path) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
    return reinterpret_cast<std::uintptr_t>(handle);
}

int win32IoControl(void *, std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                   void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, inBuffer, inSize, outBuffer, outSize,
                              &returned, nullptr);
    if (bytesReturned) *bytesReturned = returned;
    return ok ? 1 : 0;
}

void win32Close(void *, std::uintptr_t handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

struct ThreadStart {
    void (*fn)(void *);
    void *arg;
};

DWORD WINAPI threadMain(LPVOID param) {
    ThreadStart start = *static_cast<ThreadStart *>(param);
    delete static_cast<ThreadStart *>(param);
    start.fn(start.arg);
    return 0;
}
}  // namespace

const MorvaneDriver &nativeDriver() {
    static const MorvaneDriver driver{nullptr, win32Open, win32IoControl, win32Close, nullptr};
    return driver;
}

void nativePause(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

CompletionEvent::~CompletionEvent() {
    if (impl_) {
        CloseHandle(static_cast<HANDLE>(impl_));
        eventCount.fetch_sub(1);
    }
}

bool CompletionEvent::create() {
    if (takeFailure(failEvent)) return false;
    impl_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!impl_) return false;
    eventCount.fetch_add(1);
    return true;
}

void CompletionEvent::signal() {
    SetEvent(static_cast<HANDLE>(impl_));
}

void CompletionEvent::wait() {
    WaitForSingleObject(static_cast<HANDLE>(impl_), INFINITE);
}

Worker::~Worker() {
    finish();
}

bool Worker::start(void (*fn)(void *), void *arg) {
    if (takeFailure(failWorker)) return false;
    auto *start = new (std::nothrow) ThreadStart{fn, arg};
    if (!start) return false;
    HANDLE thread = CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
    if (!thread) {
        delete start;
        return false;
    }
    impl_ = thread;
    workerCount.fetch_add(1);
    return true;
}

void Worker::finish() {
    // The worker has already signalled; waiting for its end only collects its
    // last steps, so no thread outlives the call (as in the portable form).
    if (!impl_) return;
    WaitForSingleObject(static_cast<HANDLE>(impl_), INFINITE);
    CloseHandle(static_cast<HANDLE>(impl_));
    impl_ = nullptr;
    workerCount.fetch_sub(1);
}

}  // namespace morvane::platform

#endif
