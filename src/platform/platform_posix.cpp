// The portable platform form: POSIX threads and standard-library events, and
// the real pause.  The platform's own driver is chosen by the build
// (native_driver.h).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>

#include "counters.h"
#include "platform.h"

namespace morvane::platform {

namespace {
struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool set = false;
};
}  // namespace

void nativePause(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The event and the thread live inside their objects, on the caller's
// stack: a vendor request allocates nothing (the C library reuses the
// stacks of finished threads), so even the readouts' continuations, which
// issue several requests, stay off the heap.
CompletionEvent::~CompletionEvent() {
    if (impl_) {
        static_cast<Event *>(impl_)->~Event();
        eventCount.fetch_sub(1);
    }
}

bool CompletionEvent::create() {
    static_assert(sizeof(Event) <= sizeof storage_ && alignof(Event) <= alignof(std::max_align_t));
    if (takeFailure(failEvent)) return false;
    impl_ = new (storage_) Event;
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

namespace {
void *runWorker(void *worker) {
    auto *self = static_cast<Worker *>(worker);
    self->run();
    return nullptr;
}
}  // namespace

Worker::~Worker() {
    finish();
}

void Worker::run() {
    fn_(arg_);
}

bool Worker::start(void (*fn)(void *), void *arg) {
    static_assert(sizeof(pthread_t) <= sizeof storage_ && alignof(pthread_t) <= alignof(std::max_align_t));
    if (takeFailure(failWorker)) return false;
    fn_ = fn;
    arg_ = arg;
    auto *thread = new (storage_) pthread_t;
    // Normal priority and the default stack, as for any thread of the host.
    if (pthread_create(thread, nullptr, runWorker, this) != 0) return false;
    impl_ = thread;
    workerCount.fetch_add(1);
    return true;
}

void Worker::finish() {
    // The worker has already signalled; joining only collects its last steps,
    // so no thread outlives the call.
    if (!impl_) return;
    pthread_join(*static_cast<pthread_t *>(impl_), nullptr);
    impl_ = nullptr;
    workerCount.fetch_sub(1);
}

}  // namespace morvane::platform
