/*
 * Works out on demand the bytes a host reads from the ring: no samples are stored here, as each
 * code follows from the run's inputs, time origin and group index. readRing maps an address to a
 * group, lets the virtual clock run on if that group is still to be written, and has groupCodes
 * evaluate its four lanes through channelLevel. The address pattern bypasses the capture
 * altogether.
 */
#include "sample_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bench.h"
#include "common/units.h"
#include "instrument.h"

namespace morvane::sim {

namespace {

constexpr std::uint64_t kNsPerMs = 1000000;

// A connected generator replaces the channel's own signal. Seeding with channel + 1 gives channels
// different noise at the same instant.
double inputVolts(const CaptureRun &run, unsigned channel, double seconds, std::uint64_t key) {
    if (run.generatorInput == static_cast<int>(channel)) return generatorOutputVolts(run.generator, seconds);
    return signalVolts(run.inputs[channel], seconds, key, channel + 1);
}

bool finished(const CaptureRun &run) {
    return run.triggered && run.written >= captureEnd(run);
}

// Moves the clock on to the moment group d of the capture is written.
void waitForGroup(Instrument &instrument, std::uint64_t d) {
    const CaptureRun &run = instrument.capture.run;
    const std::uint64_t dueNs = run.originNs + d * run.periodNs;
    // Rounded up because the clock moves in whole milliseconds: a group due at 1,000,001 ns needs
    // 2 ms, and at 1 ms it would still be unwritten.
    const std::uint64_t dueMs = (dueNs + kNsPerMs - 1) / kNsPerMs;
    const std::uint64_t now = instrument.nowMs();
    if (dueMs > now) instrument.bench().advanceClock(dueMs - now);
    advanceCapture(instrument);
}

void patternGroup(std::uint32_t address, std::uint8_t *codes) {
    codes[0] = static_cast<std::uint8_t>(address);
    codes[1] = static_cast<std::uint8_t>(address >> 8);
    codes[2] = static_cast<std::uint8_t>(address >> 16);
    codes[3] = static_cast<std::uint8_t>(~address);
}

}  // namespace

std::uint64_t captureEnd(const CaptureRun &run) {
    // The 1 counts the trigger group itself: trigger group 100 with 50 after it means groups 0 to
    // 150, 151 in all.
    return run.triggerGroup + run.postTrigger + 1;
}

double channelLevel(const CaptureRun &run, unsigned channel, std::uint64_t index, bool halfPeriodLater) {
    // Half-nanosecond ticks keep the interleaved lane's time exact.
    const std::uint64_t ticks =
        2 * (run.originNs + index * run.periodNs) + (halfPeriodLater ? run.periodNs : 0);
    const double volts = inputVolts(run, channel, static_cast<double>(ticks) * 0.5e-9, ticks);
    const double code =
        units::voltsToCode(volts, units::centreCode(run.offsetCode[channel]), run.rangeStep[channel]);
    return std::clamp(code, 0.0, 255.0);
}

void groupCodes(const CaptureRun &run, std::uint64_t index, std::uint8_t *codes) {
    for (unsigned lane = 0; lane < 4; ++lane) {
        const unsigned channel = run.laneChannel[lane] & 3u;
        // An odd lane repeating the channel of the lane before it samples half a period later, so
        // lanes 0, 0, 1, 1 double the rate of both channels.
        const bool interleaved = (lane & 1u) && (run.laneChannel[lane - 1] & 3u) == channel;
        codes[lane] = static_cast<std::uint8_t>(std::lround(channelLevel(run, channel, index, interleaved)));
    }
}

void readRing(Instrument &instrument, std::uint32_t address, std::uint8_t *bytes, std::uint32_t groups) {
    CaptureState &capture = instrument.capture;
    if (capture.fill == MemoryFill::AddressPattern) {
        for (std::uint32_t g = 0; g < groups; ++g) patternGroup((address + g) & kRingMask, bytes + 4 * g);
        return;
    }
    advanceCapture(instrument);
    const CaptureRun &run = capture.run;
    for (std::uint32_t g = 0; g < groups; ++g) {
        std::uint8_t *codes = bytes + 4 * g;
        // Masking carries the distance across the wrap: from origin 0xFFFFFE, address 1 is group
        // 3.
        const std::uint64_t d = ((address + g) - run.originAddress) & kRingMask;
        if (run.active && d >= run.written && !finished(run)) waitForGroup(instrument, d);
        // Tested again after the wait, since a capture may end before reaching this group; such
        // groups read as zero.
        if (!run.active || d >= run.written) {
            std::memset(codes, 0, 4);
            continue;
        }
        // The latest pass of the writer over this address.
        const std::uint64_t laps = (run.written - 1 - d) / kRingGroups;
        // With kRingGroups + 10 groups written, d = 5 has been overwritten once and reads group
        // kRingGroups + 5, while d = 10 still holds group 10.
        groupCodes(run, d + laps * kRingGroups, codes);
    }
}

}  // namespace morvane::sim
