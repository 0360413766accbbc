/*
 * morvane_driver.h - the driver seam.
 *
 * Every device operation of the library (open, I/O control, close) and every
 * pause goes through one table of function pointers.  Without an installed
 * table the library uses the platform's own driver: the instrument's kernel
 * driver on Windows, a driver that finds no instrument elsewhere.  A host or
 * a test installs its own table to reach an instrument some other way, or to
 * talk to a simulated one.
 *
 * The callbacks use the platform's default C calling convention.  Vendor
 * requests call ioControl from a short-lived worker thread; bulk transfers
 * call it on the thread that called the export.
 */
#ifndef MORVANE_DRIVER_H
#define MORVANE_DRIVER_H

#include <stdint.h>

#include "morvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* I/O control codes of the instrument's driver. */
#define MORVANE_IOCTL_BULK_WRITE 0x222051u     /* inBuffer: 4-byte pipe 0; outBuffer: bytes to send */
#define MORVANE_IOCTL_BULK_READ 0x22204Eu      /* inBuffer: 4-byte pipe 1; outBuffer: buffer to fill */
#define MORVANE_IOCTL_VENDOR_REQUEST 0x222059u /* inBuffer: 10-byte request record; outBuffer: data stage */

typedef struct MorvaneDriver {
    void *context;
    /* Open the device object named by path (for example "\\.\r7150-3").
       Return a non-zero handle, or 0 when there is no such device. */
    uintptr_t (*open)(void *context, const char *path);
    /* One I/O control with DeviceIoControl's arguments: code 0x222051, 0x22204E
       or 0x222059; the pipe selector or vendor-request record in inBuffer; the
       data (to send or to fill) in outBuffer.  Return 1 on success, 0 on failure. */
    int (*ioControl)(void *context, uintptr_t handle, uint32_t code, void *inBuffer, uint32_t inSize,
                     void *outBuffer, uint32_t outSize, uint32_t *bytesReturned);
    void (*close)(void *context, uintptr_t handle);
    /* A pause of the given length; NULL means a real pause. */
    void (*sleep)(void *context, uint32_t milliseconds);
} MorvaneDriver;

/* Route every device open, I/O control, close and pause of this process
   through driver (the struct is copied).  NULL restores the platform's own
   driver.  A table may be installed at any time: each device operation runs
   to its end on the table in force when it started, and the library releases
   its copy of a replaced table once no operation still runs on it.  An export
   in flight when the table changes may do its later operations on the new
   one, and the old table's context must stay valid until the calls in flight
   at the change have returned. */
MORVANE_API void MORVANE_CALL morvaneSetDriver(const MorvaneDriver *driver);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_DRIVER_H */
