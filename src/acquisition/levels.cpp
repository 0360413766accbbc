// Channel offset and trigger level: both set one of the instrument's 12-bit
// level outputs with a single level packet.  The offset turns a trace
// position 0..255 into a level code along the host's calibration pair for
// the channel and range; the trigger level uses a fixed scale.
#include <cstdint>

#include "morvane.h"
#include "settings.h"
#include "transport.h"

namespace morvane::acquisition {
namespace {

constexpr std::uint16_t kChannels = 4;
// The calibration table holds, per channel, nine pairs (position 0 code,
// position 255 code), one per calibration range, channel 0 first.
constexpr std::uint16_t kCalibrationRanges = 9;
constexpr std::uint32_t kWordsPerChannel = 2 * kCalibrationRanges;

constexpr double kPerPosition = 1.0 / 255;
constexpr double kTriggerLevelScale = 1012.0 / 255;

enum class LevelTarget : std::uint8_t { ChannelOffset = 0, TriggerLevel = 1 };

constexpr std::uint32_t kLevelCodeMask = 0xFFF;
constexpr std::uint8_t kLevelMarker = 0x10;  // byte 5, bit 4

std::uint8_t cmdSetLevel(DeviceIndex device, LevelTarget target, std::uint8_t output, std::int64_t code) {
    // Only 12 bits travel; a negative code goes out as its two's-complement low bits.
    const std::uint32_t sent = static_cast<std::uint32_t>(code) & kLevelCodeMask;
    const std::uint8_t packet[packetLength(opcode::kSetLevel)] = {
        opcode::kSetLevel,
        0,
        static_cast<std::uint8_t>(target),
        0,
        static_cast<std::uint8_t>(sent),
        static_cast<std::uint8_t>((output << 6) | kLevelMarker | (sent >> 8)),
        0,
        0};
    return cmdSend(device, packet, sizeof packet);
}

// L + (H - L) * p / 255, truncated toward zero; exact for 16-bit codes.
std::int64_t interpolate(std::uint16_t low, std::uint16_t high, std::uint16_t position) {
    const std::int64_t span = std::int64_t{high} - std::int64_t{low};
    return static_cast<std::int64_t>(static_cast<double>(span * position) * kPerPosition + low);
}

}  // namespace
}  // namespace morvane::acquisition

using namespace morvane;
using namespace morvane::acquisition;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetCHPos(uint32_t deviceIndex, const uint16_t *calibration,
                                                           uint32_t calibrationRange, uint32_t position,
                                                           uint32_t channel) {
    const auto c = static_cast<std::uint16_t>(channel);
    const auto r = static_cast<std::uint16_t>(calibrationRange);
    // A range past the ninth pair would read beyond the channel's block, and
    // for channel 3 beyond the table the host gave.
    if (c >= kChannels || r >= kCalibrationRanges || !calibration) return 0;
    const std::uint32_t pair = kWordsPerChannel * c + 2u * r;
    const std::int64_t code =
        interpolate(calibration[pair], calibration[pair + 1], static_cast<std::uint16_t>(position));
    return cmdSetLevel(toDeviceIndex(deviceIndex), LevelTarget::ChannelOffset, static_cast<std::uint8_t>(c),
                       code);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetVTriggerLevel(uint32_t deviceIndex, uint32_t /*unused*/,
                                                                   uint32_t level) {
    const auto v = static_cast<std::uint16_t>(level);
    const auto code = static_cast<std::int64_t>(v * kTriggerLevelScale);
    return cmdSetLevel(toDeviceIndex(deviceIndex), LevelTarget::TriggerLevel, 0, code);
}
