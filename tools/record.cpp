/*
 * Turns raw sample codes into volts on a time axis and prints several channels against one shared
 * time column. channelFromCodes builds a ChannelRecord whose triggerIndex and secondsPerSample
 * place each sample in time. valueAt reads such a record between its samples, and writeCsv uses it
 * to bring the other channels onto the finest channel's grid.
 */
#include "record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/units.h"

namespace morvane::tool {

ChannelRecord channelFromCodes(int channel, int rangeStep, double position, double secondsPerSample,
                               double triggerIndex, const std::uint16_t *codes, std::size_t count) {
    ChannelRecord record;
    record.channel = channel;
    record.rangeStep = rangeStep;
    record.voltsPerDiv = units::kVoltsPerDiv[static_cast<std::size_t>(rangeStep) % 12];
    record.position = position;
    record.secondsPerSample = secondsPerSample;
    record.triggerIndex = triggerIndex;
    record.volts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double code = codes[i];
        if (code <= 0.0 || code >= 255.0) record.clipped = true;
        record.volts.push_back(units::codeToVolts(code, position, rangeStep));
    }
    return record;
}

std::optional<double> valueAt(const ChannelRecord &channel, double seconds) {
    if (channel.volts.empty() || channel.secondsPerSample <= 0) return std::nullopt;
    // The inverse of timeOf: with 1 ms per sample and a triggerIndex of 2.5, a time of 0.5 ms
    // gives element 3.
    const double at = seconds / channel.secondsPerSample + channel.triggerIndex;
    const double last = static_cast<double>(channel.volts.size() - 1);
    // Half a nanosample of slack keeps the grid's own end points inside.
    if (at < -1e-6 || at > last + 1e-6) return std::nullopt;
    const double clamped = std::clamp(at, 0.0, last);
    const auto below = static_cast<std::size_t>(std::floor(clamped));
    // On the last sample below + 1 would run past the end, so both neighbours become that sample.
    const std::size_t above = std::min(below + 1, channel.volts.size() - 1);
    const double share = clamped - static_cast<double>(below);
    return channel.volts[below] * (1.0 - share) + channel.volts[above] * share;
}

void writeCsv(std::ostream &out, const Record &record, bool fromStart) {
    out << "time_s";
    for (const ChannelRecord &channel : record.channels) out << ",ch" << channel.channel << "_V";
    out << '\n';
    if (record.channels.empty()) return;
    const ChannelRecord *grid = &record.channels.front();
    for (const ChannelRecord &channel : record.channels)
        if (channel.secondsPerSample < grid->secondsPerSample) grid = &channel;
    // Only the printed time is shifted; the lookups below still need t relative to the trigger.
    const double origin = fromStart ? grid->timeOf(0) : 0.0;
    char cell[48];
    for (std::size_t i = 0; i < grid->volts.size(); ++i) {
        const double t = grid->timeOf(i);
        std::snprintf(cell, sizeof cell, "%.10g", t - origin);
        out << cell;
        for (const ChannelRecord &channel : record.channels) {
            out << ',';
            // The grid channel's own samples go out uninterpolated. A time outside another
            // channel's record leaves its cell empty, with the comma already written so that the
            // columns stay aligned.
            const std::optional<double> v = &channel == grid ? grid->volts[i] : valueAt(channel, t);
            if (!v) continue;
            std::snprintf(cell, sizeof cell, "%.6g", *v);
            out << cell;
        }
        out << '\n';
    }
}

}  // namespace morvane::tool
