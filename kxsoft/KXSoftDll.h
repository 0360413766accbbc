/*
 * KXSoftDll.h - the post-processing library's interface.
 *
 * The Morvane core imports these three functions by name from the separate
 * KXSoftDll shared library, so a host can ship another library with the same
 * exports.  Arrays hold 16-bit sample words; every result is ignored by the
 * core.
 */
#ifndef KXSOFTDLL_H
#define KXSOFTDLL_H

#include <stdint.h>

#include "morvane.h"

#if defined(_WIN32)
#if defined(KXSOFT_BUILDING)
#define KXSOFT_API __declspec(dllexport)
#else
#define KXSOFT_API __declspec(dllimport)
#endif
#else
#if defined(KXSOFT_BUILDING)
#define KXSOFT_API __attribute__((visibility("default")))
#else
#define KXSOFT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fills destination[0 .. destinationCount-1] in time order with samples
   chosen from source[0 .. sourceCount-1].  The core always passes mode 8. */
KXSOFT_API int32_t MORVANE_CALL dsoSFChooseData(uint16_t *source, uint32_t sourceCount, uint32_t mode,
                                                uint16_t *destination, uint32_t destinationCount);

/* Interleaves the two lanes of a pair (lower lane first in time) into one
   channel record of length samples with the trigger at triggerPosition
   percent.  reserved is ignored. */
KXSOFT_API int32_t MORVANE_CALL dsoSFProcessALTData(uint16_t *destination, uint16_t *lowerLane,
                                                    uint16_t *higherLane, uint32_t length,
                                                    uint16_t triggerPosition, uint32_t reserved);

/* Writes the interpolated record of one channel (recordLength samples) into
   destination.  source holds the record in its first recordLength elements
   and has room for recordLength + 30720.  scratch is a 16-byte area. */
KXSOFT_API int32_t MORVANE_CALL dsoSFInsert(uint16_t *source, uint16_t *destination,
                                            AcquisitionControl *control, uint32_t interpolation,
                                            uint16_t channel, void *scratch);

#ifdef __cplusplus
}
#endif

#endif /* KXSOFTDLL_H */
