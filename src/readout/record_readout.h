// The triggered record readout, shared by the plain and the interpolated
// record exports.
#pragma once

#include <array>
#include <cstdint>

#include "morvane.h"
#include "sample_memory.h"

namespace morvane {

// The host's four channel buffers, channel 0 first; a null buffer is never written.
using ChannelBuffers = std::array<SampleWord *, kLaneCount>;

// The timebase indices below this one merge a lane pair into one channel.
inline constexpr std::uint16_t kFastTimebaseLimit = 10;
// Groups read beyond the record on either side of it.
inline constexpr std::uint32_t kRecordMarginGroups = 1024;

// Start address of a record whose trigger lies at triggerAddress, with
// triggerPosition percent of recordLength before it (24-bit wrap below 0).
std::uint32_t recordStartAddress(std::uint32_t triggerAddress, std::uint16_t triggerPosition,
                                 std::uint32_t recordLength);

// Reads the record and routes its lanes into the buffers.  1 only when the
// trigger question, both window commands and the whole block went through.
std::uint16_t readTriggeredRecord(DeviceIndex device, const ChannelBuffers &buffers,
                                  const AcquisitionControl &control);

}  // namespace morvane
