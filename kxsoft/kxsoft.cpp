// A first, plain post-processing library: every function fills exactly what
// its caller relies on and touches nothing else.
#include "KXSoftDll.h"

#include <algorithm>
#include <cstring>

extern "C" KXSOFT_API int32_t MORVANE_CALL dsoSFChooseData(uint16_t *source, uint32_t sourceCount, uint32_t,
                                                           uint16_t *destination, uint32_t destinationCount) {
    if (!source || !destination || sourceCount == 0 || destinationCount == 0) return 0;
    for (uint32_t i = 0; i < destinationCount; ++i) {
        const uint64_t at = uint64_t{i} * sourceCount / destinationCount;
        destination[i] = source[std::min<uint64_t>(at, sourceCount - 1)];
    }
    return 1;
}

extern "C" KXSOFT_API int32_t MORVANE_CALL dsoSFProcessALTData(uint16_t *destination, uint16_t *lowerLane,
                                                               uint16_t *higherLane, uint32_t length,
                                                               uint16_t triggerPosition, uint32_t) {
    if (!destination || !lowerLane || !higherLane || length == 0) return 0;
    // Each lane holds length samples at half the channel's rate; the merged
    // window of length samples covers length / 2 groups, placed so the
    // trigger keeps its share of the record.
    const uint64_t percent = std::min<uint16_t>(triggerPosition, 100);
    const uint64_t triggerGroup = percent * length / 100;
    const uint64_t firstGroup = triggerGroup / 2;
    for (uint32_t i = 0; i < length; ++i) {
        const uint64_t group = std::min<uint64_t>(firstGroup + i / 2, length - 1);
        destination[i] = (i & 1) ? higherLane[group] : lowerLane[group];
    }
    return 1;
}

extern "C" KXSOFT_API int32_t MORVANE_CALL dsoSFInsert(uint16_t *source, uint16_t *destination,
                                                       AcquisitionControl *control, uint32_t, uint16_t, void *) {
    if (!source || !destination || !control) return 0;
    std::memcpy(destination, source, size_t{control->recordLength} * sizeof(uint16_t));
    return 1;
}
