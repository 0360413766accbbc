// The C allocator's entry points, replaced in this executable: each forwards
// to glibc's own implementation and keeps the totals.  Sizes come from
// malloc_usable_size, so frees need no header of our own.
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// A sanitizer brings its own allocator, which must stay in charge.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MORVANE_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(MORVANE_SANITIZED)
#define MORVANE_COUNT_ALLOCATIONS 1
#else
#define MORVANE_COUNT_ALLOCATIONS 0
#endif

#if MORVANE_COUNT_ALLOCATIONS
#include <malloc.h>

extern "C" {
// The replacements below must call these names, because calling malloc or free here would lead
// back into the replacements without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void __libc_free(void *pointer);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}
#endif

namespace morvane::bench {

namespace {

// Constant initialisation makes the counters ready before any constructor runs; malloc can be
// called that early.
std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

[[maybe_unused]] void noteAllocation(void *pointer) {
#if MORVANE_COUNT_ALLOCATIONS
    if (!pointer) return;
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    const auto size = static_cast<std::int64_t>(malloc_usable_size(pointer));
    // fetch_add returns the total before this block, so adding size gives the level this call
    // reached.
    const std::int64_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak and the test repeats: with now 300 and peak 200, another
    // thread storing 350 ends the loop without lowering the mark.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
#else
    (void)pointer;
#endif
}

[[maybe_unused]] void noteRelease(void *pointer) {
#if MORVANE_COUNT_ALLOCATIONS
    if (!pointer) return;
    // The size can only be read while the block is still held, so callers run this before handing
    // the block to glibc.
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)), std::memory_order_relaxed);
#else
    (void)pointer;
#endif
}

}  // namespace

bool allocationCountingAvailable() {
#if MORVANE_COUNT_ALLOCATIONS
    return true;
#else
    return false;
#endif
}

AllocationTotals allocationTotals() {
    // Three separate loads, not one snapshot: while other threads allocate, the fields may belong
    // to slightly different moments.
    return AllocationTotals{allocationCount.load(std::memory_order_relaxed),
                            liveBytes.load(std::memory_order_relaxed),
                            peakBytes.load(std::memory_order_relaxed)};
}

void resetAllocationPeak() {
    peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace morvane::bench

#if MORVANE_COUNT_ALLOCATIONS
using morvane::bench::noteAllocation;
using morvane::bench::noteRelease;

extern "C" {

void *malloc(std::size_t size) {
    void *p = __libc_malloc(size);
    noteAllocation(p);
    return p;
}

void *calloc(std::size_t count, std::size_t size) {
    void *p = __libc_calloc(count, size);
    noteAllocation(p);
    return p;
}

void *realloc(void *pointer, std::size_t size) {
    // The old size comes off first because the block may be gone after the call. Growing 100
    // usable bytes to 200 moves liveBytes by 100 in all, and the peak does not see both blocks
    // together. With size 0, a null result counts as a free and nothing is added back.
    noteRelease(pointer);
    void *p = __libc_realloc(pointer, size);
    // A failed growth keeps the old block.
    noteAllocation(p ? p : (size != 0 ? pointer : nullptr));
    return p;
}

void free(void *pointer) {
    noteRelease(pointer);
    __libc_free(pointer);
}

void *memalign(std::size_t alignment, std::size_t size) {
    void *p = __libc_memalign(alignment, size);
    noteAllocation(p);
    return p;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16 and
    // is refused. The first test also stops zero.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = memalign(alignment, size);
    if (!p && size != 0) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(std::size_t size) {
    return memalign(4096, size);
}

}  // extern "C"
#endif
