// The instrument side of capture control and the sample memory: the capture
// commands, the state and trigger address answers, the read window and the
// block reads, and the input options.
#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "common/units.h"
#include "instrument.h"
#include "sample_memory_model.h"

namespace morvane::sim {

namespace {

constexpr std::uint32_t kLengthCeiling = 0xFFFBFF;
constexpr std::uint64_t kNsPerMs = 1000000;
constexpr std::uint64_t kNsPerFactor = 5;
constexpr std::uint8_t kReadStartMarker = 0x80;

std::uint64_t nowNs(const Instrument &instrument) {
    return instrument.nowMs() * kNsPerMs;
}

// Groups in a share, which the device field stores as a distance below the ceiling: 0xFFFBF5 means
// 10 groups and 0xFFFBFF none. A field above the ceiling gives 0 instead of wrapping to a huge
// count.
std::uint64_t shareOf(std::uint32_t field) {
    return field <= kLengthCeiling ? kLengthCeiling - field : 0;
}

// Looks for the first rising crossing of the trigger level in the groups
// written since the last look.
void searchTrigger(CaptureRun &run, std::uint64_t written) {
    if (run.triggerSource < 0) return;
    const auto source = static_cast<unsigned>(run.triggerSource);
    const std::uint64_t first = std::max({run.searchedTo, run.armedAt, run.preTrigger, std::uint64_t{1}});
    const std::uint64_t last = written;
    if (first >= last) return;
    const std::uint64_t rise = findRise(run, source, run.triggerLevel, first, last);
    if (rise < last) {
        run.triggered = true;
        run.triggerGroup = rise;
        run.searchedTo = rise + 1;
        return;
    }
    run.searchedTo = last;
}

// The order of the tests matters: rolling is decided before the trigger. With a pre-trigger share
// of 100 and arming at group 0, 100 written groups still read as collecting and 101 as armed.
std::uint8_t captureCode(const CaptureRun &run) {
    using namespace capture_code;
    if (!run.active) return kIdle;
    if (run.rolling) return kRolling;
    if (run.triggered) return run.written >= captureEnd(run) ? kComplete : kTriggered;
    if (run.armed && run.written > std::max(run.preTrigger, run.armedAt)) return kArmed;
    return kCollecting;
}

// Rebuilds both query answers from the run. A complete capture in initialised memory gives 4 + 8 +
// 16 = 0x1C. While idle, the trigger address keeps its last value.
void updateAnswers(CaptureState &capture) {
    const CaptureRun &run = capture.run;
    const std::uint8_t code = captureCode(run);
    capture.stateByte =
        static_cast<std::uint8_t>(code | (code == capture_code::kComplete ? kPackReadyFlag : 0) |
                                  (capture.memoryInitialised ? kMemoryInitialisedFlag : 0));
    if (!run.active) return;
    const std::uint64_t at = run.triggered && !run.rolling ? run.triggerGroup : run.written;
    // The mask makes the subtraction wrap around the ring: origin 0 and group 100 give 100 - 512,
    // which becomes 0xFFFE64.
    capture.triggerAddress =
        static_cast<std::uint32_t>((run.originAddress + at - kTriggerAddressLead) & kRingMask);
}

// ---- Capture commands (opcodes 24, 3, 4, 2) ----

void initialiseMemory(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    CaptureState &capture = instrument.capture;
    // A fresh run also drops the old origin and any arming, so the next capture starts at address
    // 0 unarmed. The inputs, generator wiring and read window lie outside the run and are kept.
    capture.run = CaptureRun{};
    capture.memoryInitialised = true;
    capture.driven = true;
    updateAnswers(capture);
}

void startCollecting(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    // Brings the previous run's group count up to the present, because the new origin is computed
    // from it.
    advanceCapture(instrument);
    CaptureState &capture = instrument.capture;
    const AcquisitionState &a = instrument.acquisition;
    const CaptureRun &previous = capture.run;

    CaptureRun run;
    run.active = true;
    run.rolling = a.rollMode;
    // Continues right after the previous capture, wrapping at the end of the ring: origin 0xFFFFF0
    // with 32 groups written gives 0x10.
    run.originAddress =
        previous.active ? static_cast<std::uint32_t>((previous.originAddress + previous.written) & kRingMask)
                        : 0;
    run.originNs = nowNs(instrument);
    // A factor of 0 counts as 1, which keeps the period non-zero for the division in
    // advanceCapture. A factor of 2 gives 10 ns.
    run.periodNs = std::max<std::uint64_t>(a.divisionFactor(), 1) * kNsPerFactor;
    run.laneChannel = a.laneChannel;
    for (unsigned c = 0; c < 4; ++c)
        run.rangeStep[c] = static_cast<std::uint8_t>(std::min<int>(a.rangeStep[c], 11));
    run.offsetCode = a.offsetCode;
    run.inputs = capture.inputs;
    run.generatorInput = capture.generatorInput;
    // The generator state is copied, so later changes to the generator do not alter this capture.
    if (run.generatorInput >= 0) run.generator = instrument.generator;
    run.triggerSource = a.triggerSource;
    run.triggerLevel = units::triggerCode(a.triggerLevelCode);
    run.preTrigger = shareOf(a.preTriggerField);
    run.postTrigger = shareOf(a.postTriggerField);
    // A trigger armed before collecting started stays armed.
    run.armed = !previous.active && previous.armed;
    // previous refers to this same object, so it may be overwritten only after its last use.
    capture.run = run;
    capture.driven = true;
    advanceCapture(instrument);
}

void startTrigger(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    advanceCapture(instrument);
    CaptureRun &run = instrument.capture.run;
    // Arming twice keeps the first arming point. With no capture active the point is 0, and
    // startCollecting carries the arming over.
    if (!run.armed) {
        run.armed = true;
        run.armedAt = run.active ? run.written : 0;
    }
    instrument.capture.driven = true;
    advanceCapture(instrument);
}

void forceTrigger(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    advanceCapture(instrument);
    CaptureRun &run = instrument.capture.run;
    // Has no effect when idle, rolling or already triggered. The advance above comes first, so a
    // crossing that has already happened wins over the forced trigger.
    if (run.active && !run.rolling && !run.triggered) {
        run.armed = true;
        run.triggered = true;
        // With 40 groups written and a pre-trigger share of 100, the trigger falls on group 100,
        // so the record still gets its full share.
        run.triggerGroup = std::max(run.written, run.preTrigger);
    }
    instrument.capture.driven = true;
    advanceCapture(instrument);
}

// ---- Questions (opcodes 6, 23) ----

void stateQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    advanceCapture(instrument);
    const std::uint8_t bytes[1] = {instrument.capture.stateByte};
    instrument.answer(bytes, sizeof bytes);
}

void triggerAddressQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    advanceCapture(instrument);
    const std::uint32_t a = instrument.capture.triggerAddress & kRingMask;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
                                   static_cast<std::uint8_t>(a >> 16), 0};
    instrument.answer(bytes, sizeof bytes);
}

// ---- Read window and block reads (opcodes 19, 27, 5) ----

void readStart(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    // Byte 6 must repeat byte 2 and byte 7 must hold the marker. A mismatch is reported, but the
    // address is still taken.
    if (p[6] != p[2] || p[7] != kReadStartMarker) instrument.protocolError("read start: bytes 6-7 malformed");
    ReadWindow &w = instrument.capture.window;
    // Undoes the minus one of the command; 0xFFFFFF wraps to address 0. The mask also drops the
    // fourth address byte.
    w.start = (le32(p + 2) + 1u) & kRingMask;
    w.position = w.start;
}

void readLength(Instrument &instrument, const std::uint8_t *p, std::uint32_t) {
    if (p[6] != p[2] || p[7] != 0) instrument.protocolError("read length: bytes 6-7 malformed");
    instrument.capture.window.length = le32(p + 2);
}

void readSamples(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    // Widened before doubling, so a large 32-bit length cannot overflow. The count is fixed when
    // the command arrives and the lambda carries it from packet to packet.
    std::uint64_t remaining = 2 * std::uint64_t{instrument.capture.window.length};
    instrument.stream([&instrument, remaining](std::uint8_t *destination, std::uint32_t count) mutable {
        if (remaining == 0) return false;
        const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, remaining));
        const std::uint32_t groups = bytes / 4;
        ReadWindow &w = instrument.capture.window;
        readRing(instrument, w.position, destination, groups);
        // Fills the rest of a short last packet with zeros: with 100 bytes remaining and a count
        // of 512, 25 groups are copied and 412 bytes cleared.
        std::memset(destination + 4 * groups, 0, count - 4 * groups);
        w.position = (w.position + groups) & kRingMask;
        remaining -= bytes;
        return true;
    });
}

}  // namespace

// Derives progress from the virtual clock instead of stepping through groups, so handlers call it
// before they read or change the run. One call after a long pause can find the trigger and
// complete the record.
void advanceCapture(Instrument &instrument) {
    CaptureState &capture = instrument.capture;
    CaptureRun &run = capture.run;
    if (run.active) {
        const std::uint64_t now = nowNs(instrument);
        // Group 0 is written at the origin time itself, hence the plus one: 1 ms at 10 ns per
        // group gives 100001 groups.
        std::uint64_t written = now >= run.originNs ? (now - run.originNs) / run.periodNs + 1 : 0;
        // The search needs the uncapped count and must precede the cap, since the end of the
        // record is known only once the trigger group is.
        if (!run.rolling && run.armed && !run.triggered) searchTrigger(run, written);
        if (run.triggered && !run.rolling) written = std::min(written, captureEnd(run));
        run.written = std::max(run.written, written);
    }
    // Until a capture command arrives, answers set by a test are left alone.
    if (capture.driven) updateAnswers(capture);
}

void registerCaptureHandlers(Handlers &h) {
    h.commands[2] = forceTrigger;
    h.commands[3] = startCollecting;
    h.commands[4] = startTrigger;
    h.commands[5] = readSamples;
    h.commands[6] = stateQuery;
    h.commands[19] = readStart;
    h.commands[23] = triggerAddressQuery;
    h.commands[24] = initialiseMemory;
    h.commands[27] = readLength;
}

OptionResult applyCaptureOption(Instrument &instrument, const std::string &key, const std::string &value) {
    CaptureState &capture = instrument.capture;
    if (key.size() == 6 && key.compare(0, 5, "input") == 0 && key[5] >= '0' && key[5] <= '3')
        return takenIf(parseSignal(value, capture.inputs[static_cast<std::size_t>(key[5] - '0')]));
    if (key != "generator-input") return OptionResult::UnknownKey;
    if (value == "off") {
        capture.generatorInput = -1;
        return OptionResult::Taken;
    }
    if (value.size() == 1 && value[0] >= '0' && value[0] <= '3') {
        capture.generatorInput = value[0] - '0';
        return OptionResult::Taken;
    }
    return OptionResult::BadValue;
}

}  // namespace morvane::sim
