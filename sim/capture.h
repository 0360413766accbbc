// The capture and the sample memory of the simulated instrument.
//
// Sample memory is a ring of 2^24 four-byte groups; byte n - 1 of a group is
// sample lane n.  A capture writes one group per sample period from the
// address after the previous capture's last group (address 0 after the
// memory was initialised).  The groups are computed from the inputs on
// demand, so the ring costs no memory; a group the current capture has not
// written reads as 0.
//
// State byte answered to the state query:
//   bits 0-2  capture code:
//             0 idle           nothing collected since the memory was initialised
//             1 collecting     writing, the pre-trigger share not yet full or the trigger not armed
//             2 armed          pre-trigger share full, waiting for the trigger
//             3 triggered      writing the post-trigger share
//             4 complete       the record is in memory and writing has stopped
//             5 rolling        roll mode: writing without end, no trigger
//   bit 3     pack flag: a complete record is ready (with code 4)
//   bit 4     the sample memory has been initialised since power-up
//
// The commands: initialise memory (24) stops any capture, clears the memory
// and goes idle; start collecting (3) starts a capture with the settings in
// force then (a capture in roll mode rolls); start trigger (4) arms the
// trigger; force trigger (2) triggers at the group being written, or once the
// pre-trigger share is full.  An armed capture triggers on the first group
// at which the trigger source rises through the trigger level with the
// pre-trigger share full, however long that takes (the search skips the
// stretches where the input cannot rise through the level).
//
// The trigger address answered to the trigger address query lies 512 groups
// before the trigger group: the readouts deliver record element k from group
// start + 512 + k, so with this address the trigger group lands on the
// element at the trigger position.  Until a capture triggers (and while it
// rolls) the address is that of the group being written, less 512.
//
// Reads: the read start command carries the address minus one; the read
// length counts two-byte units; each read-samples command delivers the next
// 2 x length bytes from the read position, in packets of the bus speed, and
// the position stays where the block ended.  A read of a group the running
// capture has not reached yet waits for it: the virtual clock moves on to the
// moment it is written.  That is how roll and scan streams deliver new
// samples as time passes.
//
// Codes: each lane samples the input of the channel its lane selector names,
// placed by that channel's range step and offset (common/units.h), rounded and
// clamped to 0..255.  When both lanes of a pair follow one channel, the
// higher lane samples half a period after the lower one, so the two
// interleave.  One group is taken every 5 ns x the division factor.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "generator_model.h"
#include "signals.h"

namespace morvane::sim {

namespace capture_code {
inline constexpr std::uint8_t kIdle = 0;
inline constexpr std::uint8_t kCollecting = 1;
inline constexpr std::uint8_t kArmed = 2;
inline constexpr std::uint8_t kTriggered = 3;
inline constexpr std::uint8_t kComplete = 4;
inline constexpr std::uint8_t kRolling = 5;
}  // namespace capture_code
inline constexpr std::uint8_t kPackReadyFlag = 0x08;
inline constexpr std::uint8_t kMemoryInitialisedFlag = 0x10;

inline constexpr std::uint32_t kRingGroups = 1u << 24;
inline constexpr std::uint32_t kRingMask = kRingGroups - 1;
// The trigger address lies this many groups before the trigger group.
inline constexpr std::uint32_t kTriggerAddressLead = 512;

// What fills the groups: the inputs, or (for tests of the readouts) a pattern
// that names each group's address: lanes 1-3 hold its bytes 0-2, lane 4 the
// complement of byte 0.
enum class MemoryFill { Inputs, AddressPattern };

// One capture: everything that decides the groups it writes, fixed when it starts.
struct CaptureRun {
    bool active = false;
    bool rolling = false;
    std::uint32_t originAddress = 0;  // address of group 0
    std::uint64_t originNs = 0;       // virtual time of group 0
    std::uint64_t periodNs = 10;
    std::array<std::uint8_t, 4> laneChannel{0, 1, 2, 3};
    std::array<std::uint8_t, 4> rangeStep{8, 8, 8, 8};
    std::array<std::uint16_t, 4> offsetCode{2048, 2048, 2048, 2048};
    std::array<Signal, 4> inputs{};
    int generatorInput = -1;
    GeneratorState generator;
    int triggerSource = -1;
    double triggerLevel = 127.5;    // in codes of the trigger source
    std::uint64_t preTrigger = 0;   // groups before the trigger group
    std::uint64_t postTrigger = 0;  // groups after it
    // Progress, brought up to the virtual clock on every look.
    std::uint64_t written = 0;  // groups written so far
    bool armed = false;
    std::uint64_t armedAt = 0;     // first group the trigger may fall on
    std::uint64_t searchedTo = 0;  // the trigger search has looked at the groups below this
    bool triggered = false;
    std::uint64_t triggerGroup = 0;
};

struct ReadWindow {
    std::uint32_t start = 0;     // ring address the next block starts at after a start command
    std::uint32_t length = 0;    // two-byte units per block
    std::uint32_t position = 0;  // where the next block begins
};

struct CaptureState {
    // The answers to the state and trigger address queries.  They follow the
    // capture once a capture command has arrived; before that a test may set them.
    std::uint8_t stateByte = 0;
    std::uint32_t triggerAddress = 0;  // 24-bit

    // The four inputs and the generator wiring (options "input0".."input3",
    // "generator-input").  Nothing connected reads 0 V.
    std::array<Signal, 4> inputs{};
    int generatorInput = -1;  // the input the generator output drives instead of its signal, -1 none
    MemoryFill fill = MemoryFill::Inputs;

    bool driven = false;  // a capture command has arrived
    bool memoryInitialised = false;
    CaptureRun run;
    ReadWindow window;
};

}  // namespace morvane::sim
