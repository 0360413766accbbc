// Hostile and boundary arguments: indices with high bits set, values past
// their tables, record lengths at and past the ceiling, progress past the
// record, counts past the stores, frequencies that are no frequency, null
// pointers.  Each has its result, what goes on the wire and what the host's
// memory holds afterwards; nothing may be written outside what the host gave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "export_table.h"
#include "morvane.h"
#include "platform/platform.h"
#include "sim_test.h"

namespace morvane::reliability {
namespace {

using morvane::testing::Bytes;
using morvane::testing::hex;
using morvane::testing::packetsSent;
using morvane::testing::steps;
using sim::BusSpeed;

// The record length for cases that are not about length. At 1000 samples a host buffer stays
// small, and progress values such as kLength - 1 and kLength + 1 sit right at the record's end.
constexpr std::uint32_t kLength = 1000;
// The largest record length the exports take, 16776191 samples. The readouts refuse kCeiling + 1
// and send nothing, while dsoKXSetHTriggerLength treats anything larger as this value.
constexpr std::uint32_t kCeiling = 0xFFFBFF;
// Words per channel in the placed roll's history, 320 blocks of 32 samples. The placed roll cases
// give buffers of this size although their record length is only 1000.
constexpr std::uint32_t kHistory = 10240;

// What one call left behind, kept so that two calls can be compared afterwards. The memory belongs
// to this object because the exports write through pointers into its regions, so it has to exist
// before the call and outlive it.
struct Observed {
    std::uint32_t result = 0;
    HostMemory memory;
    sim::Transcript transcript;
};

// Finds a region by name and returns a reference into the observation, valid only as long as that
// observation. The first match wins, so names within one call should differ. A misspelt name
// throws, which gtest reports as a failure of that test.
const HostMemory::Region &region(const Observed &o, const std::string &name) {
    for (const auto &r : o.memory.regions())
        if (r.name == name) return r;
    throw std::out_of_range("no region " + name);
}

// Reads the first sizeof(T) bytes of a region as a T. The copy through memcpy needs no particular
// alignment, but T must be trivially copyable and the region at least that large. For an array
// region this gives the first element only.
template <typename T>
T valueOf(const Observed &o, const std::string &name) {
    T value;
    std::memcpy(&value, region(o, name).body(), sizeof value);
    return value;
}

// Compares the whole region with the contents it had before the call, so it can be asked after a
// successful call too, where expectMemoryKept makes no demand on KeptOnFailure regions.
bool untouched(const Observed &o, const std::string &name) {
    const auto &r = region(o, name);
    return r.bytes() == r.initial;
}

// ---- Host memory ----

struct Channels {
    std::uint16_t *at[4];
};
// Adds four buffers named ch0 to ch3, which the checks look up by those names. The count is per
// channel and in 16-bit words. Cases pass the exact number they expect to be filled, so that one
// sample more runs into the guards.
Channels channels(HostMemory &m, std::size_t words, Promise promise = Promise::KeptOnFailure) {
    Channels c;
    for (unsigned n = 0; n < 4; ++n) c.at[n] = m.add<std::uint16_t>("ch" + std::to_string(n), words, promise);
    return c;
}

// Builds a control record with all four channels selected and the trigger position at 50. Fields
// not set here are zero, so a case changes only what it is about. A progress of 0 stands for a
// first read, anything else for a continuation.
AcquisitionControl control(std::uint32_t length, std::uint16_t timebase = 16, std::uint32_t progress = 0) {
    AcquisitionControl c{};
    c.channelMask = 0xF;
    c.timebase = timebase;
    c.triggerPosition = 50;
    c.recordLength = length;
    c.readProgress = progress;
    return c;
}

using Readout = std::uint16_t(MORVANE_CALL *)(uint32_t, uint16_t *, uint16_t *, uint16_t *, uint16_t *,
                                              AcquisitionControl *);
// Runs one of the readouts that share this signature with a control record and four buffers of the
// given size. The control record is KeptOnFailure rather than Input because scan and roll write
// readProgress back into it on success.
std::uint32_t readout(Readout fn, HostMemory &m, const AcquisitionControl &initial, std::size_t words) {
    auto *c = m.add<AcquisitionControl>("control", Promise::KeptOnFailure, initial);
    const Channels ch = channels(m, words);
    return fn(kDevice, ch.at[0], ch.at[1], ch.at[2], ch.at[3], c);
}

// Settings with the four channels on at one range index and everything else zero, which makes it
// usable both as a starting point for odd values and as the in-range reference.
ChannelTriggerSettings allOn(std::uint16_t range) {
    ChannelTriggerSettings s{};
    for (unsigned c = 0; c < 4; ++c) {
        s.channelOn[c] = 1;
        s.rangeIndex[c] = range;
    }
    return s;
}

// Calls dsoKXSetCHPos with a table of 72 words, which is 9 ranges by 4 channels by a low and high
// pair. Only the pair of range 0 and channel 0 is filled, so the cases that check a sent code keep
// both at 0. The export takes the range before the position, the other way round from this helper.
std::uint32_t setPosition(HostMemory &m, std::uint16_t low, std::uint16_t high, std::uint32_t position,
                          std::uint32_t range = 0, std::uint32_t channel = 0) {
    std::vector<std::uint16_t> table(72, 0);
    table[0] = low;
    table[1] = high;
    return dsoKXSetCHPos(kDevice, m.add("calibration", Promise::Input, table), range, position, channel);
}

// Passes two one-word outputs, both of which must keep their contents when the frequency is
// refused. Checks find them by the names pointCount and periodCount.
std::uint32_t frequency(HostMemory &m, double hz) {
    return ddsSetFrequency(kDevice, hz, m.add<std::uint16_t>("pointCount", 1, Promise::KeptOnFailure),
                           m.add<std::uint16_t>("periodCount", 1, Promise::KeptOnFailure));
}

// Separates the count told to the export from the size of the table behind it, so a count with
// high bits set can be paired with the table its low 16 bits call for. A table of 0 words becomes
// a null pointer. The words hold a ramp that wraps at 4096.
std::uint32_t download(HostMemory &m, std::uint32_t pointCount, std::size_t tableWords) {
    std::vector<std::uint16_t> table(tableWords);
    for (std::size_t i = 0; i < tableWords; ++i) table[i] = static_cast<std::uint16_t>(i & 0xFFF);
    return ddsDownload(kDevice, pointCount, tableWords ? m.add("table", Promise::Input, table) : nullptr);
}

// Calls the network fetch with one output pointer replaced by null, chosen by its position from 0
// to 4. The five regions are added in any case, so the outputs that were not null are checked for
// having kept their contents on refusal.
std::uint32_t getNetwork(HostMemory &m, unsigned nullArgument) {
    auto *address = m.add<std::uint32_t>("address", 1, Promise::KeptOnFailure);
    auto *second = m.add<std::uint32_t>("second", 1, Promise::KeptOnFailure);
    auto *third = m.add<std::uint32_t>("third", 1, Promise::KeptOnFailure);
    auto *value16 = m.add<std::uint16_t>("value16", 1, Promise::KeptOnFailure);
    auto *mac = m.add<std::uint8_t>("hardwareAddress", 6, Promise::KeptOnFailure);
    return dsoUSBModeGetIPAddr(kDevice, nullArgument == 0 ? nullptr : address,
                               nullArgument == 1 ? nullptr : second, nullArgument == 2 ? nullptr : third,
                               nullArgument == 3 ? nullptr : value16, nullArgument == 4 ? nullptr : mac);
}

// ---- Instrument setups ----

void patterned(sim::Instrument &i) {
    i.capture.fill = sim::MemoryFill::AddressPattern;
    i.capture.triggerAddress = 0x123456;
    i.capture.window.length = 2048;
}
void serialErased(sim::Instrument &) {}  // the information block is erased until written

// ---- The table ----

using Call = std::uint32_t (*)(HostMemory &);

// One row of the table: a call, the result it must give, and optional demands on the wire and on
// memory. An optional field left at its default asks for nothing further. The test body applies
// the demands, and also runs the checks on host memory and leftovers that hold for each row.
struct ArgumentCase {
    // Also becomes the test's name once punctuation and spaces are dropped, and gtest wants those
    // names unique. A minus sign is lost that way, which is why one row says "minus infinity"
    // beside "frequency infinity".
    const char *name;
    Call call;
    std::uint32_t expected;
    Call sameAs = nullptr;     // an in-range call that must behave exactly alike
    Bytes lastPacket = {};     // the last command packet, byte for byte
    bool nothingSent = false;  // refused before anything reaches the instrument
    // Further expectations on the finished call, run last, after the demands common to the table.
    void (*check)(const Observed &) = nullptr;
    // Sets up the addressed instrument before the call; the sameAs call gets the same setup. It
    // may also take the instrument away again, as the row at the ceiling does.
    void (*prepare)(sim::Instrument &) = patterned;
    bool instrumentObjects = false;  // it holds no more than 4096 generator points, and says so
};

// Lets gtest print a row by its name in failure messages instead of dumping the struct's bytes.
std::ostream &operator<<(std::ostream &out, const ArgumentCase &c) {
    return out << c.name;
}

// Designated initializers must follow the order in which ArgumentCase declares its members, so
// .sameAs comes before .lastPacket and .check before .prepare. The lambdas capture nothing, since
// they have to convert to plain function pointers, and they spell out their return type because
// that conversion needs it to match exactly.
const ArgumentCase kCases[] = {
    // ---- Discovery ----
    {.name = "search without a table still counts",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSearchDevice(nullptr); },
     .expected = 2},

    // ---- Channel and trigger setup ----
    {.name = "range steps past 11, no-channel trigger source and unused high bits",
     .call = [](HostMemory &) -> std::uint32_t {
         // The range indices become 12, 0xFFFF, 12 and 255. Each must count as 11, the value the
         // reference call uses for the four channels.
         ChannelTriggerSettings s = allOn(12);
         s.rangeIndex[1] = 0xFFFF;
         s.rangeIndex[3] = 255;
         s.triggerSource = 0xFFFF;
         s.alternateMode = 0xFFFF;
         for (unsigned c = 0; c < 4; ++c) {
             // Bit 0 is clear and the other 31 are set. The reference leaves these flags at 0, so
             // the row passes only if the bits above bit 0 are ignored. The switch flags and the
             // trigger flag below follow the same pattern.
             s.controlFlag[c] = 0xFFFFFFFE;
             s.switchFlag[c] = 0xFFFE;
         }
         s.triggerFlag = 0xFFFFFFFE;
         return dsoKXSetCHAndTrigger(kDevice, s);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         ChannelTriggerSettings s = allOn(11);
         // Source 4 is the first value past channels 0 to 3, so 0xFFFF has to be treated as the
         // same "no channel".
         s.triggerSource = 4;
         return dsoKXSetCHAndTrigger(kDevice, s);
     },
     .lastPacket = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x20, 0x27, 0x00, 0xD9, 0x36}},
    {.name = "VB form with a null array",
     .call = [](HostMemory &m) -> std::uint32_t {
         // One vector serves as the contents of the three arrays that are present. The fourth
         // array is null, which must be enough to refuse the call before the instrument is opened.
         const std::vector<std::uint16_t> four{1, 1, 1, 1};
         return dsoKXSetCHAndTriggerVB(kDevice, m.add("channelOn", Promise::Input, four),
                                       m.add("rangeIndex", Promise::Input, four),
                                       m.add("switchFlag", Promise::Input, four), nullptr, 0, 0, 0);
     },
     .expected = 0,
     .nothingSent = true},
    {.name = "VB form takes the low 16 bits of the trigger option",
     .call = [](HostMemory &) -> std::uint32_t {
         const std::uint16_t on[4] = {1, 0, 1, 0}, range[4] = {3, 3, 3, 3}, zero[4] = {};
         // Each of the last three arguments has bit 16 set above an ordinary value. Cut to 16
         // bits, 0x10002 is 2 and 0x10001 is 1, which are the arguments of the reference call.
         return dsoKXSetCHAndTriggerVB(kDevice, on, range, zero, zero, 0x10002, 0x10001, 0x10001);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         const std::uint16_t on[4] = {1, 0, 1, 0}, range[4] = {3, 3, 3, 3}, zero[4] = {};
         return dsoKXSetCHAndTriggerVB(kDevice, on, range, zero, zero, 2, 1, 1);
     }},

    // ---- Channel offset and trigger level ----
    {.name = "offset of channel 4",
     .call = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 0, 4095, 100, 0, 4); },
     .expected = 0,
     .nothingSent = true},
    {.name = "offset of channel 0xFFFFFFFF",
     .call = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 0, 4095, 100, 0, 0xFFFFFFFF); },
     .expected = 0,
     .nothingSent = true},
    {.name = "offset with calibration range 9",
     .call = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 0, 4095, 100, 9, 3); },
     .expected = 0,
     .nothingSent = true},
    {.name = "offset with calibration range 0xFFFFFFFF",
     .call = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 0, 4095, 100, 0xFFFFFFFF, 0); },
     .expected = 0,
     .nothingSent = true},
    {.name = "offset without a calibration table",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetCHPos(kDevice, nullptr, 0, 100, 0); },
     .expected = 0,
     .nothingSent = true},
    {.name = "offset position 256 keeps the low 12 bits of its code",
     .call = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 0, 4095, 256); },
     .expected = 1,
     .lastPacket = {0x16, 0x00, 0x00, 0x00, 0x0F, 0x10, 0x00, 0x00}},
    {.name = "offset position 300 on a falling pair goes out as the low 12 bits of a negative code",
     .call = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 4095, 0, 300); },
     .expected = 1,
     .lastPacket = {0x16, 0x00, 0x00, 0x00, 0x2E, 0x1D, 0x00, 0x00}},
    {.name = "offset position with high bits set",
     .call = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 100, 3000, 0x100C8); },
     .expected = 1,
     .sameAs = [](HostMemory &m) -> std::uint32_t { return setPosition(m, 100, 3000, 200); }},
    {.name = "trigger level 1033 keeps the low 12 bits of its code",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetVTriggerLevel(kDevice, 0xFFFFFFFF, 1033); },
     .expected = 1,
     .lastPacket = {0x16, 0x00, 0x01, 0x00, 0x03, 0x10, 0x00, 0x00}},
    {.name = "trigger level with high bits set",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetVTriggerLevel(kDevice, 0, 0x10080); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetVTriggerLevel(kDevice, 0, 0x80); }},

    // ---- Timebase, lengths, buffer size, trigger output, peak detect, counter ----
    {.name = "timebase 38 is sent as 37",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetSampleRate(kDevice, 38, 0); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetSampleRate(kDevice, 37, 0); }},
    {.name = "timebase 0xFFFF is sent as 37",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetSampleRate(kDevice, 0xFFFF, 1); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetSampleRate(kDevice, 37, 1); }},
    {.name = "timebase and rate flag keep their low 16 bits",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetSampleRate(kDevice, 0x1001E, 0x10000); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetSampleRate(kDevice, 30, 0); }},
    {.name = "record length just past the ceiling counts as the ceiling",
     .call = [](HostMemory &) -> std::uint32_t {
         // This is 0xFFFC00, which still fits in 24 bits. Cutting the length to 24 bits would let
         // it through unchanged, so only a comparison with the ceiling gives the expected packet.
         return dsoKXSetHTriggerLength(kDevice, kCeiling + 1, 50, 16, 0);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kCeiling, 50, 16, 0);
     }},
    {.name = "record length 0xFFFFFFFF counts as the ceiling",
     .call = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, 0xFFFFFFFF, 50, 16, 0);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kCeiling, 50, 16, 0);
     }},
    {.name = "fourfold record length past 32 bits counts as the ceiling",
     .call = [](HostMemory &) -> std::uint32_t {
         // Timebase 24 with the flag at 1 asks for four times the length. 0x40000000 * 4 is
         // 0x100000000, which is 0 in 32 bits, so a plain product would look like an empty record.
         // The reference gives the ceiling with the flag at 0, where nothing is multiplied.
         return dsoKXSetHTriggerLength(kDevice, 0x40000000, 50, 24, 1);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kCeiling, 50, 24, 0);
     }},
    {.name = "record length 0",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetHTriggerLength(kDevice, 0, 50, 16, 0); },
     .expected = 1,
     .lastPacket = {0x0F, 0x00, 0xFF, 0xFB, 0xFF, 0x00, 0xFF, 0xFB, 0xFF, 0x00, 0x00, 0x00}},
    {.name = "trigger position 101 counts as 100",
     .call = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kLength, 101, 16, 0);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kLength, 100, 16, 0);
     }},
    {.name = "trigger position 0xFFFF counts as 100",
     .call = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kLength, 0xFFFF, 30, 2);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kLength, 100, 30, 2);
     }},
    {.name = "timebase 0xFFFF is slow for the record length",
     .call = [](HostMemory &) -> std::uint32_t {
         // With the flag at 1 the out-of-range timebase must behave like 24, so it falls on the
         // slow side of the choice and is not wrapped round to a fast one.
         return dsoKXSetHTriggerLength(kDevice, kLength, 50, 0xFFFF, 1);
     },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t {
         return dsoKXSetHTriggerLength(kDevice, kLength, 50, 24, 1);
     }},
    {.name = "buffer size code 8 keeps its low 3 bits",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetBufferSize(kDevice, 8); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetBufferSize(kDevice, 0); }},
    {.name = "buffer size code 0xFFFFFFFF",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetBufferSize(kDevice, 0xFFFFFFFF); },
     .expected = 1,
     .lastPacket = {0x0D, 0x0F, 0x07, 0x00}},
    {.name = "trigger and sync output with every bit set",
     .call =
         [](HostMemory &) -> std::
                              uint32_t {
                                  // One value for the eight arguments. The expected packet has
                                  // partly filled bytes such as 0x07 and 0x03, which shows that
                                  // each argument is cut to its own width and does not spill into
                                  // bits beside it.
                                  const std::uint32_t all = 0xFFFFFFFF;
                                  return dsoKXSetTriggerAndSyncOutput(kDevice, all, all, all, all, all, all,
                                                                      all, all);
                              },
     .expected = 1,
     .lastPacket = {0x0C, 0x00, 0xFC, 0x0F, 0xFF, 0xFF, 0xFF, 0x07, 0xFF, 0x03}},
    {.name = "peak detect at timebase 35 is sent as 34",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetPeakDetect(kDevice, 35, 0xFFFFFFFF); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetPeakDetect(kDevice, 34, 0); }},
    {.name = "peak detect at timebase 0xFFFFFFFF is sent as 34",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetPeakDetect(kDevice, 0xFFFFFFFF, 0); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetPeakDetect(kDevice, 34, 0); }},
    {.name = "counter control keeps its low byte",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXSetHardFC(kDevice, 0x1FF); },
     .expected = 1,
     .sameAs = [](HostMemory &) -> std::uint32_t { return dsoKXSetHardFC(kDevice, 0xFF); }},

    // ---- Record readouts ----
    {.name = "record just past the ceiling",
     .call =
         [](HostMemory &m) -> std::uint32_t { return readout(dsoKXGetData, m, control(kCeiling + 1), 16); },
     .expected = 0,
     .nothingSent = true},
    {.name = "record of 0xFFFFFFFF samples",
     .call = [](HostMemory &m) -> std::uint32_t { return readout(dsoKXGetData, m, control(0xFFFFFFFF), 16); },
     .expected = 0,
     .nothingSent = true},
    {.name = "record without a control record",
     .call =
         [](HostMemory &m) -> std::
                               uint32_t {
                                   // The four buffers are real, so the missing control record is
                                   // the only reason for the refusal.
                                   const Channels c = channels(m, 16);
                                   return dsoKXGetData(kDevice, c.at[0], c.at[1], c.at[2], c.at[3], nullptr);
                               },
     .expected = 0,
     .nothingSent = true},
    {.name = "record at the ceiling is read, not refused",
     .call = [](HostMemory &m) -> std::uint32_t {
         // Buffers for a full record would take about 33.5 MB per channel, so null channels are
         // passed and the instrument is removed. The result is 0 here as well, and only the
         // transcript tells this failure to open from a refusal of the length.
         auto *c = m.add<AcquisitionControl>("control", Promise::Input, control(kCeiling));
         return dsoKXGetData(kDevice, nullptr, nullptr, nullptr, nullptr, c);
     },
     .expected = 0,
     .check =
         [](const Observed &o) {
             // Absent instrument: the call went as far as trying to reach it.
             ASSERT_FALSE(o.transcript.empty());
             // Each entry must be an attempt to open that failed. The assertion before the loop
             // matters, since an empty transcript would pass it without a single check.
             for (const auto &e : o.transcript) EXPECT_TRUE(e.isOpen() && !e.ok) << sim::describe(e);
         },
     .prepare = [](sim::Instrument &i) { i.bench().remove(kDevice); }},
    {.name = "record of 0 samples reads the margins and writes nothing",
     .call = [](HostMemory &m) -> std::uint32_t { return readout(dsoKXGetData, m, control(0), 16); },
     .expected = 1,
     .check =
         [](const Observed &o) {
             // The call succeeds, so expectMemoryKept does not cover these KeptOnFailure buffers
             // and they have to be compared here.
             for (const char *ch : {"ch0", "ch1", "ch2", "ch3"}) EXPECT_TRUE(untouched(o, ch)) << ch;
         }},
    {.name = "record of 1 sample",
     .call = [](HostMemory &m) -> std::uint32_t { return readout(dsoKXGetData, m, control(1), 1); },
     .expected = 1},
    {.name = "record with every selector out of range",
     .call =
         [](HostMemory &m) -> std::
                               uint32_t {
                                   // Five selectors are out of range at once while the length
                                   // stays at 1000. The row asks for success and, through the
                                   // guards around buffers of exactly 1000 words, for no write
                                   // past the record.
                                   AcquisitionControl c = control(kLength, 0xFFFF);
                                   c.channelMask = 0xFFFF;
                                   c.triggerSource = 0xFFFF;
                                   c.triggerPosition = 0xFFFF;
                                   c.alternateMode = 0xFFFF;
                                   return readout(dsoKXGetData, m, c, kLength);
                               },
     .expected = 1},
    {.name = "record in alternate mode with no channel as trigger source routes nothing",
     .call = [](HostMemory &m) -> std::uint32_t {
         AcquisitionControl c = control(kLength, 5);
         c.alternateMode = 1;
         // In alternate mode the trigger source decides where samples go, and 4 is none of the
         // four channels. The call still succeeds, but no buffer may change.
         c.triggerSource = 4;
         return readout(dsoKXGetData, m, c, kLength);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             for (const char *ch : {"ch0", "ch1", "ch2", "ch3"}) EXPECT_TRUE(untouched(o, ch)) << ch;
         }},
    {.name = "interpolated record just past the ceiling",
     .call =
         [](HostMemory &m) -> std::
                               uint32_t {
                                   // The control record is an Input here, unlike in the readout
                                   // helper: dsoSDGetData must leave it as it was even when it
                                   // succeeds.
                                   auto *c = m.add<AcquisitionControl>("control", Promise::Input,
                                                                       control(kCeiling + 1, 5));
                                   const Channels ch = channels(m, 16);
                                   return dsoSDGetData(kDevice, ch.at[0], ch.at[1], ch.at[2], ch.at[3], c, 1);
                               },
     .expected = 0,
     .nothingSent = true},
    {.name = "interpolated record of 0 samples writes nothing",
     .call = [](HostMemory &m) -> std::uint32_t {
         auto *c = m.add<AcquisitionControl>("control", Promise::Input, control(0, 5));
         const Channels ch = channels(m, 16);
         return dsoSDGetData(kDevice, ch.at[0], ch.at[1], ch.at[2], ch.at[3], c, 1);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             for (const char *ch : {"ch0", "ch1", "ch2", "ch3"}) EXPECT_TRUE(untouched(o, ch)) << ch;
         }},
    {.name = "interpolated record at the fastest timebase with any interpolation argument",
     .call = [](HostMemory &m) -> std::uint32_t {
         // Timebase 0 with an interpolation argument of 0xFFFFFFFF. What the samples are is left
         // open; the row asks for success, an unchanged control record and no write beyond 1000
         // words per channel.
         auto *c = m.add<AcquisitionControl>("control", Promise::Input, control(kLength, 0));
         const Channels ch = channels(m, kLength);
         return dsoSDGetData(kDevice, ch.at[0], ch.at[1], ch.at[2], ch.at[3], c, 0xFFFFFFFF);
     },
     .expected = 1},

    // ---- Scan and roll ----
    {.name = "scan just past the ceiling",
     .call = [](HostMemory &m)
         -> std::uint32_t { return readout(dsoKXGetScanData, m, control(kCeiling + 1), 16); },
     .expected = 0,
     .nothingSent = true},
    {.name = "placed roll just past the ceiling",
     .call = [](HostMemory &m)
         -> std::uint32_t { return readout(dsoSDKXGetRollData, m, control(kCeiling + 1, 30, 1), kHistory); },
     .expected = 0,
     .nothingSent = true},
    {.name = "scan without a control record",
     .call = [](HostMemory &m)
         -> std::
             uint32_t {
                 const Channels c = channels(m, 16);
                 // Adding the two results lets one row cover both exports, since a 1 from either
                 // makes the sum differ from 0. The empty transcript likewise has to hold for both
                 // calls.
                 return dsoSDKXGetScanData(kDevice, c.at[0], c.at[1], c.at[2], c.at[3], nullptr) +
                        dsoKXGetRollData(kDevice, c.at[0], c.at[1], c.at[2], c.at[3], nullptr);
             },
     .expected = 0,
     .nothingSent = true},
    {.name = "scan continuation with progress past the record delivers nothing and ends the scan",
     .call = [](HostMemory &m) -> std::uint32_t {
         // Progress is 1001 in a record of 1000. The samples left, 1000 - 1001, would wrap to
         // 0xFFFFFFFF in unsigned arithmetic, so progress has to be limited before anything is
         // subtracted.
         return readout(dsoKXGetScanData, m, control(kLength, 16, kLength + 1), kLength);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             // Progress comes back as 1000, not 1001, which is how the host sees that the record
             // is complete.
             EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, kLength);
             for (const char *ch : {"ch0", "ch1", "ch2", "ch3"}) EXPECT_TRUE(untouched(o, ch)) << ch;
         }},
    {.name = "slow scan continuation with progress past the record",
     .call = [](HostMemory &m) -> std::uint32_t {
         // The largest progress value on a slow timebase. Adding even one sample to it would wrap
         // to 0 and make a finished scan look like a first read.
         return readout(dsoKXGetScanData, m, control(kLength, 30, 0xFFFFFFFF), kLength);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, kLength);
             for (const char *ch : {"ch0", "ch1", "ch2", "ch3"}) EXPECT_TRUE(untouched(o, ch)) << ch;
         }},
    {.name = "placed scan continuation with progress past the record",
     .call = [](HostMemory &m) -> std::uint32_t {
         return readout(dsoSDKXGetScanData, m, control(kLength, 30, 0xFFFFFFFF), kLength);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, kLength);
             for (const char *ch : {"ch0", "ch1", "ch2", "ch3"}) EXPECT_TRUE(untouched(o, ch)) << ch;
         }},
    {.name = "placed scan continuation one sample short of the record",
     .call = [](HostMemory &m) -> std::uint32_t {
         // Progress 999 leaves room for a single sample. The buffers hold exactly 1000 words, so a
         // block written whole at that place would run into the guards.
         return readout(dsoSDKXGetScanData, m, control(kLength, 16, kLength - 1), kLength);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, kLength);
         }},
    {.name = "first scan read with trigger position 0xFFFF reads as at 100",
     .call = [](HostMemory &m) -> std::uint32_t {
         AcquisitionControl c = control(kLength, 30);
         c.triggerPosition = 0xFFFF;
         return readout(dsoKXGetScanData, m, c, kLength);
     },
     .expected = 1,
     // The window is that of position 100 (tests/readout_stream_test.cpp
     // compares the two on the wire); here: a stretch of the record, no more.
     .check =
         [](const Observed &o) {
             // The amount delivered by a first read is not fixed here, only its limits: something
             // must arrive, and no more than the 1000 samples the buffers hold.
             const auto progress = valueOf<AcquisitionControl>(o, "control").readProgress;
             EXPECT_GT(progress, 0u);
             EXPECT_LE(progress, kLength);
         }},
    {.name = "first scan read of a record of 0 samples",
     .call = [](HostMemory &m) -> std::uint32_t { return readout(dsoSDKXGetScanData, m, control(0, 16), 0); },
     .expected = 1,
     .check =
         [](const Observed &o) { EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, 0u); }},
    {.name = "placed roll with progress 0xFFFFFFFF scrolls a full history",
     .call = [](HostMemory &m) -> std::uint32_t {
         // The buffers have 10240 words, and a progress of 0xFFFFFFFF has to count as a full
         // history. Used as it stands it would place the new samples far outside them.
         return readout(dsoSDKXGetRollData, m, control(kLength, 30, 0xFFFFFFFF), kHistory);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, kHistory);
         }},
    {.name = "placed roll with progress off the 32-sample grid",
     .call = [](HostMemory &m) -> std::uint32_t {
         // 10239 is one short of 320 blocks of 32. A block placed at that offset would end at
         // 10271, past the buffer, and the progress that comes back has to be 10240.
         return readout(dsoSDKXGetRollData, m, control(kLength, 30, kHistory - 1), kHistory);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, kHistory);
         }},
    {.name = "direct roll with progress 0xFFFFFFFF delivers 32 samples",
     .call = [](HostMemory &m) -> std::uint32_t {
         // The buffers hold exactly the 32 samples that one direct roll delivers, so using the
         // progress value as an offset would show up as a broken guard.
         return readout(dsoKXGetRollData, m, control(kLength, 30, 0xFFFFFFFF), 32);
     },
     .expected = 1,
     .check =
         [](const Observed &o) {
             // The direct roll neither uses nor updates progress, so the value must come back as
             // it went in. The placed roll in the rows above limits it to 10240 instead.
             EXPECT_EQ(valueOf<AcquisitionControl>(o, "control").readProgress, 0xFFFFFFFFu);
             EXPECT_FALSE(untouched(o, "ch0"));
         }},

    // ---- Calibration ----
    {.name = "calibration read of 4097 words",
     .call =
         [](HostMemory &m) -> std::
                               uint32_t {
                                   // The table really has 4097 words, so the refusal is due to the
                                   // count and not to a short buffer. 4096 is accepted in a later
                                   // row.
                                   return dsoKXReadCalibrationData(
                                       kDevice, m.add<std::uint16_t>("table", 4097, Promise::KeptOnFailure),
                                       4097);
                               },
     .expected = 0,
     .nothingSent = true},
    {.name = "calibration read of 0xFFFF words",
     .call =
         [](HostMemory &m) -> std::
                               uint32_t {
                                   // Only 16 words stand behind a count of 65535. If the count
                                   // were not refused first, the read would run far past the
                                   // region and into its guards.
                                   return dsoKXReadCalibrationData(
                                       kDevice, m.add<std::uint16_t>("table", 16, Promise::KeptOnFailure),
                                       0xFFFF);
                               },
     .expected = 0,
     .nothingSent = true},
    {.name = "calibration write of 4097 words",
     .call = [](HostMemory &m)
         -> std::
             uint32_t {
                 return dsoKXWriteCalibrationData(
                     kDevice, m.add("table", Promise::Input, std::vector<std::uint16_t>(4097, 7)), 4097);
             },
     .expected = 0,
     .nothingSent = true},
    {.name = "calibration read of 4096 words fills them all",
     .call = [](HostMemory &m) -> std::uint32_t {
         return dsoKXReadCalibrationData(kDevice, m.add<std::uint16_t>("table", 4096, Promise::KeptOnFailure),
                                         4096);
     },
     .expected = 1,
     .check = [](const Observed &o) { EXPECT_EQ(valueOf<std::uint16_t>(o, "table"), 0u); }},
    {.name = "calibration count 0x10000 moves its low 16 bits: no words",
     .call = [](HostMemory &m) -> std::uint32_t {
         // Bit 16 is dropped, which leaves a count of 0. That is a success that moves no words,
         // not a refusal, so the table has to be compared although the result is 1.
         return dsoKXReadCalibrationData(kDevice, m.add<std::uint16_t>("table", 4, Promise::KeptOnFailure),
                                         0x10000);
     },
     .expected = 1,
     .check = [](const Observed &o) { EXPECT_TRUE(untouched(o, "table")); }},
    {.name = "calibration read into no table",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXReadCalibrationData(kDevice, nullptr, 5); },
     .expected = 0,
     .nothingSent = true},
    {.name = "calibration write from no table",
     .call = [](HostMemory &) -> std::uint32_t { return dsoKXWriteCalibrationData(kDevice, nullptr, 5); },
     .expected = 0,
     .nothingSent = true},

    // ---- Identity, flash, network ----
    {.name = "information block from and to nowhere",
     .call =
         [](HostMemory &) -> std::
                              uint32_t {
                                  // Three exports share one row through the sum of their results,
                                  // so a success of any one of them would show.
                                  return dsoSetHardInfo(kDevice, nullptr) + dsoGetHardInfo(kDevice, nullptr) +
                                         dsoGetDeviceSN(kDevice, nullptr);
                              },
     .expected = 0,
     .nothingSent = true},
    {.name = "serial number of an erased store",
     .call =
         [](HostMemory &m) -> std::
                               uint32_t {
                                   // The result is 0 although the pointer is good, and the 8 bytes
                                   // must then keep their contents. The row does not ask for a
                                   // silent wire, because the store has to be read before it is
                                   // known to be erased.
                                   return dsoGetDeviceSN(
                                       kDevice, m.add<std::uint8_t>("serial", 8, Promise::KeptOnFailure));
                               },
     .expected = 0,
     .prepare = serialErased},
    {.name = "flash image from and to nowhere",
     .call = [](HostMemory &)
         -> std::uint32_t { return dsoWriteFlash(kDevice, nullptr) + dsoReadFlash(kDevice, nullptr); },
     .expected = 0,
     .nothingSent = true},
    {.name = "network record without a hardware address",
     .call = [](HostMemory &) -> std::uint32_t { return dsoUSBModeSetIPAddr(kDevice, 1, 2, 3, 4, nullptr); },
     .expected = 0,
     .nothingSent = true},
    {.name = "network fetch without an address",
     .call = [](HostMemory &m) -> std::uint32_t { return getNetwork(m, 0); },
     .expected = 0,
     .nothingSent = true},
    {.name = "network fetch without a hardware address",
     .call = [](HostMemory &m) -> std::uint32_t { return getNetwork(m, 4); },
     .expected = 0,
     .nothingSent = true},
    {.name = "network fetch without the 16-bit value",
     .call = [](HostMemory &m) -> std::uint32_t { return getNetwork(m, 3); },
     .expected = 0,
     .nothingSent = true},
    {.name = "LAN switch tests its low 16 bits",
     .call = [](HostMemory &) -> std::uint32_t { return dsoOpenLan(kDevice, 0x10000); },
     .expected = 1,
     .lastPacket = {0x21, 0x00}},

    // ---- Generator ----
    {.name = "frequency NaN counts as 1 Hz",
     .call = [](HostMemory &m) -> std::uint32_t {
         // NaN compares false with any number, so whether a range test lets it through depends on
         // how the test is written. This row fixes the outcome: it is taken and treated as 1 Hz,
         // where -1 and the infinities are refused.
         return frequency(m, std::numeric_limits<double>::quiet_NaN());
     },
     .expected = 1,
     .sameAs = [](HostMemory &m) -> std::uint32_t { return frequency(m, 1.0); }},
    {.name = "frequency -0.5 counts as 1 Hz",
     .call = [](HostMemory &m) -> std::uint32_t { return frequency(m, -0.5); },
     .expected = 1,
     .sameAs = [](HostMemory &m) -> std::uint32_t { return frequency(m, 1.0); }},
    {.name = "frequency below the smallest normal number counts as 1 Hz",
     .call = [](HostMemory &m) -> std::uint32_t {
         // The smallest positive double, about 4.9e-324. Dividing by it overflows to infinity, so
         // it has to be raised to 1 Hz before any such step.
         return frequency(m, std::numeric_limits<double>::denorm_min());
     },
     .expected = 1,
     .sameAs = [](HostMemory &m) -> std::uint32_t { return frequency(m, 1.0); }},
    {.name = "frequency -1",
     .call = [](HostMemory &m) -> std::uint32_t { return frequency(m, -1.0); },
     .expected = 0,
     .nothingSent = true},
    {.name = "frequency minus infinity",
     .call = [](HostMemory &m)
         -> std::uint32_t { return frequency(m, -std::numeric_limits<double>::infinity()); },
     .expected = 0,
     .nothingSent = true},
    {.name = "frequency infinity",
     .call =
         [](HostMemory &m) -> std::uint32_t { return frequency(m, std::numeric_limits<double>::infinity()); },
     .expected = 0,
     .nothingSent = true},
    {.name = "frequency just above 1e8",
     .call = [](HostMemory &m) -> std::uint32_t { return frequency(m, std::nextafter(1e8, 2e8)); },
     .expected = 0,
     .nothingSent = true},
    {.name = "frequency of the largest double",
     .call = [](HostMemory &m) -> std::uint32_t { return frequency(m, std::numeric_limits<double>::max()); },
     .expected = 0,
     .nothingSent = true},
    {.name = "frequency 1e8 is the highest taken",
     .call = [](HostMemory &m) -> std::uint32_t { return frequency(m, 1e8); },
     .expected = 1,
     .check =
         [](const Observed &o) {
             // The highest frequency gets 4096 points for 2048 periods, which is 2 points per
             // period. The next double above 1e8, about 1.5e-8 higher, is already refused in a row
             // above.
             EXPECT_EQ(valueOf<std::uint16_t>(o, "pointCount"), 4096);
             EXPECT_EQ(valueOf<std::uint16_t>(o, "periodCount"), 2048);
         }},
    {.name = "frequency without its outputs",
     .call =
         [](HostMemory &m) -> std::
                               uint32_t {
                                   // Only the first output is missing. The call must be refused as
                                   // a whole, so the periodCount word that is present has to keep
                                   // its contents.
                                   return ddsSetFrequency(
                                       kDevice, 1000.0, nullptr,
                                       m.add<std::uint16_t>("periodCount", 1, Promise::KeptOnFailure));
                               },
     .expected = 0,
     .nothingSent = true},
    {.name = "download of 0 points sends only the length",
     .call = [](HostMemory &m) -> std::uint32_t { return download(m, 0, 0); },
     .expected = 1,
     .lastPacket = {0x35, 0x00, 0x00, 0x00}},
    {.name = "download count 0x10000 takes its low 16 bits: no points",
     .call = [](HostMemory &m) -> std::uint32_t { return download(m, 0x10000, 0); },
     .expected = 1,
     .sameAs = [](HostMemory &m) -> std::uint32_t { return download(m, 0, 0); }},
    {.name = "download of points from no table",
     .call = [](HostMemory &) -> std::uint32_t { return ddsDownload(kDevice, 5, nullptr); },
     .expected = 0,
     .nothingSent = true},
    {.name = "download of 1 point",
     .call = [](HostMemory &m) -> std::uint32_t { return download(m, 1, 1); },
     .expected = 1,
     .lastPacket = {0x35, 0x00, 0x01, 0x00}},
    {.name = "download of 4097 points reads no further than the table",
     .call = [](HostMemory &m) -> std::uint32_t { return download(m, 4097, 4097); },
     .expected = 1,
     .instrumentObjects = true},
    {.name = "download of 65535 points reads no further than the table",
     .call = [](HostMemory &m) -> std::uint32_t { return download(m, 0xFFFFFFFF, 0xFFFF); },
     .expected = 1,
     .lastPacket = {0x35, 0x00, 0xFF, 0xFF},
     .instrumentObjects = true},
};

// ---- Running a call ----

class BadInput : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so each one starts with its own bench. It is
    // installed before any export runs and taken out again after the test, even when an assertion
    // ended the body early.
    void SetUp() override { bench.install(); }
    void TearDown() override { bench.uninstall(); }

    // Runs one call against a bench with two instruments and returns what it did. The order
    // matters: instruments and setup first, then an empty transcript, then the call, so that the
    // transcript holds the traffic of this call alone.
    Observed observe(void (*prepare)(sim::Instrument &), Call call, bool instrumentObjects = false) {
        // The second instrument is what makes the device search count 2.
        bench.add(kOtherDevice);
        prepare(bench.add(kDevice));
        bench.clearTranscript();
        Observed o;
        // The call adds its regions to o.memory itself, so the buffers it hands to the export are
        // still there when the checks look at them.
        o.result = call(o.memory);
        o.transcript = bench.transcript();
        expectNothingLeft(instrumentObjects);
        return o;
    }

    // What must hold after each call, whether it succeeded, was refused or failed on the way: no
    // open handle, no running worker and no open event. Both fixtures run it straight after the
    // call, so a leftover is reported against the call that caused it.
    void expectNothingLeft(bool instrumentObjects = false) {
        EXPECT_EQ(bench.openHandleCount(), 0u) << "a device handle was left open";
        EXPECT_EQ(platform::liveWorkers(), 0) << "a worker thread was left running";
        EXPECT_EQ(platform::liveEvents(), 0) << "an event was left open";
        const auto errors = bench.protocolErrors();
        // Rows that send more points than the instrument holds expect it to complain, so its
        // errors are tolerated for them, though not demanded.
        if (!instrumentObjects) {
            // The message is evaluated only when the expectation fails, that is when there is at
            // least one error, so front() is not called on an empty list.
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
    }

    sim::Bench bench;
};

// Checks the promises made about host memory. The guards must hold whatever the result, and Input
// regions must be unchanged whatever the result. KeptOnFailure and WholeBlocks regions are
// compared only when the result is 0, and AlwaysFilled regions are left to the caller.
void expectMemoryKept(const Observed &o, std::uint32_t result) {
    EXPECT_EQ(o.memory.brokenGuards(), "") << "written outside the host's memory";
    for (const auto &r : o.memory.regions()) {
        const bool mustKeep =
            r.promise == Promise::Input ||
            (result == 0 && (r.promise == Promise::KeptOnFailure || r.promise == Promise::WholeBlocks));
        if (mustKeep) {
            EXPECT_EQ(r.bytes(), r.initial) << "the host's " << r.name << " was changed";
        }
    }
}

class Arguments : public BadInput, public ::testing::WithParamInterface<ArgumentCase> {};

// Applies one row. The demands common to the table come first, then the optional ones that the row
// has filled in. An ASSERT that fails on the way ends the test, so the row's own check may then
// not run.
TEST_P(Arguments, ResultWireAndHostMemory) {
    const ArgumentCase &c = GetParam();
    const Observed got = observe(c.prepare, c.call, c.instrumentObjects);
    EXPECT_EQ(got.result, c.expected);
    expectMemoryKept(got, got.result);
    // Attempts to open the device are recorded as well, so an empty transcript means that the call
    // was refused before the instrument was even opened.
    if (c.nothingSent) {
        EXPECT_TRUE(got.transcript.empty()) << sim::describe(got.transcript);
    }
    if (!c.lastPacket.empty()) {
        // The list must hold something before its last element is taken. Comparing as hex text
        // makes a mismatch readable byte by byte.
        const auto packets = packetsSent(got.transcript);
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(hex(packets.back()), hex(c.lastPacket));
    }
    if (c.sameAs) {
        // The reference runs on the same bench with the same setup but without the tolerance for
        // instrument errors, so the sameAs call has to be one the instrument accepts without
        // complaint.
        const Observed reference = observe(c.prepare, c.sameAs);
        EXPECT_EQ(got.result, reference.result);
        // Compares the two calls step by step in order, so an extra, missing or swapped step fails
        // even if both end with the same packet.
        EXPECT_THAT(steps(got.transcript), ::testing::ElementsAreArray(steps(reference.transcript)));
        // The regions are paired by position below, so the row and its reference must add the same
        // regions in the same order. The count is asserted first to keep the index within both
        // lists.
        ASSERT_EQ(got.memory.regions().size(), reference.memory.regions().size());
        for (std::size_t r = 0; r < got.memory.regions().size(); ++r)
            EXPECT_EQ(got.memory.regions()[r].bytes(), reference.memory.regions()[r].bytes())
                << got.memory.regions()[r].name;
    }
    if (c.check) c.check(got);
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArgumentCase> &info) {
                             // Turns the row's name into one that gtest accepts, which excludes
                             // spaces and punctuation. Letters and digits are kept and the first
                             // one after a gap is put in upper case: "offset of channel 4" becomes
                             // OffsetOfChannel4.
                             std::string label;
                             bool upper = true;
                             for (const char *p = info.param.name; *p; ++p) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char may have.
                                 if (std::isalnum(static_cast<unsigned char>(*p))) {
                                     label += upper ? static_cast<char>(std::toupper(*p)) : *p;
                                     upper = false;
                                 } else {
                                     // A run of separators counts as one gap, so a comma followed
                                     // by a space has the same effect as a space alone.
                                     upper = true;
                                 }
                             }
                             return label;
                         });

// ---- Every export with a DeviceIndex whose high bits are set ----

std::vector<std::size_t> casesWithADevice() {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < exportCases().size(); ++i)
        if (exportCases()[i].rule != ResultRule::CountsOpens) indices.push_back(i);
    return indices;
}

// The low 16 bits of 0xFFFFFFFF, and so the instrument that an index with all bits set has to
// reach.
constexpr std::uint16_t kHighestIndex = 65535;

// Runs the shared export table instead of kCases. The parameter is a position in exportCases().
class DeviceIndex : public BadInput, public ::testing::WithParamInterface<std::size_t> {
  protected:
    // Like observe, but with the setup that the export case itself needs. The instrument is
    // removed only after the reset, because the reset is what puts it there.
    Observed run(const ExportCase &c, std::uint32_t deviceIndex, bool present) {
        resetInstruments(bench, c, BusSpeed::High, kHighestIndex);
        if (!present) bench.remove(kHighestIndex);
        Observed o;
        o.result = c.call(deviceIndex, o.memory);
        o.transcript = bench.transcript();
        expectNothingLeft();
        return o;
    }
};

TEST_P(DeviceIndex, AllOnesNamesInstrument65535) {
    const ExportCase &c = exportCases()[GetParam()];
    const Observed named = run(c, kHighestIndex, true);
    // The bench is reset between the two runs, so what the first call changed in the instrument
    // cannot affect the second.
    const Observed allOnes = run(c, 0xFFFFFFFF, true);
    EXPECT_EQ(allOnes.result, named.result);
    EXPECT_THAT(steps(allOnes.transcript), ::testing::ElementsAreArray(steps(named.transcript)));
    for (const auto &e : allOnes.transcript)
        if (e.isOpen()) {
            // The name must be built from the index after it is cut to 16 bits. A full 32-bit
            // index would give 4294967295 at the end, and a signed one -1. The escaped string
            // reads as two backslashes, a dot, a backslash and the device name.
            EXPECT_EQ(e.path, "\\\\.\\r7150-65535");
        }
    for (std::size_t r = 0; r < named.memory.regions().size(); ++r)
        EXPECT_EQ(allOnes.memory.regions()[r].bytes(), named.memory.regions()[r].bytes());
    expectMemoryKept(allOnes, allOnes.result);
}

// With no instrument at the index, an export must return 0 and do nothing but try to open it. The
// run with the instrument present uses the plain index 65535 and serves only as the source of the
// expected AlwaysFilled contents.
TEST_P(DeviceIndex, AbsentInstrumentOnlyTriesToOpen) {
    const ExportCase &c = exportCases()[GetParam()];
    const Observed present = run(c, kHighestIndex, true);
    const Observed absent = run(c, 0xFFFFFFFF, false);
    EXPECT_EQ(absent.result, 0u);
    // An export that returned 0 without trying to open the device would pass the loop below, so
    // the transcript must first be shown to hold something.
    ASSERT_FALSE(absent.transcript.empty());
    for (const auto &e : absent.transcript) EXPECT_TRUE(e.isOpen() && !e.ok) << sim::describe(e);
    // Passes 0 outright instead of the observed result, so the failure promises are checked even
    // if the export wrongly reported success.
    expectMemoryKept(absent, 0);
    // What the host is owed even without an instrument (the generator's counts).
    for (std::size_t r = 0; r < absent.memory.regions().size(); ++r)
        if (absent.memory.regions()[r].promise == Promise::AlwaysFilled) {
            // These outputs do not depend on reaching the instrument, so they must match those of
            // the successful run byte for byte.
            EXPECT_EQ(absent.memory.regions()[r].bytes(), present.memory.regions()[r].bytes());
        }
}

INSTANTIATE_TEST_SUITE_P(EveryExport, DeviceIndex, ::testing::ValuesIn(casesWithADevice()),
                         [](const ::testing::TestParamInfo<std::size_t> &info) {
                             // Names each test after its export case, so a failure shows the
                             // export and not just a position in the table.
                             return caseLabel(exportCases()[info.param]);
                         });

}  // namespace
}  // namespace morvane::reliability
