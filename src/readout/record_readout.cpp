// The triggered record: locate it from the trigger address, read it with its
// margin, cut the margin in place and route the lanes to the channels.
#include "record_readout.h"

#include <algorithm>
#include <cstring>

#include "capture_control.h"
#include "postproc/postproc.h"

namespace morvane {

namespace {

constexpr double kPercent = 0.01;
constexpr double kAddressSpace = 16777216.0;  // 2^24 groups

// Truncates toward zero and keeps the low 32 bits, for any value the
// arithmetic below can produce (a trigger position above 100 can go negative).
std::uint32_t truncateToAddress(double value) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
}

class Router {
  public:
    Router(const ChannelBuffers &buffers, const LaneStorage &lanes, std::uint32_t length,
           std::uint16_t position)
        : buffers_(buffers), lanes_(lanes), length_(length), position_(position) {}

    // lane and lowerLane count from 1, as the instrument names its lanes.
    void copy(unsigned channel, unsigned lane) const {
        if (SampleWord *out = buffers_[channel])
            std::memcpy(out, lanes_.lane(lane - 1), length_ * sizeof *out);
    }
    void merge(unsigned channel, unsigned lowerLane) const {
        if (SampleWord *out = buffers_[channel])
            postproc::processAltData(out, lanes_.lane(lowerLane - 1), lanes_.lane(lowerLane), length_,
                                     position_);
    }

    // One lane pair: channels first and first + 1 on lanes first + 1 and
    // first + 2.  A channel alone on its pair owns both lanes, which the merge
    // joins at the fast timebases; with neither on, the second channel is served.
    void pair(unsigned first, bool lowerOn, bool higherOn, bool fast) const {
        const unsigned lowerLane = first + 1, higherLane = first + 2;
        if (lowerOn && higherOn) {
            copy(first, lowerLane);
            copy(first + 1, higherLane);
        } else if (lowerOn) {
            fast ? merge(first, lowerLane) : copy(first, lowerLane);
        } else {
            fast ? merge(first + 1, lowerLane) : copy(first + 1, higherLane);
        }
    }

  private:
    const ChannelBuffers &buffers_;
    const LaneStorage &lanes_;
    std::uint32_t length_;
    std::uint16_t position_;
};

void route(const Router &router, const AcquisitionControl &control) {
    if (control.rawCopy != 0) {
        for (unsigned c = 0; c < kLaneCount; ++c) router.copy(c, c + 1);
        return;
    }
    const bool fast = control.timebase < kFastTimebaseLimit;
    if (control.alternateMode == 1) {
        // Only the trigger source is delivered, as if it were alone on its pair.
        const unsigned source = control.triggerSource;
        if (source < kLaneCount) router.pair(source & 2u, (source & 1u) == 0, false, fast);
        return;
    }
    const unsigned mask = control.channelMask;
    router.pair(0, mask & 0x1, mask & 0x2, fast);
    router.pair(2, mask & 0x4, mask & 0x8, fast);
}

}  // namespace

std::uint32_t recordStartAddress(std::uint32_t triggerAddress, std::uint16_t triggerPosition,
                                 std::uint32_t recordLength) {
    const std::uint32_t product =
        std::uint32_t{triggerPosition} * recordLength;  // wraps like the instrument's
    const double x = static_cast<double>(product) * kPercent;
    const auto xi = static_cast<std::uint32_t>(x);
    const double t = triggerAddress;
    // Subtract before truncating, so a fractional pre-trigger share rounds the start up.
    return truncateToAddress(triggerAddress < xi ? kAddressSpace - (x - t) : t - x);
}

std::uint16_t readTriggeredRecord(DeviceIndex device, const ChannelBuffers &buffers,
                                  const AcquisitionControl &control) {
    const std::uint32_t length = control.recordLength;
    if (length > kRecordLengthCeiling) return 0;
    // Claimed before anything is sent, so a shortage leaves the instrument alone.
    LaneStorage lanes;
    if (!lanes.allocate(std::size_t{length} + kRecordMarginGroups, false)) return 0;

    const QueryResult trigger = cmdGetTriggerAddress(device);
    const std::uint32_t start = recordStartAddress(trigger.value, control.triggerPosition, length);
    const std::uint32_t skew = start % kReadAlignment;
    const bool startTaken = cmdSetReadStart(device, start - skew) != 0;
    const std::uint32_t readLength = 2 * length + 2 * kRecordMarginGroups;
    const bool lengthTaken = cmdSetReadLength(device, readLength) != 0;
    const BlockRead block =
        cmdReadSamples(device, lanes.lane(0), lanes.lane(1), lanes.lane(2), lanes.lane(3), 2 * readLength);
    // What the read did not reach reads as zero.
    lanes.clearFrom(block.groupsFilled);

    // Element k of the record is group k + skew + 512 of the block.
    const std::size_t cut = skew + kReadAlignment;
    if (length > 0)
        for (unsigned n = 0; n < kLaneCount; ++n)
            std::memmove(lanes.lane(n), lanes.lane(n) + cut, std::size_t{length} * sizeof(SampleWord));

    route(Router(buffers, lanes, length, control.triggerPosition), control);
    // The block is read in whole packets; when the record's end falls in the
    // part a partial packet would have carried, its last elements are zeros
    // that never came from the instrument, and the record is not complete.
    const bool recordCovered = std::size_t{cut} + length <= block.groupsFilled;
    return trigger.ok && startTaken && lengthTaken && block.complete && recordCovered ? 1 : 0;
}

}  // namespace morvane

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXGetData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                                          uint16_t *ch2, uint16_t *ch3,
                                                          AcquisitionControl *control) {
    if (!control) return 0;
    return morvane::readTriggeredRecord(morvane::toDeviceIndex(deviceIndex), {ch0, ch1, ch2, ch3}, *control);
}
