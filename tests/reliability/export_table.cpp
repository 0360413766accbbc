/*
 * Builds the table of export calls that the reliability tests repeat, each with an instrument
 * setup, a call and a rule for its result. The setup runs on the bench first, through
 * resetInstruments; the call then places its arguments and buffers in the HostMemory it is given,
 * each with a promise about what it holds after a failure. Several setups store distinctive
 * readings or a stale answer, so that a reply taken from the wrong place shows in the result or in
 * the buffers. The table is built once and shared by its users.
 */
#include "export_table.h"

#include <array>
#include <cctype>

#include "morvane.h"

namespace morvane::reliability {

namespace {

using sim::Instrument;

// ---- Arguments and host memory shared by several cases ----

constexpr std::uint32_t kRecordLength = 1000;
constexpr std::uint32_t kRollHistory = 10240;
// Words in each channel buffer of the dsoKXGetRollData cases; the dsoSDKXGetRollData cases use
// kRollHistory instead.
constexpr std::uint32_t kDirectRollWords = 32;
constexpr std::size_t kCalibrationWords = 72;
// 524288 bytes, which is 8192 blocks of 64.
constexpr std::size_t kFlashBytes = 512 * 1024;
constexpr std::uint32_t kWaveformPoints = 100;

// The pointers belong to the HostMemory that made them and are valid no longer than it is.
struct Channels {
    std::array<std::uint16_t *, 4> at{};
};

// All four buffers are added even when the channel mask selects fewer, so a write to a channel
// that was not asked for lands in memory that is compared as well.
Channels channels(HostMemory &m, std::size_t words, Promise promise) {
    Channels c;
    for (unsigned n = 0; n < 4; ++n) c.at[n] = m.add<std::uint16_t>("ch" + std::to_string(n), words, promise);
    return c;
}

// The defaults select all four channels, as bits 0 to 3 of the mask, and a progress of 0, which
// the scan and roll cases use for a first delivery. Fields not assigned here keep their
// value-initialised state.
AcquisitionControl record(std::uint16_t timebase, std::uint16_t mask = 0xF, std::uint32_t progress = 0) {
    AcquisitionControl control{};
    control.channelMask = mask;
    control.timebase = timebase;
    control.triggerSource = 0;
    control.triggerPosition = 50;
    control.recordLength = kRecordLength;
    control.readProgress = progress;
    return control;
}

// Each channel gets a different range index, and only channel 0 has its switch flag set, so
// settings applied to the wrong channel give a different outcome.
ChannelTriggerSettings workedSettings() {
    ChannelTriggerSettings s{};
    for (unsigned c = 0; c < 4; ++c) s.channelOn[c] = 1;
    const std::uint16_t ranges[4] = {0, 4, 8, 11};
    for (unsigned c = 0; c < 4; ++c) s.rangeIndex[c] = ranges[c];
    s.switchFlag[0] = 1;
    return s;
}

// Values are cut to the width of T, so long ramps wrap: a byte ramp from 3 in steps of 11 goes 3,
// 14, 25 and passes 255 at index 23, where 256 becomes 0.
template <typename T>
std::vector<T> ramp(std::size_t count, unsigned start, unsigned step) {
    std::vector<T> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<T>(start + step * i);
    return values;
}

// ---- Instrument setups ----

void nothing(Instrument &) {}

// An answer the instrument still holds from an earlier question: a query
// whose own command was lost must not take it for its answer.
void staleAnswer(Instrument &i) {
    // 0xEE appears in none of the readings the setups below store, so a query that takes these
    // bytes for its answer returns a visibly wrong value.
    const std::uint8_t stale[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    i.answer(stale, sizeof stale);
}

// Sample memory that names each group's address, a trigger in the middle of
// it: records read the same whatever the clock says.
void patterned(Instrument &i) {
    i.capture.fill = sim::MemoryFill::AddressPattern;
    i.capture.triggerAddress = 0x123456;
    staleAnswer(i);
}

// As after dsoKXStartRoll: the instrument holds a read length of 2048.
void rollStarted(Instrument &i) {
    patterned(i);
    // Set directly because the roll data cases make a single call and do not run dsoKXStartRoll
    // first.
    i.capture.window.length = 2048;
}

void stateSet(Instrument &i) {
    // One byte serves the three status cases, each of which reports its own part of it.
    i.capture.stateByte = 0x1B;  // triggered, pack ready, memory initialised
    staleAnswer(i);
}
void counterSet(Instrument &i) {
    // The four bytes all differ, so a reply put together in the wrong byte order gives another
    // number.
    i.acquisition.counterReading = 0x01234567;
    staleAnswer(i);
}
void calibrationStored(Instrument &i) {
    for (std::size_t k = 0; k < i.maintenance.calibration.size(); ++k)
        i.maintenance.calibration[k] = static_cast<std::uint16_t>(0x1000 + 3 * k);
}
void serialStored(Instrument &i) {
    sim::presetSerial(i.maintenance, "MV12");
}
void versionsSet(Instrument &i) {
    // All three readings differ, so an answer to the wrong question shows. They must also stay
    // nonzero: a Truthful call reports failure as 0, and a reading of 0 could not be told from it.
    i.maintenance.hardwareVersion = 0x0203;
    i.maintenance.fpgaVersion = 0x1234;
    i.maintenance.lanEnabled = 1;
    staleAnswer(i);
}
void flashStored(Instrument &i) {
    // k * 7 alone repeats every 256 bytes, which would make blocks 0 and 4 identical. Adding the
    // block number k >> 6 separates them: block 0 starts with 0, block 1 with 449 cut to 193,
    // block 4 with 1796 cut to 4. Blocks read in the wrong order or twice are therefore noticed.
    for (std::size_t k = 0; k < i.maintenance.flash.size(); ++k)
        i.maintenance.flash[k] = static_cast<std::uint8_t>(k * 7 + (k >> 6));
}
void networkStored(Instrument &i) {
    // The bytes count up from 0x10, so a field taken from the wrong offset or in the wrong byte
    // order gets a different value.
    for (std::size_t k = 0; k < i.maintenance.networkRecord.size(); ++k)
        i.maintenance.networkRecord[k] = static_cast<std::uint8_t>(0x10 + k);
}

// ---- Calls ----

std::uint32_t readout(std::uint16_t(MORVANE_CALL *fn)(uint32_t, uint16_t *, uint16_t *, uint16_t *,
                                                      uint16_t *, AcquisitionControl *),
                      std::uint32_t device, HostMemory &m, const AcquisitionControl &initial,
                      Promise controlPromise, std::size_t words, Promise bufferPromise) {
    // The control is always region 0 and the channels regions 1 to 4. The pointer is used after
    // four more regions have been added, so HostMemory must not move earlier regions as it grows.
    auto *control = m.add<AcquisitionControl>("control", controlPromise, initial);
    const Channels c = channels(m, words, bufferPromise);
    return fn(device, c.at[0], c.at[1], c.at[2], c.at[3], control);
}

// The lambdas capture nothing and take all their memory from the HostMemory passed in, so one
// table can serve several threads at once. A new case should keep to that. Cases that stop after
// the call take ExportCase's defaults for the rule and the widest result.
std::vector<ExportCase> buildCases() {
    using P = Promise;
    std::vector<ExportCase> cases;
    const auto add = [&cases](ExportCase c) { cases.push_back(std::move(c)); };

    // ---- Discovery ----
    add({"dsoKXSearchDevice", nothing,
         [](std::uint32_t, HostMemory &m) -> std::uint32_t {
             // The table is Free because the CountsOpens rule checks it against the opens instead
             // of a promise. Its 32 entries also bound the count, hence the widest result of 32.
             return dsoKXSearchDevice(m.add<std::uint16_t>("table", 32, P::Free));
         },
         ResultRule::CountsOpens, 32});
    add({"dsoKXDeviceConnect", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXDeviceConnect(d); }});

    // ---- Channel and trigger setup, levels, timebase, lengths ----
    add({"dsoKXSetCHAndTrigger", nothing, [](std::uint32_t d, HostMemory &) -> std::uint32_t {
             return dsoKXSetCHAndTrigger(d, workedSettings());
         }});
    add({"dsoKXSetCHAndTriggerVB", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             // The channel switches, ranges and switch flags are those of workedSettings, handed
             // over as separate arrays. As Input they must come back unchanged.
             const std::vector<std::uint16_t> on{1, 1, 1, 1}, range{0, 4, 8, 11}, sw{1, 0, 0, 0},
                 ctl{0, 1, 0, 1};
             // C++ leaves the order in which the arguments are evaluated to the compiler, so the
             // order of these regions is not fixed. Comparing two runs by index still works
             // because both go through this same lambda; nothing should rely on a particular index
             // here.
             return dsoKXSetCHAndTriggerVB(
                 d, m.add("channelOn", P::Input, on), m.add("rangeIndex", P::Input, range),
                 m.add("switchFlag", P::Input, sw), m.add("controlFlag", P::Input, ctl), 2, 1, 0);
         }});
    add({"dsoKXSetCHPos", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             // The 72 entries run from 100 to 2727 without a repeat, so a lookup at the wrong
             // index yields another value.
             const auto table = ramp<std::uint16_t>(kCalibrationWords, 100, 37);
             return dsoKXSetCHPos(d, m.add("calibration", P::Input, table), 8, 200, 3);
         }});
    add({"dsoKXSetVTriggerLevel", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXSetVTriggerLevel(d, 0, 128); }});
    add({"dsoKXSetSampleRate", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXSetSampleRate(d, 30, 1); }});
    // The part after the slash tells variants of one export apart; exportName strips it. These two
    // differ in the fourth argument, 16 against 30, and in the last, 0 against 1.
    add({"dsoKXSetHTriggerLength/fast", nothing, [](std::uint32_t d, HostMemory &) -> std::uint32_t {
             return dsoKXSetHTriggerLength(d, kRecordLength, 50, 16, 0);
         }});
    add({"dsoKXSetHTriggerLength/slow", nothing, [](std::uint32_t d, HostMemory &) -> std::uint32_t {
             return dsoKXSetHTriggerLength(d, kRecordLength, 50, 30, 1);
         }});
    add({"dsoKXSetBufferSize", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXSetBufferSize(d, 5); }});
    add({"dsoKXSetTriggerAndSyncOutput", nothing, [](std::uint32_t d, HostMemory &) -> std::uint32_t {
             return dsoKXSetTriggerAndSyncOutput(d, 1, 0, 4, 1000, 1, 5, 300, 1);
         }});
    add({"dsoKXSetPeakDetect", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXSetPeakDetect(d, 20, 0); }});
    add({"dsoKXClosePeakDetect", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXClosePeakDetect(d); }});
    add({"dsoKXOpenRollMode", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXOpenRollMode(d); }});
    add({"dsoKXCloseRollMode", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXCloseRollMode(d); }});
    add({"dsoKXSetHardFC", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXSetHardFC(d, 0x21); }});
    add({"dsoKXResetCnter", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXResetCnter(d); }});
    // Any 32-bit value is a possible reading, so with this widest result the range check cannot
    // complain.
    add({"dsoKXGetHardFC", counterSet,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXGetHardFC(d); },
         ResultRule::Truthful, 0xFFFFFFFF});

    // ---- Capture control and status ----
    add({"dsoKXInitSDRam", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXInitSDRam(d); }});
    // The concurrency test leaves this case out by its exact name, so renaming it would bring a
    // running capture into a test that needs repeatable traffic. The same holds for the two flash
    // cases below.
    add({"dsoKXStartCollectData", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXStartCollectData(d); }});
    add({"dsoKXStartTrigger", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXStartTrigger(d); }});
    add({"dsoKXForceTrigger", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXForceTrigger(d); }});
    // The stored byte is 0x1B, or 27, so a call that returned it whole would exceed the widest
    // result of 7 and be reported as out of range.
    add({"dsoKXGetState", stateSet,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXGetState(d); },
         ResultRule::Truthful, 7});
    add({"dsoKXGetPackState", stateSet,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXGetPackState(d); }});
    add({"dsoKXGetSDRamInit", stateSet,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXGetSDRamInit(d); }});

    // ---- Readouts ----
    // A record read is routed to the host whatever the read did (the result
    // says whether to keep it).
    add({"dsoKXGetData/copied", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoKXGetData, d, m, record(16), P::Input, kRecordLength, P::Free);
         }});
    // Mask 0x5 selects channels 0 and 2 only, although the call still receives all four buffers.
    add({"dsoKXGetData/merged", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoKXGetData, d, m, record(5, 0x5), P::Input, kRecordLength, P::Free);
         }});
    add({"dsoSDGetData", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             // Written out by hand because dsoSDGetData takes one more argument than readout can
             // pass. The regions are added in the same order, control first.
             AcquisitionControl initial = record(5, 0x5);
             initial.triggerSource = 2;
             auto *control = m.add<AcquisitionControl>("control", P::Input, initial);
             const Channels c = channels(m, kRecordLength, P::Free);
             return dsoSDGetData(d, c.at[0], c.at[1], c.at[2], c.at[3], control, 1);
         }});
    add({"dsoKXStartRoll", patterned,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoKXStartRoll(d); }});

    // Scan and roll deliveries leave the buffers and readProgress alone when they fail.
    add({"dsoKXGetScanData/first", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoKXGetScanData, d, m, record(16), P::KeptOnFailure, kRecordLength,
                            P::KeptOnFailure);
         }});
    add({"dsoKXGetScanData/first-slow", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoKXGetScanData, d, m, record(30), P::KeptOnFailure, kRecordLength,
                            P::KeptOnFailure);
         }});
    // A progress of 100 makes this a later delivery. If it fails, the control must still say 100,
    // so the host can ask for the same part again.
    add({"dsoKXGetScanData/next", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoKXGetScanData, d, m, record(16, 0xF, 100), P::KeptOnFailure, kRecordLength,
                            P::KeptOnFailure);
         }});
    add({"dsoSDKXGetScanData/next-slow", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoSDKXGetScanData, d, m, record(30, 0xF, 100), P::KeptOnFailure, kRecordLength,
                            P::KeptOnFailure);
         }});
    add({"dsoSDKXGetScanData/first", patterned, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoSDKXGetScanData, d, m, record(16), P::KeptOnFailure, kRecordLength,
                            P::KeptOnFailure);
         }});

    // Priming reports 0 and marks the roll primed, whatever the read did.
    add({"dsoKXGetRollData/priming", rollStarted,
         [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoKXGetRollData, d, m, record(30), P::AlwaysFilled, kDirectRollWords,
                            P::KeptOnFailure);
         },
         ResultRule::AlwaysZero});
    // Any progress other than 0 marks the roll as primed; from here on a failed read must leave
    // the control alone too.
    add({"dsoKXGetRollData/next", rollStarted, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoKXGetRollData, d, m, record(30, 0xF, 1), P::KeptOnFailure, kDirectRollWords,
                            P::KeptOnFailure);
         }});
    add({"dsoSDKXGetRollData/priming", rollStarted,
         [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoSDKXGetRollData, d, m, record(30), P::AlwaysFilled, kRollHistory,
                            P::KeptOnFailure);
         },
         ResultRule::AlwaysZero});
    // The buffers hold the whole history of 10240 words per channel, and all of it is compared,
    // not just the part that was delivered.
    add({"dsoSDKXGetRollData/next", rollStarted, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return readout(dsoSDKXGetRollData, d, m, record(30, 0xF, 320), P::KeptOnFailure, kRollHistory,
                            P::KeptOnFailure);
         }});

    // ---- Maintenance ----
    add({"dsoKXReadCalibrationData", calibrationStored, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return dsoKXReadCalibrationData(
                 d, m.add<std::uint16_t>("table", kCalibrationWords, P::KeptOnFailure), kCalibrationWords);
         }});
    add({"dsoKXWriteCalibrationData", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             // Adding 0x0101 steps both bytes of a word: 0x0102, 0x0203, up to 0x4849. The low
             // byte stays one above the high byte, so swapped bytes are recognisable.
             const auto table = ramp<std::uint16_t>(kCalibrationWords, 0x0102, 0x0101);
             return dsoKXWriteCalibrationData(d, m.add("table", P::Input, table), kCalibrationWords);
         }});
    // The 68 bytes run from 1 to 202 in steps of 3, without wrapping, so each position has its own
    // value.
    add({"dsoSetHardInfo", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return dsoSetHardInfo(d, m.add("block", P::Input, ramp<std::uint8_t>(68, 1, 3)));
         }});
    add({"dsoGetHardInfo", serialStored, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return dsoGetHardInfo(d, m.add<std::uint8_t>("block", 68, P::KeptOnFailure));
         }});
    add({"dsoGetDeviceSN", serialStored, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return dsoGetDeviceSN(d, m.add<std::uint8_t>("serial", 8, P::KeptOnFailure));
         }});
    add({"dsoGetHardVersion", versionsSet,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoGetHardVersion(d); },
         ResultRule::Truthful, 0xFFFF});
    add({"dsoGetFPGAVersion", versionsSet,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoGetFPGAVersion(d); },
         ResultRule::Truthful, 0xFFFF});
    add({"dsoWriteFlash", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return dsoWriteFlash(d, m.add("image", P::Input, ramp<std::uint8_t>(kFlashBytes, 3, 11)));
         }});
    // This is the one case that may leave part of its data behind on failure: complete blocks
    // stay, and everything from the broken block on must be as the host had it.
    add({"dsoReadFlash", flashStored, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return dsoReadFlash(d, m.add<std::uint8_t>("image", kFlashBytes, P::WholeBlocks));
         }});
    add({"dsoSetUSBBus", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoSetUSBBus(d); }});
    add({"dsoSetSPIBus", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoSetSPIBus(d); }});
    add({"dsoUSBModeSetIPAddr", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             const std::vector<std::uint8_t> mac{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
             return dsoUSBModeSetIPAddr(d, 0xC0A80102, 0xFFFFFF00, 0xC0A80101, 5025,
                                        m.add("hardwareAddress", P::Input, mac));
         }});
    // All five outputs are kept on failure, so the call must not fill some of them and then give
    // up.
    add({"dsoUSBModeGetIPAddr", networkStored, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return dsoUSBModeGetIPAddr(d, m.add<std::uint32_t>("address", 1, P::KeptOnFailure),
                                        m.add<std::uint32_t>("second", 1, P::KeptOnFailure),
                                        m.add<std::uint32_t>("third", 1, P::KeptOnFailure),
                                        m.add<std::uint16_t>("value16", 1, P::KeptOnFailure),
                                        m.add<std::uint8_t>("hardwareAddress", 6, P::KeptOnFailure));
         }});
    add({"dsoOpenLan/on", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoOpenLan(d, 1); }});
    add({"dsoOpenLan/off", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoOpenLan(d, 0); }});
    // The setup stores 1 because 0 is also what a failed call returns. The reading is a single
    // byte, hence the widest result of 0xFF.
    add({"dsoGetLANEnable", versionsSet,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoGetLANEnable(d); },
         ResultRule::Truthful, 0xFF});
    add({"dsoOpenWIFIPower", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoOpenWIFIPower(d); }});
    add({"dsoResetWIFI", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return dsoResetWIFI(d); }});

    // ---- Generator ----
    add({"ddsSetOnOff", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return ddsSetOnOff(d, 1); }});
    add({"ddsSetSyncOut", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return ddsSetSyncOut(d, 1); }});
    add({"ddsSetCmd", nothing,
         [](std::uint32_t d, HostMemory &) -> std::uint32_t { return ddsSetCmd(d, 1); }});

    // The counts are the host's even when the instrument cannot be reached.
    add({"ddsSetFrequency", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return ddsSetFrequency(d, 1000.0, m.add<std::uint16_t>("pointCount", 1, P::AlwaysFilled),
                                    m.add<std::uint16_t>("periodCount", 1, P::AlwaysFilled));
         }});
    // The count passed and the table's length come from the same constant and must stay equal, or
    // the call could read past the 100 points.
    add({"ddsDownload", nothing, [](std::uint32_t d, HostMemory &m) -> std::uint32_t {
             return ddsDownload(d, kWaveformPoints,
                                m.add("table", P::Input, ramp<std::uint16_t>(kWaveformPoints, 2048, 40)));
         }});
    return cases;
}

}  // namespace

const std::vector<ExportCase> &exportCases() {
    // Built on first use; C++ makes that initialisation happen once even if several threads arrive
    // together. The vector is never changed afterwards and lives to the end of the program, so
    // callers may keep pointers to its cases.
    static const std::vector<ExportCase> cases = buildCases();
    return cases;
}

// GoogleTest allows only letters, digits and underscores in parameter names, so
// "dsoKXGetData/copied" becomes "dsoKXGetData_copied". Names that differ only in such a character
// would collide.
std::string caseLabel(const ExportCase &c) {
    std::string label = c.name;
    // The cast matters because isalnum is undefined for a negative char.
    for (char &ch : label)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return label;
}

std::string exportName(const ExportCase &c) {
    // Without a slash find returns npos, and substr then yields the whole name.
    return c.name.substr(0, c.name.find('/'));
}

// Old faults are cleared first so they cannot disturb the setup, and the transcript last so it
// starts empty for the call. Only the instrument at device gets the case's setup; the one at
// kOtherDevice is added without it.
void resetInstruments(sim::Bench &bench, const ExportCase &c, sim::BusSpeed speed, std::uint16_t device) {
    bench.clearFaults();
    bench.add(kOtherDevice, speed);
    c.prepare(bench.add(device, speed));
    bench.clearTranscript();
}

}  // namespace morvane::reliability
