// Live counts and failure hooks shared by both platform forms.
#include "counters.h"

namespace morvane::platform {

std::atomic<int> eventCount{0};
std::atomic<int> workerCount{0};
std::atomic<bool> failEvent{false};
std::atomic<bool> failWorker{false};

int liveEvents() {
    return eventCount.load();
}
int liveWorkers() {
    return workerCount.load();
}
void failNextEventCreation() {
    failEvent.store(true);
}
void failNextWorkerStart() {
    failWorker.store(true);
}

}  // namespace morvane::platform
