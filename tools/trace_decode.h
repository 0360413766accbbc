// Turns the transfers between host and instrument into readable lines: the
// command packets by opcode name with their fields, the answers by what they
// answer, the vendor requests by request name with value and data.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::tool {

// The name of a command opcode ("set-sample-rate"), or "" for one the
// library never sends.
std::string opcodeName(std::uint8_t opcode);
// The name of a vendor request in a direction (0 host to device, 1 device to host).
std::string requestName(std::uint8_t request, std::uint8_t direction);

// A command packet written on the command pipe: name and fields.
std::string describeCommand(const std::uint8_t *bytes, std::uint32_t length);
// What arrived on the response pipe, read as the answer to the command last
// sent to the same instrument (opcode).
std::string describeResponse(std::uint8_t opcode, const std::uint8_t *bytes, std::uint32_t length);
// A vendor request: the 10-byte request record and its data stage (the
// bytes sent, or for a request to the host the bytes received).
std::string describeVendorRequest(const std::uint8_t *record, std::uint32_t recordSize,
                                  const std::uint8_t *data, std::uint32_t length);

// Up to limit bytes as hexadecimal pairs, with "..." when there are more.
std::string hexBytes(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t limit = 16);

}  // namespace morvane::tool
