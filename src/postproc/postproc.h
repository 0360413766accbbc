// The calls into the post-processing library.  The core imports the three
// functions by name from KXSoftDll and never contains them; tests can put a
// recorder in their place.
#pragma once

#include <cstdint>

#include "KXSoftDll.h"

namespace morvane::postproc {

struct Library {
    int32_t(MORVANE_CALL *chooseData)(uint16_t *, uint32_t, uint32_t, uint16_t *, uint32_t);
    int32_t(MORVANE_CALL *processAltData)(uint16_t *, uint16_t *, uint16_t *, uint32_t, uint16_t, uint32_t);
    int32_t(MORVANE_CALL *insert)(uint16_t *, uint16_t *, AcquisitionControl *, uint32_t, uint16_t, void *);
};

// The imported library, unless a test installed a replacement.
const Library &library();
// nullptr restores the imported library.
void replaceForTesting(const Library *replacement);

// The only mode the readouts pass to the choice.
inline constexpr uint32_t kChooseMode = 8;

inline void chooseData(uint16_t *source, uint32_t sourceCount, uint16_t *destination,
                       uint32_t destinationCount) {
    library().chooseData(source, sourceCount, kChooseMode, destination, destinationCount);
}
inline void processAltData(uint16_t *destination, uint16_t *lowerLane, uint16_t *higherLane, uint32_t length,
                           uint16_t triggerPosition) {
    library().processAltData(destination, lowerLane, higherLane, length, triggerPosition, 0);
}
inline void insert(uint16_t *source, uint16_t *destination, AcquisitionControl *control,
                   uint32_t interpolation, uint16_t channel, void *scratch) {
    library().insert(source, destination, control, interpolation, channel, scratch);
}

}  // namespace morvane::postproc
