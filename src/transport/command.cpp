// The two exchange sequences: a command, and a question with an answer.
#include <cstring>

#include "transport.h"

namespace morvane {

// Carries out single commands and question-and-answer exchanges with the instrument. cmdOpen sets
// the command port mode before it opens the handle, and both kinds of exchange send through it.
// cmdQuery builds on cmdSendForResponse, which returns a second handle for the answer, and decodes
// the first packet read from it.
DeviceHandle cmdOpen(DeviceIndex device) {
    DeviceName name;
    usbFormatDeviceName(device, name);
    usbSetPortMode(device, kPortModeCommand);
    return DeviceHandle(name);
}

std::uint8_t cmdSend(DeviceIndex device, const std::uint8_t *packet, std::uint32_t length) {
    DeviceHandle handle = cmdOpen(device);
    if (!handle) return 0;
    return usbBulkWrite(handle.get(), packet, length);
}

// A refused command still yields a handle, with commandAccepted false, so the caller can drain the
// answer. Only a failed open leaves the handle empty.
ResponseChannel cmdSendForResponse(DeviceIndex device, const std::uint8_t *packet, std::uint32_t length) {
    ResponseChannel channel;
    {
        DeviceHandle handle = cmdOpen(device);
        if (!handle) return channel;
        channel.commandAccepted = usbBulkWrite(handle.get(), packet, length) != 0;
    }
    // The command handle's scope has ended by now; the probe opens a handle of its own.
    channel.packetSize = usbGetPacketSize(device);
    DeviceName name;
    usbFormatDeviceName(device, name);
    channel.handle = DeviceHandle(name);
    return channel;
}

// Multi-byte values arrive low byte first: bytes 34 12 01 (hex) read as Address24 give 0x011234.
std::uint32_t decodeQueryAnswer(QueryDecoding decoding, const std::uint8_t *p) {
    switch (decoding) {
        case QueryDecoding::Byte0:
            return p[0];
        case QueryDecoding::Byte1:
            return p[1];
        case QueryDecoding::Word01:
            return p[0] | (std::uint32_t{p[1]} << 8);
        case QueryDecoding::Word23:
            return p[2] | (std::uint32_t{p[3]} << 8);
        case QueryDecoding::Address24:
            return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        case QueryDecoding::DoubledCounter: {
            std::uint32_t reading =
                p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
            return reading * 2u;  // wraps modulo 2^32
        }
    }
    return 0;
}

QueryResult cmdQuery(DeviceIndex device, std::uint8_t opcode, QueryDecoding decoding) {
    const std::uint8_t packet[2] = {opcode, 0};
    ResponseChannel channel = cmdSendForResponse(device, packet, sizeof packet);
    QueryResult result;
    if (!channel.handle) return result;

    std::uint8_t buffer[kResponseBytes];
    std::memset(buffer, 0, channel.packetSize);
    std::uint32_t decoded = 0;
    bool firstRead = false;
    // The whole answer is drained even though only its first packet counts.
    for (std::uint32_t i = 0; i < kResponseBytes / channel.packetSize; ++i) {
        if (!usbBulkRead(channel.handle.get(), buffer, channel.packetSize)) break;
        // Decoded at once, because later packets overwrite the buffer. A later read that fails
        // ends the drain but does not spoil this value.
        if (i == 0) {
            firstRead = true;
            decoded = decodeQueryAnswer(decoding, buffer);
        }
    }
    // An answer to a command the instrument never took would be a stale value.
    result.ok = firstRead && channel.commandAccepted;
    result.value = result.ok ? decoded : 0;
    return result;
}

}  // namespace morvane
