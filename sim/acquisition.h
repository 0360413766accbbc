// What the acquisition setting commands leave in the instrument, decoded into
// named state.  The capture model draws its signals from these fields.
#pragma once

#include <array>
#include <cstdint>

namespace morvane::sim {

struct AcquisitionState {
    // Channel and trigger front end (opcode 18) and the switch state query (opcode 21).
    std::uint16_t switchState = 0;      // the switch word reported to the switch state query
    std::uint32_t frontEndWord = 0;     // 24 bits, as last received
    std::array<std::uint8_t, 4> laneChannel{0, 1, 2, 3};  // the channel each sample lane 1..4 follows
    std::array<std::uint8_t, 4> rangeStep{8, 8, 8, 8};    // range step 0..11 of each channel, as decoded
    int triggerSource = 0;              // 0..3 a channel, -1 none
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
    // Roll mode (opcode 25), peak detect (opcode 26), counter (opcodes 16 and 10).
    bool rollMode = false;
    bool peakDetect = false;
    std::uint32_t peakDetectWord = 0;
    std::uint8_t counterControl = 0;
    std::uint32_t counterReading = 0;   // reported by the counter query (the host doubles it)

    // The division factor N of the sample clock.
    std::uint32_t divisionFactor() const { return 1u - divisorWord; }
};

}  // namespace morvane::sim
