// Channel and trigger setup.  The host's settings become two words: the
// front-end word (lane assignment, trigger source, options, fine range bits),
// which travels whole in every packet, and the switch word (coarse range
// relays, switch options), whose bits are stepped one packet at a time
// against the word the instrument reports it holds, so each relay settles
// before the next one moves.
#include <array>
#include <cstring>
#include <vector>

#include "morvane.h"
#include "platform/platform.h"
#include "settings.h"
#include "transport.h"

namespace morvane::acquisition {

std::optional<std::uint16_t> cmdGetSwitchState(DeviceIndex device) {
    const std::uint8_t packet[packetLength(opcode::kGetSwitchState)] = {opcode::kGetSwitchState, 0};
    ResponseChannel channel = cmdSendForResponse(device, packet, sizeof packet);
    if (!channel.handle) return std::nullopt;
    std::vector<std::uint8_t> buffer(channel.packetSize, 0);
    usbBulkRead(channel.handle.get(), buffer.data(), channel.packetSize);
    return static_cast<std::uint16_t>(buffer[0] | (buffer[1] << 8));
}

namespace {

constexpr unsigned kChannels = 4;

// ---- Front-end word (24 bits) ----

// Lane selector of a channel, two bits, higher position first: the higher bit
// holds bit 0 of the channel number, the lower bit holds bit 1.
constexpr std::array<std::uint32_t, kChannels> kLaneSelector = {0b00, 0b10, 0b01, 0b11};
// Lane 1 in bits 23-22, lane 2 in 21-20, lane 3 in 19-18, lane 4 in 17-16.
constexpr unsigned laneSelectorShift(unsigned laneIndex) {
    return 22 - 2 * laneIndex;
}

constexpr unsigned kTriggerCodeShift = 13;  // bits 15-13
constexpr unsigned kTriggerFlagBit = 12;
constexpr unsigned controlFlagBit(unsigned channel) {
    return 11 - channel;
}  // bits 11..8
constexpr unsigned fineRangeShift(unsigned channel) {
    return 6 - 2 * channel;
}  // bits 7-6 .. 1-0

// ---- Switch word (14 bits) ----

constexpr unsigned coarseRangeShift(unsigned channel) {
    return 12 - 3 * channel;
}  // A above B
constexpr unsigned switchFlagBit(unsigned channel) {
    return 11 - 3 * channel;
}
constexpr unsigned kTriggerOnChannelBit = 1;
constexpr std::uint16_t kValidSwitchWord = 1;  // bit 0: always set in what the host sends

// ---- Range steps ----

// Fine bits (first, second) and coarse bits (A, B) of each range step; a step
// above 11 uses the row of 11.  Steps 6 and 9, and 7 and 10, share their bits.
struct RangeBits {
    std::uint32_t fine;    // first bit << 1 | second bit
    std::uint32_t coarse;  // A << 1 | B
};
constexpr std::array<RangeBits, 12> kRangeBits = {{
    {0b01, 0b00},  // 0
    {0b10, 0b00},  // 1
    {0b00, 0b00},  // 2
    {0b01, 0b01},  // 3
    {0b10, 0b01},  // 4
    {0b00, 0b01},  // 5
    {0b01, 0b11},  // 6
    {0b10, 0b11},  // 7
    {0b00, 0b11},  // 8
    {0b01, 0b11},  // 9
    {0b10, 0b11},  // 10
    {0b11, 0b11},  // 11 and above
}};

// ---- Trigger source ----

// Front-end bits 15-13 and switch-word bit 1 of each trigger source 0..3, and
// of any other value (a source that is none of the channels) in the last row.
struct TriggerCode {
    std::uint32_t frontEndBits;
    bool onChannel;
};
constexpr std::array<TriggerCode, 5> kTriggerCodes = {{
    {0b110, true},   // channel 0
    {0b000, true},   // channel 1
    {0b100, true},   // channel 2
    {0b010, true},   // channel 3
    {0b001, false},  // no channel
}};

// ---- Stepping ----

constexpr unsigned kSwitchSteps = 16;
constexpr std::uint32_t kRelaySettleMs = 20;
// Step i moves switch-word bit i + 1, which the mask names by bit i + 3.
constexpr unsigned maskBitOfStep(unsigned step) {
    return step + 3;
}

struct FrontEndWords {
    std::uint32_t frontEndWord = 0;
    std::uint16_t switchWord = 0;
};

bool onlyChannelOn(const ChannelTriggerSettings &s, unsigned channel) {
    for (unsigned c = 0; c < kChannels; ++c)
        if (s.channelOn[c] != (c == channel ? 1u : 0u)) return false;
    return true;
}

// The channels a lane pair follows: both lanes to the one channel that is
// on, one lane each when both are.  "On" is tested as == 1 except for the
// second lane's partner test, which asks only for non-zero.
void assignPair(std::uint32_t firstOn, std::uint32_t secondOn, std::uint8_t first, std::uint8_t *lanes) {
    const std::uint8_t second = static_cast<std::uint8_t>(first + 1);
    if (firstOn == 1) {
        lanes[0] = first;
        lanes[1] = secondOn != 0 ? second : first;
    } else {
        lanes[0] = secondOn == 1 ? second : first;
        lanes[1] = second;
    }
}

// The channel each of the four sample lanes follows.
std::array<std::uint8_t, 4> laneChannels(const ChannelTriggerSettings &s) {
    // Selectors the settings leave open are 0 (channel 0).
    std::array<std::uint8_t, 4> lanes{0, 0, 0, 0};
    if (s.alternateMode == 1) {
        const std::uint16_t source = s.triggerSource;
        if (source <= 1) lanes[0] = lanes[1] = static_cast<std::uint8_t>(source);
        if (source == 2 || source == 3) lanes[2] = lanes[3] = static_cast<std::uint8_t>(source);
        return lanes;
    }
    for (std::uint8_t c = 0; c < kChannels; ++c)
        if (onlyChannelOn(s, c)) return {c, c, c, c};
    assignPair(s.channelOn[0], s.channelOn[1], 0, &lanes[0]);
    assignPair(s.channelOn[2], s.channelOn[3], 2, &lanes[2]);
    return lanes;
}

const TriggerCode &triggerCode(std::uint16_t source) {
    return kTriggerCodes[source < kChannels ? source : kChannels];
}

const RangeBits &rangeBits(std::uint16_t step) {
    return kRangeBits[step < 11 ? step : 11];
}

FrontEndWords deriveWords(const ChannelTriggerSettings &s) {
    FrontEndWords w;
    const auto lanes = laneChannels(s);
    for (unsigned lane = 0; lane < 4; ++lane)
        w.frontEndWord |= kLaneSelector[lanes[lane]] << laneSelectorShift(lane);

    const TriggerCode &trigger = triggerCode(s.triggerSource);
    w.frontEndWord |= trigger.frontEndBits << kTriggerCodeShift;
    w.frontEndWord |= (s.triggerFlag & 1u) << kTriggerFlagBit;

    std::uint32_t switchWord = kValidSwitchWord;
    if (trigger.onChannel) switchWord |= 1u << kTriggerOnChannelBit;
    for (unsigned c = 0; c < kChannels; ++c) {
        w.frontEndWord |= (s.controlFlag[c] & 1u) << controlFlagBit(c);
        switchWord |= (s.switchFlag[c] & 1u) << switchFlagBit(c);
        // Range bits of a channel that is off are left 0.
        if (s.channelOn[c] != 1) continue;
        const RangeBits &bits = rangeBits(s.rangeIndex[c]);
        w.frontEndWord |= bits.fine << fineRangeShift(c);
        switchWord |= bits.coarse << coarseRangeShift(c);
    }
    w.switchWord = static_cast<std::uint16_t>(switchWord);
    return w;
}

bool stepNeeded(std::uint16_t wanted, std::uint16_t held, unsigned step) {
    if ((held & kValidSwitchWord) == 0) return true;
    const unsigned bit = step + 1;
    return ((std::uint32_t{wanted} >> bit) & 1u) != ((std::uint32_t{held} >> bit) & 1u);
}

// A single set bit turns the named relay on, a single clear bit turns it off.
std::uint16_t switchMask(std::uint16_t wanted, unsigned step) {
    const std::uint32_t named = 1u << maskBitOfStep(step);
    const bool on = ((std::uint32_t{wanted} >> (step + 1)) & 1u) != 0;
    return static_cast<std::uint16_t>(on ? named : ~named);
}

struct SendOutcome {
    bool opened = false;
    bool accepted = false;
};

// One front-end packet as its own command; the caller needs to tell a device
// that cannot be opened (stop at once) from a packet that was refused.
SendOutcome sendFrontEnd(DeviceIndex device, std::uint16_t mask, const FrontEndWords &w) {
    std::uint8_t packet[packetLength(opcode::kSetFrontEnd)] = {opcode::kSetFrontEnd, 0};
    putLe16(&packet[2], mask);
    putLe24(&packet[4], w.frontEndWord);
    putLe16(&packet[8], w.switchWord);
    DeviceHandle handle = cmdOpen(device);
    if (!handle) return {};
    return {true, usbBulkWrite(handle.get(), packet, sizeof packet) != 0};
}

}  // namespace
}  // namespace morvane::acquisition

using namespace morvane;
using namespace morvane::acquisition;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetCHAndTrigger(uint32_t deviceIndex,
                                                                  ChannelTriggerSettings settings) {
    const DeviceIndex device = toDeviceIndex(deviceIndex);
    const FrontEndWords words = deriveWords(settings);
    const std::optional<std::uint16_t> held = cmdGetSwitchState(device);
    if (!held) return 0;

    // A refused step is not retried and does not stop the sequence, but the
    // host must not be told the setup was applied.
    bool everyPacketAccepted = true;
    for (unsigned step = 0; step < kSwitchSteps; ++step) {
        if (!stepNeeded(words.switchWord, *held, step)) continue;
        const SendOutcome sent = sendFrontEnd(device, switchMask(words.switchWord, step), words);
        if (!sent.opened) return 0;
        everyPacketAccepted = everyPacketAccepted && sent.accepted;
        platform::pause(kRelaySettleMs);
    }
    const SendOutcome closing = sendFrontEnd(device, 0, words);
    return closing.opened && closing.accepted && everyPacketAccepted ? 1 : 0;
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetCHAndTriggerVB(
    uint32_t deviceIndex, const uint16_t *channelOn, const uint16_t *rangeIndex, const uint16_t *switchFlag,
    const uint16_t *controlFlag, uint32_t triggerSource, uint32_t triggerFlag, uint32_t alternateMode) {
    if (!channelOn || !rangeIndex || !switchFlag || !controlFlag) return 0;
    ChannelTriggerSettings settings;
    std::memset(&settings, 0, sizeof settings);
    for (unsigned c = 0; c < 4; ++c) {
        settings.channelOn[c] = channelOn[c];
        settings.rangeIndex[c] = rangeIndex[c];
        settings.switchFlag[c] = switchFlag[c];
        settings.controlFlag[c] = controlFlag[c];
    }
    settings.triggerSource = static_cast<uint16_t>(triggerSource);
    settings.triggerFlag = triggerFlag & 0xFFFFu;
    settings.alternateMode = static_cast<uint16_t>(alternateMode);
    return dsoKXSetCHAndTrigger(deviceIndex, settings);
}
