// Trigger position and record length, and the buffer size.  The record
// length and the share of it that precedes the trigger become two 24-bit
// counts, each given as the distance below a ceiling.
#include <algorithm>
#include <cstdint>

#include "morvane.h"
#include "settings.h"
#include "transport.h"

namespace morvane::acquisition {
namespace {

// 1024 below the 24-bit limit; the effective length never exceeds it.
constexpr std::uint32_t kLengthCeiling = 0xFFFBFF;
constexpr std::uint32_t kWholeRecord = 100;  // percent
constexpr std::uint32_t kSlowLengthFactor = 4;

enum LengthMode : std::uint16_t { kFourfoldWhenSlow = 1, kTriggerAtStart = 2 };

constexpr std::uint8_t kBufferSizeMask = 7;

struct TriggerFields {
    std::uint32_t preTrigger;
    std::uint32_t postTrigger;
};

TriggerFields triggerFields(std::uint32_t recordLength, std::uint16_t position, std::uint16_t timebase,
                            std::uint16_t lengthMode) {
    // A position above the whole record counts as the whole record.
    std::uint64_t percent = std::min<std::uint32_t>(position, kWholeRecord);
    std::uint64_t length = recordLength;
    if (lengthMode == kFourfoldWhenSlow && timebase >= kSlowTimebaseFrom) length *= kSlowLengthFactor;
    if (lengthMode == kTriggerAtStart) percent = 0;
    // Computed in 64 bits, so a fourfold length past 32 bits meets the ceiling too.
    length = std::min<std::uint64_t>(length, kLengthCeiling);

    // Each share is rounded down on its own, so the two may add up to one less than the length.
    const std::uint64_t before = percent * length / kWholeRecord;
    const std::uint64_t after = (kWholeRecord - percent) * length / kWholeRecord;
    return {static_cast<std::uint32_t>(kLengthCeiling - before),
            static_cast<std::uint32_t>(kLengthCeiling - after)};
}

}  // namespace
}  // namespace morvane::acquisition

using namespace morvane;
using namespace morvane::acquisition;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetHTriggerLength(uint32_t deviceIndex,
                                                                    uint32_t recordLength,
                                                                    uint32_t triggerPosition,
                                                                    uint32_t timebase, uint32_t lengthMode) {
    const DeviceIndex device = toDeviceIndex(deviceIndex);
    const auto index = static_cast<std::uint16_t>(timebase);
    const TriggerFields fields = triggerFields(recordLength, static_cast<std::uint16_t>(triggerPosition),
                                               index, static_cast<std::uint16_t>(lengthMode));
    std::uint8_t packet[packetLength(opcode::kSetTriggerLength)] = {opcode::kSetTriggerLength, 0};
    putLe24(&packet[2], fields.preTrigger);
    putLe24(&packet[6], fields.postTrigger);

    DeviceHandle handle = cmdOpen(device);
    if (!handle) return 0;
    const std::uint8_t accepted = usbBulkWrite(handle.get(), packet, sizeof packet);
    // Slow timebases need the other port mode; it is set while the command's
    // handle is still open, whether or not the write was accepted.
    if (index >= kSlowTimebaseFrom) usbSetPortMode(device, kPortModeSlowTimebase);
    return accepted;
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetBufferSize(uint32_t deviceIndex,
                                                                uint32_t bufferSizeCode) {
    const std::uint8_t packet[packetLength(opcode::kSetBufferSize)] = {
        opcode::kSetBufferSize, packetMarker(opcode::kSetBufferSize),
        static_cast<std::uint8_t>(bufferSizeCode & kBufferSizeMask), 0};
    return cmdSend(toDeviceIndex(deviceIndex), packet, sizeof packet);
}
