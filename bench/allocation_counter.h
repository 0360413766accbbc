// Every heap allocation of the benchmark process, counted: the C allocator is
// wrapped (operator new and the standard library go through it), so the
// library's own allocations, those of the threads it starts and those of the
// standard library on its behalf all show up.
#pragma once

#include <cstdint>

namespace morvane::bench {

struct AllocationTotals {
    std::uint64_t allocations = 0;  // successful malloc-family calls
    std::int64_t liveBytes = 0;     // usable bytes currently held
    std::int64_t peakBytes = 0;     // highest liveBytes since the last resetPeak()
};

// False where the allocator cannot be wrapped (not glibc); the totals stay 0.
bool allocationCountingAvailable();
AllocationTotals allocationTotals();
// Starts a new peak from what is held now.
void resetAllocationPeak();

// The allocations and the peak above the starting level over a stretch of code.
class AllocationWindow {
  public:
    AllocationWindow() { restart(); }
    void restart() {
        resetAllocationPeak();
        start_ = allocationTotals();
    }
    std::uint64_t allocations() const { return allocationTotals().allocations - start_.allocations; }
    std::int64_t peakBytesAbove() const { return allocationTotals().peakBytes - start_.liveBytes; }

  private:
    AllocationTotals start_;
};

}  // namespace morvane::bench
