/*
 * Calls the library through a table of function pointers, turns what comes back into text and
 * judges it, so the same steps can run in two processes and be compared line by line. A scenario
 * makes its calls, hands the values to Report::result and states its expectations through
 * Report::check. The data it writes comes from builders without random or stored state, and the
 * code inspecting the instrument calls the same builders to know what must have arrived. Scenarios
 * share nothing but the Exports and Report passed in. Within one, the order of calls matters:
 * writes come before the reads that verify them, and the bus traffic is compared step by step.
 */
#include "scenarios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace morvane::scenarios {

// Counts every call exactly once and keeps the text of failures. The test under Wine expects the
// host's passed count to be the native one plus 3, so a scenario must make the same number of
// checks in both runs.
void Report::check(bool ok, const std::string &what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        failures.push_back(what);
    }
}

// The lane must be 1 to 4, since anything else makes the shift distance invalid. Address 95392 is
// 0x0174A0, so lanes 1 to 4 give 0xA0, 0x74, 0x01 and 0x5F.
std::uint16_t patternCode(std::uint32_t address, unsigned lane) {
    // Addresses wrap at 24 bits, which is all that three byte lanes can show.
    address &= 0xFFFFFF;
    return lane == 4 ? static_cast<std::uint8_t>(~address)
                     : static_cast<std::uint8_t>(address >> (8 * (lane - 1)));
}

std::vector<std::uint16_t> calibrationTable(std::size_t words) {
    std::vector<std::uint16_t> table(words);
    // For the 72 words used here, 3 * i + 1 stays below 256, so the high byte is 0x80 + i % 7 and
    // the low byte 3 * i + 1. No two words are then equal, and a shifted or repeated word shows.
    // Word 0 is 0x8001, word 1 is 0x8104 and word 7 is 0x8016.
    for (std::size_t i = 0; i < words; ++i)
        table[i] = static_cast<std::uint16_t>(0x0100 * (i % 7) + 3 * i + 0x8001);
    return table;
}

std::vector<std::uint8_t> hardInfoBlock() {
    std::vector<std::uint8_t> block(68);
    // Bytes run from 0x40 to 0x83, each different from the others, so a block moved by even one
    // byte no longer matches.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x40 + i);
    const char serial[] = "MV7150A9";
    // Copies 8 characters without the terminating zero, into bytes 34 to 41. The scenario that
    // reads the serial number back compares it at the same offset.
    std::memcpy(block.data() + 34, serial, 8);
    return block;
}

std::vector<std::uint8_t> flashImage() {
    std::vector<std::uint8_t> image(524288);
    // The fixed start value makes each call return the same image, which the comparison with the
    // instrument's flash relies on.
    std::uint32_t x = 0x12345678;
    for (auto &byte : image) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
        // periods. The multiplication above wraps modulo 2^32 by design of unsigned arithmetic.
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return image;
}

std::vector<std::uint16_t> waveformTable(std::uint16_t points) {
    // A sawtooth over the whole table, in 12-bit codes.
    std::vector<std::uint16_t> table(points);
    // Multiplies before dividing to keep the fraction. The product fits 32 bits even for 65535
    // points. With 2083 points the codes run from 0 to 4093, so 4095 itself is not reached. With 0
    // points the loop does not run and nothing is divided.
    for (std::uint16_t i = 0; i < points; ++i) table[i] = static_cast<std::uint16_t>(4095u * i / points);
    return table;
}

// Hashes the bytes as they lie in memory, so 16-bit samples enter in the byte order of the
// machine. The length is part of the text, and an empty buffer gives "0 bytes, fnv 811C9DC5".
std::string fingerprint(const void *data, std::size_t bytes) {
    std::uint32_t hash = 2166136261u;
    const auto *p = static_cast<const std::uint8_t *>(data);
    for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 16777619u;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(hash));
    return std::to_string(bytes) + " bytes, fnv " + hex;
}

namespace {

std::string number(unsigned long long value) {
    return std::to_string(value);
}

// "(value)", built piece by piece (GCC 12 warns falsely on "(" + s + ")").
std::string inParentheses(unsigned long long value) {
    std::string text = "(";
    text += number(value);
    text += ')';
    return text;
}

// Widens any integer result to one type, so 16-bit and 32-bit returns print alike, as in
// "dsoKXSearchDevice -> 2". The name is copied into the returned string, so callers may pass
// c_str() of a temporary.
template <typename T>
std::string call(const char *what, T value) {
    return std::string(what) + " -> " + number(static_cast<unsigned long long>(value));
}

using Words = std::vector<std::uint16_t>;
// Marks buffer words that a call has not written. The pattern codes are at most 0xFF and cannot be
// mistaken for it.
constexpr std::uint16_t kUntouched = 0xBEEF;

// ---- Discovery

void search(const Exports &x, Report &r) {
    std::uint16_t table[32];
    // Filled with a value that is neither 0 nor 0xFFFF, so an entry the search leaves alone fails
    // the check below.
    std::fill(std::begin(table), std::end(table), 0x1234);
    const std::uint16_t found = x.dsoKXSearchDevice(table);
    r.result(call("dsoKXSearchDevice", found));
    r.result("table " + fingerprint(table, sizeof table));
    r.check(found == 2, "the search finds two instruments");
    bool marked = true;
    for (unsigned i = 0; i < 32; ++i)
        marked = marked && table[i] == ((i == kHighSpeedDevice || i == kFullSpeedDevice) ? 0 : 0xFFFF);
    r.check(marked, "entries 0 and 3 are present, every other entry absent");

    // 65539 is 0x10003, whose low 16 bits are 3, the index of the full-speed instrument.
    const std::uint16_t wrapped = x.dsoKXDeviceConnect(65536u + kFullSpeedDevice);
    const std::uint16_t absent = x.dsoKXDeviceConnect(4);
    r.result(call("dsoKXDeviceConnect(65539)", wrapped));
    r.result(call("dsoKXDeviceConnect(4)", absent));
    r.check(wrapped == 1 && absent == 0, "only the low 16 bits of the index count; index 4 is absent");
}

// ---- A command and a query at both bus speeds, and to an absent instrument

void commandAndQuery(const Exports &x, Report &r) {
    for (const std::uint16_t device : {kHighSpeedDevice, kFullSpeedDevice}) {
        const std::string at = inParentheses(device);
        const std::uint16_t sent = x.dsoKXSetSampleRate(device, 13, 0);
        const std::uint32_t state = x.dsoKXGetState(device);
        const std::uint32_t pack = x.dsoKXGetPackState(device);
        const std::uint32_t memory = x.dsoKXGetSDRamInit(device);
        r.result(call(("dsoKXSetSampleRate" + at).c_str(), sent));
        r.result(call(("dsoKXGetState" + at).c_str(), state));
        r.result(call(("dsoKXGetPackState" + at).c_str(), pack));
        r.result(call(("dsoKXGetSDRamInit" + at).c_str(), memory));
        r.check(sent == 1, "the command is accepted at " + at);
        // 0x1D is binary 00011101: the low three bits give state 5, bit 3 gives pack state 1 and
        // bit 4 gives memory state 1.
        r.check(
            state == (kStateByte & 7) && pack == ((kStateByte >> 3) & 1) && memory == ((kStateByte >> 4) & 1),
            "the state byte's fields arrive at " + at);
    }
    // The bench for this scenario has instruments at 0 and 3, so index 7 finds none.
    const std::uint16_t refused = x.dsoKXSetSampleRate(7, 13, 0);
    const std::uint32_t noState = x.dsoKXGetState(7);
    r.result(call("dsoKXSetSampleRate(7)", refused));
    r.result(call("dsoKXGetState(7)", noState));
    r.check(refused == 0 && noState == 0, "an absent instrument gives 0");
}

// ---- The worked channel setup, in both forms

void channelSetup(const Exports &x, Report &r) {
    ChannelTriggerSettings settings{};
    // Both forms receive the same ranges and switches, because the inspection afterwards expects
    // one identical closing packet at both instruments. Changing a value here means changing that
    // packet too.
    const std::uint16_t ranges[4] = {0, 4, 8, 11};
    const std::uint16_t switches[4] = {1, 0, 0, 0};
    for (unsigned c = 0; c < 4; ++c) {
        settings.channelOn[c] = 1;
        settings.rangeIndex[c] = ranges[c];
        settings.switchFlag[c] = switches[c];
    }
    const std::uint16_t direct = x.dsoKXSetCHAndTrigger(kHighSpeedDevice, settings);
    const std::uint16_t on[4] = {1, 1, 1, 1};
    const std::uint16_t control[4] = {0, 0, 0, 0};
    const std::uint16_t vb =
        x.dsoKXSetCHAndTriggerVB(kFullSpeedDevice, on, ranges, switches, control, 0, 0, 0);
    r.result(call("dsoKXSetCHAndTrigger", direct));
    r.result(call("dsoKXSetCHAndTriggerVB", vb));
    r.check(direct == 1 && vb == 1, "both forms of the channel setup are accepted");
}

// ---- Sample-rate table rows

void sampleRate(const Exports &x, Report &r) {
    struct Row {
        std::uint32_t timebase, flag;
    };
    // The inspection lists the packets these rows produce in this order. The first two rows yield
    // the same packet although timebase and flag differ, and the third yields another.
    for (const Row row : {Row{24, 0}, Row{26, 1}, Row{37, 0}}) {
        const std::uint16_t sent = x.dsoKXSetSampleRate(kHighSpeedDevice, row.timebase, row.flag);
        r.result(call(("dsoKXSetSampleRate(" + number(row.timebase) + ", " + number(row.flag) + ")").c_str(),
                      sent));
        r.check(sent == 1, "timebase " + number(row.timebase) + " is accepted");
    }
}

// ---- Triggered records

struct Buffers {
    // Each channel gets its own buffer of length words, filled with the marker so that untouched
    // words can be told from samples.
    explicit Buffers(std::size_t length) {
        for (auto &b : channel) b.assign(length, kUntouched);
    }
    Words channel[4];
    std::uint16_t *at(unsigned c) { return channel[c].data(); }
};

AcquisitionControl recordControl(std::uint16_t mask, std::uint16_t timebase, std::uint16_t position,
                                 std::uint32_t length) {
    // Value-initialised, so fields not set below are zero rather than indeterminate.
    AcquisitionControl control{};
    control.channelMask = mask;
    control.timebase = timebase;
    control.triggerPosition = position;
    control.recordLength = length;
    return control;
}

// Reads a record by plain copies and checks every sample against the
// pattern: element k of the record is the group at start + 512 + k.
void plainRecord(const Exports &x, Report &r, std::uint16_t device, std::uint32_t start,
                 AcquisitionControl control) {
    Buffers buffers(control.recordLength);
    const std::uint16_t read =
        x.dsoKXGetData(device, buffers.at(0), buffers.at(1), buffers.at(2), buffers.at(3), &control);
    const std::string at = inParentheses(device);
    r.result(call(("dsoKXGetData" + at).c_str(), read));
    bool matches = true;
    for (unsigned c = 0; c < 4; ++c) {
        r.result("channel " + number(c) + " " + fingerprint(buffers.at(c), control.recordLength * 2));
        // Stops comparing at the first mismatch, in later channels too, while the outer loop still
        // adds a fingerprint for all four. Channel index c holds lane c + 1.
        for (std::uint32_t k = 0; k < control.recordLength && matches; ++k)
            matches = buffers.channel[c][k] == patternCode(start + 512 + k, c + 1);
    }
    r.check(read == 1, "the record at " + at + " is read completely");
    r.check(matches, "every sample at " + at + " is the one the instrument holds");
}

// With the trigger at 50 percent of 10240 samples, the first record starts 5120 groups before
// address 100000, at 94880. Its first sample is therefore group 95392 and its last 105631. The
// second starts at the trigger itself, so its first sample is group 1512.
void triggeredRecord(const Exports &x, Report &r) {
    // High speed: 10240 samples with the trigger in the middle.
    plainRecord(x, r, kHighSpeedDevice, kHighSpeedTriggerAddress - 5120, recordControl(0xF, 16, 50, 10240));
    // Full speed: the trigger at the start.
    plainRecord(x, r, kFullSpeedDevice, kFullSpeedTriggerAddress, recordControl(0xF, 16, 0, 1000));

    // Fast timebase with each pair's partner off: the post-processing
    // library merges the pair into channels 0 and 2; 1 and 3 stay untouched.
    AcquisitionControl control = recordControl(0x5, 5, 50, 2048);
    Buffers merged(control.recordLength);
    const std::uint16_t read =
        x.dsoKXGetData(kHighSpeedDevice, merged.at(0), merged.at(1), merged.at(2), merged.at(3), &control);
    r.result(call("dsoKXGetData merged", read));
    for (unsigned c = 0; c < 4; ++c)
        r.result("merged channel " + number(c) + " " + fingerprint(merged.at(c), control.recordLength * 2));
    // True when every word still holds the marker. Its negation therefore proves just that some
    // word changed, and the exact content is left to the fingerprints compared between the runs.
    const auto untouched = [&](unsigned c) {
        return std::all_of(merged.channel[c].begin(), merged.channel[c].end(),
                           [](std::uint16_t w) { return w == kUntouched; });
    };
    r.check(read == 1 && !untouched(0) && !untouched(2) && untouched(1) && untouched(3),
            "the merge fills channels 0 and 2 only");

    // The interpolated readout hands the record to the library's insert.
    control = recordControl(0x1, 5, 50, 1024);
    Buffers interpolated(control.recordLength);
    const std::uint16_t insert = x.dsoSDGetData(kHighSpeedDevice, interpolated.at(0), interpolated.at(1),
                                                interpolated.at(2), interpolated.at(3), &control, 4);
    // This readout has no check of its own; its return value and fingerprints are judged by
    // comparing the two runs.
    r.result(call("dsoSDGetData", insert));
    for (unsigned c = 0; c < 4; ++c)
        r.result("interpolated channel " + number(c) + " " +
                 fingerprint(interpolated.at(c), control.recordLength * 2));
}

// ---- Round trips through the instrument's stores

void calibration(const Exports &x, Report &r) {
    const Words table = calibrationTable(72);
    // Starts as zeros, which the table never contains, so a word that is not transferred makes the
    // comparison fail.
    Words back(table.size(), 0);
    const std::uint16_t wrote = x.dsoKXWriteCalibrationData(kHighSpeedDevice, table.data(), 72);
    const std::uint16_t read = x.dsoKXReadCalibrationData(kHighSpeedDevice, back.data(), 72);
    std::uint16_t none = kUntouched;
    // Reads into a single marked word, so a transfer despite the count of 0 would overwrite the
    // marker.
    const std::uint16_t empty = x.dsoKXReadCalibrationData(kHighSpeedDevice, &none, 0);
    r.result(call("dsoKXWriteCalibrationData", wrote));
    r.result(call("dsoKXReadCalibrationData", read));
    r.result(call("dsoKXReadCalibrationData(count 0)", empty));
    r.result("table read " + fingerprint(back.data(), back.size() * 2));
    r.check(wrote == 1 && read == 1 && back == table, "the calibration table comes back as written");
    r.check(empty == 1 && none == kUntouched, "a count of 0 moves no word");
}

void informationBlock(const Exports &x, Report &r) {
    const std::vector<std::uint8_t> block = hardInfoBlock();
    std::vector<std::uint8_t> back(68, 0);
    std::uint8_t serial[8] = {};
    const std::uint32_t stored = x.dsoSetHardInfo(kHighSpeedDevice, block.data());
    const std::uint32_t fetched = x.dsoGetHardInfo(kHighSpeedDevice, back.data());
    const std::uint32_t gotSerial = x.dsoGetDeviceSN(kHighSpeedDevice, serial);
    const std::uint32_t hardware = x.dsoGetHardVersion(kHighSpeedDevice);
    const std::uint16_t fpga = x.dsoGetFPGAVersion(kHighSpeedDevice);
    r.result(call("dsoSetHardInfo", stored));
    r.result(call("dsoGetHardInfo", fetched));
    r.result(call("dsoGetDeviceSN", gotSerial));
    // The length is given explicitly because the 8 bytes carry no terminating zero.
    r.result("serial " + std::string(reinterpret_cast<const char *>(serial), 8));
    // The two versions go into the results without a check, so they are verified by being equal in
    // both runs.
    r.result(call("dsoGetHardVersion", hardware));
    r.result(call("dsoGetFPGAVersion", fpga));
    r.check(stored == 1 && fetched == 1 && back == block, "the information block comes back as written");
    r.check(gotSerial == 1 && std::memcmp(serial, block.data() + 34, 8) == 0,
            "the serial number is read from it");
}

void network(const Exports &x, Report &r) {
    // Six different bytes, so a swap shows. The instrument stores each 16-bit word low byte first:
    // 0x00, 0x1B become 1B 00, and the value 5025, 0x13A1, becomes A1 13.
    const std::uint8_t hardware[6] = {0x00, 0x1B, 0x71, 0x50, 0xA9, 0x3C};
    const std::uint16_t stored =
        x.dsoUSBModeSetIPAddr(kHighSpeedDevice, 0xC0A80117u, 0xFFFFFF00u, 0xC0A80101u, 5025, hardware);
    std::uint32_t address = 0, second = 0, third = 0;
    std::uint16_t value = 0;
    std::uint8_t back[6] = {};
    const std::uint16_t fetched =
        x.dsoUSBModeGetIPAddr(kHighSpeedDevice, &address, &second, &third, &value, back);
    const std::uint16_t lan = x.dsoOpenLan(kHighSpeedDevice, 1);
    const std::uint16_t enabled = x.dsoGetLANEnable(kHighSpeedDevice);
    r.result(call("dsoUSBModeSetIPAddr", stored));
    r.result(call("dsoUSBModeGetIPAddr", fetched));
    r.result("record " + number(address) + " " + number(second) + " " + number(third) + " " + number(value) +
             " " + fingerprint(back, sizeof back));
    r.result(call("dsoOpenLan", lan));
    r.result(call("dsoGetLANEnable", enabled));
    r.check(stored == 1 && fetched == 1 && address == 0xC0A80117u && second == 0xFFFFFF00u &&
                third == 0xC0A80101u && value == 5025 && std::memcmp(back, hardware, 6) == 0,
            "the network record comes back as stored");
    r.check(lan == 1, "the LAN switch is accepted");
}

void flash(const Exports &x, Report &r) {
    const std::vector<std::uint8_t> image = flashImage();
    // The flash calls take no length, so both buffers must have the size of the full image.
    std::vector<std::uint8_t> back(image.size(), 0);
    const std::uint32_t wrote = x.dsoWriteFlash(kHighSpeedDevice, image.data());
    const std::uint32_t read = x.dsoReadFlash(kHighSpeedDevice, back.data());
    r.result(call("dsoWriteFlash", wrote));
    r.result(call("dsoReadFlash", read));
    r.result("image read " + fingerprint(back.data(), back.size()));
    r.check(wrote == 1 && read == 1 && back == image, "the flash image comes back as written");
}

// ---- The generator

void waveform(const Exports &x, Report &r) {
    std::uint16_t points = 0, periods = 0;
    const std::uint32_t divider = x.ddsSetFrequency(kHighSpeedDevice, 1000.0, &points, &periods);
    // The table can be built only after the frequency call, which decides the number of points.
    // The inspection expects the same 2083 points and rebuilds the table from them.
    const Words table = waveformTable(points);
    const std::uint32_t downloaded = x.ddsDownload(kHighSpeedDevice, points, table.data());
    const std::uint32_t on = x.ddsSetOnOff(kHighSpeedDevice, 1);
    r.result(call("ddsSetFrequency", divider));
    r.result("points " + number(points) + ", periods " + number(periods));
    r.result(call("ddsDownload", downloaded));
    r.result(call("ddsSetOnOff", on));
    r.check(divider == 1 && points == 2083 && periods == 1, "1 kHz needs 2083 points for one period");
    r.check(downloaded == 1 && on == 1, "the download and the switch are accepted");
}

// The names are also keys: bench preparation and inspection select their branch by them. A name
// that preparation does not know gets a bench with one instrument at index 0, and one that
// inspection does not know is not inspected.
const std::vector<Scenario> kScenarios = {
    {"search", search},
    {"command-and-query", commandAndQuery},
    {"channel-setup", channelSetup},
    {"sample-rate", sampleRate},
    {"triggered-record", triggeredRecord},
    {"calibration", calibration},
    {"information-block", informationBlock},
    {"network", network},
    {"flash", flash},
    {"waveform", waveform},
};

}  // namespace

const std::vector<Scenario> &all() {
    return kScenarios;
}

// Compares the whole name, case included. The pointer refers to the constant table and stays valid
// while the program runs; an unknown name gives null, which the caller must test.
const Scenario *find(const std::string &name) {
    for (const Scenario &s : kScenarios)
        if (name == s.name) return &s;
    return nullptr;
}

}  // namespace morvane::scenarios
