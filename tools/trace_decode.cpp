/*
 * Decodes raw transfer bytes into one line of text per call, working from its arguments alone and
 * keeping no state between calls. For a command, the first byte picks the name and the expected
 * packet length; the payload is decoded only when both fit, and is dumped as hex otherwise. That
 * length test is what lets the field decoders read fixed offsets without checking bounds
 * themselves. Answers carry no opcode of their own, so the caller has to pass the one they belong
 * to. Vendor requests are decoded from their setup record, with the data stage appended.
 */
#include "trace_decode.h"

#include <cstdio>
#include <string>

namespace morvane::tool {

namespace {

// The little-endian readers go byte by byte, so p needs no alignment and the host's byte order
// doesn't matter. The caller guarantees that the bytes exist.
std::uint32_t le16(const std::uint8_t *p) {
    return p[0] | (std::uint32_t{p[1]} << 8);
}
std::uint32_t le24(const std::uint8_t *p) {
    return le16(p) | (std::uint32_t{p[2]} << 16);
}
// The top byte is widened to unsigned before the shift; shifted as an int, a value of 0x80 or more
// would reach the sign bit.
std::uint32_t le32(const std::uint8_t *p) {
    return le24(p) | (std::uint32_t{p[3]} << 24);
}

std::string format(const char *pattern, auto... values) {
    // snprintf cuts anything beyond 255 characters and still terminates the text. Output of
    // unbounded length, such as a hex dump, is therefore appended piece by piece instead of going
    // through one call.
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The channel a two-bit lane selector names: its higher bit is bit 0 of the
// channel number, its lower bit bit 1.
unsigned selectorChannel(std::uint32_t selector) {
    // Selector 0b10 gives channel 1 and 0b01 gives channel 2, while 0b00 and 0b11 map to 0 and 3
    // unchanged.
    return ((selector >> 1) & 1u) | ((selector & 1u) << 1);
}

// The codes don't follow channel order: 6 is ch0 and 0 is ch1. The three values without a name (3,
// 5 and 7) are printed as numbers so that they stay visible in the trace.
std::string triggerSourceName(std::uint32_t code) {
    switch (code) {
        case 0b110:
            return "ch0";
        case 0b000:
            return "ch1";
        case 0b100:
            return "ch2";
        case 0b010:
            return "ch3";
        case 0b001:
            return "none";
        default:
            return format("code %u", code);
    }
}

// The 24-bit word at offset 4 holds four two-bit lane selectors from bit 23 downwards, lane 0
// first, and the trigger source in bits 15 to 13. For example, 0x27C000 has selectors 00, 10, 01,
// 11, which print as lanes 0,1,2,3, and source code 6, which is ch0.
std::string frontEnd(const std::uint8_t *p) {
    const std::uint32_t mask = le16(p + 2);
    const std::uint32_t word = le24(p + 4);
    const std::uint32_t switches = le16(p + 8);
    std::string lanes;
    for (int lane = 0; lane < 4; ++lane) {
        if (lane) lanes += ',';
        lanes += std::to_string(selectorChannel((word >> (22 - 2 * lane)) & 3u));
    }
    return format("mask=0x%04X front-end=0x%06X switches=0x%04X lanes->channels=%s trigger=%s", mask, word,
                  switches, lanes.c_str(), triggerSourceName((word >> 13) & 7u).c_str());
}

std::string sampleRate(const std::uint8_t *p) {
    const std::uint32_t word = le32(p + 4);
    // The field holds one minus the factor, modulo 2^32, and the unsigned subtraction undoes that:
    // 0xFFFFFFF7 gives factor 10, and 0 gives factor 1.
    return format("mode=%u divisor=0x%08X (factor %u)", p[2], word, 1u - word);
}

// Both lengths are stored as the distance down from kCeiling, so a larger field means fewer
// samples: 0xFFF7FF stands for 0x400, or 1024. A field above the ceiling shows 0, because the
// unsigned subtraction would otherwise wrap to a huge count.
std::string triggerLength(const std::uint8_t *p) {
    constexpr std::uint32_t kCeiling = 0xFFFBFF;
    const std::uint32_t pre = le24(p + 2), post = le24(p + 6);
    return format("pre-field=0x%06X post-field=0x%06X (%u before, %u after the trigger)", pre, post,
                  pre <= kCeiling ? kCeiling - pre : 0, post <= kCeiling ? kCeiling - post : 0);
}

// Byte 2 packs four fields: flag in bit 2, mode in bits 3 and 4, selector in bits 5 and 6,
// high-flag in bit 7. Byte 3 holds the option flag in bit 0 with its code in the three bits above.
// The masks keep 27 bits of the count and 10 bits of the value.
std::string triggerSync(const std::uint8_t *p) {
    return format("mode=%u selector=%u flag=%u count=%u option-flag=%u option-code=%u value=%u high-flag=%u",
                  (p[2] >> 3) & 3u, (p[2] >> 5) & 3u, (p[2] >> 2) & 1u, le32(p + 4) & 0x7FFFFFFu, p[3] & 1u,
                  (p[3] >> 1) & 7u, le16(p + 8) & 0x3FFu, p[2] >> 7);
}

std::string level(const std::uint8_t *p) {
    // The code has 12 bits: byte 4 is the low part and the low nibble of byte 5 the high part. The
    // top two bits of byte 5 are the channel for an offset. Bytes 0x34, 0x82 give code 0x234 (564)
    // and channel 2.
    const unsigned code = p[4] | ((p[5] & 0x0Fu) << 8);
    if (p[2] == 1) return format("trigger-level code=%u", code);
    return format("offset channel=%u code=%u", p[5] >> 6, code);
}

std::string waveformData(const std::uint8_t *p, std::uint32_t length) {
    std::string points;
    // After the two leading bytes the rest is 16-bit points, so a 64-byte packet has 31 slots, of
    // which the first four are shown. The subtraction needs a length of at least 2, which the
    // check in describeCommand ensures.
    const std::uint32_t slots = (length - 2) / 2;
    for (std::uint32_t slot = 0; slot < slots && slot < 4; ++slot)
        points += format("%u ", le16(p + 2 + 2 * slot));
    return format("points %s...", points.c_str());
}

// Reads at fixed offsets, so it may be called only once the length has matched expectedLength. An
// opcode with no case here yields an empty string, which leaves the line with just its name and
// size.
std::string fields(std::uint8_t opcode, const std::uint8_t *p, std::uint32_t length) {
    switch (opcode) {
        case 12:
            return triggerSync(p);
        case 13:
            return format("code=%u", p[2]);
        case 14:
            return sampleRate(p);
        case 15:
            return triggerLength(p);
        case 16:
            return format("control=0x%02X", p[2]);
        case 18:
            return frontEnd(p);
        case 19:
            // The printed address is one above the stored value: a field of 0x0FFF shows as
            // 0x001000.
            return format("address=0x%06X", le32(p + 2) + 1u);
        case 22:
            return level(p);
        case 25:
            return p[2] ? "on" : "off";
        case 26:
            // Byte 6 is the switch; the word in bytes 2 to 5 is printed only when it is on.
            return p[6] ? format("on word=0x%08X", le32(p + 2)) : std::string("off");
        case 27:
            return format("units=%u (%u bytes)", le32(p + 2), 2 * le32(p + 2));
        case 51:
            return format("bit=%u", (p[2] >> 2) & 1u);
        case 52:
            return format("divider=%u", le16(p + 2));
        case 53:
            return format("points=%u", le16(p + 2));
        case 54:
            return waveformData(p, length);
        case 55:
            return format("words=%u", le16(p + 2));
        default:
            return "";
    }
}

// Bytes a packet of each opcode has; 0 for one the library never sends.
std::uint32_t expectedLength(std::uint8_t opcode) {
    switch (opcode) {
        case 12:
        case 18:
        case 26:
            return 10;
        case 14:
        case 15:
            return 12;
        case 19:
        case 22:
        case 27:
            return 8;
        case 13:
        case 16:
        case 25:
        case 51:
        case 52:
        case 53:
        case 55:
            return 4;
        case 54:
            return 64;
        default:
            // A named opcode that isn't listed above is a bare two-byte command. Adding a command
            // with a payload therefore takes a case here as well as in fields and opcodeName, or
            // its packets will be dumped as hex.
            return opcodeName(opcode).empty() ? 0 : 2;
    }
}

}  // namespace

std::string opcodeName(std::uint8_t opcode) {
    switch (opcode) {
        case 2:
            return "force-trigger";
        case 3:
            return "start-collect";
        case 4:
            return "start-trigger";
        case 5:
            return "read-samples";
        case 6:
            return "get-state";
        case 9:
            return "get-hardware-version";
        case 10:
            return "get-frequency-counter";
        case 12:
            return "set-trigger-sync";
        case 13:
            return "set-buffer-size";
        case 14:
            return "set-sample-rate";
        case 15:
            return "set-trigger-length";
        case 16:
            return "set-counter-control";
        case 18:
            return "set-front-end";
        case 19:
            return "set-read-start";
        case 21:
            return "get-switch-state";
        case 22:
            return "set-level";
        case 23:
            return "get-trigger-address";
        case 24:
            return "init-sample-memory";
        case 25:
            return "set-roll-mode";
        case 26:
            return "set-peak-detect";
        case 27:
            return "set-read-length";
        case 33:
            return "lan-off";
        case 39:
            return "get-lan-enable";
        case 40:
            return "lan-on";
        case 41:
            return "wifi-power";
        case 42:
            return "wifi-reset";
        case 43:
            return "get-fpga-version";
        case 48:
            return "generator-on";
        case 49:
            return "generator-off";
        case 51:
            return "generator-command";
        case 52:
            return "generator-divider";
        case 53:
            return "waveform-length";
        case 54:
            return "waveform-data";
        case 55:
            return "waveform-announce";
        case 57:
            return "generator-sync-on";
        case 58:
            return "generator-sync-off";
        default:
            return "";
    }
}

std::string requestName(std::uint8_t request, std::uint8_t direction) {
    // Only 0xA2 is named by direction; the other codes have one name both ways. A direction other
    // than 1 counts as host to device.
    const bool in = direction == 1;
    switch (request) {
        case 0xA2:
            return in ? "read-calibration" : "write-calibration";
        case 0xB2:
            return "status";
        case 0xB3:
        case 0xB4:
            return "port-mode";
        case 0xE0:
            return "write-hard-info";
        case 0xE3:
            return "read-hard-info";
        case 0xE5:
            return "select-spi-bus";
        case 0xEA:
            return "select-usb-bus";
        case 0xEC:
            return "write-network";
        case 0xED:
            return "read-network";
        case 0xF0:
            return "write-flash-block";
        case 0xF1:
            return "read-flash-block";
        default:
            return "";
    }
}

std::string hexBytes(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t limit) {
    std::string text;
    // The separator goes before each pair but the first, so the text has no trailing space. With
    // the default limit, 20 bytes give 16 pairs and then the dots.
    for (std::uint32_t i = 0; i < length && i < limit; ++i) text += format(i ? " %02X" : "%02X", bytes[i]);
    if (length > limit) text += " ...";
    return text;
}

std::string describeCommand(const std::uint8_t *bytes, std::uint32_t length) {
    if (length == 0 || !bytes) return "write (empty)";
    const std::uint8_t opcode = bytes[0];
    const std::string name = opcodeName(opcode);
    std::string line =
        format("write %s (opcode %u, %u bytes)", name.empty() ? "unknown" : name.c_str(), opcode, length);
    // A packet of unexpected size is shown raw, since its fields might lie beyond its end. This
    // keeps the name in the line, so a wrong length is easy to spot.
    if (length != expectedLength(opcode) || name.empty()) return line + ": " + hexBytes(bytes, length);
    const std::string detail = fields(opcode, bytes, length);
    return detail.empty() ? line : line + " " + detail;
}

// An answer shorter than four bytes, or a null buffer, gets only the byte count, so the cases
// below can read up to offset 3 freely. Opcodes without a case show their first eight bytes in
// hex.
std::string describeResponse(std::uint8_t opcode, const std::uint8_t *b, std::uint32_t length) {
    std::string line = format("read %u bytes", length);
    if (!b || length < 4) return line;
    switch (opcode) {
        case 5:
            // Four bytes make one group, so 4096 bytes are 1024 groups; a remainder isn't counted.
            return line + format(": %u sample groups", length / 4);
        case 6:
            // State 0x1B reads as capture code 3, pack 1 and memory initialised 1.
            return line + format(": state 0x%02X (capture code %u, pack %u, memory initialised %u)", b[0],
                                 b[0] & 7u, (b[0] >> 3) & 1u, (b[0] >> 4) & 1u);
        case 9:
            return line + format(": hardware version 0x%04X", le16(b + 2));
        case 10:
            return line + format(": counter reading %u", le32(b));
        case 21:
            return line + format(": switch state 0x%04X", le16(b));
        case 23:
            return line + format(": trigger address 0x%06X", le24(b));
        case 39:
            return line + format(": LAN enable %u", b[1]);
        case 43:
            return line + format(": FPGA version 0x%04X", le16(b));
        default:
            return line + ": " + hexBytes(b, length, 8);
    }
}

std::string describeVendorRequest(const std::uint8_t *record, std::uint32_t recordSize,
                                  const std::uint8_t *data, std::uint32_t length) {
    // The record has the direction in byte 0, the request code in byte 4 and the value in bytes 6
    // and 7. A record under 10 bytes is reported without being read.
    if (!record || recordSize < 10) return "vendor request (malformed record)";
    const std::uint8_t direction = record[0], request = record[4];
    const std::uint32_t value = le16(record + 6);
    const std::string name = requestName(request, direction);
    std::string line =
        format("vendor 0x%02X %s %s value=0x%04X %u bytes", request, name.empty() ? "unknown" : name.c_str(),
               direction == 1 ? "in" : "out", value, length);
    if (!data || length == 0) return line;
    // The value sits in the second data byte, so a one-byte stage falls through to the hex dump.
    if ((request == 0xB3 || request == 0xB4) && length >= 2) return line + format(": m=%u", data[1]);
    if (request == 0xB2) return line + (data[0] ? ": high-speed bus" : ": full-speed bus");
    return line + ": " + hexBytes(data, length);
}

}  // namespace morvane::tool
