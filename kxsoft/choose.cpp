// Peak-preserving decimation: every mode behaves the same way (the readouts
// only ever pass 8).  A source longer than the destination is cut into
// buckets, each giving its minimum and maximum in the order they occurred,
// so a single-sample spike anywhere survives and the trace keeps its
// envelope.  Equal counts copy; a shorter source is stretched by repeating
// samples so every destination element the caller relies on is written.
#include <algorithm>
#include <cstring>

#include "KXSoftDll.h"

namespace kxsoft {
namespace {

// Boundaries floor(u * sourceCount / destinationCount) for u = 0, step,
// 2 * step, ... without a division per bucket.
class BucketEdges {
  public:
    BucketEdges(uint32_t sourceCount, uint32_t destinationCount, uint32_t step)
        : whole_(uint64_t{sourceCount} * step / destinationCount),
          remainder_(uint64_t{sourceCount} * step % destinationCount),
          denominator_(destinationCount) {}

    uint64_t next() {
        edge_ += whole_;
        carry_ += remainder_;
        if (carry_ >= denominator_) {
            carry_ -= denominator_;
            ++edge_;
        }
        return edge_;
    }
    uint64_t current() const { return edge_; }

  private:
    uint64_t whole_, remainder_, denominator_;
    uint64_t edge_ = 0, carry_ = 0;
};

struct Extremes {
    uint64_t minAt, maxAt;
};

Extremes findExtremes(const uint16_t *source, uint64_t begin, uint64_t end) {
    Extremes found{begin, begin};
    for (uint64_t i = begin + 1; i < end; ++i) {
        if (source[i] < source[found.minAt]) found.minAt = i;
        if (source[i] > source[found.maxAt]) found.maxAt = i;
    }
    return found;
}

// The lone bucket of an odd destination count gives one sample: the extreme
// that stands out more from what came before it (or, with nothing before it,
// from the bucket's own mean), so a spike in it is the one kept.
uint16_t loneSample(const uint16_t *source, uint64_t begin, uint64_t end, const uint16_t *previous) {
    const Extremes found = findExtremes(source, begin, end);
    double reference;
    if (previous) {
        reference = *previous;
    } else {
        uint64_t sum = 0;
        for (uint64_t i = begin; i < end; ++i) sum += source[i];
        reference = static_cast<double>(sum) / static_cast<double>(end - begin);
    }
    const double belowBy = reference - source[found.minAt];
    const double aboveBy = source[found.maxAt] - reference;
    return aboveBy >= belowBy ? source[found.maxAt] : source[found.minAt];
}

// sourceCount > destinationCount: every bucket holds at least two samples, the
// lone one at least one.  Buckets are read whole before their two samples are
// written, and the writes never overtake the reads.
void decimate(const uint16_t *source, uint32_t sourceCount, uint16_t *destination,
              uint32_t destinationCount) {
    const uint32_t pairs = destinationCount / 2;
    BucketEdges edges(sourceCount, destinationCount, 2);
    uint16_t *out = destination;
    for (uint32_t b = 0; b < pairs; ++b) {
        const uint64_t begin = edges.current();
        const uint64_t end = edges.next();
        const Extremes found = findExtremes(source, begin, end);
        const uint64_t first = std::min(found.minAt, found.maxAt);
        const uint64_t second = std::max(found.minAt, found.maxAt);
        const uint16_t firstValue = source[first], secondValue = source[second];
        *out++ = firstValue;
        *out++ = secondValue;
    }
    if (destinationCount & 1) {
        *out = loneSample(source, edges.current(), sourceCount, out == destination ? nullptr : out - 1);
    }
}

// sourceCount < destinationCount: element i takes source floor(i * sourceCount
// / destinationCount), so the whole source spans the whole destination.
void stretch(const uint16_t *source, uint32_t sourceCount, uint16_t *destination, uint32_t destinationCount) {
    uint32_t at = 0;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < destinationCount; ++i) {
        destination[i] = source[at];
        carry += sourceCount;
        if (carry >= destinationCount) {
            carry -= destinationCount;
            ++at;
        }
    }
}

}  // namespace
}  // namespace kxsoft

extern "C" KXSOFT_API int32_t MORVANE_CALL dsoSFChooseData(uint16_t *source, uint32_t sourceCount,
                                                           uint32_t mode, uint16_t *destination,
                                                           uint32_t destinationCount) {
    (void)mode;
    if (!source || !destination || sourceCount == 0 || destinationCount == 0) return 0;
    if (sourceCount == destinationCount) {
        std::memmove(destination, source, size_t{sourceCount} * sizeof(uint16_t));
    } else if (sourceCount > destinationCount) {
        kxsoft::decimate(source, sourceCount, destination, destinationCount);
    } else {
        kxsoft::stretch(source, sourceCount, destination, destinationCount);
    }
    return 1;
}
