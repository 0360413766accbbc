// A record as the page receives it: one binary WebSocket frame.  Little
// endian throughout:
//   0  "MVR1"                 4  u16 channels   6  u16 flags (1: min/max per column)
//   8  u64 sequence          16  u64 settings generation
//   24 u32 record length     28  u32 values per channel in this frame
//   32 f64 samples per column (1 for a whole record)
//   40 per channel, 40 bytes: u8 channel, u8 range step, u8 clipped, 5 bytes
//      zero, f64 seconds per sample, f64 trigger index, f64 volts per code,
//      f64 volts at code 0
//   then per channel its values as i16 codes.
// A record longer than twice the screen's columns travels as each column's
// minimum then maximum, so a single-sample glitch still shows.
#pragma once

#include <cstdint>
#include <string>

#include "record.h"

namespace morvane::tool {

inline constexpr std::size_t kScreenColumns = 1000;
inline constexpr std::size_t kFrameHeaderBytes = 40;
inline constexpr std::size_t kFrameChannelBytes = 40;
inline constexpr std::uint16_t kFrameReduced = 1;

std::string encodeFrame(const Record &record, std::uint64_t sequence, std::uint64_t generation,
                        std::size_t columns = kScreenColumns);

}  // namespace morvane::tool
