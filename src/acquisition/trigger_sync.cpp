// Trigger and sync output settings: eight host values packed into one packet.
// The only logic is the selector: in mode 1 it counts 0..5 and carries its
// own flag (3..5 are 0..2 with the flag set); in every other mode the flag is
// a separate argument.
#include <cstdint>

#include "morvane.h"
#include "settings.h"
#include "transport.h"

namespace morvane::acquisition {
namespace {

constexpr std::uint16_t kCountingSelectorMode = 1;
constexpr std::uint16_t kSelectorsWithoutFlag = 3;

struct Selector {
    std::uint32_t field;  // two bits
    std::uint32_t flag;   // one bit
};

Selector encodeSelector(std::uint32_t mode, std::uint32_t flag, std::uint32_t selector) {
    const auto value = static_cast<std::uint16_t>(selector);
    if (static_cast<std::uint16_t>(mode) != kCountingSelectorMode) return {value & 3u, flag & 1u};
    if (value < kSelectorsWithoutFlag) return {value, 0};
    return {(value - kSelectorsWithoutFlag) & 3u, 1};
}

}  // namespace
}  // namespace morvane::acquisition

using namespace morvane;
using namespace morvane::acquisition;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetTriggerAndSyncOutput(uint32_t deviceIndex, uint32_t mode,
                                                                          uint32_t flag, uint32_t selector,
                                                                          uint32_t count, uint32_t optionFlag,
                                                                          uint32_t optionCode, uint32_t value,
                                                                          uint32_t highFlag) {
    const Selector s = encodeSelector(mode, flag, selector);
    std::uint8_t packet[packetLength(opcode::kSetTriggerSync)] = {opcode::kSetTriggerSync, 0};
    packet[2] =
        static_cast<std::uint8_t>((highFlag & 1u) << 7 | s.field << 5 | (mode & 3u) << 3 | s.flag << 2);
    packet[3] = static_cast<std::uint8_t>((optionCode & 7u) << 1 | (optionFlag & 1u));
    putLe32(&packet[4], count & 0x07FFFFFFu);  // 27 bits
    putLe16(&packet[8], value & 0x3FFu);       // 10 bits
    return cmdSend(toDeviceIndex(deviceIndex), packet, sizeof packet);
}
