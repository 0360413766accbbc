// The triggered record: locate it from the trigger address, read it with its
// margin, and route the lanes to the channels, cutting the margin off as the
// packets are decoded.
#include "record_readout.h"

#include <algorithm>
#include <array>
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

// The routing of one record, decided before the read: each step copies a
// lane into a channel's buffer or merges a lane pair into one.  Steps whose
// channel has no buffer are left out.
class RoutePlan {
  public:
    struct Step {
        bool merge;
        unsigned channel;
        unsigned lane;  // the copied lane, or the pair's lower lane; from 1, as the instrument names them
    };

    explicit RoutePlan(const ChannelBuffers &buffers) : buffers_(buffers) {}

    void copy(unsigned channel, unsigned lane) { add({false, channel, lane}); }
    void merge(unsigned channel, unsigned lowerLane) { add({true, channel, lowerLane}); }

    // One lane pair: channels first and first + 1 on lanes first + 1 and
    // first + 2.  A channel alone on its pair owns both lanes, which the merge
    // joins at the fast timebases; with neither on, the second channel is served.
    void pair(unsigned first, bool lowerOn, bool higherOn, bool fast) {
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

    const Step *begin() const { return steps_.data(); }
    const Step *end() const { return steps_.data() + count_; }
    SampleWord *buffer(const Step &step) const { return buffers_[step.channel]; }

    // Whether two steps write the same memory, so their order decides the result.
    bool buffersOverlap(std::uint32_t length) const {
        for (const Step *a = begin(); a != end(); ++a)
            for (const Step *b = a + 1; b != end(); ++b)
                if (buffer(*a) < buffer(*b) + length && buffer(*b) < buffer(*a) + length) return true;
        return false;
    }

  private:
    void add(const Step &step) {
        if (buffers_[step.channel]) steps_[count_++] = step;
    }

    const ChannelBuffers &buffers_;
    std::array<Step, kLaneCount> steps_{};  // at most one step per lane
    unsigned count_ = 0;
};

void route(RoutePlan &plan, const AcquisitionControl &control) {
    if (control.rawCopy != 0) {
        for (unsigned c = 0; c < kLaneCount; ++c) plan.copy(c, c + 1);
        return;
    }
    const bool fast = control.timebase < kFastTimebaseLimit;
    if (control.alternateMode == 1) {
        // Only the trigger source is delivered, as if it were alone on its pair.
        const unsigned source = control.triggerSource;
        if (source < kLaneCount) plan.pair(source & 2u, (source & 1u) == 0, false, fast);
        return;
    }
    const unsigned mask = control.channelMask;
    plan.pair(0, mask & 0x1, mask & 0x2, fast);
    plan.pair(2, mask & 0x4, mask & 0x8, fast);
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
    // Claimed before anything is sent, so a shortage leaves the instrument
    // alone.  Lanes that are decoded straight into a host buffer never touch
    // their temporary, which then costs no memory.
    LaneStorage lanes;
    if (!lanes.allocate(std::size_t{length} + kRecordMarginGroups, false)) return 0;

    RoutePlan plan(buffers);
    route(plan, control);
    // Copies go straight from each packet to the host's buffers; only merged
    // lanes need their temporaries.  Buffers that share memory keep the
    // routing's order instead: everything through the temporaries, as read.
    const bool direct = !plan.buffersOverlap(length);

    const QueryResult trigger = cmdGetTriggerAddress(device);
    const std::uint32_t start = recordStartAddress(trigger.value, control.triggerPosition, length);
    const std::uint32_t skew = start % kReadAlignment;
    const bool startTaken = cmdSetReadStart(device, start - skew) != 0;
    const std::uint32_t readLength = 2 * length + 2 * kRecordMarginGroups;
    const bool lengthTaken = cmdSetReadLength(device, readLength) != 0;

    // Element k of the record is group k + skew + 512 of the block: the
    // margin is cut as the packets are decoded.
    const std::uint32_t cut = skew + kReadAlignment;
    LaneWindow window{{}, cut, length};
    for (const RoutePlan::Step &step : plan) {
        const unsigned lane = step.lane - 1;
        if (step.merge) {
            window.lanes[lane] = lanes.lane(lane);
            window.lanes[lane + 1] = lanes.lane(lane + 1);
        } else {
            window.lanes[lane] = direct ? plan.buffer(step) : lanes.lane(lane);
        }
    }
    const BlockRead block = cmdReadSamples(device, window, 2 * readLength);
    // What the read did not reach reads as zero.
    const std::uint32_t reached =
        block.groupsFilled > cut ? std::min(block.groupsFilled - cut, length) : std::uint32_t{0};
    for (SampleWord *lane : window.lanes)
        if (lane) std::fill(lane + reached, lane + length, SampleWord{0});

    for (const RoutePlan::Step &step : plan) {
        const unsigned lane = step.lane - 1;
        if (step.merge)
            postproc::processAltData(plan.buffer(step), lanes.lane(lane), lanes.lane(lane + 1), length,
                                     control.triggerPosition);
        else if (!direct)
            std::memcpy(plan.buffer(step), lanes.lane(lane), std::size_t{length} * sizeof(SampleWord));
    }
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
