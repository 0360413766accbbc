// The instrument side of the acquisition settings.
#include "instrument.h"

namespace morvane::sim {

namespace {

// Splits the reading by shifts, so the reply is lowest byte first whatever the machine's own byte
// order: 0x01020304 goes out as 04 03 02 01.
void counterQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint32_t r = instrument.acquisition.counterReading;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8),
                                   static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24)};
    instrument.answer(bytes, sizeof bytes);
}

// The switch word has 16 bits, so this reply is two bytes, low byte first.
void switchStateQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint16_t s = instrument.acquisition.switchState;
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)};
    instrument.answer(bytes, sizeof bytes);
}

}  // namespace

void registerAcquisitionHandlers(Handlers &h) {
    h.commands[10] = counterQuery;
    h.commands[21] = switchStateQuery;
}

// Takes no option: the answer is false for every key, and the instrument stays unchanged.
bool applyAcquisitionOption(Instrument &, const std::string &, const std::string &) { return false; }

}  // namespace morvane::sim
