// The instrument side of the transport: the status request and port mode.
#include <cstring>

#include "instrument.h"

namespace morvane::sim {

namespace {

// A wrong direction or value is reported as a protocol error; a missing or empty buffer only fails
// the request.
bool status(Instrument &instrument, const VendorRecord &record, std::uint8_t *data, std::uint32_t length) {
    if (record.direction != 1 || record.value != 0) {
        instrument.protocolError("status request: wrong direction or value");
        return false;
    }
    if (!data || length < 1) return false;
    // Clears the whole buffer first, so bytes after the first read as 0.
    std::memset(data, 0, length);
    data[0] = instrument.speed() == BusSpeed::High ? 1 : 0;
    return true;
}

bool portMode(Instrument &instrument, const VendorRecord &record, std::uint8_t *data, std::uint32_t length) {
    if (record.direction != 0 || record.value != 0 || length != 10 || !data) {
        instrument.protocolError("port mode request: malformed");
        return false;
    }
    // Bytes 1 to 3 must agree, so 0F 02 02 02 sets port mode 2; bytes 4 to 9 are stored unchecked.
    if (data[0] != 0x0F || data[1] != data[2] || data[2] != data[3]) {
        instrument.protocolError("port mode request: unexpected data stage");
        return false;
    }
    // Reached only after both checks, so a rejected request leaves the recorded state and count
    // unchanged.
    auto &t = instrument.transport;
    t.lastPortModeRequest = record.request;
    std::memcpy(t.lastPortModeData.data(), data, 10);
    t.portMode = data[1];
    ++t.portModeRequests;
    return true;
}

}  // namespace

void registerTransportHandlers(Handlers &h) {
    h.vendor[0xB2] = status;
    h.vendor[0xB3] = portMode;
    h.vendor[0xB4] = portMode;
}

}  // namespace morvane::sim
