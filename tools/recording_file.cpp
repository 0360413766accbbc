/*
 * Writes a recording to disk as CSV, .npy or a sigrok session, chosen by the path's extension.
 * Samples collect in Buffered until a chunk is full, then the format's writeChunk puts them out,
 * and only then do they count as written. CSV and .npy go through ChunkedFd, which cuts off a
 * chunk it could not write whole, so the file ends at the last complete one. The caller runs
 * check, then create, then append as samples arrive, and flush at the end for the remainder.
 */
#include "recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "sigrok_session.h"

namespace morvane::tool {

namespace {

// CSV rows and .npy samples go to disk in chunks of this many samples per
// channel: a few seconds of a slow recording, little memory.
constexpr std::size_t kStreamChunk = 4096;
// The .npy header is padded to this length so that the sample count can be
// rewritten in place however large it grows.
constexpr std::size_t kNpyHeaderBytes = 128;

// The text must be longer than the ending, so a path of just ".csv" does not match.
bool endsWith(const std::string &text, const std::string &end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Goes by length alone, so the path must already be known to end in the extension, as formatOf
// establishes.
std::string stem(const std::string &path, const std::string &extension) {
    return path.substr(0, path.size() - extension.size());
}

std::string reason(int error) {
    return std::strerror(error);
}

// Opens the path for writing from the start; refuses what is not a regular
// file, checked on what was opened so nothing can be swapped in between.
int openRegular(const std::string &path) {
    // O_NONBLOCK keeps the open from hanging on a pipe nobody reads. O_TRUNC is left out so that
    // nothing is emptied before the check below has passed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) throw ToolError("cannot write " + path + ": " + reason(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ToolError("cannot write " + path + ": not a regular file");
    }
    if (ftruncate(fd, 0) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw ToolError("cannot write " + path + ": " + reason(error));
    }
    return fd;
}

void refuseIrregular(const std::string &path) {
    struct stat info {};
    // A path that cannot be examined, such as one that does not exist yet, is let through; opening
    // it decides.
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw ToolError("cannot write " + path + ": not a regular file");
}

// A file written in whole chunks: each chunk goes at the end, and a chunk
// that cannot be written whole is cut off again.
class ChunkedFd {
  public:
    // path_ has to stay declared before fd_, because members are initialised in that order and
    // openRegular reads path_.
    explicit ChunkedFd(std::string path) : path_(std::move(path)), fd_(openRegular(path_)) {}
    ~ChunkedFd() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    ChunkedFd(const ChunkedFd &) = delete;
    ChunkedFd &operator=(const ChunkedFd &) = delete;

    // Writes may come up short, so it loops, placing each piece at size_ + done. size_ moves only
    // once all bytes are in, which gives fail() the end of the last whole chunk to cut back to.
    void append(const std::string &bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes is reported as a full disk, as retrying it could loop for ever.
            if (n <= 0) fail(n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
        size_ += bytes.size();
    }
    // Rewrites bytes already in the file (a header).
    void rewrite(std::uint64_t at, const std::string &bytes) {
        if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(bytes.size()))
            fail(errno ? errno : EIO);
    }
    std::uint64_t size() const { return size_; }
    const std::string &path() const { return path_; }

  private:
    [[noreturn]] void fail(int error) {
        // Best effort: the failure reported is the write's.
        if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) error = error ? error : errno;
        throw ToolError("cannot write " + path_ + ": " + reason(error));
    }

    std::string path_;
    int fd_;
    std::uint64_t size_ = 0;
};

// Buffers samples per channel and hands them on a chunk at a time.
class Buffered : public RecordingFile {
  public:
    Buffered(std::size_t channels, std::size_t chunk) : held_(channels), chunk_(chunk) {}

    void append(const std::vector<std::vector<float>> &samples) override {
        // Every channel must bring the same number of samples, because only the first one's length
        // is looked at from here on.
        for (std::size_t k = 0; k < held_.size(); ++k)
            held_[k].insert(held_[k].end(), samples[k].begin(), samples[k].end());
        // Writes all that is held, not exactly one chunk: 4000 held plus 128 new gives 4128
        // samples in one go.
        if (!held_.empty() && held_.front().size() >= chunk_) flush();
    }
    // Nothing is flushed on destruction, so the last partial chunk depends on the caller. If
    // writeChunk throws, written_ stays as it was and the samples remain held.
    void flush() override {
        if (held_.empty() || held_.front().empty()) return;
        writeChunk(held_);
        written_ += held_.front().size();
        for (auto &channel : held_) channel.clear();
    }
    std::uint64_t written() const override { return written_; }

  protected:
    virtual void writeChunk(const std::vector<std::vector<float>> &chunk) = 0;

  private:
    std::vector<std::vector<float>> held_;
    std::size_t chunk_;
    std::uint64_t written_ = 0;
};

class CsvRecording : public Buffered {
  public:
    CsvRecording(const std::string &path, const RecordingLayout &layout)
        : Buffered(layout.channels.size(), kStreamChunk), file_(path), period_(layout.secondsPerSample) {
        std::string header = "time_s";
        for (int c : layout.channels) header += ",ch" + std::to_string(c) + "_V";
        // Written at once, so that even a recording without samples has its header line.
        file_.append(header + "\n");
    }
    std::uint64_t bytes() const override { return file_.size(); }
    std::string describe() const override { return file_.path(); }

  protected:
    void writeChunk(const std::vector<std::vector<float>> &chunk) override {
        std::string text;
        char cell[48];
        for (std::size_t i = 0; i < chunk.front().size(); ++i) {
            // Multiplied from the row number, which runs on across chunks, so rounding errors do
            // not add up over a long recording.
            std::snprintf(cell, sizeof cell, "%.10g", static_cast<double>(row_++) * period_);
            text += cell;
            for (const auto &channel : chunk) {
                std::snprintf(cell, sizeof cell, ",%.6g", static_cast<double>(channel[i]));
                text += cell;
            }
            text += '\n';
        }
        // One append for the whole chunk, so a failed write leaves no half row behind.
        file_.append(text);
    }

  private:
    ChunkedFd file_;
    double period_;
    std::uint64_t row_ = 0;
};

// NumPy's format 1.0: magic, header length, a Python dict padded with spaces
// and ended by a newline, then the samples.
std::string npyHeader(std::uint64_t count) {
    std::string dict =
        "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    // 117 characters and the newline make 118; with the 10 bytes in front the header is 128. Even
    // a 20-digit count fits, so resize only pads and never cuts.
    dict.resize(kNpyHeaderBytes - 10 - 1, ' ');
    dict += '\n';
    std::string header = "\x93NUMPY";
    header += '\x01';
    // Added as a single character, because a string literal would end at the zero byte.
    header += '\x00';
    header += static_cast<char>(dict.size() & 0xFF);
    header += static_cast<char>(dict.size() >> 8);
    return header + dict;
}

class NpyRecording : public Buffered {
  public:
    NpyRecording(const std::string &path, const RecordingLayout &layout)
        : Buffered(layout.channels.size(), kStreamChunk) {
        // One file per channel: "run.npy" with channels 0 and 2 becomes run-ch0.npy and
        // run-ch2.npy.
        for (int c : layout.channels) {
            files_.push_back(
                std::make_unique<ChunkedFd>(stem(path, ".npy") + "-ch" + std::to_string(c) + ".npy"));
            // A count of 0 makes a valid empty array and reserves the bytes that writeChunk later
            // rewrites.
            files_.back()->append(npyHeader(0));
        }
    }
    std::uint64_t bytes() const override {
        std::uint64_t total = 0;
        for (const auto &file : files_) total += file->size();
        return total;
    }
    std::string describe() const override {
        std::string names;
        for (const auto &file : files_) names += (names.empty() ? "" : ", ") + file->path();
        return names;
    }

  protected:
    // Each file's samples first, then its count: a header never counts
    // samples that are not there.
    void writeChunk(const std::vector<std::vector<float>> &chunk) override {
        // written() does not include this chunk yet; flush() adds it after this returns.
        const std::uint64_t count = written() + chunk.front().size();
        for (std::size_t k = 0; k < files_.size(); ++k) {
            std::string bytes(chunk[k].size() * sizeof(float), '\0');
            std::memcpy(bytes.data(), chunk[k].data(), bytes.size());
            files_[k]->append(bytes);
        }
        // Done only when every file has its samples: if the second of two files cannot be written,
        // both headers still give the earlier count.
        for (const auto &file : files_) file->rewrite(0, npyHeader(count));
    }

  private:
    std::vector<std::unique_ptr<ChunkedFd>> files_;
};

SigrokLayout sigrokLayout(const RecordingLayout &layout) {
    SigrokLayout sigrok;
    sigrok.sampleRateHz = sigrokSampleRate(layout.secondsPerSample);
    for (int c : layout.channels) sigrok.channelNames.push_back(sigrokChannelName(c));
    return sigrok;
}

std::size_t sigrokChunk(const RecordingLayout &layout) {
    const double byTime = layout.chunkSeconds / layout.secondsPerSample;
    // The chunk spans chunkSeconds, capped at kSigrokChunkSamples: 2 s at 0.25 s per sample gives
    // 8. A sample time longer than chunkSeconds still gives 1.
    return std::max<std::size_t>(1, std::min(kSigrokChunkSamples, static_cast<std::size_t>(byTime)));
}

class SigrokRecording : public Buffered {
  public:
    SigrokRecording(const std::string &path, const RecordingLayout &layout)
        : Buffered(layout.channels.size(), sigrokChunk(layout)), session_(path, sigrokLayout(layout)) {}
    std::uint64_t bytes() const override {
        std::error_code ignored;
        // The error_code form does not throw, so a file that cannot be examined counts as 0 bytes.
        const auto size = std::filesystem::file_size(session_.path(), ignored);
        return ignored ? 0 : size;
    }
    std::string describe() const override { return session_.path(); }

  protected:
    void writeChunk(const std::vector<std::vector<float>> &chunk) override { session_.appendChunk(chunk); }

  private:
    SigrokSessionFile session_;
};

enum class Format { Csv, Sigrok, Npy };

Format formatOf(const std::string &path) {
    if (endsWith(path, ".csv")) return Format::Csv;
    if (endsWith(path, ".sr")) return Format::Sigrok;
    if (endsWith(path, ".npy")) return Format::Npy;
    throw UsageError("--out: '" + path + "' ends in none of .csv, .sr and .npy");
}

}  // namespace

void RecordingFile::check(const std::string &path, const RecordingLayout &layout) {
    // The rate itself is not needed here; the call is made so that a sample time it refuses is
    // reported before any file is created.
    if (formatOf(path) == Format::Sigrok) sigrokSampleRate(layout.secondsPerSample);
}

std::unique_ptr<RecordingFile> RecordingFile::create(const std::string &path, const RecordingLayout &layout) {
    refuseIrregular(path);
    switch (formatOf(path)) {
        case Format::Csv:
            return std::make_unique<CsvRecording>(path, layout);
        case Format::Sigrok:
            return std::make_unique<SigrokRecording>(path, layout);
        case Format::Npy:
            break;
    }
    return std::make_unique<NpyRecording>(path, layout);
}

}  // namespace morvane::tool
