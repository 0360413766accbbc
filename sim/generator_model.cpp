// The instrument side of the signal generator: switches, divider and the
// waveform download (announcement and data packets in pairs, then the length).
#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "instrument.h"

namespace morvane::sim {

namespace {

constexpr std::uint8_t kCommandBit = 0x04;
constexpr std::uint8_t kWordsPerDataPacket = 0x20;

std::uint16_t le16(const std::uint8_t *at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

void outputOn(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    auto &g = instrument.generator;
    if (!g.outputOn) g.outputOnSinceSeconds = static_cast<double>(instrument.nowMs()) / 1000.0;
    g.outputOn = true;
}

void outputOff(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    instrument.generator.outputOn = false;
}
void syncOn(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    instrument.generator.syncOutputOn = true;
}
void syncOff(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    instrument.generator.syncOutputOn = false;
}

void commandBit(Instrument &instrument, const std::uint8_t *packet, std::uint32_t) {
    if ((packet[2] & ~kCommandBit) != 0 || packet[3] != 0)
        instrument.protocolError("generator command bit: unexpected bits set");
    instrument.generator.commandBit = (packet[2] & kCommandBit) != 0;
}

void divider(Instrument &instrument, const std::uint8_t *packet, std::uint32_t) {
    instrument.generator.divider = le16(&packet[2]);
}

void announce(Instrument &instrument, const std::uint8_t *packet, std::uint32_t) {
    auto &g = instrument.generator;
    if (packet[2] != kWordsPerDataPacket || packet[3] != 0)
        instrument.protocolError("waveform announcement: unexpected length");
    if (g.announced) instrument.protocolError("waveform announcement: the last one got no data packet");
    g.announced = true;
}

void data(Instrument &instrument, const std::uint8_t *packet, std::uint32_t) {
    auto &g = instrument.generator;
    if (!g.announced) instrument.protocolError("waveform data packet without an announcement");
    g.announced = false;
    for (std::size_t slot = 0; slot < kPointsPerDataPacket; ++slot)
        g.incoming.push_back(le16(&packet[2 + 2 * slot]));
}

// The closing packet: the first N points that arrived become the table.
void length(Instrument &instrument, const std::uint8_t *packet, std::uint32_t) {
    auto &g = instrument.generator;
    if (g.announced) instrument.protocolError("waveform length before the announced data packet");
    g.announced = false;
    g.length = le16(&packet[2]);
    if (g.length > kGeneratorTablePoints)
        instrument.protocolError("waveform length " + std::to_string(g.length) + " exceeds the table memory");
    if (g.length > g.incoming.size())
        instrument.protocolError("waveform length " + std::to_string(g.length) + " but only " +
                                 std::to_string(g.incoming.size()) + " points arrived");
    const std::size_t kept = std::min<std::size_t>(g.length, kGeneratorTablePoints);
    g.incoming.resize(std::max(kept, g.incoming.size()), 0);
    g.table.assign(g.incoming.begin(), g.incoming.begin() + static_cast<std::ptrdiff_t>(kept));
    g.incoming.clear();
    ++g.downloads;
}

}  // namespace

void registerGeneratorHandlers(Handlers &h) {
    h.commands[48] = outputOn;
    h.commands[49] = outputOff;
    h.commands[51] = commandBit;
    h.commands[52] = divider;
    h.commands[53] = length;
    h.commands[54] = data;
    h.commands[55] = announce;
    h.commands[57] = syncOn;
    h.commands[58] = syncOff;
}

// The generator takes no options: its whole state is set through its commands.
OptionResult applyGeneratorOption(Instrument &, const std::string &, const std::string &) {
    return OptionResult::UnknownKey;
}

double generatorOutputVolts(const GeneratorState &generator, double seconds) {
    if (!generator.outputOn || generator.table.empty()) return 0.0;
    const double elapsed = seconds - generator.outputOnSinceSeconds;
    if (elapsed < 0) return 0.0;
    const auto step =
        static_cast<std::uint64_t>(elapsed * units::generatorPointsPerSecond(generator.divider));
    return units::generatorCodeToVolts(generator.table[step % generator.table.size()]);
}

}  // namespace morvane::sim
