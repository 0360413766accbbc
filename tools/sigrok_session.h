// Sigrok session files (.sr, format version 2), which PulseView and
// sigrok-cli open: a zip archive holding `version`, an INI `metadata` naming
// the sample rate and the channels, and each channel's samples as raw
// little-endian float32 volts in entries analog-1-K-C (K the channel from 1,
// C the chunk from 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace morvane::tool {

// sigrok-cli's CSV output reads a channel whole only when it is one chunk
// of at most this many samples; longer channels go in chunks of this size.
inline constexpr std::size_t kSigrokChunkSamples = std::size_t{1} << 20;

// What the metadata states: one sample rate for every channel in the file.
struct SigrokLayout {
    std::uint64_t sampleRateHz = 0;
    std::vector<std::string> channelNames;
};

// A session file has a whole number of hertz; the rate of samples this far
// apart rounded to one, when that keeps the time axis within 20 ppm (the
// instrument's own clock is no better).  Throws ToolError otherwise.
std::uint64_t sigrokSampleRate(double secondsPerSample);

// "ch0" and so on: the channel names the tool writes.
std::string sigrokChannelName(int channel);

// The whole archive of one record's channels (each the same length and
// spacing), chunked beyond kSigrokChunkSamples.
std::string sigrokSessionBytes(const SigrokLayout &layout,
                               const std::vector<const ChannelRecord *> &channels);

// The channels of a record grouped by their time between samples: a file
// holds one sample rate, so channels sampled at different rates (a lone
// channel of a lane pair below 1 us/div) go to files of their own.
std::vector<std::vector<const ChannelRecord *>> channelsBySpacing(const Record &record);

// A session archive on disk that grows a chunk at a time.  Between chunks
// the file is a complete archive of everything appended so far: each chunk
// is added by libzip, which writes the new archive beside the old one and
// puts it in place only once complete, so a failed write leaves the file as
// it was after the chunk before.
class SigrokSessionFile {
  public:
    // Writes the archive with its version and metadata; throws ToolError.
    SigrokSessionFile(std::string path, SigrokLayout layout);

    // Adds the next samples of every channel (all the same count, one per
    // channel in the layout's order) as one chunk.  Throws ToolError naming
    // the file when it cannot be written; the file is then as before.
    void appendChunk(const std::vector<std::vector<float>> &channels);

    const std::string &path() const { return path_; }
    std::uint64_t chunks() const { return chunks_; }

  private:
    std::string path_;
    SigrokLayout layout_;
    std::uint64_t chunks_ = 0;
};

}  // namespace morvane::tool
