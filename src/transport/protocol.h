// The instrument's protocol: I/O-control codes, pipes, command opcodes with
// their packet lengths, and vendor requests.
#pragma once

#include <cstdint>

namespace morvane {

inline constexpr std::uint32_t kIoctlBulkWrite = 0x222051;
inline constexpr std::uint32_t kIoctlBulkRead = 0x22204E;
inline constexpr std::uint32_t kIoctlVendorRequest = 0x222059;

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

// Packet length of each opcode; 0 for an opcode the library never sends.
constexpr std::uint32_t packetLength(std::uint8_t op) {
    // Keep this switch in step with the opcode list: an opcode without a case still compiles and
    // gets length 0. A length counts the whole packet, including the opcode at byte 0 and the
    // marker at byte 1.
    switch (op) {
        case opcode::kSetTriggerSync:
        case opcode::kSetFrontEnd:
        case opcode::kSetPeakDetect:
            // For the front end the 10 bytes are opcode, marker, two of step mask, four of
            // front-end word and two of switch word.
            return 10;
        case opcode::kSetSampleRate:
        case opcode::kSetTriggerLength:
            return 12;
        case opcode::kSetReadStart:
        case opcode::kSetLevel:
        case opcode::kSetReadLength:
            // For a level the 8 bytes are opcode, marker, target, a zero, two that carry the code
            // and two more zeros.
            return 8;
        case opcode::kSetBufferSize:
        case opcode::kSetCounterControl:
        case opcode::kSetRollMode:
        case opcode::kGeneratorCommand:
        case opcode::kGeneratorDivider:
        case opcode::kWaveformLength:
        case opcode::kWaveformAnnounce:
            return 4;
        case opcode::kWaveformData:
            // Equal to kFullSpeedPacket, so one data packet fits a single bus packet at either
            // speed.
            return 64;
        case opcode::kForceTrigger:
        case opcode::kStartCollect:
        case opcode::kStartTrigger:
        case opcode::kReadSamples:
        case opcode::kGetState:
        case opcode::kGetHardVersion:
        case opcode::kGetCounter:
        case opcode::kGetSwitchState:
        case opcode::kGetTriggerAddress:
        case opcode::kInitSampleMemory:
        case opcode::kLanOff:
        case opcode::kGetLanEnable:
        case opcode::kLanOn:
        case opcode::kWifiPower:
        case opcode::kWifiReset:
        case opcode::kGetFpgaVersion:
        case opcode::kGeneratorOn:
        case opcode::kGeneratorOff:
        case opcode::kGeneratorSyncOn:
        case opcode::kGeneratorSyncOff:
            // These commands carry no argument: opcode and marker are the whole packet, such as 15
            // 00 for the switch state query.
            return 2;
        default:
            return 0;
    }
}

// Byte 1 of a packet: 0, except the buffer-size command.
constexpr std::uint8_t packetMarker(std::uint8_t op) {
    // A buffer-size packet therefore starts 0D 0F, while a sample-rate packet starts 0E 00.
    return op == opcode::kSetBufferSize ? 0x0F : 0x00;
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

// Port mode set before every command.
inline constexpr std::uint16_t kPortModeCommand = 1;
// cmdOpen sets mode 1 again, so this mode lasts only until the next command is opened that way.
inline constexpr std::uint16_t kPortModeSlowTimebase = 4;

}  // namespace morvane
