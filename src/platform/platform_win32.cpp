// The Windows platform form: the instrument's kernel driver through
// CreateFileA, DeviceIoControl and CloseHandle; an event and a thread per
// vendor request; Sleep for pauses.
#if defined(_WIN32)

#include <windows.h>

#include <cstring>
#include <memory>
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

constexpr std::size_t kVendorDirectionByte = 0;  // 0 = the data stage goes to the device

// Whether the data buffer only carries bytes to the device.
bool dataGoesOut(std::uint32_t code, const void *inBuffer, std::uint32_t inSize) {
    if (code == MORVANE_IOCTL_BULK_WRITE) return true;
    return code == MORVANE_IOCTL_VENDOR_REQUEST && inBuffer && inSize > kVendorDirectionByte &&
           static_cast<const std::uint8_t *>(inBuffer)[kVendorDirectionByte] == 0;
}

int win32IoControl(void *, std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                   void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    // The data that goes out travels in a private copy: the caller's bytes
    // may be read-only (a constant packet, a host's const table), and some
    // systems, Wine among them, insist on a writable output buffer for
    // every I/O control and write the bytes back into it.
    std::uint8_t small[512];
    std::unique_ptr<std::uint8_t[]> large;
    void *data = outBuffer;
    if (outBuffer && outSize && dataGoesOut(code, inBuffer, inSize)) {
        if (outSize <= sizeof small) {
            data = small;
        } else {
            large.reset(new (std::nothrow) std::uint8_t[outSize]);
            if (!large) return 0;
            data = large.get();
        }
        std::memcpy(data, outBuffer, outSize);
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, inBuffer, inSize, data, outSize,
                              &returned, nullptr);
    if (bytesReturned) *bytesReturned = returned;
    return ok ? 1 : 0;
}

void win32Close(void *, std::uintptr_t handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// The worker outlives its thread (finish() waits for the thread's end), so
// the thread can take what to run from the worker itself.
DWORD WINAPI threadMain(LPVOID param) {
    static_cast<Worker *>(param)->run();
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

void Worker::run() {
    fn_(arg_);
}

bool Worker::start(void (*fn)(void *), void *arg) {
    if (takeFailure(failWorker)) return false;
    fn_ = fn;
    arg_ = arg;
    HANDLE thread = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
    if (!thread) return false;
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
