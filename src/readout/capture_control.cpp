// Capture control and status: the four commands that drive a capture and the
// three exports that read bits of the state byte.  The library passes the
// state codes through; what they mean is the instrument's business.
#include "capture_control.h"

#include "morvane.h"

namespace morvane {

QueryResult cmdGetState(DeviceIndex device) {
    return cmdQuery(device, opcode::kGetState, QueryDecoding::Byte0);
}

QueryResult cmdGetTriggerAddress(DeviceIndex device) {
    return cmdQuery(device, opcode::kGetTriggerAddress, QueryDecoding::Address24);
}

namespace {

// Every capture command is a bare two-byte packet.
std::uint16_t sendBare(std::uint32_t deviceIndex, std::uint8_t op) {
    const std::uint8_t packet[2] = {op, packetMarker(op)};
    return cmdSend(toDeviceIndex(deviceIndex), packet, sizeof packet);
}

std::uint32_t stateBits(std::uint32_t deviceIndex, unsigned shift, std::uint32_t mask) {
    return (cmdGetState(toDeviceIndex(deviceIndex)).value >> shift) & mask;
}

constexpr unsigned kCaptureCodeShift = 0;
constexpr std::uint32_t kCaptureCodeMask = 0x7;
constexpr unsigned kPackStateShift = 3;
constexpr unsigned kSampleMemoryInitShift = 4;

}  // namespace
}  // namespace morvane

using morvane::sendBare;
namespace opcode = morvane::opcode;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXInitSDRam(uint32_t deviceIndex) {
    return sendBare(deviceIndex, opcode::kInitSampleMemory);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXStartCollectData(uint32_t deviceIndex) {
    return sendBare(deviceIndex, opcode::kStartCollect);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXStartTrigger(uint32_t deviceIndex) {
    return sendBare(deviceIndex, opcode::kStartTrigger);
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoKXForceTrigger(uint32_t deviceIndex) {
    // The instrument only forces a trigger it has armed, so the force counts
    // as done only when both packets were taken; the second goes out anyway.
    const bool armed = dsoKXStartTrigger(deviceIndex) != 0;
    const bool forced = sendBare(deviceIndex, opcode::kForceTrigger) != 0;
    return armed && forced ? 1 : 0;
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoKXGetState(uint32_t deviceIndex) {
    return morvane::stateBits(deviceIndex, morvane::kCaptureCodeShift, morvane::kCaptureCodeMask);
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoKXGetPackState(uint32_t deviceIndex) {
    return morvane::stateBits(deviceIndex, morvane::kPackStateShift, 1);
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoKXGetSDRamInit(uint32_t deviceIndex) {
    return morvane::stateBits(deviceIndex, morvane::kSampleMemoryInitShift, 1);
}
