/*
 * r7150sim.sys: a kernel-mode driver that exists for the Wine tests only.
 *
 * It gives the library's Win32 path (CreateFileA, DeviceIoControl,
 * CloseHandle) real device objects to talk to: \Device\r7150-N with the link
 * \DosDevices\r7150-N for each instrument of a simulated bench, answering the
 * three I/O controls of the instrument's driver.  It holds no instrument of
 * its own: every open, close and I/O control goes over loopback TCP to the
 * bench on the Linux side (sim_server), which answers from its state and
 * records the transcript, so the same instrument model serves the native
 * tests and the Wine tests.
 *
 * Wine runs drivers in its user-mode driver host, which is why this driver
 * may import WS2_32.dll; on Windows it would not load, and it is not meant to.
 *
 * The bench decides which device objects exist: a control thread keeps a
 * connection to it and creates or deletes them whenever the bench says its
 * instruments changed (Wine completes a CreateFileA without waiting for the
 * driver's answer, so an absent instrument must have no device object).
 * The bench's TCP port on 127.0.0.1 is the REG_DWORD "Port" of the service
 * key, read at every connection attempt, so each test program may use a
 * fresh port; beside it, Key0..Key3 hold the link's key, which opens every
 * connection (the bench drops a peer without it).
 *
 * \Device\r7150sim (link \DosDevices\r7150sim) is the driver's own: its one
 * I/O control answers at once, so a test host can tell when the driver has
 * taken everything it queued (see link_protocol.h).
 */
#include <ntddk.h>

#include "link_protocol.h"

#define SIMLINK_WIDEN2(text) L##text
#define SIMLINK_WIDEN(text) SIMLINK_WIDEN2(text)
#define SIMLINK_BARRIER_WIDE SIMLINK_WIDEN(SIMLINK_BARRIER_DEVICE)

/* The few Winsock calls the driver makes; winsock2.h does not mix with the
   kernel headers. */
typedef ULONG_PTR Socket;
#define INVALID_SOCKET_VALUE (~(Socket)0)
#define AF_INET_VALUE 2
#define SOCK_STREAM_VALUE 1
#define IPPROTO_TCP_VALUE 6
#define TCP_NODELAY_VALUE 1
#define SHUTDOWN_BOTH 2

typedef struct SockAddrIn {
    USHORT family;
    USHORT port;   /* network order */
    ULONG address; /* network order */
    char zero[8];
} SockAddrIn;

typedef struct SocketSet {
    unsigned int count;
    Socket sockets[64];
} SocketSet;

typedef struct TimeValue {
    long seconds;
    long microseconds;
} TimeValue;

int WINAPI WSAStartup(USHORT version, void *data);
Socket WINAPI socket(int family, int type, int protocol);
int WINAPI connect(Socket s, const void *address, int length);
int WINAPI setsockopt(Socket s, int level, int name, const char *value, int length);
int WINAPI send(Socket s, const char *buffer, int length, int flags);
int WINAPI recv(Socket s, char *buffer, int length, int flags);
int WINAPI shutdown(Socket s, int how);
int WINAPI closesocket(Socket s);
int WINAPI select(int ignored, SocketSet *readable, SocketSet *writable, SocketSet *failed,
                  const TimeValue *timeout);

NTSYSAPI NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

typedef struct DeviceExtension {
    BOOLEAN barrier; /* the driver's own \Device\r7150sim, not an instrument */
    USHORT index;
} DeviceExtension;

typedef struct DeviceSlot {
    USHORT index;
    PDEVICE_OBJECT device;
} DeviceSlot;

static PDRIVER_OBJECT theDriver;
static PDEVICE_OBJECT barrierDevice;
static WCHAR registryBuffer[260];
static UNICODE_STRING registryKey;

/* The request connection, shared by every device and serialised by a mutex:
   a vendor request's worker and a transfer on another handle may be in
   flight at once. */
static KMUTEX linkMutex;
static Socket link = INVALID_SOCKET_VALUE;

/* The control connection and the device objects, owned by the control thread. */
static HANDLE controlThreadHandle;
static volatile LONG stopping;
static volatile Socket controlLink = INVALID_SOCKET_VALUE;
static DeviceSlot slots[SIMLINK_MAX_INSTRUMENTS];
static ULONG slotCount;

/* ---- Settings */

static ULONG readSetting(const wchar_t *name, ULONG fallback) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &registryKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    HANDLE key = NULL;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return fallback;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } buffer;
    ULONG length = 0;
    ULONG value = fallback;
    if (NT_SUCCESS(
            ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &buffer, sizeof buffer, &length)) &&
        buffer.info.Type == REG_DWORD && buffer.info.DataLength == sizeof(ULONG))
        RtlCopyMemory(&value, buffer.info.Data, sizeof value);
    ZwClose(key);
    return value;
}

/* ---- Sockets */

static Socket connectToBench(void) {
    const ULONG port = readSetting(L"Port", 0);
    if (port == 0 || port > 0xFFFF) return INVALID_SOCKET_VALUE;
    Socket s = socket(AF_INET_VALUE, SOCK_STREAM_VALUE, IPPROTO_TCP_VALUE);
    if (s == INVALID_SOCKET_VALUE) return s;
    SockAddrIn address = {0};
    address.family = AF_INET_VALUE;
    address.port = (USHORT)((port >> 8) | ((port & 0xFF) << 8));
    address.address = 0x0100007F; /* 127.0.0.1 in network order */
    if (connect(s, &address, sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET_VALUE;
    }
    /* Each message is a small exchange that waits for its answer. */
    int on = 1;
    setsockopt(s, IPPROTO_TCP_VALUE, TCP_NODELAY_VALUE, (const char *)&on, sizeof on);
    return s;
}

static BOOLEAN sendAll(Socket s, const void *data, ULONG size) {
    const char *p = data;
    while (size > 0) {
        const int chunk = size > 0x10000 ? 0x10000 : (int)size;
        const int sent = send(s, p, chunk, 0);
        if (sent <= 0) return FALSE;
        p += sent;
        size -= (ULONG)sent;
    }
    return TRUE;
}

/* The first message of a connection: HELLO or JOIN with the link's key. */
static BOOLEAN introduce(Socket s, ULONG operation) {
    static const wchar_t *const names[SIMLINK_KEY_WORDS] = {L"Key0", L"Key1", L"Key2", L"Key3"};
    ULONG key[SIMLINK_KEY_WORDS];
    for (ULONG i = 0; i < SIMLINK_KEY_WORDS; ++i) key[i] = readSetting(names[i], 0);
    SimLinkRequest first = {0};
    first.operation = operation;
    first.payloadSize = sizeof key;
    return sendAll(s, &first, sizeof first) && sendAll(s, key, sizeof key);
}

static BOOLEAN receiveAll(Socket s, void *data, ULONG size) {
    char *p = data;
    while (size > 0) {
        const int chunk = size > 0x10000 ? 0x10000 : (int)size;
        const int got = recv(s, p, chunk, 0);
        if (got <= 0) return FALSE;
        p += got;
        size -= (ULONG)got;
    }
    return TRUE;
}

/* Reads and throws away what does not fit the caller's buffer. */
static BOOLEAN discard(Socket s, ULONG size) {
    char sink[256];
    while (size > 0) {
        const ULONG chunk = size > sizeof sink ? sizeof sink : size;
        if (!receiveAll(s, sink, chunk)) return FALSE;
        size -= chunk;
    }
    return TRUE;
}

/* ---- The request connection */

static void dropLink(void) {
    if (link != INVALID_SOCKET_VALUE) closesocket(link);
    link = INVALID_SOCKET_VALUE;
}

/* Between requests the bench never speaks, so a connection that reads ready
   has been closed by the bench (a new test program took its place). */
static BOOLEAN linkClosedByBench(void) {
    SocketSet readable = {0};
    readable.count = 1;
    readable.sockets[0] = link;
    const TimeValue now = {0, 0};
    return select(0, &readable, NULL, NULL, &now) != 0;
}

typedef struct Exchange {
    SimLinkRequest request;
    const void *record;
    ULONG recordSize;
    const void *data; /* the data buffer, when it goes to the bench */
    ULONG dataSize;
    void *replyData; /* where the reply's data goes */
    ULONG replyCapacity;
    SimLinkReply reply;
} Exchange;

/* One request and its reply; FALSE when the bench cannot be reached.  A
   broken connection is dropped so the next request connects afresh. */
static BOOLEAN transact(Exchange *x) {
    KeWaitForSingleObject(&linkMutex, Executive, KernelMode, FALSE, NULL);
    if (link != INVALID_SOCKET_VALUE && linkClosedByBench()) dropLink();
    if (link == INVALID_SOCKET_VALUE) {
        link = connectToBench();
        if (link != INVALID_SOCKET_VALUE && !introduce(link, SIMLINK_JOIN)) dropLink();
    }
    BOOLEAN ok = link != INVALID_SOCKET_VALUE;
    if (ok) {
        x->request.payloadSize = x->recordSize + x->dataSize;
        ok = sendAll(link, &x->request, sizeof x->request) && sendAll(link, x->record, x->recordSize) &&
             sendAll(link, x->data, x->dataSize) && receiveAll(link, &x->reply, sizeof x->reply);
    }
    if (ok) {
        const ULONG fits = x->reply.dataSize < x->replyCapacity ? x->reply.dataSize : x->replyCapacity;
        ok = receiveAll(link, x->replyData, fits) && discard(link, x->reply.dataSize - fits);
        x->reply.dataSize = fits;
    }
    if (!ok) dropLink();
    KeReleaseMutex(&linkMutex, FALSE);
    return ok;
}

/* ---- Requests */

/* The decimal digits of index into text; returns their count. */
static ULONG formatIndex(unsigned index, char *text) {
    char digits[12];
    ULONG count = 0;
    do {
        digits[count++] = (char)('0' + index % 10);
        index /= 10;
    } while (index);
    for (ULONG i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    return count;
}

/* "\\.\r7150-N": the path the library opens, as the bench expects it. */
static ULONG formatPath(unsigned index, char *path) {
    static const char prefix[] = "\\\\.\\r7150-";
    ULONG n = 0;
    for (; prefix[n]; ++n) path[n] = prefix[n];
    return n + formatIndex(index, path + n);
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS onCreate(PDEVICE_OBJECT device, PIRP irp) {
    const DeviceExtension *extension = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    char path[32];
    Exchange x = {0};
    x.request.operation = SIMLINK_OPEN;
    x.record = path;
    x.recordSize = formatPath(extension->index, path);
    if (!transact(&x) || x.reply.value == 0) return complete(irp, STATUS_NO_SUCH_DEVICE, 0);
    stack->FileObject->FsContext = (PVOID)(ULONG_PTR)x.reply.value;
    return complete(irp, STATUS_SUCCESS, 0);
}

/* The instrument's handle goes back to the bench at the cleanup, which Wine
   queues when the host closes its handle; the close follows only once the
   last reference to the file is gone, possibly after the host's next open,
   and releases the handle only if the cleanup did not. */
static NTSTATUS onCleanupOrClose(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG_PTR handle = (ULONG_PTR)stack->FileObject->FsContext;
    if (handle) {
        Exchange x = {0};
        x.request.operation = SIMLINK_CLOSE;
        x.request.handle = handle;
        transact(&x);
        stack->FileObject->FsContext = NULL;
    }
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS onDeviceControl(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (code != SIMLINK_CODE_BULK_WRITE && code != SIMLINK_CODE_BULK_READ &&
        code != SIMLINK_CODE_VENDOR_REQUEST)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (inSize > SIMLINK_MAX_RECORD || outSize > SIMLINK_MAX_DATA)
        return complete(irp, STATUS_INVALID_PARAMETER, 0);

    /* Direct I/O: the input record is buffered, the data buffer arrives as an MDL. */
    void *record = irp->AssociatedIrp.SystemBuffer;
    void *data = NULL;
    if (inSize && !record) return complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (outSize) {
        if (!irp->MdlAddress) return complete(irp, STATUS_INVALID_PARAMETER, 0);
        data = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
        if (!data) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }

    /* Wine lets a program keep a handle whose open the bench refused; its
       transfers fail here without troubling the bench. */
    const ULONG_PTR handle = (ULONG_PTR)stack->FileObject->FsContext;
    if (!handle) return complete(irp, STATUS_INVALID_HANDLE, 0);

    Exchange x = {0};
    x.request.operation = SIMLINK_IO_CONTROL;
    x.request.code = code;
    x.request.handle = handle;
    x.request.inSize = inSize;
    x.request.outSize = outSize;
    x.record = record;
    x.recordSize = inSize;
    if (SIMLINK_DATA_TO_BENCH(code)) {
        x.data = data;
        x.dataSize = outSize;
    }
    if (SIMLINK_DATA_FROM_BENCH(code)) {
        x.replyData = data;
        x.replyCapacity = outSize;
    }
    if (!transact(&x)) return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    if (x.reply.value == 0) return complete(irp, STATUS_UNSUCCESSFUL, 0);
    const ULONG returned = x.reply.bytesReturned < outSize ? x.reply.bytesReturned : outSize;
    return complete(irp, STATUS_SUCCESS, returned);
}

/* The barrier device answers at once: its answer tells a program that the
   driver is through with everything the program queued before it. */
static NTSTATUS onBarrier(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
        case IRP_MJ_CREATE:
        case IRP_MJ_CLEANUP:
        case IRP_MJ_CLOSE:
            return complete(irp, STATUS_SUCCESS, 0);
        case IRP_MJ_DEVICE_CONTROL:
            if (stack->Parameters.DeviceIoControl.IoControlCode == SIMLINK_CODE_BARRIER)
                return complete(irp, STATUS_SUCCESS, 0);
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        default:
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

static NTSTATUS NTAPI dispatch(PDEVICE_OBJECT device, PIRP irp) {
    if (((const DeviceExtension *)device->DeviceExtension)->barrier) return onBarrier(irp);
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_CREATE:
            return onCreate(device, irp);
        case IRP_MJ_CLEANUP:
        case IRP_MJ_CLOSE:
            return onCleanupOrClose(irp);
        case IRP_MJ_DEVICE_CONTROL:
            return onDeviceControl(irp);
        default:
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

/* ---- Device objects */

/* name = prefix followed by the decimal index, in the caller's buffer. */
static void formatName(UNICODE_STRING *name, wchar_t *buffer, const wchar_t *prefix, unsigned index) {
    ULONG n = 0;
    for (; prefix[n]; ++n) buffer[n] = prefix[n];
    char digits[12];
    const ULONG count = formatIndex(index, digits);
    for (ULONG i = 0; i < count; ++i) buffer[n++] = (wchar_t)digits[i];
    buffer[n] = 0;
    RtlInitUnicodeString(name, buffer);
}

static void deleteSlot(ULONG i) {
    wchar_t buffer[48];
    UNICODE_STRING linkName;
    formatName(&linkName, buffer, L"\\DosDevices\\r7150-", slots[i].index);
    IoDeleteSymbolicLink(&linkName);
    IoDeleteDevice(slots[i].device);
    slots[i] = slots[--slotCount];
}

static BOOLEAN createSlot(USHORT index) {
    if (slotCount == SIMLINK_MAX_INSTRUMENTS) return FALSE;
    wchar_t nameBuffer[48];
    wchar_t linkBuffer[48];
    UNICODE_STRING name;
    UNICODE_STRING linkName;
    formatName(&name, nameBuffer, L"\\Device\\r7150-", index);
    formatName(&linkName, linkBuffer, L"\\DosDevices\\r7150-", index);
    PDEVICE_OBJECT device = NULL;
    if (!NT_SUCCESS(IoCreateDevice(theDriver, sizeof(DeviceExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                   &device)))
        return FALSE;
    ((DeviceExtension *)device->DeviceExtension)->barrier = FALSE;
    ((DeviceExtension *)device->DeviceExtension)->index = index;
    if (!NT_SUCCESS(IoCreateSymbolicLink(&linkName, &name))) {
        IoDeleteDevice(device);
        return FALSE;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    slots[slotCount].index = index;
    slots[slotCount].device = device;
    ++slotCount;
    return TRUE;
}

/* Makes the device objects those of the listed instruments. */
static void setInstruments(const USHORT *indices, ULONG count) {
    for (ULONG i = slotCount; i-- > 0;) {
        BOOLEAN wanted = FALSE;
        for (ULONG j = 0; j < count && !wanted; ++j) wanted = indices[j] == slots[i].index;
        if (!wanted) deleteSlot(i);
    }
    for (ULONG j = 0; j < count; ++j) {
        BOOLEAN present = FALSE;
        for (ULONG i = 0; i < slotCount && !present; ++i) present = slots[i].index == indices[j];
        if (!present) createSlot(indices[j]);
    }
}

/* ---- The control connection */

static void pause(LONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -10000LL * milliseconds;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

/* Follows the bench's instruments until the connection ends. */
static void followBench(Socket s) {
    for (;;) {
        SimLinkRequest message;
        USHORT indices[SIMLINK_MAX_INSTRUMENTS];
        if (!receiveAll(s, &message, sizeof message)) return;
        if (message.operation != SIMLINK_SET_INSTRUMENTS || message.payloadSize % 2 != 0 ||
            message.payloadSize > sizeof indices)
            return;
        if (!receiveAll(s, indices, message.payloadSize)) return;
        setInstruments(indices, message.payloadSize / 2);
        SimLinkReply reply = {0};
        reply.value = slotCount;
        if (!sendAll(s, &reply, sizeof reply)) return;
    }
}

static VOID NTAPI controlThread(PVOID context) {
    (void)context;
    while (!stopping) {
        const Socket s = connectToBench();
        if (s == INVALID_SOCKET_VALUE) {
            pause(50);
            continue;
        }
        controlLink = s;
        if (!stopping && introduce(s, SIMLINK_HELLO)) followBench(s);
        controlLink = INVALID_SOCKET_VALUE;
        closesocket(s);
        /* Without a bench there is no instrument. */
        setInstruments(NULL, 0);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

/* ---- Start and stop */

static const wchar_t barrierName[] = L"\\Device\\" SIMLINK_BARRIER_WIDE;
static const wchar_t barrierLink[] = L"\\DosDevices\\" SIMLINK_BARRIER_WIDE;

static NTSTATUS createBarrier(void) {
    UNICODE_STRING name;
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&name, barrierName);
    RtlInitUnicodeString(&linkName, barrierLink);
    NTSTATUS status = IoCreateDevice(theDriver, sizeof(DeviceExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                     &barrierDevice);
    if (!NT_SUCCESS(status)) return status;
    ((DeviceExtension *)barrierDevice->DeviceExtension)->barrier = TRUE;
    status = IoCreateSymbolicLink(&linkName, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(barrierDevice);
        barrierDevice = NULL;
        return status;
    }
    barrierDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void deleteBarrier(void) {
    if (!barrierDevice) return;
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, barrierLink);
    IoDeleteSymbolicLink(&linkName);
    IoDeleteDevice(barrierDevice);
    barrierDevice = NULL;
}

static VOID NTAPI onUnload(PDRIVER_OBJECT driver) {
    (void)driver;
    InterlockedExchange(&stopping, 1);
    const Socket s = controlLink;
    if (s != INVALID_SOCKET_VALUE) shutdown(s, SHUTDOWN_BOTH);
    if (controlThreadHandle) {
        ZwWaitForSingleObject(controlThreadHandle, FALSE, NULL);
        ZwClose(controlThreadHandle);
        controlThreadHandle = NULL;
    }
    deleteBarrier();
    KeWaitForSingleObject(&linkMutex, Executive, KernelMode, FALSE, NULL);
    dropLink();
    KeReleaseMutex(&linkMutex, FALSE);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    theDriver = driver;
    KeInitializeMutex(&linkMutex, 0);
    if (registryPath->Length >= sizeof registryBuffer) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(registryBuffer, registryPath->Buffer, registryPath->Length);
    registryBuffer[registryPath->Length / sizeof(WCHAR)] = 0;
    RtlInitUnicodeString(&registryKey, registryBuffer);

    static char winsockData[512]; /* WSADATA, whose contents the driver never reads */
    if (WSAStartup(0x0202, winsockData) != 0) return STATUS_UNSUCCESSFUL;

    driver->MajorFunction[IRP_MJ_CREATE] = dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch;
    driver->DriverUnload = onUnload;
    const NTSTATUS status = createBarrier();
    if (!NT_SUCCESS(status)) return status;
    return PsCreateSystemThread(&controlThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL, controlThread,
                                NULL);
}
