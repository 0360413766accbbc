// What the acquisition setting commands leave in the instrument, decoded into
// named state.  The capture model draws its signals from these fields.
#pragma once

#include <array>
#include <cstdint>

namespace morvane::sim {

// The trigger and sync output settings (opcode 12), field by field.
struct TriggerSyncSettings {
    std::uint8_t mode = 0;      // 2 bits
    std::uint8_t selector = 0;  // 2 bits
    bool flag = false;
    bool optionFlag = false;
    std::uint8_t optionCode = 0;  // 3 bits
    std::uint32_t count = 0;      // 27 bits
    std::uint16_t value = 0;      // 10 bits
    bool highFlag = false;
};

struct AcquisitionState {
    // Channel and trigger front end (opcode 18) and the switch state query (opcode 21).
    // The switch word the relays hold, reported to the switch state query: bit 0
    // clear until a setup was applied; a stepping packet sets or clears the one
    // bit its mask names; a closing packet (mask 0) sets the whole word.
    std::uint16_t switchState = 0;
    std::uint32_t frontEndWord = 0;                       // 24 bits, as last received
    std::array<std::uint8_t, 4> laneChannel{0, 1, 2, 3};  // the channel each sample lane 1..4 follows
    // Range step 0..11 of each channel, decoded from the held coarse bits and
    // the fine bits.  Steps that share their bits decode to the lower one
    // (6 for 6 and 9, 7 for 7 and 10); a channel that is off reads as step 2.
    std::array<std::uint8_t, 4> rangeStep{8, 8, 8, 8};
    int triggerSource = 0;              // 0..3 a channel, -1 none
    bool triggerFlag = false;           // front-end bit 12
    std::array<bool, 4> controlFlag{};  // front-end bits 11..8, channel 0 first
    std::array<bool, 4> switchFlag{};   // switch-word bits 11, 8, 5, 2, channel 0 first
    // Levels (opcode 22): 12-bit codes.
    std::array<std::uint16_t, 4> offsetCode{2048, 2048, 2048, 2048};
    std::uint16_t triggerLevelCode = 506;
    // Sample rate (opcode 14).
    std::uint32_t divisorWord = 0xFFFFFFFF;  // 1 - N as a signed 32-bit number
    std::uint8_t rateModeBits = 0;
    // Trigger position and record length (opcode 15), buffer size (opcode 13).
    std::uint32_t preTriggerField = 0xFFFBFF;
    std::uint32_t postTriggerField = 0xFFFBFF;
    std::uint8_t bufferSizeCode = 0;
    // Trigger and sync output (opcode 12).
    TriggerSyncSettings triggerSync;
    // Roll mode (opcode 25), peak detect (opcode 26), counter (opcodes 16 and 10).
    bool rollMode = false;
    bool peakDetect = false;
    std::uint32_t peakDetectWord = 0;
    std::uint8_t counterControl = 0;
    std::uint32_t counterReading = 0;  // reported by the counter query (the host doubles it)

    // The division factor N of the sample clock.
    std::uint32_t divisionFactor() const { return 1u - divisorWord; }
    // M of the peak-detect word 0x10000001 - M; 0 while peak detect is off.
    std::uint32_t peakDetectSpan() const { return peakDetect ? 0x10000001u - peakDetectWord : 0; }
};

}  // namespace morvane::sim
