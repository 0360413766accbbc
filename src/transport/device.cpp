// Device naming and access, the vendor-request worker, the bulk transfers,
// the bus-speed probe and the port mode.
#include <cstdio>
#include <cstring>

#include "transport.h"

namespace morvane {

void usbFormatDeviceName(DeviceIndex device, DeviceName &name) {
    std::memset(name.text, 0, sizeof name.text);
    std::snprintf(name.text, sizeof name.text, "r7150-%u", static_cast<unsigned>(device));
}

platform::Handle usbOpenDevice(const DeviceName &name) {
    // The name never exceeds "r7150-65535", so the path always fits.
    char path[64] = {'\\', '\\', '.', '\\'};
    std::memcpy(path + 4, name.text, std::strlen(name.text) + 1);
    return platform::openDevice(path);
}

void usbCloseDevice(platform::Handle handle) {
    if (handle) platform::closeDevice(handle);
}

namespace {

// What a vendor request hands to its worker; it lives on the caller's stack,
// which is safe because the caller waits for the worker's signal.
struct RequestJob {
    platform::Handle handle;
    std::uint32_t code;
    std::uint8_t record[10];
    std::uint32_t recordLength;
    void *data;
    std::uint32_t dataLength;
    std::uint32_t bytesReturned;
    platform::CompletionEvent *done;
    std::uint8_t result;
};

void runRequest(void *arg) {
    auto *job = static_cast<RequestJob *>(arg);
    job->result = platform::ioControl(job->handle, job->code, job->record, job->recordLength, job->data,
                                      job->dataLength, &job->bytesReturned);
    if (job->done) job->done->signal();
}

}  // namespace

std::uint8_t usbVendorRequest(platform::Handle handle, std::uint8_t request, std::uint16_t value,
                              std::uint8_t direction, void *data, std::uint32_t length) {
    if (!handle) return 0;
    platform::CompletionEvent done;
    if (!done.create()) return 0;
    RequestJob job{handle,
                   kIoctlVendorRequest,
                   {direction, 2, 0, 0, request, 0, static_cast<std::uint8_t>(value & 0xFF),
                    static_cast<std::uint8_t>(value >> 8), 0, 0},
                   10,
                   data,
                   length,
                   0,
                   &done,
                   0};
    platform::Worker worker;
    if (!worker.start(runRequest, &job)) return 0;
    done.wait();
    worker.finish();
    return job.result;
}

std::uint8_t usbBulkWrite(platform::Handle handle, const void *bytes, std::uint32_t length) {
    std::uint32_t pipe = kPipeCommands;
    std::uint32_t returned = 0;
    // The driver takes the bytes to send in its output-buffer argument.
    return platform::ioControl(handle, kIoctlBulkWrite, &pipe, sizeof pipe, const_cast<void *>(bytes), length,
                               &returned);
}

std::uint8_t usbBulkRead(platform::Handle handle, void *buffer, std::uint32_t length) {
    std::uint32_t pipe = kPipeResponses;
    std::uint32_t returned = 0;
    return platform::ioControl(handle, kIoctlBulkRead, &pipe, sizeof pipe, buffer, length, &returned);
}

std::uint32_t usbGetPacketSize(DeviceIndex device) {
    DeviceName name;
    usbFormatDeviceName(device, name);
    DeviceHandle handle(name);
    if (!handle) return kFullSpeedPacket;
    std::uint8_t status[10] = {};
    // A request that failed says nothing about the bus, whatever the driver left in the buffer.
    const bool answered =
        usbVendorRequest(handle.get(), request::kStatus, 0, kDeviceToHost, status, sizeof status) != 0;
    handle.close();
    platform::pause(10);
    return answered && status[0] != 0 ? kHighSpeedPacket : kFullSpeedPacket;
}

namespace {
// The data byte of each port mode 1 to 6.
constexpr std::uint8_t kPortModeByte[7] = {0, 3, 10, 9, 1, 2, 8};
}  // namespace

std::uint8_t usbSetPortMode(DeviceIndex device, std::uint16_t mode) {
    const bool known = mode >= 1 && mode <= 6;
    const std::uint8_t m = known ? kPortModeByte[mode] : 3;
    std::uint8_t data[10] = {0x0F, m, m, m, 0, 0, 0, 0, 0, 0};
    DeviceName name;
    usbFormatDeviceName(device, name);
    DeviceHandle handle(name);
    if (!handle) return 0;
    usbVendorRequest(handle.get(), known ? request::kPortMode : request::kPortModeOther, 0, kHostToDevice,
                     data, sizeof data);
    usbVendorRequest(handle.get(), request::kStatus, 0, kDeviceToHost, data, sizeof data);
    return data[0];
}

}  // namespace morvane
