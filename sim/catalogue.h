// The instrument's own list of the commands it understands: packet length
// and name of each opcode, and the names of its vendor requests.
//
// Kept apart from the library's catalogue (src/transport/protocol.h) on
// purpose: the simulated instrument checks every packet the library sends
// against this list, which is an independent check only while the two lists
// are written separately.  Do not make one from the other.
#pragma once

#include <cstdint>

namespace morvane::sim {

struct CommandInfo {
    std::uint8_t length;  // 0 = the instrument does not know this opcode
    const char *name;
};

const CommandInfo &commandInfo(std::uint8_t opcode);
const char *vendorRequestName(std::uint8_t request);

}  // namespace morvane::sim
