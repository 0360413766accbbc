// The memory a host hands to one call, as separate regions with guard zones
// on both sides, so a test can tell a write outside what the host gave from a
// write inside it, and can say what each region must hold afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace morvane::reliability {

// What a call may do with one region.
enum class Promise {
    Input,          // read only: never changes
    KeptOnFailure,  // written only when the call succeeds; untouched when it reports failure
    Free,           // may hold anything after a failed call (a record is routed whatever the read did)
    AlwaysFilled,   // written whether or not the instrument answered, as in an undisturbed run
    WholeBlocks,    // after a failure: whole 64-byte blocks of an undisturbed run, then untouched
};

// What an output region holds before the call.
inline constexpr std::uint8_t kUntouchedByte = 0x5A;

class HostMemory {
  public:
    static constexpr std::size_t kGuardBytes = 64;

    struct Region {
        std::string name;
        Promise promise = Promise::Free;
        std::size_t size = 0;  // bytes between the guards
        std::unique_ptr<std::uint8_t[]> storage;
        std::vector<std::uint8_t> initial;  // the body as handed to the call

        std::uint8_t *body() const { return storage.get() + kGuardBytes; }
        std::vector<std::uint8_t> bytes() const { return {body(), body() + size}; }
        bool guardsIntact() const;
    };

    // count elements of T, filled with initial (when given) or the untouched pattern.
    template <typename T>
    T *add(std::string name, std::size_t count, Promise promise, const T *initial = nullptr) {
        Region &region = addBytes(std::move(name), count * sizeof(T), promise);
        if (initial) std::memcpy(region.body(), initial, region.size);
        region.initial = region.bytes();
        return reinterpret_cast<T *>(region.body());
    }
    template <typename T>
    T *add(std::string name, Promise promise, const std::vector<T> &initial) {
        return add<T>(std::move(name), initial.size(), promise, initial.data());
    }
    template <typename T>
    T *add(std::string name, Promise promise, const T &initial) {
        return add<T>(std::move(name), 1, promise, &initial);
    }

    const std::vector<Region> &regions() const { return regions_; }
    // The names of the regions whose guard zones were written, comma separated.
    std::string brokenGuards() const;

  private:
    Region &addBytes(std::string name, std::size_t size, Promise promise);

    std::vector<Region> regions_;
};

}  // namespace morvane::reliability
