// The interpolated record for the fastest timebases.  Below index 10 the
// instrument samples at its top rate (as at index 10) and the host shows a
// faster timebase, so the record is magnified about its trigger point:
//
//   index   9  8   7   6   5    4    3    2     1     0
//   zoom   x2 x5 x10 x20 x50 x100 x200 x500 x1000 x2000
//
// continuing the 1-2-5 steps of the slower indices downwards.  The delivered
// record has recordLength samples with the trigger at the same element as in
// the record handed in; element j shows the instant
// trigger + (j - trigger) / zoom, which always lies inside the record (with
// the trigger just past the end, the last sample is held).
//
// A non-zero interpolation argument asks for windowed sin(x)/x, zero for
// straight lines.  Nothing outside the record is made up to feed the kernel:
// near either end it narrows to the samples there are, down to a straight
// line between the two outermost samples, so the edges do not ring.  Only the
// record's recordLength samples are read, whatever the room behind them holds.
// From index 10 on the record is copied unchanged.  The channel number and
// the scratch area are not needed.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "KXSoftDll.h"
#include "interpolation.h"
#include "kxsoft_record.h"

namespace kxsoft {
namespace {

constexpr uint16_t kFirstPlainTimebase = 10;
constexpr uint32_t kZoomByTimebase[kFirstPlainTimebase] = {2000, 1000, 500, 200, 100, 50, 20, 10, 5, 2};

uint32_t zoomFactor(uint16_t timebase) {
    return timebase < kFirstPlainTimebase ? kZoomByTimebase[timebase] : 1;
}

class Reconstruction {
  public:
    Reconstruction(const uint16_t *samples, uint32_t count, uint32_t phases, bool sinc)
        : samples_(samples), last_(count - 1), phases_(phases), phaseStep_(1.0 / phases), sinc_(sinc) {}

    // The value at base + phase / phases.
    double at(uint64_t base, uint32_t phase) {
        if (base >= last_) return samples_[last_];
        return sinc_ ? windowedSinc(base, phase) : straight(base, phase);
    }

  private:
    double straight(uint64_t base, uint32_t phase) const {
        const double left = samples_[base];
        return left + (samples_[base + 1] - left) * (phase * phaseStep_);
    }

    // base < last_.  The kernel reaches no further than the nearer end allows.
    double windowedSinc(uint64_t base, uint32_t phase) {
        const uint64_t room = std::min(base + 1, last_ - base);
        const int halfWidth = static_cast<int>(std::min<uint64_t>(room, kHalfWidth));
        const float *weights = table(halfWidth).row(phase);
        const uint16_t *x = samples_ + (base + 1 - halfWidth);
        float sum = 0;
        if (halfWidth == kHalfWidth) {
            for (int k = 0; k < 2 * kHalfWidth; ++k) sum += weights[k] * x[k];
        } else {
            for (int k = 0; k < 2 * halfWidth; ++k) sum += weights[k] * x[k];
        }
        return sum;
    }

    // Narrower kernels are only needed when the view reaches an end.
    const SincTable &table(int halfWidth) {
        std::unique_ptr<SincTable> &slot = tables_[halfWidth];
        if (!slot) slot = std::make_unique<SincTable>(phases_, halfWidth);
        return *slot;
    }

    const uint16_t *samples_;
    uint64_t last_;
    uint32_t phases_;
    double phaseStep_;
    bool sinc_;
    std::array<std::unique_ptr<SincTable>, kHalfWidth + 1> tables_;
};

void zoomAboutTrigger(const uint16_t *source, uint32_t count, uint32_t trigger, uint32_t zoom, bool sinc,
                      uint16_t *destination) {
    Reconstruction record(source, count, zoom, sinc);
    const uint16_t ceiling = sampleCeiling(source, count);
    // Element j shows position (trigger * (zoom - 1) + j) / zoom, walked as a
    // whole part and a phase.
    const uint64_t first = uint64_t{trigger} * (zoom - 1);
    uint64_t base = first / zoom;
    uint32_t phase = static_cast<uint32_t>(first % zoom);
    for (uint32_t j = 0; j < count; ++j) {
        destination[j] = toSample(record.at(base, phase), ceiling);
        if (++phase == zoom) {
            phase = 0;
            ++base;
        }
    }
}

bool overlaps(const uint16_t *a, const uint16_t *b, uint32_t count) {
    return a < b + count && b < a + count;
}

}  // namespace
}  // namespace kxsoft

extern "C" KXSOFT_API int32_t MORVANE_CALL dsoSFInsert(uint16_t *source, uint16_t *destination,
                                                       AcquisitionControl *control, uint32_t interpolation,
                                                       uint16_t channel, void *scratch) {
    (void)channel;
    (void)scratch;
    if (!source || !destination || !control || control->recordLength == 0) return 0;
    const uint32_t count = control->recordLength;
    const uint32_t zoom = kxsoft::zoomFactor(control->timebase);
    if (zoom == 1) {
        std::memmove(destination, source, std::size_t{count} * sizeof(uint16_t));
        return 1;
    }
    // Zooming reads behind where it writes, so a destination that shares
    // memory with the source works from a copy.
    std::vector<uint16_t> copy;
    const uint16_t *from = source;
    if (kxsoft::overlaps(source, destination, count)) {
        copy.assign(source, source + count);
        from = copy.data();
    }
    const uint32_t trigger = kxsoft::triggerElement(count, control->triggerPosition);
    kxsoft::zoomAboutTrigger(from, count, trigger, zoom, interpolation != 0, destination);
    return 1;
}
