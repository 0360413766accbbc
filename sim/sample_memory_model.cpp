#include "sample_memory_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "bench.h"
#include "common/units.h"
#include "instrument.h"

namespace morvane::sim {

namespace {

constexpr std::uint64_t kNsPerMs = 1000000;
constexpr std::uint64_t kNoGroup = std::numeric_limits<std::uint64_t>::max();
// Groups each side of a possible rise that are looked at one by one, which
// absorbs the rounding of the rise's computed time.
constexpr double kRiseMarginGroups = 4.0;
// A level this little beyond an input's reach may still be met through
// rounding; beyond it the level is out of reach.
constexpr double kCodeSlack = 1e-9;

double inputVolts(const CaptureRun &run, unsigned channel, double seconds, std::uint64_t key) {
    if (run.generatorInput == static_cast<int>(channel)) return generatorOutputVolts(run.generator, seconds);
    return signalVolts(run.inputs[channel], seconds, key, channel + 1);
}

bool finished(const CaptureRun &run) {
    return run.triggered && run.written >= captureEnd(run);
}

// Moves the clock on to the moment group d of the capture is written.
void waitForGroup(Instrument &instrument, std::uint64_t d) {
    const CaptureRun &run = instrument.capture.run;
    const std::uint64_t dueNs = run.originNs + d * run.periodNs;
    const std::uint64_t dueMs = (dueNs + kNsPerMs - 1) / kNsPerMs;
    const std::uint64_t now = instrument.nowMs();
    if (dueMs > now) instrument.bench().advanceClock(dueMs - now);
    advanceCapture(instrument);
}

void patternGroup(std::uint32_t address, std::uint8_t *codes) {
    codes[0] = static_cast<std::uint8_t>(address);
    codes[1] = static_cast<std::uint8_t>(address >> 8);
    codes[2] = static_cast<std::uint8_t>(address >> 16);
    codes[3] = static_cast<std::uint8_t>(~address);
}

// When an input can rise through a level: never (it is constant or the level
// is out of its reach), at any group (noise drawn afresh for each sample), or
// only near the times originS + (k + phase) / frequencyHz for whole k.
struct RiseTimes {
    enum class Kind { Never, Anywhere, Periodic } kind = Kind::Never;
    double originS = 0.0, frequencyHz = 0.0, phase = 0.0;
};

// The lowest and highest volts an input takes.
std::pair<double, double> inputReach(const CaptureRun &run, unsigned channel) {
    if (run.generatorInput == static_cast<int>(channel)) {
        const GeneratorState &g = run.generator;
        double lowest = 0.0, highest = 0.0;  // 0 V while the output is off
        if (g.outputOn)
            for (std::uint16_t point : g.table) {
                lowest = std::min(lowest, units::generatorCodeToVolts(point));
                highest = std::max(highest, units::generatorCodeToVolts(point));
            }
        return {lowest, highest};
    }
    const Signal &s = run.inputs[channel];
    if (s.shape == Shape::Dc) return {s.offsetV, s.offsetV};
    return {s.offsetV - s.amplitudeV, s.offsetV + s.amplitudeV};
}

RiseTimes riseTimes(const CaptureRun &run, unsigned channel, double level) {
    using Kind = RiseTimes::Kind;
    // Nothing rises to a level above the input's highest code, and nothing
    // lies below a level at or under its lowest (codes clamp to 0..255).
    const double centre = units::centreCode(run.offsetCode[channel]);
    const auto [lowestV, highestV] = inputReach(run, channel);
    const double lowest = std::clamp(units::voltsToCode(lowestV, centre, run.rangeStep[channel]), 0.0, 255.0);
    const double highest =
        std::clamp(units::voltsToCode(highestV, centre, run.rangeStep[channel]), 0.0, 255.0);
    if (level <= lowest - kCodeSlack || level > highest + kCodeSlack) return {};
    if (run.generatorInput == static_cast<int>(channel)) {
        const GeneratorState &g = run.generator;
        if (!g.outputOn || g.table.empty()) return {};
        // The output holds each table point for one point time from the
        // moment it was switched on (0 V before), so it changes only then.
        return {Kind::Periodic, g.outputOnSinceSeconds, units::generatorPointsPerSecond(g.divider), 0.0};
    }
    const Signal &s = run.inputs[channel];
    if (s.shape == Shape::Noise)
        return s.frequencyHz > 0 ? RiseTimes{Kind::Periodic, 0.0, s.frequencyHz, 0.0}
                                 : RiseTimes{Kind::Anywhere};
    if (s.shape == Shape::Dc || s.frequencyHz <= 0 || s.amplitudeV <= 0) return {};
    // A square rises only where its period starts.
    if (s.shape == Shape::Square) return {Kind::Periodic, 0.0, s.frequencyHz, 0.0};
    // Sine and triangle rise once a period, from phase -1/4 to 1/4, through
    // each level within their reach.
    const double volts = units::codeToVolts(level, centre, run.rangeStep[channel]);
    const double reached = std::clamp((volts - s.offsetV) / s.amplitudeV, -1.0, 1.0);
    const double phase =
        s.shape == Shape::Sine ? std::asin(reached) / (2.0 * std::numbers::pi) : reached / 4.0;
    return {Kind::Periodic, 0.0, s.frequencyHz, phase};
}

double groupSeconds(const CaptureRun &run, std::uint64_t index) {
    return static_cast<double>(run.originNs + index * run.periodNs) * 1e-9;
}

// The first group from index on that lies near a time the input may rise
// through the level; kNoGroup when it never does.
std::uint64_t nextPossibleRise(const CaptureRun &run, const RiseTimes &rises, std::uint64_t index) {
    using Kind = RiseTimes::Kind;
    if (rises.kind == Kind::Never) return kNoGroup;
    if (rises.kind == Kind::Anywhere) return index;
    const double margin = kRiseMarginGroups * static_cast<double>(run.periodNs) * 1e-9;
    const double from = groupSeconds(run, index) - margin;
    const double k = std::ceil((from - rises.originS) * rises.frequencyHz - rises.phase);
    const double rise = rises.originS + (k + rises.phase) / rises.frequencyHz;
    const double startNs = (rise - margin) * 1e9 - static_cast<double>(run.originNs);
    const double startGroup = std::ceil(startNs / static_cast<double>(run.periodNs));
    if (startGroup <= static_cast<double>(index)) return index;
    if (startGroup >= 0x1p62) return kNoGroup;
    return static_cast<std::uint64_t>(startGroup);
}

}  // namespace

std::uint64_t findRise(const CaptureRun &run, unsigned channel, double level, std::uint64_t first,
                       std::uint64_t last) {
    if (first == 0) first = 1;  // a rise needs a group before it
    const RiseTimes rises = riseTimes(run, channel, level);
    bool haveBefore = false;
    double before = 0.0;
    for (std::uint64_t i = first; i < last; ++i) {
        const std::uint64_t next = nextPossibleRise(run, rises, i);
        if (next >= last) return last;
        if (next > i) {
            i = next;
            haveBefore = false;
        }
        if (!haveBefore) before = channelLevel(run, channel, i - 1, false);
        const double now = channelLevel(run, channel, i, false);
        if (before < level && now >= level) return i;
        before = now;
        haveBefore = true;
    }
    return last;
}

std::uint64_t captureEnd(const CaptureRun &run) {
    return run.triggerGroup + run.postTrigger + 1;
}

double channelLevel(const CaptureRun &run, unsigned channel, std::uint64_t index, bool halfPeriodLater) {
    // Half-nanosecond ticks keep the interleaved lane's time exact.
    const std::uint64_t ticks =
        2 * (run.originNs + index * run.periodNs) + (halfPeriodLater ? run.periodNs : 0);
    const double volts = inputVolts(run, channel, static_cast<double>(ticks) * 0.5e-9, ticks);
    const double code =
        units::voltsToCode(volts, units::centreCode(run.offsetCode[channel]), run.rangeStep[channel]);
    return std::clamp(code, 0.0, 255.0);
}

void groupCodes(const CaptureRun &run, std::uint64_t index, std::uint8_t *codes) {
    for (unsigned lane = 0; lane < 4; ++lane) {
        const unsigned channel = run.laneChannel[lane] & 3u;
        const bool interleaved = (lane & 1u) && (run.laneChannel[lane - 1] & 3u) == channel;
        codes[lane] = static_cast<std::uint8_t>(std::lround(channelLevel(run, channel, index, interleaved)));
    }
}

void readRing(Instrument &instrument, std::uint32_t address, std::uint8_t *bytes, std::uint32_t groups) {
    CaptureState &capture = instrument.capture;
    if (capture.fill == MemoryFill::AddressPattern) {
        for (std::uint32_t g = 0; g < groups; ++g) patternGroup((address + g) & kRingMask, bytes + 4 * g);
        return;
    }
    advanceCapture(instrument);
    const CaptureRun &run = capture.run;
    for (std::uint32_t g = 0; g < groups; ++g) {
        std::uint8_t *codes = bytes + 4 * g;
        const std::uint64_t d = ((address + g) - run.originAddress) & kRingMask;
        if (run.active && d >= run.written && !finished(run)) waitForGroup(instrument, d);
        if (!run.active || d >= run.written) {
            std::memset(codes, 0, 4);
            continue;
        }
        // The latest pass of the writer over this address.
        const std::uint64_t laps = (run.written - 1 - d) / kRingGroups;
        groupCodes(run, d + laps * kRingGroups, codes);
    }
}

}  // namespace morvane::sim
