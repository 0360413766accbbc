// The portable platform form: threads and events from the standard library;
// device operations through an installed driver, else through the libusb
// driver when the build has libusb, else through none (no instrument found).
#if !defined(_WIN32)

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "counters.h"
#include "platform.h"
#if defined(MORVANE_HAVE_LIBUSB)
#include "usb_libusb.h"
#endif

namespace morvane::platform {

namespace {
#if !defined(MORVANE_HAVE_LIBUSB)
std::uintptr_t noDeviceOpen(void *, const char *) { return 0; }
int noDeviceIoControl(void *, std::uintptr_t, std::uint32_t, void *, std::uint32_t, void *, std::uint32_t,
                      std::uint32_t *) {
    return 0;
}
void noDeviceClose(void *, std::uintptr_t) {}
#endif

struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool set = false;
};
}  // namespace

const MorvaneDriver &nativeDriver() {
#if defined(MORVANE_HAVE_LIBUSB)
    return usb::libusbDriver();
#else
    static const MorvaneDriver driver{nullptr, noDeviceOpen, noDeviceIoControl, noDeviceClose, nullptr};
    return driver;
#endif
}

void nativePause(std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

CompletionEvent::~CompletionEvent() {
    if (impl_) {
        delete static_cast<Event *>(impl_);
        eventCount.fetch_sub(1);
    }
}

bool CompletionEvent::create() {
    if (takeFailure(failEvent)) return false;
    impl_ = new (std::nothrow) Event;
    if (!impl_) return false;
    eventCount.fetch_add(1);
    return true;
}

void CompletionEvent::signal() {
    auto *event = static_cast<Event *>(impl_);
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
    event->signalled.notify_one();
}

void CompletionEvent::wait() {
    auto *event = static_cast<Event *>(impl_);
    std::unique_lock<std::mutex> lock(event->mutex);
    event->signalled.wait(lock, [event] { return event->set; });
    event->set = false;  // auto-reset
}

Worker::~Worker() { finish(); }

bool Worker::start(void (*fn)(void *), void *arg) {
    if (takeFailure(failWorker)) return false;
    try {
        impl_ = new std::thread(fn, arg);
    } catch (const std::system_error &) {
        impl_ = nullptr;
        return false;
    } catch (const std::bad_alloc &) {
        impl_ = nullptr;
        return false;
    }
    workerCount.fetch_add(1);
    return true;
}

void Worker::finish() {
    // The worker has already signalled; joining only collects its last steps,
    // so no thread outlives the call.
    if (!impl_) return;
    auto *thread = static_cast<std::thread *>(impl_);
    thread->join();
    delete thread;
    impl_ = nullptr;
    workerCount.fetch_sub(1);
}

}  // namespace morvane::platform

#endif
