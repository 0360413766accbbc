/*
 * link_protocol.h - the messages between the Wine test driver (r7150sim.sys)
 * and the simulated bench on the Linux side (sim_server), over one loopback
 * TCP connection.  Every field is little-endian; both ends are x86, so the
 * structs go on the wire as they are.
 *
 * This exists for the Wine tests only: it is no part of the library and no
 * real instrument speaks it.  C, because the driver is C.
 */
#ifndef MORVANE_SIM_LINK_PROTOCOL_H
#define MORVANE_SIM_LINK_PROTOCOL_H

#include <stdint.h>

/*
 * Two connections, both opened by the driver:
 *   requests: the driver's first message is SIMLINK_JOIN; then it sends one
 *             SimLinkRequest (open, close, I/O control) at a time and waits
 *             for its SimLinkReply;
 *   control:  the driver's first message is SIMLINK_HELLO; from then on the
 *             bench sends SIMLINK_SET_INSTRUMENTS whenever its instruments
 *             change, and the driver answers once the device objects match.
 * Both first messages carry the link's key as their payload: SIMLINK_KEY_WORDS
 * random 32-bit words the server chose, handed to the driver as the REG_DWORD
 * values Key0.. of its service key (beside Port).  Any other local program
 * that connects without it is dropped before it can reach the bench.
 */
enum {
    SIMLINK_OPEN = 1,            /* payload: the device path; reply value: handle, 0 = refused */
    SIMLINK_CLOSE = 2,           /* reply value: 0 */
    SIMLINK_IO_CONTROL = 3,      /* payload: input record, then the data buffer if it goes to the device */
    SIMLINK_HELLO = 4,           /* opens the control connection; no reply */
    SIMLINK_SET_INSTRUMENTS = 5, /* bench to driver; payload: uint16_t DeviceIndex values;
                                    reply value: the number of device objects now present */
    SIMLINK_JOIN = 6,            /* opens a request connection; payload: the key; no reply */
};

#define SIMLINK_KEY_WORDS 4u

typedef struct SimLinkRequest {
    uint32_t operation;
    uint32_t code;        /* I/O control code */
    uint64_t handle;      /* the bench's handle, as given by SIMLINK_OPEN */
    uint32_t inSize;      /* I/O control: input record length */
    uint32_t outSize;     /* I/O control: data buffer length */
    uint32_t payloadSize; /* bytes that follow this header */
    uint32_t reserved;
} SimLinkRequest;

typedef struct SimLinkReply {
    uint64_t value;         /* handle (open) or the driver's success flag (I/O control) */
    uint32_t bytesReturned; /* what the bench reported as transferred */
    uint32_t dataSize;      /* bytes that follow: the data buffer's content after the call */
} SimLinkReply;

#define SIMLINK_CODE_BULK_WRITE 0x222051u
#define SIMLINK_CODE_BULK_READ 0x22204Eu
#define SIMLINK_CODE_VENDOR_REQUEST 0x222059u

/* The driver's own device \\.\r7150sim answers this I/O control at once,
   without the bench.  Wine queues a program's requests to a driver in order
   but hands back a CreateFileA, and defers a CloseHandle, without waiting
   for the driver; a program that has seen two of these answered in turn
   knows the driver has taken everything it sent before them. */
#define SIMLINK_BARRIER_DEVICE "r7150sim"
#define SIMLINK_CODE_BARRIER 0x222000u

/* Whose data buffer travels to the bench before the call, and back after it. */
#define SIMLINK_DATA_TO_BENCH(code) \
    ((code) == SIMLINK_CODE_BULK_WRITE || (code) == SIMLINK_CODE_VENDOR_REQUEST)
#define SIMLINK_DATA_FROM_BENCH(code) \
    ((code) == SIMLINK_CODE_BULK_READ || (code) == SIMLINK_CODE_VENDOR_REQUEST)

/* Limits that keep a confused peer from making either end allocate without bound. */
#define SIMLINK_MAX_PATH 256u
#define SIMLINK_MAX_RECORD 64u
#define SIMLINK_MAX_DATA (16u << 20)
#define SIMLINK_MAX_INSTRUMENTS 64u
#define SIMLINK_MAX_CONNECTIONS 16u /* at once; the driver needs two */

#ifdef __cplusplus
static_assert(sizeof(SimLinkRequest) == 32, "SimLinkRequest is 32 bytes");
static_assert(sizeof(SimLinkReply) == 16, "SimLinkReply is 16 bytes");
#else
_Static_assert(sizeof(SimLinkRequest) == 32, "SimLinkRequest is 32 bytes");
_Static_assert(sizeof(SimLinkReply) == 16, "SimLinkReply is 16 bytes");
#endif

#endif /* MORVANE_SIM_LINK_PROTOCOL_H */
