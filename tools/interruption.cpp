#include "interruption.h"

#include <signal.h>

#include <atomic>

namespace morvane::tool {

namespace {

// Written from the handler: lock-free atomics only.
std::atomic<int> requests{0};
std::atomic<int> lastSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kCaught[] = {SIGINT, SIGTERM};
struct sigaction previous[2];

void onSignal(int number) {
    lastSignal.store(number);
    // From the second on the next signal is the system's own: it ends the process.
    if (requests.fetch_add(1) + 1 >= 2) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (int caught : kCaught) sigaction(caught, &fallback, nullptr);
    }
}

}  // namespace

Interrupted::Interrupted(int signalNumber)
    : std::runtime_error("interrupted by signal " + std::to_string(signalNumber)), signal_(signalNumber) {}

Interruptible::Interruptible() {
    requests.store(0);
    lastSignal.store(0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns early, and every loop looks again.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &action, &previous[i]);
}

Interruptible::~Interruptible() {
    for (std::size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &previous[i], nullptr);
}

Interruption interruption() {
    const int n = requests.load();
    return n == 0 ? Interruption::None : n == 1 ? Interruption::Stop : Interruption::Abandon;
}

int interruptingSignal() {
    return lastSignal.load();
}

std::string interruptingSignalName() {
    switch (lastSignal.load()) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case 0:
            return "";
    }
    return "signal " + std::to_string(lastSignal.load());
}

void throwIfInterrupted() {
    if (interruption() != Interruption::None) throw Interrupted(interruptingSignal());
}

}  // namespace morvane::tool
