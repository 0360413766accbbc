// The Windows platform form: an event and a thread per vendor request, and
// Sleep for pauses.  The instrument's kernel driver is native_win32.cpp.
#include <windows.h>

#include <new>

#include "counters.h"
#include "platform.h"

namespace morvane::platform {

namespace {
// The worker outlives its thread (finish() waits for the thread's end), so
// the thread can take what to run from the worker itself.
DWORD WINAPI threadMain(LPVOID param) {
    static_cast<Worker *>(param)->run();
    return 0;
}
}  // namespace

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
