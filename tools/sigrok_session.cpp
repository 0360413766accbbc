/*
 * Builds sigrok archives with libzip, either whole in memory (sigrokSessionBytes) or on disk a
 * chunk at a time (SigrokSessionFile). Both paths write the header entries first, add one entry
 * per channel and chunk, then call closeArchive, and only that last step produces output. libzip
 * reads the entry bytes during the close, so the strings in storage must neither move nor die
 * before it. An Archive dropped earlier, as when an exception passes, is discarded unwritten.
 */
#include "sigrok_session.h"

#include <zip.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "errors.h"
#include "quantity.h"

namespace morvane::tool {

namespace {

constexpr double kMostRateError = 20e-6;

// Discarding drops pending changes, where closing would write them, so an error halfway through
// adding entries leaves a file on disk as it was.
struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string metadataText(const SigrokLayout &layout) {
    // libsigrok takes the channel count only when it comes before the names.
    std::string text =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate=" + std::to_string(layout.sampleRateHz) +
        "\ntotal analog=" + std::to_string(layout.channelNames.size()) + "\n";
    // Numbers run from 1 while k runs from 0, so the first name gives analog1=ch0. They must agree
    // with the channel number in entryName.
    for (std::size_t k = 0; k < layout.channelNames.size(); ++k)
        text += "analog" + std::to_string(k + 1) + "=" + layout.channelNames[k] + "\n";
    return text;
}

std::string entryName(std::size_t channel, std::uint64_t chunk) {
    return "analog-1-" + std::to_string(channel + 1) + "-" + std::to_string(chunk);
}

std::string littleEndianBytes(const float *values, std::size_t count) {
    std::string bytes(count * sizeof(float), '\0');
    std::memcpy(bytes.data(), values, bytes.size());
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t i = 0; i < bytes.size(); i += sizeof(float)) std::reverse(&bytes[i], &bytes[i + 4]);
    return bytes;
}

// Every channel has at least one chunk, so that an empty one still loads.
std::size_t chunkCount(std::size_t samples) {
    // Rounds up: 1048576 samples make one chunk, 1048577 make two, and 0 is raised to one.
    return std::max<std::size_t>(1, (samples + kSigrokChunkSamples - 1) / kSigrokChunkSamples);
}

std::string archiveError(zip_t *archive) {
    return zip_strerror(archive);
}

// Adds an entry whose bytes stay alive (in storage) until the archive closes;
// stored, not compressed: the samples barely shrink and a long recording
// should not wait on a compressor.
void addEntry(zip_t *archive, const std::string &name, const std::string &bytes, const std::string &what) {
    zip_source_t *source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!source) throw ToolError("cannot write " + what + ": " + archiveError(archive));
    const zip_int64_t index =
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // A successful zip_file_add takes over the source; after a failure it still belongs to the
    // caller and has to be freed here.
    if (index < 0) {
        zip_source_free(source);
        throw ToolError("cannot write " + what + ": " + archiveError(archive));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
}

void addHeader(zip_t *archive, const SigrokLayout &layout, std::vector<std::string> &storage,
               const std::string &what) {
    // The caller must have reserved room for every entry: if storage grew, strings could move and
    // earlier entries would point at freed memory.
    storage.push_back("2");
    addEntry(archive, "version", storage.back(), what);
    storage.push_back(metadataText(layout));
    addEntry(archive, "metadata", storage.back(), what);
}

// Closes the archive, which writes it; throws ToolError with libzip's reason.
void closeArchive(Archive &archive, const std::string &what) {
    if (zip_close(archive.get()) != 0)
        throw ToolError("cannot write " + what + ": " + archiveError(archive.get()));
    // A successful zip_close has already freed the archive, so the pointer is given up to avoid a
    // second release. After a failed close it stays owned, and the deleter discards it.
    archive.release();
}

Archive openArchive(const std::string &path, int flags) {
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), flags, &error);
    if (!archive) {
        // With no archive to ask for its error, the code from zip_open is turned into text, copied
        // before zip_error_fini releases it.
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const std::string text = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw ToolError("cannot write " + path + ": " + text);
    }
    return Archive(archive);
}

}  // namespace

std::uint64_t sigrokSampleRate(double secondsPerSample) {
    const double rate = 1.0 / secondsPerSample;
    const double whole = std::round(rate);
    // Samples 3 us apart give 333333.33 Hz, which is 0.33 from a whole number and within the 6.67
    // allowed, so 333333 is used. Samples 0.3 s apart give 3.33 Hz and are refused. The negated
    // test also refuses a rate that rounds to 0 or is not a number.
    if (!(whole >= 1) || std::fabs(whole - rate) > kMostRateError * rate)
        throw UsageError("a sigrok session needs a whole number of hertz, and samples " +
                         formatQuantity(secondsPerSample, "s") + " apart (" + formatQuantity(rate, "Hz") +
                         ") are not near enough to one; write CSV instead");
    return static_cast<std::uint64_t>(whole);
}

std::string sigrokChannelName(int channel) {
    return "ch" + std::to_string(channel);
}

std::vector<std::vector<const ChannelRecord *>> channelsBySpacing(const Record &record) {
    std::map<double, std::vector<const ChannelRecord *>> groups;
    // Spacings are compared exactly, and the map orders the groups from the shortest spacing up;
    // channels keep their record order within a group. The pointers refer into record, which must
    // outlive the result.
    for (const ChannelRecord &channel : record.channels) groups[channel.secondsPerSample].push_back(&channel);
    std::vector<std::vector<const ChannelRecord *>> result;
    for (auto &[spacing, channels] : groups) result.push_back(std::move(channels));
    return result;
}

std::string sigrokSessionBytes(const SigrokLayout &layout,
                               const std::vector<const ChannelRecord *> &channels) {
    const std::string what = "the sigrok session";
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) throw ToolError("cannot build " + what + ": " + zip_error_strerror(&error));
    // Closing the archive gives up its reference to target; this extra one keeps the finished
    // bytes readable afterwards.
    zip_source_keep(target);
    zip_t *opened = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!opened) {
        zip_source_free(target);
        throw ToolError("cannot build " + what + ": " + zip_error_strerror(&error));
    }
    Archive archive(opened);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(target, zip_source_free);

    // Entries point into these strings until the archive closes: reserved
    // whole, so none moves.
    std::size_t entries = 2;
    for (const ChannelRecord *channel : channels) entries += chunkCount(channel->volts.size());
    std::vector<std::string> storage;
    storage.reserve(entries);
    addHeader(archive.get(), layout, storage, what);
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const std::vector<float> samples(channels[k]->volts.begin(), channels[k]->volts.end());
        for (std::size_t c = 0; c < chunkCount(samples.size()); ++c) {
            // With 1500000 samples, the first chunk takes 1048576 and the second starts there with
            // the remaining 451424.
            const std::size_t at = c * kSigrokChunkSamples;
            storage.push_back(
                littleEndianBytes(samples.data() + at, std::min(kSigrokChunkSamples, samples.size() - at)));
            addEntry(archive.get(), entryName(k, c + 1), storage.back(), what);
        }
    }
    closeArchive(archive, what);

    zip_stat_t stat;
    if (zip_source_stat(target, &stat) != 0 || zip_source_open(target) != 0)
        throw ToolError("cannot build " + what + ": " + zip_error_strerror(zip_source_error(target)));
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(target, bytes.data(), bytes.size());
    zip_source_close(target);
    // Catches a short read as well as the -1 that libzip returns on error.
    if (read != static_cast<zip_int64_t>(bytes.size()))
        throw ToolError("cannot build " + what + ": " + zip_error_strerror(zip_source_error(target)));
    return bytes;
}

SigrokSessionFile::SigrokSessionFile(std::string path, SigrokLayout layout)
    : path_(std::move(path)), layout_(std::move(layout)) {
    Archive archive = openArchive(path_, ZIP_CREATE | ZIP_TRUNCATE);
    std::vector<std::string> storage;
    storage.reserve(2);
    addHeader(archive.get(), layout_, storage, path_);
    closeArchive(archive, path_);
}

void SigrokSessionFile::appendChunk(const std::vector<std::vector<float>> &channels) {
    // Returning early uses up no chunk number, so the numbering stays without gaps.
    if (channels.empty() || channels.front().empty()) return;
    Archive archive = openArchive(path_, 0);
    std::vector<std::string> storage;
    storage.reserve(channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        storage.push_back(littleEndianBytes(channels[k].data(), channels[k].size()));
        addEntry(archive.get(), entryName(k, chunks_ + 1), storage.back(), path_);
    }
    closeArchive(archive, path_);
    // Counted only after the close succeeded: if it throws, the next call uses the same chunk
    // number again.
    ++chunks_;
}

}  // namespace morvane::tool
