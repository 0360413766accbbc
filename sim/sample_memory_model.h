// The ring of sample groups as the simulated instrument's reads see it.
#pragma once

#include <cstdint>

#include "capture.h"

namespace morvane::sim {

class Instrument;

// Brings the capture up to the virtual clock (groups written, trigger found)
// and, once a capture command has arrived, the state and trigger address answers.
void advanceCapture(Instrument &instrument);

// The four lane codes of group index of a capture (index counts from its group 0).
void groupCodes(const CaptureRun &run, std::uint64_t index, std::uint8_t *codes);
// A channel's code before rounding, clamped to 0..255, at a group of the capture.
double channelLevel(const CaptureRun &run, unsigned channel, std::uint64_t index, bool halfPeriodLater);
// The first group in [first, last) at which a channel rises through level
// (its code before the group below level, at the group level or above), or
// last when there is none.  The same answer as looking at every group, but
// groups where the input cannot rise through the level are skipped, so a
// slow signal at a fast timebase costs little.
std::uint64_t findRise(const CaptureRun &run, unsigned channel, double level, std::uint64_t first,
                       std::uint64_t last);
// The number of groups a triggered capture writes in all.
std::uint64_t captureEnd(const CaptureRun &run);

// Fills groups x 4 bytes from the ring starting at address (wrapping at 2^24),
// as memory holds them; waits on the virtual clock for groups the running
// capture has yet to write.
void readRing(Instrument &instrument, std::uint32_t address, std::uint8_t *bytes, std::uint32_t groups);

}  // namespace morvane::sim
