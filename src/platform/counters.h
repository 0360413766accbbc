#pragma once

#include <atomic>

namespace morvane::platform {

extern std::atomic<int> eventCount;
extern std::atomic<int> workerCount;
extern std::atomic<bool> failEvent;
extern std::atomic<bool> failWorker;

// Consumes a pending "fail the next one" request.
inline bool takeFailure(std::atomic<bool> &flag) {
    return flag.exchange(false);
}

}  // namespace morvane::platform
