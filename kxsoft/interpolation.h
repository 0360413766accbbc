// Reconstruction of a record between its samples by a windowed sin(x)/x
// kernel (and narrower kernels near the record's ends), evaluated at
// positions base + phase / phases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxsoft {

// Taps either side of the interpolated position, away from the record's ends.
inline constexpr int kHalfWidth = 8;

// Kernel weights of one half width (1 .. kHalfWidth) for each of `phases` equally spaced
// fractional positions, worked out once per call so the per-sample work is a
// dot product.  Row p weighs samples base - halfWidth + 1 .. base + halfWidth
// for the position base + p / phases; each row sums to one, so a flat record
// stays flat, and row 0 picks the sample at base alone.
class SincTable {
  public:
    SincTable(uint32_t phases, int halfWidth);
    int taps() const { return taps_; }
    const float *row(uint32_t phase) const { return &weights_[std::size_t{phase} * taps_]; }

  private:
    int taps_;
    std::vector<float> weights_;
};

}  // namespace kxsoft
