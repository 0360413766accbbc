// The interpolated record: below timebase index 10 the record is read into
// temporaries of its own and each wanted channel is interpolated into the
// host's buffer by the post-processing library.
#include "morvane.h"
#include "postproc/postproc.h"
#include "record_readout.h"

namespace morvane {

namespace {

// Room the interpolation may use beyond the record in each temporary.
constexpr std::size_t kInterpolationRoom = 30720;

class Interpolation {
  public:
    Interpolation(const LaneStorage &records, const ChannelBuffers &buffers, AcquisitionControl &control,
                  std::uint32_t argument)
        : records_(records), buffers_(buffers), control_(control), argument_(argument) {}

    void channel(unsigned c) {
        if (buffers_[c])
            postproc::insert(records_.lane(c), buffers_[c], &control_, argument_,
                             static_cast<std::uint16_t>(c), scratch_);
    }

  private:
    const LaneStorage &records_;
    const ChannelBuffers &buffers_;
    AcquisitionControl &control_;
    std::uint32_t argument_;
    // Handed to every call of one readout; the library's to use, never read here.
    alignas(8) unsigned char scratch_[16] = {};
};

bool enabled(const AcquisitionControl &control, unsigned c) {
    return (control.channelMask >> c) & 1u;
}

// The trigger source first (whether it is on or not), then the enabled
// channels in ascending order; in alternate mode only an enabled source.
void interpolateChannels(Interpolation &interpolation, const AcquisitionControl &control) {
    const unsigned source = control.triggerSource;
    if (control.alternateMode == 1) {
        if (source < kLaneCount && enabled(control, source)) interpolation.channel(source);
        return;
    }
    if (source < kLaneCount) interpolation.channel(source);
    for (unsigned c = 0; c < kLaneCount; ++c)
        if (c != source && enabled(control, c)) interpolation.channel(c);
}

}  // namespace

}  // namespace morvane

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoSDGetData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                                          uint16_t *ch2, uint16_t *ch3,
                                                          AcquisitionControl *control,
                                                          uint32_t interpolation) {
    using namespace morvane;
    if (!control || control->recordLength > kRecordLengthCeiling) return 0;
    const DeviceIndex device = toDeviceIndex(deviceIndex);
    const ChannelBuffers buffers{ch0, ch1, ch2, ch3};
    if (control->timebase >= kFastTimebaseLimit) return readTriggeredRecord(device, buffers, *control);

    LaneStorage records;
    if (!records.allocate(std::size_t{control->recordLength} + kInterpolationRoom, true)) return 0;
    const std::uint16_t result = readTriggeredRecord(
        device, {records.lane(0), records.lane(1), records.lane(2), records.lane(3)}, *control);
    // A failed read is still interpolated (from zeros where nothing came); the result tells the host.
    Interpolation calls(records, buffers, *control, interpolation);
    interpolateChannels(calls, *control);
    return result;
}
