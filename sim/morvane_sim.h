/*
 * morvane_sim.h - the simulated instrument bench for any host.
 *
 * Installing a bench routes every device operation of the process to
 * simulated instruments, so a host program, a script or a third party's test
 * can run against Morvane without an instrument attached.
 */
#ifndef MORVANE_SIM_H
#define MORVANE_SIM_H

#include <stdint.h>

#include "morvane_driver.h"

#if defined(_WIN32)
#if defined(MORVANE_SIM_BUILDING)
#define MORVANE_SIM_API __declspec(dllexport)
#else
#define MORVANE_SIM_API __declspec(dllimport)
#endif
#else
#define MORVANE_SIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Installs a bench as the process's driver, replacing any earlier one.
   bench describes it: the instruments as DeviceIndex values, each optionally
   followed by ":full" for a full-speed bus, separated by commas ("0",
   "0,3:full").  NULL or "" gives one high-speed instrument at DeviceIndex 0.
   Returns 1 on success, 0 when the description cannot be read. */
MORVANE_SIM_API int morvaneSimInstall(const char *bench);

/* Copies the installed bench's driver table into driver, so a host can wrap
   it (to trace or time every transfer) and install the wrapper with
   morvaneSetDriver.  Returns 1 when a bench is installed, 0 otherwise. */
MORVANE_SIM_API int morvaneSimGetDriver(MorvaneDriver *driver);

/* Restores the platform's own driver and discards the bench. */
MORVANE_SIM_API void morvaneSimRemove(void);

/* Sets one option of the instrument at deviceIndex (see the README for the
   keys).  Returns 1 when the option was taken, 0 otherwise. */
MORVANE_SIM_API int morvaneSimSetOption(uint32_t deviceIndex, const char *key, const char *value);

/* As morvaneSimSetOption, and says why an option was not taken: 1 taken,
   0 the instrument has that option but refused the value, -1 it has no
   option of that name, -2 there is no simulated instrument at deviceIndex
   (or key or value is NULL). */
MORVANE_SIM_API int morvaneSimApplyOption(uint32_t deviceIndex, const char *key, const char *value);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_SIM_H */
