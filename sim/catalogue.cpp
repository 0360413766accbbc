/*
 * Turns the numbers of device operations into readable descriptions. Commands are looked up in a
 * 256-entry table indexed by opcode, while vendor requests go through a switch, because the two
 * number ranges are independent. The table is built on the first command lookup and is read-only
 * from then on. Neither lookup can fail: a number without an entry gets a placeholder name.
 */
#include "catalogue.h"

#include <array>

namespace morvane::sim {

namespace {
std::array<CommandInfo, 256> buildCatalogue() {
    std::array<CommandInfo, 256> c{};
    // Must run before the assignments below, which overwrite single slots. Gaps such as 7 and 11
    // keep size 0 and a printable name.
    for (auto &entry : c) entry = {0, "unknown"};
    c[2] = {2, "force trigger"};
    c[3] = {2, "start collecting"};
    c[4] = {2, "start trigger"};
    c[5] = {2, "read sample block"};
    c[6] = {2, "state query"};
    c[9] = {2, "hardware version query"};
    c[10] = {2, "frequency counter query"};
    c[12] = {10, "trigger and sync output"};
    c[13] = {4, "buffer size"};
    c[14] = {12, "sample rate"};
    c[15] = {12, "horizontal trigger length"};
    c[16] = {4, "frequency counter control"};
    c[18] = {10, "channel and trigger front end"};
    c[19] = {8, "read start address"};
    c[21] = {2, "switch state query"};
    c[22] = {8, "level"};
    c[23] = {2, "trigger address query"};
    c[24] = {2, "initialise sample memory"};
    c[25] = {4, "roll mode"};
    c[26] = {10, "peak detect"};
    c[27] = {8, "read length"};
    c[33] = {2, "LAN off"};
    c[39] = {2, "LAN enable query"};
    c[40] = {2, "LAN on"};
    c[41] = {2, "WiFi power"};
    c[42] = {2, "WiFi reset"};
    c[43] = {2, "FPGA version query"};
    c[48] = {2, "generator output on"};
    c[49] = {2, "generator output off"};
    c[51] = {4, "generator command bit"};
    c[52] = {4, "generator clock divider"};
    c[53] = {4, "waveform length"};
    c[54] = {64, "waveform data block"};
    c[55] = {4, "waveform block announcement"};
    c[57] = {2, "generator sync output on"};
    c[58] = {2, "generator sync output off"};
    return c;
}
}  // namespace

// An 8-bit opcode cannot index outside the 256 entries, so no range check is needed. The static
// table is initialised once, even with concurrent first calls, and the returned reference stays
// valid until static objects are destroyed at exit.
const CommandInfo &commandInfo(std::uint8_t opcode) {
    static const std::array<CommandInfo, 256> catalogue = buildCatalogue();
    return catalogue[opcode];
}

// Returns string literals, so the caller may keep the pointer and must not free it. The default
// case ensures that the result is not null.
const char *vendorRequestName(std::uint8_t request) {
    switch (request) {
        case 0xA2:
            return "calibration table";
        case 0xB2:
            return "status";
        case 0xB3:
            return "port mode";
        case 0xB4:
            return "port mode (other)";
        case 0xE0:
            return "write information block";
        case 0xE3:
            return "read information block";
        case 0xE5:
            return "select SPI bus";
        case 0xEA:
            return "select USB bus";
        case 0xEC:
            return "write network record";
        case 0xED:
            return "read network record";
        case 0xF0:
            return "write flash block";
        case 0xF1:
            return "read flash block";
        default:
            return "unknown request";
    }
}

}  // namespace morvane::sim
