// Scan and roll readouts.  Continuations keep everything in fixed local
// arrays; only the first scan read allocates, sized by the call.
#include "scan_roll_readout.h"

#include <algorithm>
#include <cstring>

#include "capture_control.h"
#include "postproc/postproc.h"

namespace morvane {

namespace {

// Delivers an acquisition in pieces over repeated host calls, either as a scan that fills one
// record or as a roll that keeps a moving trace. The data exports check the control block, then
// pick the step by its readProgress: at 0 a scan runs scanReadFirst and a roll runs primeRoll,
// otherwise one chunk of 128 groups is read. The dsoKX exports put a chunk at element 0, the
// dsoSDKX ones at its place in the record or history. dsoKXStartRoll comes before the first roll
// call, which drains the groups it asked for. A failed chunk or first scan read leaves
// readProgress as it was.
constexpr double kPercentFast = 0.01;
constexpr double kPercentSlow = 0.04;  // four groups per sample
constexpr std::uint32_t kRollStartLength = 2048;
// The length command counts two-byte units and a group has four bytes, so 2048 units are 1024
// groups.
constexpr std::uint32_t kPrimingGroups = kRollStartLength / 2;
constexpr std::uint32_t kChunkLength = kChunkGroups * 2;
// Marks a primed roll that holds no samples yet. History counts grow from 0 in steps of 32, so
// they do not land on 1.
constexpr std::uint32_t kPlacedRollPrimed = 1;

// Holds all four lanes whether or not the host wants them; null buffers are skipped only when the
// samples are copied out.
struct Chunk {
    SampleWord lane[kLaneCount][kChunkGroups];
};

// Every continuation's read: a new length, then 128 groups from wherever the
// instrument's read position stands.  A refused length counts as a failed read.
bool readChunk(DeviceIndex device, Chunk &chunk) {
    // The block read is issued even after a refused length, and both results are judged together
    // afterwards.
    const bool lengthTaken = cmdSetReadLength(device, kChunkLength) != 0;
    const BlockRead block = cmdReadSamples(device, chunk.lane[0], chunk.lane[1], chunk.lane[2], chunk.lane[3],
                                           kChunkGroups * kGroupBytes);
    return lengthTaken && block.complete;
}

// The first roll call drains the groups the roll start asked for; nothing is
// delivered and the call reports 0 whatever the read did.
std::uint16_t primeRoll(DeviceIndex device, AcquisitionControl &control) {
    SampleWord drained[kLaneCount][kPrimingGroups];
    cmdReadSamples(device, drained[0], drained[1], drained[2], drained[3], kPrimingGroups * kGroupBytes);
    // Set even after a failed drain, so the next roll call goes on to read a chunk instead of
    // priming again.
    control.readProgress = kPlacedRollPrimed;
    return 0;
}

// Fast path: one sample per group, copied unchanged. The caller keeps at + count within the
// record.
void copyChunk(const Chunk &chunk, const ChannelBuffers &buffers, std::uint32_t at, std::uint32_t count) {
    for (unsigned n = 0; n < kLaneCount; ++n)
        if (buffers[n]) std::memcpy(buffers[n] + at, chunk.lane[n], std::size_t{count} * sizeof(SampleWord));
}

// Slow path: chooseData reduces the first sourceCount groups of each wanted lane to count samples,
// for instance 128 to 32.
void chooseChunk(Chunk &chunk, std::uint32_t sourceCount, const ChannelBuffers &buffers, std::uint32_t at,
                 std::uint32_t count) {
    for (unsigned n = 0; n < kLaneCount; ++n)
        if (buffers[n]) postproc::chooseData(chunk.lane[n], sourceCount, buffers[n] + at, count);
}

// A continuation never writes past the record, whatever readProgress says.
std::uint32_t scanProgress(const AcquisitionControl &control) {
    // With readProgress 12000 and a record of 10000 this gives 10000, so length - done is 0
    // instead of wrapping to a huge count.
    return std::min(control.readProgress, control.recordLength);
}

// Appends 32 samples while the history has room, then shifts the oldest out so that the newest
// stay at the end. The buffers must hold kRollHistory samples.
void scrollRollHistory(const ChannelBuffers &buffers, SampleWord (&fresh)[kLaneCount][kChunkDecimated],
                       AcquisitionControl &control) {
    const std::uint32_t held = control.readProgress == kPlacedRollPrimed ? 0 : control.readProgress;
    // 64 bits: a readProgress near 2^32 must not wrap into a small index.
    const std::uint64_t end = std::uint64_t{held} + kChunkDecimated;
    if (end <= kRollHistory) {
        for (unsigned n = 0; n < kLaneCount; ++n)
            if (buffers[n]) std::memcpy(buffers[n] + held, fresh[n], sizeof fresh[n]);
        control.readProgress = static_cast<std::uint32_t>(end);
        return;
    }
    // With 10240 held, end is 10272 and shift is 32: samples 32 to 10239 move to the front and the
    // new ones fill 10208 to 10239.
    const std::uint64_t shift = end - kRollHistory;
    for (unsigned n = 0; n < kLaneCount; ++n) {
        if (!buffers[n]) continue;
        // A shift of the whole history or more, possible only with an outsized readProgress,
        // leaves nothing to move; the subtraction below would otherwise wrap.
        if (shift < kRollHistory)
            std::memmove(buffers[n], buffers[n] + shift, (kRollHistory - shift) * sizeof(SampleWord));
        std::memcpy(buffers[n] + (kRollHistory - kChunkDecimated), fresh[n], sizeof fresh[n]);
    }
    control.readProgress = kRollHistory;
}

bool isSlow(const AcquisitionControl &control) {
    return control.timebase >= kSlowTimebaseStart;
}

}  // namespace

// Sizes the window from the trigger share, reads it in one block and delivers what follows the
// cut. Any failure returns 0 before the buffers or readProgress are touched, so the next scan call
// starts over here.
std::uint16_t scanReadFirst(DeviceIndex device, const ChannelBuffers &buffers, AcquisitionControl &control) {
    const std::uint32_t length = control.recordLength;
    const bool slow = isSlow(control);
    // A share above the whole record counts as the whole record, as the
    // trigger-length command takes it: a larger one would only make the
    // window (four lanes of it are held here) grow without bound.
    const std::uint32_t position = std::min<std::uint32_t>(control.triggerPosition, 100);
    const std::uint32_t product = position * length;  // wraps like the instrument's
    // Truncated before the subtraction; below 2^32 x 0.04, so it fits.
    const auto preTrigger =
        static_cast<std::uint32_t>(static_cast<double>(product) * (slow ? kPercentSlow : kPercentFast));
    // Rounded down to whole 512-group steps. For 50 percent of 10000 samples, fast: preTrigger
    // 5000, sum 6024, groups 5632. Slow: preTrigger 20000, sum 21024, groups 20992.
    const std::uint32_t sum = preTrigger + kRecordMarginGroups;
    const std::uint32_t groups = sum <= kReadAlignment ? kReadAlignment : sum - sum % kReadAlignment;

    LaneStorage lanes;
    // Allocated before the first command, so a shortage of memory ends the call with nothing sent.
    if (!lanes.allocate(groups, false)) return 0;

    const QueryResult trigger = cmdGetTriggerAddress(device);
    const std::uint32_t start = trigger.value - preTrigger;  // wraps modulo 2^32
    // The read has to start on a 512-group boundary; skew is how many groups that lies before the
    // wanted start, 0 to 511.
    const std::uint32_t skew = start % kReadAlignment;
    const bool startTaken = cmdSetReadStart(device, start - skew) != 0;
    const bool lengthTaken = cmdSetReadLength(device, 2 * groups) != 0;
    const BlockRead block = cmdReadSamples(device, lanes.lane(0), lanes.lane(1), lanes.lane(2), lanes.lane(3),
                                           kGroupBytes * groups);
    if (!(trigger.ok && startTaken && lengthTaken && block.complete)) return 0;

    // Drops the skew and one more alignment step. With skew 100 and 5632 groups, cut is 612 and
    // 5020 groups remain.
    const std::uint32_t cut = skew + kReadAlignment;
    const std::uint32_t available = groups - cut;  // at least 1: groups >= 1024 > cut
    std::uint32_t count = 0;
    if (slow) {
        // memmove, because source and destination overlap whenever more groups remain than were
        // cut.
        for (unsigned n = 0; n < kLaneCount; ++n)
            std::memmove(lanes.lane(n), lanes.lane(n) + cut, std::size_t{available} * sizeof(SampleWord));
        // Four groups make one sample, so 20380 available groups give 5095 samples, capped at the
        // record length.
        count = std::min(available / 4, length);
        for (unsigned n = 0; n < kLaneCount; ++n)
            if (buffers[n]) postproc::chooseData(lanes.lane(n), available, buffers[n], count);
    } else {
        count = std::min(available, length);
        for (unsigned n = 0; n < kLaneCount; ++n)
            if (buffers[n])
                std::memcpy(buffers[n], lanes.lane(n) + cut, std::size_t{count} * sizeof(SampleWord));
    }
    // Counts delivered samples, not groups; the placed scan uses it as the index of its next
    // chunk.
    control.readProgress = count;
    return 1;
}

std::uint16_t streamReadNext(DeviceIndex device, const ChannelBuffers &buffers, AcquisitionControl &control,
                             StreamMode mode, ChunkPlacement placement) {
    if (mode == StreamMode::Roll && control.readProgress == 0) return primeRoll(device, control);
    Chunk chunk;
    if (!readChunk(device, chunk)) return 0;
    const bool placed = placement == ChunkPlacement::InPlace;

    if (mode == StreamMode::Roll) {
        if (!placed) {
            chooseChunk(chunk, kChunkGroups, buffers, 0, kChunkDecimated);
            return 1;
        }
        SampleWord fresh[kLaneCount][kChunkDecimated];
        for (unsigned n = 0; n < kLaneCount; ++n)
            postproc::chooseData(chunk.lane[n], kChunkGroups, fresh[n], kChunkDecimated);
        scrollRollHistory(buffers, fresh, control);
        return 1;
    }
    const std::uint32_t length = control.recordLength;
    const std::uint32_t done = scanProgress(control);
    const std::uint32_t left = length - done;
    const std::uint32_t at = placed ? done : 0;  // where in the host's buffers the chunk lands
    if (!isSlow(control)) {
        const std::uint32_t count = std::min(kChunkGroups, left);
        copyChunk(chunk, buffers, at, count);
        control.readProgress = done + count;
    } else if (kChunkDecimated < left) {
        chooseChunk(chunk, kChunkGroups, buffers, at, kChunkDecimated);
        control.readProgress = done + kChunkDecimated;
    } else {
        // The last samples of a slow record.  The two forms differ here, and
        // hosts see it: the unplaced one takes them from as many groups as
        // there are samples left (one group each, the chunk's first ones),
        // the placed one spreads the whole chunk over them like every other
        // chunk of the record.
        chooseChunk(chunk, placed ? kChunkGroups : left, buffers, at, left);
        control.readProgress = length;
    }
    return 1;
}

}  // namespace morvane

namespace {

using morvane::ChannelBuffers;
using morvane::StreamMode;

// What every scan and roll export checks before anything is sent.
bool acceptable(const AcquisitionControl *control) {
    // The length limit keeps percent times length within 32 bits: 100 x 16776191 is 1677619100.
    return control && control->recordLength <= morvane::kRecordLengthCeiling;
}

// A scan call: the first read, then each further chunk; a roll call: each
// chunk.  The two export families differ only in where a chunk lands.
uint16_t scanCall(uint32_t deviceIndex, const ChannelBuffers &buffers, AcquisitionControl *control,
                  morvane::ChunkPlacement placement) {
    if (!acceptable(control)) return 0;
    const morvane::DeviceIndex device = morvane::toDeviceIndex(deviceIndex);
    return control->readProgress == 0
               ? morvane::scanReadFirst(device, buffers, *control)
               : morvane::streamReadNext(device, buffers, *control, StreamMode::Scan, placement);
}

uint16_t rollCall(uint32_t deviceIndex, const ChannelBuffers &buffers, AcquisitionControl *control,
                  morvane::ChunkPlacement placement) {
    if (!acceptable(control)) return 0;
    return morvane::streamReadNext(morvane::toDeviceIndex(deviceIndex), buffers, *control, StreamMode::Roll,
                                   placement);
}

}  // namespace

// Starts reading at the trigger address rounded down to 512 groups, so 1300 becomes 1024. All
// three commands are sent even if one fails, and 1 needs every one of them.
extern "C" MORVANE_API uint32_t MORVANE_CALL dsoKXStartRoll(uint32_t deviceIndex) {
    const morvane::DeviceIndex device = morvane::toDeviceIndex(deviceIndex);
    const morvane::QueryResult trigger = morvane::cmdGetTriggerAddress(device);
    const bool startTaken =
        morvane::cmdSetReadStart(device, trigger.value - trigger.value % morvane::kReadAlignment) != 0;
    const bool lengthTaken = morvane::cmdSetReadLength(device, morvane::kRollStartLength) != 0;
    return trigger.ok && startTaken && lengthTaken ? 1 : 0;
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXGetScanData(uint32_t deviceIndex, uint16_t *ch0,
                                                              uint16_t *ch1, uint16_t *ch2, uint16_t *ch3,
                                                              AcquisitionControl *control) {
    return scanCall(deviceIndex, {ch0, ch1, ch2, ch3}, control, morvane::ChunkPlacement::AtStart);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXGetRollData(uint32_t deviceIndex, uint16_t *ch0,
                                                              uint16_t *ch1, uint16_t *ch2, uint16_t *ch3,
                                                              AcquisitionControl *control) {
    return rollCall(deviceIndex, {ch0, ch1, ch2, ch3}, control, morvane::ChunkPlacement::AtStart);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoSDKXGetScanData(uint32_t deviceIndex, uint16_t *ch0,
                                                                uint16_t *ch1, uint16_t *ch2, uint16_t *ch3,
                                                                AcquisitionControl *control) {
    return scanCall(deviceIndex, {ch0, ch1, ch2, ch3}, control, morvane::ChunkPlacement::InPlace);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoSDKXGetRollData(uint32_t deviceIndex, uint16_t *ch0,
                                                                uint16_t *ch1, uint16_t *ch2, uint16_t *ch3,
                                                                AcquisitionControl *control) {
    return rollCall(deviceIndex, {ch0, ch1, ch2, ch3}, control, morvane::ChunkPlacement::InPlace);
}
