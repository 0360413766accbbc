// The instrument side of the acquisition settings: each setting packet is
// checked for bits the host never sets and decoded into AcquisitionState.
#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "common/little_endian.h"
#include "instrument.h"
#include "options.h"

namespace morvane::sim {

namespace {

// Sends the low count bytes of value, lowest first: 0x1234 with count 2 goes out as 34 12. The
// buffer holds four bytes, so count must not exceed 4.
void answerLe(Instrument &instrument, std::uint32_t value, std::size_t count) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    instrument.answer(bytes, count);
}

// Reports a bit the host should have left 0; true when all are clear.
bool expectClear(Instrument &instrument, const char *what, std::uint32_t bits) {
    if (bits == 0) return true;
    // Reporting does not stop the packet: the handlers below ignore the result and go on to decode
    // the fields they know.
    instrument.protocolError(std::string(what) + ": reserved bits set");
    return false;
}

// ---- Channel and trigger front end (opcode 18) ----

// Range step from the coarse bits (A << 1 | B) and fine bits (first << 1 | second).
// Fine bits 1, 1 mean step 11 whatever the coarse bits; coarse A without B
// (never sent) reads as both.
constexpr std::array<std::array<std::uint8_t, 4>, 4> kRangeStepOf = {{
    // fine: 00 01 10 11
    {2, 0, 1, 11},  // coarse 00
    {5, 3, 4, 11},  // coarse 01
    {8, 6, 7, 11},  // coarse 10
    {8, 6, 7, 11},  // coarse 11
}};

// Trigger source of front-end bits 15-13; -2 for a code the host never sends.
int triggerSourceOf(std::uint32_t code) {
    // With bit 13 clear, the upper two bits pick the channel; bit 13 alone means no channel. The
    // remaining codes 011, 101 and 111 give -2, which keeps them apart from the valid "none".
    switch (code) {
        case 0b110:
            return 0;
        case 0b000:
            return 1;
        case 0b100:
            return 2;
        case 0b010:
            return 3;
        case 0b001:
            return -1;
        default:
            return -2;
    }
}

// Lane selector: the higher bit holds bit 0 of the channel, the lower bit 1.
std::uint8_t channelOfSelector(std::uint32_t selector) {
    // Only the low two bits count, so callers may pass a shifted word without masking it. Selector
    // 10 gives channel 1 and selector 01 gives channel 2.
    return static_cast<std::uint8_t>(((selector >> 1) & 1u) | ((selector & 1u) << 1));
}

// A stepping mask names switch-word bit j by mask bit j + 2, set to switch it
// on, clear (all others set) to switch it off.  0xFFFF names no bit.
void applyStep(Instrument &instrument, std::uint16_t mask, std::uint16_t sentWord) {
    auto &a = instrument.acquisition;
    // This mask has 16 bits set, so without the early return it would be reported below as naming
    // more than one bit.
    if (mask == 0xFFFF) return;
    const bool on = std::popcount(mask) == 1;
    if (!on && std::popcount(mask) != 15) {
        instrument.protocolError("front end: switch mask names more than one bit");
        return;
    }
    // Inverting an "off" mask leaves its one clear bit as the only set one. Mask 0x0010 has bit 4
    // set and switches word bit 2 on; 0xFFEF inverts to 0x0010 and switches the same bit off.
    const int maskBit = std::countr_zero(static_cast<std::uint16_t>(on ? mask : ~mask));
    // Mask bits 0 and 1 have no switch bit, and going on would make the shift count below
    // negative.
    if (maskBit < 2) {
        instrument.protocolError("front end: switch mask names no switch bit");
        return;
    }
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << (maskBit - 2));
    // On a disagreement the mask wins: the error is reported, yet the bit still goes the way the
    // mask says.
    if (((sentWord & bit) != 0) != on)
        instrument.protocolError("front end: switch mask disagrees with the word");
    // Only the named bit changes. The other bits of the sent word are not taken over, so the state
    // builds up over successive steps.
    a.switchState = static_cast<std::uint16_t>(on ? (a.switchState | bit) : (a.switchState & ~bit));
}

// Range steps come from both the front-end word and the stored switch state, so switchState must
// be up to date before this runs.
void decodeFrontEnd(Instrument &instrument, std::uint32_t word) {
    auto &a = instrument.acquisition;
    a.frontEndWord = word;
    for (unsigned lane = 0; lane < 4; ++lane)
        a.laneChannel[lane] = channelOfSelector(word >> (22 - 2 * lane));
    const int source = triggerSourceOf((word >> 13) & 7u);
    if (source == -2) instrument.protocolError("front end: unknown trigger-source code");
    // The state knows only "none" for a missing source, so an unknown code is stored as -1 too,
    // after being reported.
    a.triggerSource = source < 0 ? -1 : source;
    a.triggerFlag = (word >> 12) & 1u;
    for (unsigned c = 0; c < 4; ++c) {
        a.controlFlag[c] = (word >> (11 - c)) & 1u;
        a.switchFlag[c] = (a.switchState >> (11 - 3 * c)) & 1u;
        // Each channel's coarse bits sit three places below the previous channel's, its fine bits
        // two places. Channel 1 has coarse bits 10-9 of the switch state and fine bits 5-4 of the
        // word; coarse 01 with fine 10 gives step 4.
        const std::uint32_t coarse = (a.switchState >> (12 - 3 * c)) & 3u;
        const std::uint32_t fine = (word >> (6 - 2 * c)) & 3u;
        a.rangeStep[c] = kRangeStepOf[coarse][fine];
    }
}

// Mask in bytes 2-3, front-end word in 4-6, switch word in 8-9; byte 7 and the top two bits of the
// switch word are reserved.
void frontEnd(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    const auto mask = static_cast<std::uint16_t>(le16(p + 2));
    const std::uint32_t word = le24(p + 4);
    const auto switchWord = static_cast<std::uint16_t>(le16(p + 8));
    expectClear(instrument, "front end", p[7] | (switchWord & 0xC000u));
    if ((switchWord & 1u) == 0) instrument.protocolError("front end: switch word without its valid bit");
    const bool onChannel = ((switchWord >> 1) & 1u) != 0;
    const int source = triggerSourceOf((word >> 13) & 7u);
    // An unknown source code (-2) is left out here because decodeFrontEnd reports it; otherwise
    // one bad code could raise two errors.
    if (source >= -1 && onChannel != (source >= 0))
        instrument.protocolError("front end: trigger bit of the switch word disagrees with the source");

    auto &a = instrument.acquisition;
    // A zero mask loads the whole switch word at once; any other mask goes through applyStep,
    // which moves at most one bit.
    if (mask == 0)
        a.switchState = switchWord;
    else
        applyStep(instrument, mask, switchWord);
    // Must follow the switch update, or the range steps would be worked out from the previous
    // switch state.
    decodeFrontEnd(instrument, word);
}

void switchStateQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    answerLe(instrument, instrument.acquisition.switchState, 2);
}

// ---- Levels (opcode 22) ----

void level(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    const std::uint8_t target = p[2];
    // Byte 5 is shared: output in bits 7-6, reserved bit 5, marker bit 4 and the code's top four
    // bits. Bytes 0x00, 0x98 give output 2 and code 0x800, which is 2048.
    const std::uint8_t output = p[5] >> 6;
    const auto code = static_cast<std::uint16_t>(p[4] | ((p[5] & 0x0Fu) << 8));
    expectClear(instrument, "level", p[3] | p[6] | p[7] | (p[5] & 0x20u));
    if ((p[5] & 0x10u) == 0) instrument.protocolError("level: marker bit 4 of byte 5 clear");
    auto &a = instrument.acquisition;
    if (target == 0) {
        // The output number comes from two bits, so it is 0..3 and always fits the four offset
        // codes.
        a.offsetCode[output] = code;
    } else if (target == 1) {
        if (output != 0) instrument.protocolError("level: trigger level with an output number");
        a.triggerLevelCode = code;
    } else {
        instrument.protocolError("level: unknown target " + std::to_string(target));
    }
}

// ---- Timebase, record length, buffer size (opcodes 14, 15, 13) ----

void sampleRate(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    expectClear(instrument, "sample rate", (p[2] & 0xFCu) | p[3] | le32(p + 8));
    instrument.acquisition.rateModeBits = p[2] & 3u;
    // The word is kept as sent, and divisionFactor() undoes the 1 - N form with unsigned
    // wraparound: 0xFFFFFFFC gives N = 5.
    instrument.acquisition.divisorWord = le32(p + 4);
}

// The highest value either length field may have without an error; both fields also start out at
// it in AcquisitionState.
constexpr std::uint32_t kLengthCeiling = 0xFFFBFF;

void triggerLength(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    expectClear(instrument, "trigger length", p[5] | p[9] | p[10] | p[11]);
    const std::uint32_t pre = le24(p + 2);
    const std::uint32_t post = le24(p + 6);
    if (pre > kLengthCeiling || post > kLengthCeiling)
        instrument.protocolError("trigger length: field above the ceiling");
    // Stored even when above the ceiling, so the state shows what was received, not a limited
    // value.
    instrument.acquisition.preTriggerField = pre;
    instrument.acquisition.postTriggerField = post;
}

void bufferSize(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    expectClear(instrument, "buffer size", (p[2] & 0xF8u) | p[3]);
    instrument.acquisition.bufferSizeCode = p[2] & 7u;
}

// ---- Trigger and sync output (opcode 12) ----

void triggerSync(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    // The reserved masks here cover the bits that the decoding below drops, so a stray bit is
    // reported before it is lost.
    expectClear(instrument, "trigger and sync",
                (p[2] & 0x03u) | (p[3] & 0xF0u) | (p[7] & 0xF8u) | (p[9] & 0xFCu));
    auto &t = instrument.acquisition.triggerSync;
    // Byte 2 packs four fields from the top down: 0xB4 gives highFlag 1, selector 1, mode 2 and
    // flag 1.
    t.highFlag = (p[2] >> 7) & 1u;
    t.selector = (p[2] >> 5) & 3u;
    t.mode = (p[2] >> 3) & 3u;
    t.flag = (p[2] >> 2) & 1u;
    t.optionCode = (p[3] >> 1) & 7u;
    t.optionFlag = p[3] & 1u;
    t.count = le32(p + 4) & 0x07FFFFFFu;
    t.value = static_cast<std::uint16_t>(le16(p + 8) & 0x3FFu);
}

// ---- Roll mode, peak detect, counter (opcodes 25, 26, 16, 10) ----

void rollMode(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    expectClear(instrument, "roll mode", (p[2] & 0xFEu) | p[3]);
    // The whole byte is compared, not just bit 0: a value of 3 is reported for its reserved bit
    // and leaves roll mode off.
    instrument.acquisition.rollMode = p[2] == 1;
}

void peakDetect(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    // The word starts at byte 2, straight after the opcode bytes, and the on/off byte follows it
    // at 6.
    const std::uint32_t word = le32(p + 2);
    expectClear(instrument, "peak detect", (word & 0xF0000000u) | (p[6] & 0xFEu) | p[7] | p[8] | p[9]);
    auto &a = instrument.acquisition;
    a.peakDetect = p[6] == 1;
    // Kept unmasked, so reserved top bits that were reported remain visible in the state.
    a.peakDetectWord = word;
}

void counterControl(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    expectClear(instrument, "counter control", p[3]);
    instrument.acquisition.counterControl = p[2];
}

void counterQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    answerLe(instrument, instrument.acquisition.counterReading, 4);
}

}  // namespace

// The index is the opcode, so each handler must sit at the number whose packet layout it decodes.
// Entries for other opcodes are left alone.
void registerAcquisitionHandlers(Handlers &h) {
    h.commands[10] = counterQuery;
    h.commands[12] = triggerSync;
    h.commands[13] = bufferSize;
    h.commands[14] = sampleRate;
    h.commands[15] = triggerLength;
    h.commands[16] = counterControl;
    h.commands[18] = frontEnd;
    h.commands[21] = switchStateQuery;
    h.commands[22] = level;
    h.commands[25] = rollMode;
    h.commands[26] = peakDetect;
}

// "switchState" (0..0xFFFF) sets the switch word the instrument reports;
// "counterReading" (32-bit) the frequency counter's reading.  Decimal or 0x hex.
OptionResult applyAcquisitionOption(Instrument &instrument, const std::string &key,
                                    const std::string &value) {
    std::uint32_t number = 0;
    if (key == "switchState") {
        if (!parseOptionNumber(value, 0xFFFF, number)) return OptionResult::BadValue;
        // Only the reported word changes here. The range steps keep their old values until the
        // next front-end packet is decoded.
        instrument.acquisition.switchState = static_cast<std::uint16_t>(number);
        return OptionResult::Taken;
    }
    if (key == "counterReading") {
        if (!parseOptionNumber(value, 0xFFFFFFFF, number)) return OptionResult::BadValue;
        instrument.acquisition.counterReading = number;
        return OptionResult::Taken;
    }
    return OptionResult::UnknownKey;
}

}  // namespace morvane::sim
