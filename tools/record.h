// A record as the host sees it: each channel's samples in volts with the time
// between them and the element at the trigger point (measurements.h measures
// them).  Written as CSV: a time column in seconds and one column
// per channel in volts.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace morvane::tool {

struct ChannelRecord {
    int channel = 0;
    int rangeStep = 0;
    double voltsPerDiv = 1.0;
    double position = 128.0;  // the sample code the trace centres on (0..255)
    double secondsPerSample = 1e-8;
    double triggerIndex = 0.0;  // the element at the trigger point, may lie between two
    std::vector<double> volts;
    bool clipped = false;  // a sample hit the converter's end (code 0 or 255)

    double timeOf(std::size_t element) const {
        return (static_cast<double>(element) - triggerIndex) * secondsPerSample;
    }
};

struct Record {
    std::vector<ChannelRecord> channels;
};

// Volts of the codes a channel delivered, at its range step and trace position.
ChannelRecord channelFromCodes(int channel, int rangeStep, double position, double secondsPerSample,
                               double triggerIndex, const std::uint16_t *codes, std::size_t count);

// The channel's value at a time relative to the trigger, by straight lines
// between its samples; nothing outside the record.
std::optional<double> valueAt(const ChannelRecord &channel, double seconds);

// One row per sample of the channel with the shortest time between samples,
// the others taken at those times.  The time column counts from the trigger
// point, or from the first sample with fromStart.
void writeCsv(std::ostream &out, const Record &record, bool fromStart = false);

}  // namespace morvane::tool
