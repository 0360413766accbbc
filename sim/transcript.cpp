/*
 * Renders recorded entries as text, one line each. The overload for a whole transcript joins the
 * results of the single-entry one and adds the line ends. An entry's form depends on its kind and,
 * for I/O controls, on the code; data appears as a shortened hex dump, so a large transfer stays
 * readable.
 */
#include "transcript.h"

#include <cstdio>
#include <sstream>

#include "catalogue.h"

namespace morvane::sim {

namespace {
std::string hex(const std::vector<std::uint8_t> &bytes, std::size_t limit = 16) {
    std::string out;
    // Exactly a space, two hex digits and the terminator.
    char buffer[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", bytes[i]);
        out += buffer;
    }
    if (bytes.size() > limit) out += " ...";
    return out;
}
}  // namespace

std::string describe(const TranscriptEntry &e) {
    std::ostringstream s;
    switch (e.kind) {
        case TranscriptEntry::Kind::Open:
            s << "open " << e.path << (e.ok ? " -> handle " + std::to_string(e.handle) : " refused");
            break;
        case TranscriptEntry::Kind::Close:
            s << "close " << e.handle;
            break;
        case TranscriptEntry::Kind::Pause:
            s << "pause " << e.milliseconds << " ms";
            break;
        case TranscriptEntry::Kind::IoControl:
            if (e.isBulkWrite()) {
                s << "write";
                // An empty write has no opcode byte to look up.
                if (!e.data.empty()) s << " " << commandInfo(e.data[0]).name;
                s << " [" << hex(e.data) << "]";
            } else if (e.isBulkRead()) {
                s << "read " << e.size << " [" << hex(e.data, 8) << "]";
            } else if (e.isVendor()) {
                char buffer[64];
                // snprintf cuts the text at 63 characters, however long the request name is.
                std::snprintf(buffer, sizeof buffer, "vendor 0x%02X %s value 0x%04X dir %u size %u",
                              e.request.request, vendorRequestName(e.request.request), e.request.value,
                              e.request.direction, e.size);
                s << buffer << " [" << hex(e.data) << "]";
            } else {
                // std::hex stays in force on the stream; a number added after it would also print
                // in hex.
                s << "ioctl 0x" << std::hex << e.code;
            }
            if (!e.ok) s << " FAILED";
            break;
    }
    return s.str();
}

std::string describe(const Transcript &transcript) {
    std::string out;
    for (const auto &entry : transcript) out += describe(entry) + "\n";
    return out;
}

}  // namespace morvane::sim
