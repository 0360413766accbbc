// The fuzzer's bytes, taken from the front as the target needs them.  Past
// the end every number reads as 0 and exhausted() says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace morvane::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return at_ >= size_; }
    std::size_t left() const { return exhausted() ? 0 : size_ - at_; }

    std::uint8_t u8() { return exhausted() ? 0 : data_[at_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return u16() | (std::uint32_t{u16()} << 16); }
    double f64() {
        std::uint64_t bits = u32() | (std::uint64_t{u32()} << 32);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Fills up to count bytes; returns how many the input still had.
    std::size_t fill(void *destination, std::size_t count) {
        const std::size_t n = count < left() ? count : left();
        if (n) std::memcpy(destination, data_ + at_, n);
        at_ += n;
        return n;
    }
    template <typename T>
    std::vector<T> values(std::size_t count) {
        std::vector<T> out(count);
        fill(out.data(), count * sizeof(T));
        return out;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A fault the sanitizers cannot see (a handle left open, a result out of
// range): stop here so the fuzzer keeps the input.
[[noreturn]] inline void fault(const char *what) {
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

}  // namespace morvane::fuzz
