// What the three post-processing functions share about a channel record:
// where the trigger lands in it and how a computed value becomes a sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kxsoft {

// The readouts start a record triggerPosition percent of its length before
// the trigger address and truncate the start, so the trigger sample lands at
// the ceiling of that share.  Percentages above 100 count as 100, which keeps
// the trigger inside (or just past the end of) the record.
inline uint32_t triggerElement(uint32_t length, uint16_t triggerPosition) {
    const uint64_t percent = std::min<uint16_t>(triggerPosition, 100);
    return static_cast<uint32_t>((percent * length + 99) / 100);
}

// Samples are 8-bit converter codes widened to 16 bits; a record that holds
// anything larger is taken as 16-bit data, so computed values are limited to
// the range the record itself can hold.
inline uint16_t sampleCeiling(const uint16_t *samples, uint32_t count) {
    const uint16_t *largest = std::max_element(samples, samples + count);
    return (count == 0 || *largest <= 0xFF) ? 0xFF : 0xFFFF;
}

// Rounds half up and limits the result to 0 .. ceiling.
inline uint16_t toSample(double value, uint16_t ceiling) {
    const double rounded = std::floor(value + 0.5);
    if (!(rounded > 0)) return 0;
    if (rounded >= ceiling) return ceiling;
    return static_cast<uint16_t>(rounded);
}

}  // namespace kxsoft
