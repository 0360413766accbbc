// The scan and roll readouts: a record delivered while it fills, and a trace
// that scrolls without end.  All progress lives in the host's readProgress.
#pragma once

#include <cstdint>

#include "morvane.h"
#include "record_readout.h"

namespace morvane {

enum class StreamMode { Scan, Roll };

// Timebase indices from this one up record four groups per delivered sample.
inline constexpr std::uint16_t kSlowTimebaseStart = 24;
// A chunk: 128 groups per continuation, decimated to 32 samples when slow.
inline constexpr std::uint32_t kChunkGroups = 128;
inline constexpr std::uint32_t kChunkDecimated = 32;
// The placed roll's history per channel.
inline constexpr std::uint32_t kRollHistory = 10240;

// The first read of a scan: from the record's start to just past the trigger.
std::uint16_t scanReadFirst(DeviceIndex device, const ChannelBuffers &buffers, AcquisitionControl &control);
// Each further chunk, landing at element 0 of the buffers.
std::uint16_t streamReadNext(DeviceIndex device, const ChannelBuffers &buffers, AcquisitionControl &control,
                             StreamMode mode);
// Each further chunk, at its place in the record or the roll history.
std::uint16_t streamReadNextPlaced(DeviceIndex device, const ChannelBuffers &buffers,
                                   AcquisitionControl &control, StreamMode mode);

}  // namespace morvane
