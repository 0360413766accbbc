// The instrument's protocol: I/O-control codes, pipes, the catalogue of
// command opcodes with their packet lengths, and the vendor requests.
// Header-only and free of the rest of the library, so the tool and the
// benchmarks read the same catalogue.
#pragma once

#include <array>
#include <cstdint>

#include "morvane_driver.h"

namespace morvane {

inline constexpr std::uint32_t kIoctlBulkWrite = MORVANE_IOCTL_BULK_WRITE;
inline constexpr std::uint32_t kIoctlBulkRead = MORVANE_IOCTL_BULK_READ;
inline constexpr std::uint32_t kIoctlVendorRequest = MORVANE_IOCTL_VENDOR_REQUEST;

inline constexpr std::uint32_t kPipeCommands = 0;   // bulk out: command packets
inline constexpr std::uint32_t kPipeResponses = 1;  // bulk in: answers and samples

inline constexpr std::uint32_t kHighSpeedPacket = 512;
inline constexpr std::uint32_t kFullSpeedPacket = 64;
// This is one read at high speed and eight reads at full speed (8 x 64 = 512), so the number of
// reads depends on the probed packet size.
inline constexpr std::uint32_t kResponseBytes = 512;  // a query reads this much at either speed

namespace opcode {
// The value is byte 0 of the packet: kSetFrontEnd, 18, goes out as 0x12, kSetLevel, 22, as 0x16
// and kGetSwitchState, 21, as 0x15.
inline constexpr std::uint8_t kForceTrigger = 2;
inline constexpr std::uint8_t kStartCollect = 3;
inline constexpr std::uint8_t kStartTrigger = 4;
inline constexpr std::uint8_t kReadSamples = 5;
inline constexpr std::uint8_t kGetState = 6;
inline constexpr std::uint8_t kGetHardVersion = 9;
inline constexpr std::uint8_t kGetCounter = 10;
inline constexpr std::uint8_t kSetTriggerSync = 12;
inline constexpr std::uint8_t kSetBufferSize = 13;
inline constexpr std::uint8_t kSetSampleRate = 14;
inline constexpr std::uint8_t kSetTriggerLength = 15;
inline constexpr std::uint8_t kSetCounterControl = 16;
inline constexpr std::uint8_t kSetFrontEnd = 18;
inline constexpr std::uint8_t kSetReadStart = 19;
inline constexpr std::uint8_t kGetSwitchState = 21;
inline constexpr std::uint8_t kSetLevel = 22;
inline constexpr std::uint8_t kGetTriggerAddress = 23;
inline constexpr std::uint8_t kInitSampleMemory = 24;
inline constexpr std::uint8_t kSetRollMode = 25;
inline constexpr std::uint8_t kSetPeakDetect = 26;
inline constexpr std::uint8_t kSetReadLength = 27;
inline constexpr std::uint8_t kLanOff = 33;
inline constexpr std::uint8_t kGetLanEnable = 39;
inline constexpr std::uint8_t kLanOn = 40;
inline constexpr std::uint8_t kWifiPower = 41;
inline constexpr std::uint8_t kWifiReset = 42;
inline constexpr std::uint8_t kGetFpgaVersion = 43;
inline constexpr std::uint8_t kGeneratorOn = 48;
inline constexpr std::uint8_t kGeneratorOff = 49;
inline constexpr std::uint8_t kGeneratorCommand = 51;
inline constexpr std::uint8_t kGeneratorDivider = 52;
inline constexpr std::uint8_t kWaveformLength = 53;
inline constexpr std::uint8_t kWaveformData = 54;
inline constexpr std::uint8_t kWaveformAnnounce = 55;
inline constexpr std::uint8_t kGeneratorSyncOn = 57;
inline constexpr std::uint8_t kGeneratorSyncOff = 58;
}  // namespace opcode

// One command of the catalogue: its opcode, the bytes of its packet, byte 1
// of the packet, and its name as a trace shows it.
struct CommandEntry {
    std::uint8_t opcode;
    std::uint8_t length;
    std::uint8_t marker;
    const char *name;
};

// Every command the library sends.  The library's packets, the tool's trace
// decoder and the benchmarks' instrument all read this table; the simulated
// instrument keeps a catalogue of its own on purpose (sim/catalogue.h).
inline constexpr std::array<CommandEntry, 37> kCommands = {{
    {opcode::kForceTrigger, 2, 0, "force-trigger"},
    {opcode::kStartCollect, 2, 0, "start-collect"},
    {opcode::kStartTrigger, 2, 0, "start-trigger"},
    {opcode::kReadSamples, 2, 0, "read-samples"},
    {opcode::kGetState, 2, 0, "get-state"},
    {opcode::kGetHardVersion, 2, 0, "get-hardware-version"},
    {opcode::kGetCounter, 2, 0, "get-frequency-counter"},
    {opcode::kSetTriggerSync, 10, 0, "set-trigger-sync"},
    {opcode::kSetBufferSize, 4, 0x0F, "set-buffer-size"},
    {opcode::kSetSampleRate, 12, 0, "set-sample-rate"},
    {opcode::kSetTriggerLength, 12, 0, "set-trigger-length"},
    {opcode::kSetCounterControl, 4, 0, "set-counter-control"},
    {opcode::kSetFrontEnd, 10, 0, "set-front-end"},
    {opcode::kSetReadStart, 8, 0, "set-read-start"},
    {opcode::kGetSwitchState, 2, 0, "get-switch-state"},
    {opcode::kSetLevel, 8, 0, "set-level"},
    {opcode::kGetTriggerAddress, 2, 0, "get-trigger-address"},
    {opcode::kInitSampleMemory, 2, 0, "init-sample-memory"},
    {opcode::kSetRollMode, 4, 0, "set-roll-mode"},
    {opcode::kSetPeakDetect, 10, 0, "set-peak-detect"},
    {opcode::kSetReadLength, 8, 0, "set-read-length"},
    {opcode::kLanOff, 2, 0, "lan-off"},
    {opcode::kGetLanEnable, 2, 0, "get-lan-enable"},
    {opcode::kLanOn, 2, 0, "lan-on"},
    {opcode::kWifiPower, 2, 0, "wifi-power"},
    {opcode::kWifiReset, 2, 0, "wifi-reset"},
    {opcode::kGetFpgaVersion, 2, 0, "get-fpga-version"},
    {opcode::kGeneratorOn, 2, 0, "generator-on"},
    {opcode::kGeneratorOff, 2, 0, "generator-off"},
    {opcode::kGeneratorCommand, 4, 0, "generator-command"},
    {opcode::kGeneratorDivider, 4, 0, "generator-divider"},
    {opcode::kWaveformLength, 4, 0, "waveform-length"},
    {opcode::kWaveformData, 64, 0, "waveform-data"},
    {opcode::kWaveformAnnounce, 4, 0, "waveform-announce"},
    {opcode::kGeneratorSyncOn, 2, 0, "generator-sync-on"},
    {opcode::kGeneratorSyncOff, 2, 0, "generator-sync-off"},
}};

// The catalogue's entry for an opcode, or nullptr for one the library never sends.
constexpr const CommandEntry *findCommand(std::uint8_t op) {
    for (const CommandEntry &entry : kCommands)
        if (entry.opcode == op) return &entry;
    return nullptr;
}

// These two search by value rather than through findCommand: gcc does not
// take a comparison of a pointer with nullptr as a constant expression under
// -fsanitize=undefined, and the packets size their buffers with them.

// Bytes of a packet of this opcode; 0 for an opcode the library never sends.
constexpr std::uint32_t packetLength(std::uint8_t op) {
    for (const CommandEntry &entry : kCommands)
        if (entry.opcode == op) return entry.length;
    return 0;
}

// Byte 1 of a packet: 0, except the buffer-size command.
constexpr std::uint8_t packetMarker(std::uint8_t op) {
    for (const CommandEntry &entry : kCommands)
        if (entry.opcode == op) return entry.marker;
    return 0;
}

namespace request {
// These go in the request argument of usbVendorRequest. They are numbered apart from the opcodes,
// which travel as byte 0 of a bulk write, so the two sets are not interchangeable.
inline constexpr std::uint8_t kCalibration = 0xA2;
inline constexpr std::uint8_t kStatus = 0xB2;
inline constexpr std::uint8_t kPortMode = 0xB3;
inline constexpr std::uint8_t kPortModeOther = 0xB4;
inline constexpr std::uint8_t kWriteHardInfo = 0xE0;
inline constexpr std::uint8_t kReadHardInfo = 0xE3;
inline constexpr std::uint8_t kSelectSpiBus = 0xE5;
inline constexpr std::uint8_t kSelectUsbBus = 0xEA;
inline constexpr std::uint8_t kWriteNetwork = 0xEC;
inline constexpr std::uint8_t kReadNetwork = 0xED;
inline constexpr std::uint8_t kWriteFlash = 0xF0;
inline constexpr std::uint8_t kReadFlash = 0xF1;
}  // namespace request

namespace value {
// These go in the 16-bit value argument of usbVendorRequest. Their low byte is 0, so passing one
// as the 8-bit request by mistake would leave request 0.
inline constexpr std::uint16_t kCalibration = 0x1900;
inline constexpr std::uint16_t kHardInfo = 0x1800;
inline constexpr std::uint16_t kNetwork = 0x1700;
inline constexpr std::uint16_t kFlash = 0x1E00;
}  // namespace value

inline constexpr std::uint8_t kHostToDevice = 0;
inline constexpr std::uint8_t kDeviceToHost = 1;

// One vendor request of the catalogue: its code and its names as a trace
// shows them, host to instrument and instrument to host (the same for most).
struct RequestEntry {
    std::uint8_t request;
    const char *nameOut;
    const char *nameIn;
};

inline constexpr std::array<RequestEntry, 12> kRequests = {{
    {request::kCalibration, "write-calibration", "read-calibration"},
    {request::kStatus, "status", "status"},
    {request::kPortMode, "port-mode", "port-mode"},
    {request::kPortModeOther, "port-mode", "port-mode"},
    {request::kWriteHardInfo, "write-hard-info", "write-hard-info"},
    {request::kReadHardInfo, "read-hard-info", "read-hard-info"},
    {request::kSelectSpiBus, "select-spi-bus", "select-spi-bus"},
    {request::kSelectUsbBus, "select-usb-bus", "select-usb-bus"},
    {request::kWriteNetwork, "write-network", "write-network"},
    {request::kReadNetwork, "read-network", "read-network"},
    {request::kWriteFlash, "write-flash-block", "write-flash-block"},
    {request::kReadFlash, "read-flash-block", "read-flash-block"},
}};

// The catalogue's entry for a vendor request, or nullptr for an unknown one.
constexpr const RequestEntry *findRequest(std::uint8_t code) {
    for (const RequestEntry &entry : kRequests)
        if (entry.request == code) return &entry;
    return nullptr;
}

// Port mode set before every command.
inline constexpr std::uint16_t kPortModeCommand = 1;
// cmdOpen sets mode 1 again, so this mode lasts only until the next command is opened that way.
inline constexpr std::uint16_t kPortModeSlowTimebase = 4;

}  // namespace morvane
