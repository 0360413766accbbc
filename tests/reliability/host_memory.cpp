/*
 * Gives each region one heap block, guard, body, guard, and later recomputes the guard pattern to
 * name the regions written outside their body.
 */
#include "host_memory.h"

namespace morvane::reliability {

namespace {

// A pattern that changes from byte to byte, so a stray write of any one
// value is still seen.
std::uint8_t guardByte(std::size_t i) {
    // The factor is odd, so indexes 0 to 127 give 128 different bytes: the front guard starts with
    // 0xA5, the rear one, at index 64, with 0xE5.
    return static_cast<std::uint8_t>(0xA5u + 37u * i);
}

}  // namespace

bool HostMemory::Region::guardsIntact() const {
    const std::uint8_t *before = storage.get();
    const std::uint8_t *after = body() + size;
    for (std::size_t i = 0; i < kGuardBytes; ++i)
        if (before[i] != guardByte(i) || after[i] != guardByte(i + kGuardBytes)) return false;
    return true;
}

HostMemory::Region &HostMemory::addBytes(std::string name, std::size_t size, Promise promise) {
    Region region;
    region.name = std::move(name);
    region.promise = promise;
    region.size = size;
    region.storage = std::make_unique<std::uint8_t[]>(size + 2 * kGuardBytes);
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
        region.storage[i] = guardByte(i);
        region.storage[kGuardBytes + size + i] = guardByte(i + kGuardBytes);
    }
    std::memset(region.body(), kUntouchedByte, size);
    // The move leaves the heap block in place, so body pointers already handed out survive vector
    // growth; the returned reference lasts only until the next region is added.
    regions_.push_back(std::move(region));
    return regions_.back();
}

// Empty when all guards are intact.
std::string HostMemory::brokenGuards() const {
    std::string names;
    for (const Region &region : regions_)
        if (!region.guardsIntact()) names += (names.empty() ? "" : ", ") + region.name;
    return names;
}

}  // namespace morvane::reliability
