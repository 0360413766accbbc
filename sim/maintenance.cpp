// The instrument side of maintenance: versions, stores, network.
#include "instrument.h"

namespace morvane::sim {

namespace {

void hardVersionQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint16_t v = instrument.maintenance.hardwareVersion;
    const std::uint8_t bytes[4] = {0, 0, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    instrument.answer(bytes, sizeof bytes);
}

void fpgaVersionQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint16_t v = instrument.maintenance.fpgaVersion;
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    instrument.answer(bytes, sizeof bytes);
}

void lanEnableQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint8_t bytes[2] = {0, instrument.maintenance.lanEnabled};
    instrument.answer(bytes, sizeof bytes);
}

}  // namespace

void registerMaintenanceHandlers(Handlers &h) {
    h.commands[9] = hardVersionQuery;
    h.commands[43] = fpgaVersionQuery;
    h.commands[39] = lanEnableQuery;
}

bool applyMaintenanceOption(Instrument &, const std::string &, const std::string &) { return false; }

}  // namespace morvane::sim
