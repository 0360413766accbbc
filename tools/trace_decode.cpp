/*
 * Formats raw command packets, answers and vendor requests as one-line descriptions. A command is
 * looked up by its first byte, and only a known opcode with the expected packet length has its
 * fields unpacked; otherwise its bytes are shown in hexadecimal. Answers carry no opcode of their
 * own, so the caller must pass that of the command they belong to. Nothing is kept between calls,
 * and input that cannot be interpreted still produces a line.
 */
#include "trace_decode.h"

#include <cstdio>
#include <string>

#include "common/little_endian.h"
#include "common/vendor_record.h"
#include "transport/protocol.h"

namespace morvane::tool {

namespace {

// The result is cut at 255 characters, so text of open length is better appended outside. The
// values go through C varargs, which is why strings must be passed as c_str().
std::string format(const char *pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The channel a two-bit lane selector names: its higher bit is bit 0 of the
// channel number, its lower bit bit 1.
unsigned selectorChannel(std::uint32_t selector) {
    // Selectors 0 and 3 stand for themselves while 1 gives channel 2 and 2 gives channel 1.
    return ((selector >> 1) & 1u) | ((selector & 1u) << 1);
}

std::string triggerSourceName(std::uint32_t code) {
    // The codes follow no numeric order by channel. The three-bit values 3, 5 and 7 have no name
    // and print as "code 3" and so on.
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

std::string frontEnd(const std::uint8_t *p) {
    // Fields start at byte 2 here, as they do in the other command decoders.
    const std::uint32_t mask = le16(p + 2);
    const std::uint32_t word = le24(p + 4);
    const std::uint32_t switches = le16(p + 8);
    std::string lanes;
    for (int lane = 0; lane < 4; ++lane) {
        if (lane) lanes += ',';
        // Lane 0 sits in the top two bits of the 24-bit word and lane 3 in bits 17 and 16, with
        // the trigger source below in bits 15 to 13. A word of 0x27C000 therefore reads as lanes
        // 0,1,2,3 with trigger ch0.
        lanes += std::to_string(selectorChannel((word >> (22 - 2 * lane)) & 3u));
    }
    return format("mask=0x%04X front-end=0x%06X switches=0x%04X lanes->channels=%s trigger=%s", mask, word,
                  switches, lanes.c_str(), triggerSourceName((word >> 13) & 7u).c_str());
}

std::string sampleRate(const std::uint8_t *p) {
    const std::uint32_t word = le32(p + 4);
    // The factor relies on unsigned wrap-around: a word of 0xFFFFFFF7 gives 1 - word = 10, and a
    // word of 0 gives 1.
    return format("mode=%u divisor=0x%08X (factor %u)", p[2], word, 1u - word);
}

std::string triggerLength(const std::uint8_t *p) {
    // Both lengths are stored as this ceiling minus the count, so a field of 0xFFF817 means 1000.
    // A field above the ceiling shows 0, since the subtraction would wrap to a huge number.
    constexpr std::uint32_t kCeiling = 0xFFFBFF;
    const std::uint32_t pre = le24(p + 2), post = le24(p + 6);
    return format("pre-field=0x%06X post-field=0x%06X (%u before, %u after the trigger)", pre, post,
                  pre <= kCeiling ? kCeiling - pre : 0, post <= kCeiling ? kCeiling - post : 0);
}

std::string triggerSync(const std::uint8_t *p) {
    // Byte 2 packs four fields: flag in bit 2, mode in bits 3 and 4, selector in bits 5 and 6,
    // high-flag in bit 7. 0xB4 thus reads as flag 1, mode 2, selector 1, high-flag 1. The count
    // keeps the low 27 bits of its word and the value the low 10 of its own.
    return format("mode=%u selector=%u flag=%u count=%u option-flag=%u option-code=%u value=%u high-flag=%u",
                  (p[2] >> 3) & 3u, (p[2] >> 5) & 3u, (p[2] >> 2) & 1u, le32(p + 4) & 0x7FFFFFFu, p[3] & 1u,
                  (p[3] >> 1) & 7u, le16(p + 8) & 0x3FFu, p[2] >> 7);
}

std::string level(const std::uint8_t *p) {
    // A 12-bit code whose upper four bits share byte 5 with the channel number in the top two:
    // bytes 0x20, 0x83 give code 800 and, for an offset, channel 2.
    const unsigned code = p[4] | ((p[5] & 0x0Fu) << 8);
    if (p[2] == 1) return format("trigger-level code=%u", code);
    return format("offset channel=%u code=%u", p[5] >> 6, code);
}

std::string waveformData(const std::uint8_t *p, std::uint32_t length) {
    std::string points;
    // The subtraction is unsigned, so length must be at least 2. Only the first four points are
    // printed, to keep the line short.
    const std::uint32_t slots = (length - 2) / 2;
    for (std::uint32_t slot = 0; slot < slots && slot < 4; ++slot)
        points += format("%u ", le16(p + 2 + 2 * slot));
    return format("points %s...", points.c_str());
}

// Reads at fixed offsets without checking them, so the caller must first have matched length
// against the opcode's packet length. An empty result means there is no detail to add.
std::string fields(std::uint8_t opcode, const std::uint8_t *p, std::uint32_t length) {
    switch (opcode) {
        case opcode::kSetTriggerSync:
            return triggerSync(p);
        case opcode::kSetBufferSize:
            return format("code=%u", p[2]);
        case opcode::kSetSampleRate:
            return sampleRate(p);
        case opcode::kSetTriggerLength:
            return triggerLength(p);
        case opcode::kSetCounterControl:
            return format("control=0x%02X", p[2]);
        case opcode::kSetFrontEnd:
            return frontEnd(p);
        case opcode::kSetReadStart:
            // The packet holds the address less one: a stored 0x00FFFF is shown as 0x010000.
            return format("address=0x%06X", le32(p + 2) + 1u);
        case opcode::kSetLevel:
            return level(p);
        case opcode::kSetRollMode:
            return p[2] ? "on" : "off";
        case opcode::kSetPeakDetect:
            return p[6] ? format("on word=0x%08X", le32(p + 2)) : std::string("off");
        case opcode::kSetReadLength:
            // A unit is two bytes, so 1024 units are shown as 2048 bytes.
            return format("units=%u (%u bytes)", le32(p + 2), 2 * le32(p + 2));
        case opcode::kGeneratorCommand:
            return format("bit=%u", (p[2] >> 2) & 1u);
        case opcode::kGeneratorDivider:
            return format("divider=%u", le16(p + 2));
        case opcode::kWaveformLength:
            return format("points=%u", le16(p + 2));
        case opcode::kWaveformData:
            return waveformData(p, length);
        case opcode::kWaveformAnnounce:
            return format("words=%u", le16(p + 2));
        default:
            return "";
    }
}

}  // namespace

std::string opcodeName(std::uint8_t opcode) {
    const CommandEntry *entry = findCommand(opcode);
    return entry ? entry->name : "";
}

std::string requestName(std::uint8_t request, std::uint8_t direction) {
    const RequestEntry *entry = findRequest(request);
    if (!entry) return "";
    return direction == kDeviceToHost ? entry->nameIn : entry->nameOut;
}

std::string hexBytes(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t limit) {
    std::string text;
    // The space goes before every pair but the first, so the text has no trailing blank. The dots
    // follow only when bytes were left out; exactly limit bytes print without them.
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
    // Guards the fixed offsets in fields: a short, overlong or unknown packet is dumped as it
    // came, up to hexBytes' default of 16 bytes.
    if (length != packetLength(opcode) || name.empty()) return line + ": " + hexBytes(bytes, length);
    const std::string detail = fields(opcode, bytes, length);
    return detail.empty() ? line : line + " " + detail;
}

std::string describeResponse(std::uint8_t opcode, const std::uint8_t *b, std::uint32_t length) {
    std::string line = format("read %u bytes", length);
    // The decoders below read no further than byte 3, so this one test covers them all; a shorter
    // answer shows only its size.
    if (!b || length < 4) return line;
    switch (opcode) {
        case opcode::kReadSamples:
            // Four bytes make a group and a remainder is not counted: 10 bytes are 2 groups.
            return line + format(": %u sample groups", length / 4);
        case opcode::kGetState:
            // The byte holds the code in bits 0 to 2, pack in bit 3 and the memory flag in bit 4,
            // so 0x1B reads as code 3, pack 1, initialised 1.
            return line + format(": state 0x%02X (capture code %u, pack %u, memory initialised %u)", b[0],
                                 b[0] & 7u, (b[0] >> 3) & 1u, (b[0] >> 4) & 1u);
        case opcode::kGetHardVersion:
            return line + format(": hardware version 0x%04X", le16(b + 2));
        case opcode::kGetCounter:
            return line + format(": counter reading %u", le32(b));
        case opcode::kGetSwitchState:
            return line + format(": switch state 0x%04X", le16(b));
        case opcode::kGetTriggerAddress:
            return line + format(": trigger address 0x%06X", le24(b));
        case opcode::kGetLanEnable:
            return line + format(": LAN enable %u", b[1]);
        case opcode::kGetFpgaVersion:
            return line + format(": FPGA version 0x%04X", le16(b));
        default:
            return line + ": " + hexBytes(b, length, 8);
    }
}

std::string describeVendorRequest(const std::uint8_t *bytes, std::uint32_t recordSize,
                                  const std::uint8_t *data, std::uint32_t length) {
    const auto record = readVendorRecord(bytes, recordSize);
    if (!record) return "vendor request (malformed record)";
    const std::uint8_t code = record->request;
    // The direction matters because one request number can have a different name each way.
    const std::string name = requestName(code, record->direction);
    std::string line =
        format("vendor 0x%02X %s %s value=0x%04X %u bytes", code, name.empty() ? "unknown" : name.c_str(),
               record->toHost() ? "in" : "out", unsigned{record->value}, length);
    if (!data || length == 0) return line;
    // The mode is in the second byte, so a one-byte answer falls through to the plain hexadecimal
    // form.
    if ((code == request::kPortMode || code == request::kPortModeOther) && length >= 2)
        return line + format(": m=%u", data[1]);
    if (code == request::kStatus) return line + (data[0] ? ": high-speed bus" : ": full-speed bus");
    return line + ": " + hexBytes(data, length);
}

}  // namespace morvane::tool
