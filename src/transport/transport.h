// The transport primitives and exchange sequences every other subsystem uses
// to reach an instrument.  Nothing here keeps state between calls: each
// operation opens the device, does its exchange and closes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "protocol.h"

namespace morvane {

using DeviceIndex = std::uint16_t;

// The low 16 bits of an export's 32-bit argument name the instrument.
constexpr DeviceIndex toDeviceIndex(std::uint32_t argument) {
    return static_cast<DeviceIndex>(argument);
}

struct DeviceName {
    char text[64];
};

// "r7150-N" for DeviceIndex N, in a cleared 64-byte buffer.
void usbFormatDeviceName(DeviceIndex device, DeviceName &name);
// Opens "\\.\" + name; 0 when the device cannot be opened.
platform::Handle usbOpenDevice(const DeviceName &name);
void usbCloseDevice(platform::Handle handle);

// A vendor request run on its own worker thread; the caller waits for it.
// Returns the driver's success flag, 0 at once for handle 0 and 0 when no
// request could be issued.
std::uint8_t usbVendorRequest(platform::Handle handle, std::uint8_t request, std::uint16_t value,
                              std::uint8_t direction, void *data, std::uint32_t length);
// Bulk transfers on the caller's thread: pipe 0 out, pipe 1 in.
std::uint8_t usbBulkWrite(platform::Handle handle, const void *bytes, std::uint32_t length);
std::uint8_t usbBulkRead(platform::Handle handle, void *buffer, std::uint32_t length);

// 512 on a high-speed bus, 64 on a full-speed one (or when the probe fails).
std::uint32_t usbGetPacketSize(DeviceIndex device);
// Sets the instrument's port mode; returns byte 0 of the status answer.
std::uint8_t usbSetPortMode(DeviceIndex device, std::uint16_t mode);

// A device handle that is closed on every path out of its scope.
class DeviceHandle {
  public:
    DeviceHandle() = default;
    explicit DeviceHandle(const DeviceName &name) : handle_(usbOpenDevice(name)) {}
    DeviceHandle(const DeviceHandle &) = delete;
    DeviceHandle &operator=(const DeviceHandle &) = delete;
    DeviceHandle(DeviceHandle &&other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    DeviceHandle &operator=(DeviceHandle &&other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = 0;
        }
        return *this;
    }
    ~DeviceHandle() { close(); }

    explicit operator bool() const { return handle_ != 0; }
    platform::Handle get() const { return handle_; }
    void close() {
        usbCloseDevice(handle_);
        handle_ = 0;
    }

  private:
    platform::Handle handle_ = 0;
};

// Port mode 1, then a device handle for a command; empty when the device
// cannot be opened.
DeviceHandle cmdOpen(DeviceIndex device);

// The simple command: port mode 1, open, one bulk write, close.  1 when the
// driver accepted the packet, 0 when it did not or the device cannot be opened.
std::uint8_t cmdSend(DeviceIndex device, const std::uint8_t *packet, std::uint32_t length);

// The first half of every exchange that reads an answer: the command is sent
// (port mode 1, open, write, close), the packet size is probed (with its
// pause), and the device is opened again for the reads.
struct ResponseChannel {
    DeviceHandle handle;           // empty when either open failed
    bool commandAccepted = false;  // the command write succeeded
    std::uint32_t packetSize = kFullSpeedPacket;
};
ResponseChannel cmdSendForResponse(DeviceIndex device, const std::uint8_t *packet, std::uint32_t length);

// How a query's first response packet becomes its value.
enum class QueryDecoding {
    Byte0,           // byte 0
    Byte1,           // byte 1
    Word01,          // bytes 0-1, little-endian
    Word23,          // bytes 2-3, little-endian
    Address24,       // bytes 0-2, little-endian
    DoubledCounter,  // 2 x bytes 0-3, little-endian, modulo 2^32
};

std::uint32_t decodeQueryAnswer(QueryDecoding decoding, const std::uint8_t *packet);

struct QueryResult {
    std::uint32_t value = 0;  // 0 unless ok
    bool ok = false;          // command accepted, both opens and the first read succeeded
};

// A question with an answer: the 2-byte command, then 512 bytes of answer in
// packets of the bus speed, only the first decoded.
QueryResult cmdQuery(DeviceIndex device, std::uint8_t opcode, QueryDecoding decoding);

}  // namespace morvane
