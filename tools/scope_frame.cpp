/*
 * Packs a record into one string for the page. The buffer is sized once for the header, the
 * channel blocks and the values, starts out as zeros and is then filled in place through put. Each
 * channel gets the same number of values, so a shorter one is padded, and a long record is cut to
 * one minimum and maximum per column.
 */
#include "scope_frame.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/units.h"

namespace morvane::tool {

namespace {

static_assert(std::endian::native == std::endian::little, "frames are written in the host's order");

// Checks no bounds: the caller must have sized out for the field. The width on the wire is that of
// T, so callers cast to the exact type. memcpy works at any alignment.
template <typename T>
void put(std::string &out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

std::int16_t codeOf(const ChannelRecord &c, double volts) {
    return static_cast<std::int16_t>(std::lround(units::voltsToCode(volts, c.position, c.rangeStep)));
}

}  // namespace

std::string encodeFrame(const Record &record, std::uint64_t sequence, std::uint64_t generation,
                        std::size_t columns) {
    std::size_t length = 0;
    for (const ChannelRecord &c : record.channels) length = std::max(length, c.volts.size());
    // With 1000 columns, 4096 samples exceed 2000 and are reduced: 2000 values per channel, 4.096
    // samples per column. Zero columns sends the whole record and keeps the divisions below from
    // dividing by zero.
    const bool reduced = columns > 0 && length > 2 * columns;
    const std::size_t points = reduced ? 2 * columns : length;
    const std::size_t channels = record.channels.size();
    std::string out(kFrameHeaderBytes + channels * (kFrameChannelBytes + 2 * points), '\0');
    std::memcpy(out.data(), "MVR1", 4);
    put(out, 4, static_cast<std::uint16_t>(channels));
    put(out, 6, static_cast<std::uint16_t>(reduced ? kFrameReduced : 0));
    put(out, 8, sequence);
    put(out, 16, generation);
    put(out, 24, static_cast<std::uint32_t>(length));
    put(out, 28, static_cast<std::uint32_t>(points));
    put(out, 32, reduced ? static_cast<double>(length) / static_cast<double>(columns) : 1.0);

    std::size_t values = kFrameHeaderBytes + channels * kFrameChannelBytes;
    for (std::size_t k = 0; k < channels; ++k) {
        const ChannelRecord &c = record.channels[k];
        const std::size_t at = kFrameHeaderBytes + k * kFrameChannelBytes;
        // The same conversion as the record's own volts, as a line through code 0.
        const double offset = units::codeToVolts(0, c.position, c.rangeStep);
        const double scale = units::codeToVolts(1, c.position, c.rangeStep) - offset;
        put(out, at, static_cast<std::uint8_t>(c.channel));
        put(out, at + 1, static_cast<std::uint8_t>(c.rangeStep));
        put(out, at + 2, static_cast<std::uint8_t>(c.clipped ? 1 : 0));
        put(out, at + 8, c.secondsPerSample);
        put(out, at + 16, c.triggerIndex);
        put(out, at + 24, scale);
        put(out, at + 32, offset);
        if (!reduced) {
            for (std::size_t i = 0; i < points; ++i, values += 2)
                put(out, values, i < c.volts.size() ? codeOf(c, c.volts[i]) : std::int16_t{0});
            continue;
        }
        // With 4096 samples, column 0 covers samples 0 to 3 and column 999 covers 4091 to 4095.
        // Neighbours meet without a gap, so no sample is lost.
        for (std::size_t column = 0; column < columns; ++column, values += 4) {
            const std::size_t begin = std::min(column * c.volts.size() / columns, c.volts.size());
            const std::size_t end = std::max(begin, (column + 1) * c.volts.size() / columns);
            const auto first = c.volts.begin() + static_cast<std::ptrdiff_t>(begin);
            const auto last = c.volts.begin() + static_cast<std::ptrdiff_t>(end);
            // A channel with fewer samples than columns has empty columns; they keep code 0, and
            // the loop still steps past their four bytes.
            if (first == last) continue;
            const auto span = std::minmax_element(first, last);
            put(out, values, codeOf(c, *span.first));
            put(out, values + 2, codeOf(c, *span.second));
        }
    }
    return out;
}

}  // namespace morvane::tool
