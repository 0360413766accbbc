// The generator's switches: output, sync output and the command bit, each
// one short command packet.
#include <cstdint>

#include "morvane.h"
#include "transport.h"

namespace morvane::generator {
namespace {

// The argument's bit 0 becomes bit 2 of the packet's byte 2.
constexpr std::uint8_t kCommandBit = 0x04;

std::uint32_t sendSwitch(DeviceIndex device, std::uint8_t op) {
    const std::uint8_t packet[2] = {op, 0};
    return cmdSend(device, packet, sizeof packet);
}

}  // namespace
}  // namespace morvane::generator

using namespace morvane;
using namespace morvane::generator;

extern "C" MORVANE_API uint32_t MORVANE_CALL ddsSetOnOff(uint32_t deviceIndex, uint32_t on) {
    // Only the low half of the switch counts here.
    const bool switchOn = static_cast<std::uint16_t>(on) != 0;
    return sendSwitch(toDeviceIndex(deviceIndex), switchOn ? opcode::kGeneratorOn : opcode::kGeneratorOff);
}

extern "C" MORVANE_API uint32_t MORVANE_CALL ddsSetSyncOut(uint32_t deviceIndex, uint32_t on) {
    // All 32 bits of this switch count.
    return sendSwitch(toDeviceIndex(deviceIndex),
                      on != 0 ? opcode::kGeneratorSyncOn : opcode::kGeneratorSyncOff);
}

extern "C" MORVANE_API uint32_t MORVANE_CALL ddsSetCmd(uint32_t deviceIndex, uint32_t value) {
    const std::uint8_t packet[packetLength(opcode::kGeneratorCommand)] = {
        opcode::kGeneratorCommand, 0, static_cast<std::uint8_t>(value & 1u ? kCommandBit : 0), 0};
    return cmdSend(toDeviceIndex(deviceIndex), packet, sizeof packet);
}
