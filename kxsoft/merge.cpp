// Merges the two lanes of a pair that sampled one channel at alternate
// instants (lower lane first) into the channel's record.
//
// Each lane holds length samples, so the pair covers 2 * length instants and
// the merged record shows length of them.  Both the lanes and the merged
// record have the trigger at the same element (triggerElement), so the
// merged record starts at that many instants into the lanes and ends at most
// at the last one.
//
// Two converters never share exactly the same offset; left alone, the
// difference alternates sample by sample and shows as a spur at half the
// sample rate.  It is estimated over the whole record and taken out in whole
// codes, half from each lane, so the channel keeps its level.  Lanes that
// agree to within half a code pass unchanged.  A gain mismatch is not
// corrected: its image of a component near a quarter of the sample rate
// falls onto that component itself, and a record-based estimate would then
// bend genuine signals.
#include <algorithm>
#include <cmath>

#include "KXSoftDll.h"
#include "kxsoft_record.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KXSOFT_SSE2 1
#else
#define KXSOFT_SSE2 0
#endif

namespace kxsoft {
namespace {

// Shorter records give estimates noisier than the mismatch they would remove.
constexpr uint32_t kMinimumForEstimate = 64;

// How far the higher lane sits above the lower one.  Each higher sample is
// compared with the mean of the lower samples either side of it in time, so a
// steady slope (which puts every higher sample half a lower step further on)
// does not pass for an offset.
double laneOffset(const uint16_t *lowerLane, const uint16_t *higherLane, uint32_t length) {
    if (length < kMinimumForEstimate) return 0;
    int64_t lowerSum = 0, higherSum = 0;
    for (uint32_t g = 0; g < length; ++g) {
        lowerSum += lowerLane[g];
        higherSum += higherLane[g];
    }
    // Pairs g = 0 .. length - 2: higher[g] against (lower[g] + lower[g + 1]) / 2.
    const int64_t higherPart = 2 * (higherSum - higherLane[length - 1]);
    const int64_t lowerPart = 2 * lowerSum - lowerLane[0] - lowerLane[length - 1];
    return static_cast<double>(higherPart - lowerPart) / (2.0 * (length - 1));
}

struct LaneShifts {
    int lower, higher;
};

// Samples are whole codes, so each lane moves by whole codes: the two shifts
// differ by the rounded offset (what is left is under half a code), and are
// split as evenly as codes allow so the channel keeps its level.
LaneShifts matchLanes(const uint16_t *lowerLane, const uint16_t *higherLane, uint32_t length) {
    const double offset = laneOffset(lowerLane, higherLane, length);
    const int whole = static_cast<int>(std::lround(std::clamp(offset, -65535.0, 65535.0)));
    return {whole / 2, whole / 2 - whole};
}

// destination[i] shows instant first + i: lane (instant & 1) at group
// (instant >> 1), moved by that lane's shift and held to 0 .. ceiling.
void interleave(uint16_t *destination, const uint16_t *const lanes[2], const int shift[2], int ceiling,
                uint64_t first, uint32_t length) {
    uint32_t i = 0;
    uint64_t instant = first;
    auto one = [&] {
        const unsigned lane = instant & 1;
        destination[i] =
            static_cast<uint16_t>(std::clamp(lanes[lane][instant >> 1] + shift[lane], 0, ceiling));
        ++i;
        ++instant;
    };
#if KXSOFT_SSE2
    // 8-bit codes, the usual case: sixteen instants (eight groups of each
    // lane) at a time in 16-bit arithmetic.  A shift beyond a code's whole
    // range clamps alike, so holding it to +-256 keeps every sum in range.
    if (ceiling == 0xFF) {
        if (i < length && (instant & 1)) one();
        const __m128i lowerShift = _mm_set1_epi16(static_cast<int16_t>(std::clamp(shift[0], -256, 256)));
        const __m128i higherShift = _mm_set1_epi16(static_cast<int16_t>(std::clamp(shift[1], -256, 256)));
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(0xFF);
        for (; i + 16 <= length; i += 16, instant += 16) {
            const uint64_t group = instant >> 1;
            __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes[0] + group));
            __m128i higher = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes[1] + group));
            lower = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(lower, lowerShift), zero), top);
            higher = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(higher, higherShift), zero), top);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + i), _mm_unpacklo_epi16(lower, higher));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + i + 8),
                             _mm_unpackhi_epi16(lower, higher));
        }
    }
#endif
    while (i < length) one();
}

}  // namespace
}  // namespace kxsoft

extern "C" KXSOFT_API int32_t MORVANE_CALL dsoSFProcessALTData(uint16_t *destination, uint16_t *lowerLane,
                                                               uint16_t *higherLane, uint32_t length,
                                                               uint16_t triggerPosition, uint32_t reserved) {
    (void)reserved;
    if (!destination || !lowerLane || !higherLane || length == 0) return 0;
    const kxsoft::LaneShifts shifts = kxsoft::matchLanes(lowerLane, higherLane, length);
    const int ceiling =
        std::max(kxsoft::sampleCeiling(lowerLane, length), kxsoft::sampleCeiling(higherLane, length));
    const uint16_t *lanes[2] = {lowerLane, higherLane};
    const int shift[2] = {shifts.lower, shifts.higher};
    kxsoft::interleave(destination, lanes, shift, ceiling, kxsoft::triggerElement(length, triggerPosition),
                       length);
    return 1;
}
