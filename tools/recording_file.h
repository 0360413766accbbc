// The file a recording streams into as the samples arrive: CSV, a sigrok
// session (.sr) or NumPy arrays (.npy, one file per channel), chosen by the
// extension.  Samples are kept in memory only until the next chunk is
// written, so memory stays flat however long the recording runs.  At every
// chunk boundary the file is complete and valid; a write that fails is
// undone to the last complete chunk and reported as ToolError.
//
// A recording is written in place, not through a temporary: it has to stay
// readable after a failed write, a full disk or a lost instrument, and is
// never left half way between two names.  What is at the path must be a
// regular file (or nothing); anything else is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvane::tool {

struct RecordingLayout {
    std::vector<int> channels;    // the channel numbers, in order
    double secondsPerSample = 0;  // the same for every channel
    double chunkSeconds = 600;    // a sigrok chunk ends after this much recorded time at the latest
};

class RecordingFile {
  public:
    virtual ~RecordingFile() = default;

    // The format of the path's extension: .csv, .sr or .npy; throws UsageError
    // for any other, and UsageError when a sigrok session cannot hold the
    // sample rate.  Creates the file (or files) at once: ToolError when it
    // cannot be written.
    static std::unique_ptr<RecordingFile> create(const std::string &path, const RecordingLayout &layout);
    // Checks the path's extension (and the sample rate for .sr) without
    // creating anything; throws UsageError.
    static void check(const std::string &path, const RecordingLayout &layout);

    // Takes the next samples of every channel (volts, one vector per channel
    // of the layout, all the same size); writes a chunk when one is full.
    virtual void append(const std::vector<std::vector<float>> &samples) = 0;
    // Writes what is held, so that the file holds every sample appended.
    virtual void flush() = 0;

    // Samples per channel in the file (written chunks only).
    virtual std::uint64_t written() const = 0;
    // Bytes on disk.
    virtual std::uint64_t bytes() const = 0;
    // The file names, for the user.
    virtual std::string describe() const = 0;
};

}  // namespace morvane::tool
