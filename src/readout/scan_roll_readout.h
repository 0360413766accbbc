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
// Where a further chunk lands in the host's buffers: at element 0
// (dsoKXGetScanData, dsoKXGetRollData), or at its place in the record or the
// roll history (dsoSDKXGetScanData, dsoSDKXGetRollData).
enum class ChunkPlacement { AtStart, InPlace };
// Each further chunk of a scan or roll.
std::uint16_t streamReadNext(DeviceIndex device, const ChannelBuffers &buffers, AcquisitionControl &control,
                             StreamMode mode, ChunkPlacement placement);

}  // namespace morvane
