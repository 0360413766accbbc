// The instrument side of capture control and the sample memory.
#include "instrument.h"

namespace morvane::sim {

namespace {

void stateQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint8_t bytes[1] = {instrument.capture.stateByte};
    instrument.answer(bytes, sizeof bytes);
}

void triggerAddressQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint32_t a = instrument.capture.triggerAddress;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
                                   static_cast<std::uint8_t>(a >> 16), 0};
    instrument.answer(bytes, sizeof bytes);
}

}  // namespace

void registerCaptureHandlers(Handlers &h) {
    h.commands[6] = stateQuery;
    h.commands[23] = triggerAddressQuery;
}

bool applyCaptureOption(Instrument &, const std::string &, const std::string &) { return false; }

}  // namespace morvane::sim
