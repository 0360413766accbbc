/*
 * Turns the user's option texts into one checked Acquisition, sends it to the instrument and
 * carries a capture through to a Record. resolveAcquisition does the parsing and checking without
 * touching the instrument; applyAcquisition, startCapture, awaitCapture and readRecord then follow
 * in that order, each reading the same Acquisition and reaching the device through the Session.
 * That Acquisition must stay unchanged between them, because its length and timebase size the
 * buffers, set the time-out and choose the readout call. Bad options end in UsageError, a refusal
 * by the instrument in ToolError. The live readouts share the settings, the control block and
 * recordFromBuffers, and can use pollCapture where captureRecord would block.
 */
#include "acquisition.h"

#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "errors.h"
#include "interruption.h"
#include "quantity.h"
#include "session.h"
#include "terminal.h"

namespace morvane::tool {

namespace {

constexpr std::uint32_t kCalibrationWords = 72;  // nine pairs for each of four channels
// Range steps past the ninth have no pair of their own; calibrationRange maps them onto the last
// one.
constexpr int kCalibrationRanges = 9;
constexpr std::uint16_t kNominalLowCode = 0;
constexpr std::uint16_t kNominalHighCode = 4095;
// Bounds the trigger level code as well as the trace position, since both are heights on the same
// 0..255 screen scale.
constexpr int kMaxPosition = 255;
// Scan and roll streams at the slow timebases and every roll keep one sample in four.
constexpr double kStreamDecimation = 4.0;
// Capped by kLongestPollS: a record that fills in 1 s is polled every 50 ms, one that takes 4 s or
// longer every 200 ms.
constexpr double kPollShare = 1.0 / 20;  // poll about twenty times while a record fills
constexpr double kLongestPollS = 0.2;
// Armed long enough for a trigger, the capture waits this long before giving up by default.
constexpr double kBaseTimeoutS = 2.0;
// Added to the base wait: a record that fills in 1 s may take 2 + 5 * 1 = 7 s before the capture
// gives up.
constexpr double kTimeoutPerFill = 5.0;

// The instrument's own capture codes (bits 0-2 of its state byte).
constexpr std::uint32_t kStateIdle = 0;
// The numeric order matters: captureTimedOut takes a code below kStateTriggered that is neither
// idle nor armed as recording before the trigger.
constexpr std::uint32_t kStateArmed = 2;
constexpr std::uint32_t kStateTriggered = 3;
constexpr std::uint32_t kStateComplete = 4;

// Whole steps, at least one: 0 gives 128, 129 gives 256. The small subtraction keeps a quotient
// that rounding error left a hair above a whole number, such as 8.0000000001, from costing an
// extra step.
std::uint32_t roundUpToStep(double samples) {
    const double steps = std::ceil(samples / kLengthStep - 1e-9);
    return static_cast<std::uint32_t>(std::max(1.0, steps)) * kLengthStep;
}

// "V" for every channel or "C=V" for one; applies each to values.
template <typename Parse>
void perChannel(const std::vector<std::string> &items, const std::string &what, Parse parse) {
    // Items apply in the order given and a later one overwrites an earlier one: "500mV" then
    // "1=200mV" leaves channel 1 at 200 mV, while the reverse order puts all four at 500 mV. An
    // empty list calls parse for nothing, so the defaults stand.
    for (const std::string &item : items) {
        const auto equals = item.find('=');
        if (equals == std::string::npos) {
            for (int c = 0; c < 4; ++c) parse(c, item);
            continue;
        }
        const std::string channel = item.substr(0, equals);
        // Exactly one digit is taken, so "=1V" and "01=1V" are both refused. This also guards the
        // subtraction below, which yields an array index.
        if (channel.size() != 1 || channel[0] < '0' || channel[0] > '3')
            throw UsageError(what + ": '" + item + "' names no channel 0..3");
        parse(channel[0] - '0', item.substr(equals + 1));
    }
}

// Finds the table index for a volts-per-division value. A value in the table can still be refused,
// when its step shares a front end with another; that case gets its own message, naming the step
// it equals.
int rangeStepOf(double voltsPerDiv, const std::string &what) {
    for (std::size_t step = 0; step < units::kVoltsPerDiv.size(); ++step) {
        // The tolerance is relative, one part in a million, because parsed decimals may differ
        // from the table in their last bits and a fixed margin would not suit both the small and
        // the large ranges.
        if (std::fabs(units::kVoltsPerDiv[step] - voltsPerDiv) > 1e-6 * units::kVoltsPerDiv[step]) continue;
        if (!units::rangeStepOffered(static_cast<int>(step)))
            throw UsageError(
                what + ": " + formatQuantity(voltsPerDiv, "V") + "/div sets the same front end as " +
                formatQuantity(units::kVoltsPerDiv[static_cast<std::size_t>(units::kFrontEndStep[step])],
                               "V") +
                "/div; use 10 V/div or 1 V/div and below");
        return static_cast<int>(step);
    }
    // Lists only the offered steps, so that the message never suggests a value the check above
    // would turn down.
    std::string choices;
    for (std::size_t step = 0; step < units::kVoltsPerDiv.size(); ++step)
        if (units::rangeStepOffered(static_cast<int>(step)))
            choices += (choices.empty() ? "" : ", ") + formatQuantity(units::kVoltsPerDiv[step], "V");
    throw UsageError(what + ": " + formatQuantity(voltsPerDiv, "V") + "/div is not a range; choose " +
                     choices);
}

// The index returned is what the instrument takes as its timebase, and a higher index means a
// slower one. Nothing is rounded to a neighbour: a value outside the tolerance throws with a hint.
std::uint16_t timebaseOf(double secondsPerDiv, const std::string &what) {
    for (std::size_t i = 0; i < units::kSecondsPerDiv.size(); ++i)
        if (std::fabs(units::kSecondsPerDiv[i] - secondsPerDiv) <= 1e-6 * units::kSecondsPerDiv[i])
            return static_cast<std::uint16_t>(i);
    // Relies on the table being in ascending order. The result is the first entry above the value:
    // the first entry of all means the value is faster than the table, the end means slower, and
    // otherwise the entry before it is the lower neighbour.
    const auto above =
        std::upper_bound(units::kSecondsPerDiv.begin(), units::kSecondsPerDiv.end(), secondsPerDiv);
    std::string hint;
    if (above == units::kSecondsPerDiv.begin())
        hint = "the fastest is " + formatQuantity(units::kSecondsPerDiv.front(), "s");
    else if (above == units::kSecondsPerDiv.end())
        hint = "the slowest is " + formatQuantity(units::kSecondsPerDiv.back(), "s");
    else
        hint = "the nearest are " + formatQuantity(*(above - 1), "s") + " and " + formatQuantity(*above, "s");
    throw UsageError(what + ": " + formatQuantity(secondsPerDiv, "s") + "/div is not a timebase; " + hint);
}

// The text must read as the start of a sentence, with the export's name in brackets, since "
// failed: ..." is appended to it.
void expect(bool accepted, const std::string &what) {
    if (!accepted) throw ToolError(what + " failed: the instrument did not accept it");
}

// Steps 0 to 8 keep their own pair; step 9 and above use pair 8. Both the repair of the table and
// the placing of the traces must go through here, or they would work on different pairs.
int calibrationRange(int rangeStep) {
    return std::min(rangeStep, kCalibrationRanges - 1);
}

}  // namespace

// Bit c stands for channel c: channels 0 and 3 on give 1 + 8 = 9.
std::uint16_t Acquisition::channelMask() const {
    std::uint16_t mask = 0;
    for (int c = 0; c < 4; ++c)
        if (on[static_cast<std::size_t>(c)]) mask = static_cast<std::uint16_t>(mask | (1u << c));
    return mask;
}

// There is no range check here: timebase must be a valid table index, as timebaseOf returns.
double Acquisition::secondsPerDiv() const {
    return units::kSecondsPerDiv[timebase];
}

// The level is measured against the source channel's own position and range, so it changes
// whenever those do. Clamping comes before the narrowing cast, since a roll may carry a level off
// the screen: a code of -1 becomes 0 rather than 65535, and 300 becomes 255.
std::uint16_t Acquisition::triggerLevelCode() const {
    const auto source = static_cast<std::size_t>(triggerSource);
    const double code = units::voltsToCode(triggerLevelV, position[source], rangeStep[source]);
    return static_cast<std::uint16_t>(std::clamp(std::lround(code), 0L, long{kMaxPosition}));
}

// Depends on the other channels too: below index 10 a channel whose pair partner (0 with 1, 2 with
// 3) is off runs at twice the rate. Two channels of one record can therefore have different
// periods.
double secondsPerSample(const Acquisition &a, int channel, Readout readout) {
    const double group = units::secondsPerGroup(a.timebase);
    switch (readout) {
        case Readout::Roll:
            return kStreamDecimation * group;
        case Readout::Scan:
            return a.timebase >= kFirstSlowTimebase ? kStreamDecimation * group : group;
        case Readout::Record:
            break;
    }
    if (a.timebase >= kFirstUnmergedTimebase) return group;
    // Below index 10 a channel with its lane pair to itself gets both lanes
    // merged, and the interpolated record magnifies the top rate about the
    // trigger by the ratio of the time per division to that of index 10.
    const bool merged = !a.on[static_cast<std::size_t>(channel ^ 1)];
    // If index 10 has ten times the time per division of this timebase, zoom is 10, and a merged
    // channel's period is group / 2 / 10, a twentieth of the group time.
    const double zoom = units::kSecondsPerDiv[kFirstUnmergedTimebase] / units::kSecondsPerDiv[a.timebase];
    return (merged ? group / 2 : group) / zoom;
}

std::uint16_t fastestTimebase(Readout readout) {
    switch (readout) {
        case Readout::Scan:
            return units::kFastestScanTimebase;
        case Readout::Roll:
            return units::kFastestRollTimebase;
        case Readout::Record:
            break;
    }
    return 0;
}

std::string timebaseRange(Readout readout) {
    // The slowest in plain seconds, as the timebases are spoken of.
    return formatQuantity(units::kSecondsPerDiv[fastestTimebase(readout)], "s") + "/div to " +
           std::to_string(std::lround(units::kSecondsPerDiv.back())) + " s/div";
}

namespace {

// A lower index is a faster timebase. For a record the limit is 0, so the first test lets every
// timebase through and only scan and roll reach the messages.
void requireTimebaseFor(Readout readout, std::uint16_t timebase) {
    if (timebase >= fastestTimebase(readout)) return;
    const std::string given = formatQuantity(units::kSecondsPerDiv[timebase], "s") + "/div";
    if (readout == Readout::Roll)
        throw UsageError(
            "--timebase: " + given + " is too fast for a roll, whose every call brings 32 samples; " +
            "a roll keeps up from " + timebaseRange(readout) + " (scan or capture for faster ones)");
    throw UsageError("--timebase: " + given + " is too fast for a scan; a scan works from " +
                     timebaseRange(readout) + " (capture magnifies faster ones)");
}

}  // namespace

// The order of the steps matters: the trigger level check needs the source's range and position,
// and the default length needs the channels and the timebase.
Acquisition resolveAcquisition(const AcquisitionOptions &o, const std::string &defaultTimebase,
                               Readout readout) {
    Acquisition a;
    // An empty list means channels 0 and 1, so at least one channel is on from here on; the
    // default length below divides by a period that relies on it. A channel named twice just sets
    // its flag again.
    const std::vector<int> channels = o.channels.empty() ? std::vector<int>{0, 1} : o.channels;
    for (int c : channels) {
        if (c < 0 || c > 3) throw UsageError("--channels: " + std::to_string(c) + " is not a channel 0..3");
        a.on[static_cast<std::size_t>(c)] = true;
    }
    perChannel(o.voltsPerDiv, "--vdiv", [&](int c, const std::string &text) {
        a.rangeStep[static_cast<std::size_t>(c)] = rangeStepOf(parseQuantity(text, "V", "--vdiv"), "--vdiv");
    });
    // The limits apply before rounding: 254.6 becomes 255, but 255.4 is refused.
    perChannel(o.positions, "--position", [&](int c, const std::string &text) {
        const double p = parseQuantity(text, "", "--position");
        if (p < 0 || p > kMaxPosition) throw UsageError("--position: " + text + " is not between 0 and 255");
        a.position[static_cast<std::size_t>(c)] = std::round(p);
    });
    a.timebase =
        timebaseOf(parseQuantity(o.timebase.value_or(defaultTimebase), "s", "--timebase"), "--timebase");
    requireTimebaseFor(readout, a.timebase);

    if (o.triggerSource < 0 || o.triggerSource > 3)
        throw UsageError("--trigger-source: " + std::to_string(o.triggerSource) + " is not a channel 0..3");
    a.triggerSource = o.triggerSource;
    // A roll is let through with its trigger source off, and below with a level off the screen.
    if (!a.on[static_cast<std::size_t>(a.triggerSource)] && readout != Readout::Roll)
        throw UsageError("--trigger-source: channel " + std::to_string(a.triggerSource) +
                         " is off (switch it on with --channels)");
    a.triggerLevelV = parseQuantity(o.triggerLevel, "V", "--trigger-level");
    const auto source = static_cast<std::size_t>(a.triggerSource);
    // Compared unrounded, so a level of code -0.3 is refused although it would round to 0.
    const double levelCode = units::voltsToCode(a.triggerLevelV, a.position[source], a.rangeStep[source]);
    if (readout != Readout::Roll && (levelCode < 0 || levelCode > kMaxPosition))
        throw UsageError(
            "--trigger-level: " + formatQuantity(a.triggerLevelV, "V") + " lies off the screen of channel " +
            std::to_string(a.triggerSource) + " at " +
            formatQuantity(units::kVoltsPerDiv[static_cast<std::size_t>(a.rangeStep[source])], "V") + "/div");
    // Kept as a whole percent because it is later cast to an integer for the instrument, and the
    // trigger index in the record must be worked out from the same number.
    a.triggerPercent = std::round(parsePercent(o.triggerPosition, "--trigger-position"));

    if (o.triggerMode == "normal")
        a.mode = TriggerMode::Normal;
    else if (o.triggerMode == "force")
        a.mode = TriggerMode::Force;
    else
        throw UsageError("--trigger-mode: '" + o.triggerMode + "' is not normal or force");
    if (o.timeout) {
        a.timeoutS = parseQuantity(*o.timeout, "s", "--timeout");
        if (*a.timeoutS <= 0) throw UsageError("--timeout: must be more than 0 s");
    }

    if (o.length) {
        if (*o.length < kShortestRecord || *o.length > kLongestRecord)
            throw UsageError("--length: " + std::to_string(*o.length) + " is not between " +
                             std::to_string(kShortestRecord) + " and " + std::to_string(kLongestRecord) +
                             " samples");
        // Cannot pass the upper limit, which is itself a multiple of the step: 1000 becomes 1024,
        // and 1048500 becomes 1048576.
        a.length = roundUpToStep(*o.length);
    } else {
        // Zero marks that no channel has been seen yet. The shortest period decides, so the
        // quickest channel fills the screen and a channel with twice its period covers two
        // screens.
        double finest = 0;
        for (int c = 0; c < 4; ++c)
            if (a.on[static_cast<std::size_t>(c)]) {
                const double period = secondsPerSample(a, c, readout);
                finest = finest == 0 ? period : std::min(finest, period);
            }
        const double screen = units::kHorizontalDivs * a.secondsPerDiv() / finest;
        a.length = std::clamp(roundUpToStep(screen), kShortestRecord, kLongestRecord);
    }
    return a;
}

// Stops at the first call that is refused, leaving the earlier settings in force on the instrument
// and the later ones unsent.
void applyAcquisition(Session &session, const Acquisition &a, Readout readout) {
    const std::uint32_t device = session.device();
    std::array<std::uint16_t, kCalibrationWords> calibration{};
    expect(dsoKXReadCalibrationData(device, calibration.data(), kCalibrationWords),
           "reading the calibration table (dsoKXReadCalibrationData)");
    // An uncalibrated pair (both codes alike) cannot place a trace; the
    // converter's full span stands in for it.
    for (int c = 0; c < 4; ++c) {
        // Each channel has 18 words, nine pairs of two. Channel 2 at range step 11 uses pair 8, so
        // at = 36 + 16 = 52 and the pair is words 52 and 53. The highest index, for channel 3, is
        // 70 and 71, the end of the 72 words.
        const std::size_t at =
            18 * static_cast<std::size_t>(c) + 2 * calibrationRange(a.rangeStep[static_cast<std::size_t>(c)]);
        if (calibration[at] == calibration[at + 1]) {
            calibration[at] = kNominalLowCode;
            calibration[at + 1] = kNominalHighCode;
        }
    }

    expect(dsoKXSetSampleRate(device, a.timebase, 0), "setting the timebase (dsoKXSetSampleRate)");

    ChannelTriggerSettings settings{};
    for (std::size_t c = 0; c < 4; ++c) {
        settings.channelOn[c] = a.on[c] ? 1 : 0;
        settings.rangeIndex[c] = static_cast<std::uint16_t>(a.rangeStep[c]);
    }
    settings.triggerSource = static_cast<std::uint16_t>(a.triggerSource);
    expect(dsoKXSetCHAndTrigger(device, settings), "setting the channels and trigger (dsoKXSetCHAndTrigger)");

    // The scan stream keeps one sample in four at the slow timebases, so the
    // instrument records four times the length there.
    const std::uint32_t lengthMode = readout == Readout::Scan && a.timebase >= kFirstSlowTimebase ? 1 : 0;
    expect(dsoKXSetHTriggerLength(device, a.length, static_cast<std::uint32_t>(a.triggerPercent), a.timebase,
                                  lengthMode),
           "setting the record length and trigger position (dsoKXSetHTriggerLength)");

    for (std::size_t c = 0; c < 4; ++c) {
        if (!a.on[c]) continue;
        expect(dsoKXSetCHPos(device, calibration.data(),
                             static_cast<std::uint32_t>(calibrationRange(a.rangeStep[c])),
                             static_cast<std::uint32_t>(a.position[c]), static_cast<std::uint32_t>(c)),
               "placing the trace of channel " + std::to_string(c) + " (dsoKXSetCHPos)");
    }
    expect(dsoKXSetVTriggerLevel(device, 0, a.triggerLevelCode()),
           "setting the trigger level (dsoKXSetVTriggerLevel)");
    // Switched off explicitly for the other readouts, because roll mode left on by an earlier run
    // would otherwise persist.
    if (readout == Readout::Roll)
        expect(dsoKXOpenRollMode(device), "switching roll mode on (dsoKXOpenRollMode)");
    else
        expect(dsoKXCloseRollMode(device), "switching roll mode off (dsoKXCloseRollMode)");
}

// The fields not set here stay zero. The length must match the buffers handed over with the block.
AcquisitionControl controlFor(const Acquisition &a) {
    AcquisitionControl control{};
    control.channelMask = a.channelMask();
    control.timebase = a.timebase;
    control.triggerSource = static_cast<std::uint16_t>(a.triggerSource);
    control.triggerPosition = static_cast<std::uint16_t>(a.triggerPercent);
    control.recordLength = a.length;
    return control;
}

// Only channels that are on get an entry, so a place in record.channels is not a channel number:
// with 0 and 3 on, channel 3 is the second entry.
Record recordFromBuffers(const Acquisition &a, Readout readout,
                         const std::array<std::vector<std::uint16_t>, 4> &buffers, std::size_t samples,
                         double triggerIndex) {
    Record record;
    for (std::size_t c = 0; c < 4; ++c) {
        if (!a.on[c]) continue;
        // A buffer shorter than the samples asked for limits the count, so nothing is read past
        // its end; an empty buffer gives a channel with no samples.
        const std::size_t count = std::min(samples, buffers[c].size());
        record.channels.push_back(channelFromCodes(static_cast<int>(c), a.rangeStep[c], a.position[c],
                                                   secondsPerSample(a, static_cast<int>(c), readout),
                                                   triggerIndex, buffers[c].data(), count));
    }
    return record;
}

// Forcing comes last, once the trigger is armed. Returns without waiting; awaitCapture or
// pollCapture tells when the record is there.
void startCapture(Session &session, const Acquisition &a) {
    const std::uint32_t device = session.device();
    expect(dsoKXStartCollectData(device), "starting the capture (dsoKXStartCollectData)");
    expect(dsoKXStartTrigger(device), "arming the trigger (dsoKXStartTrigger)");
    if (a.mode == TriggerMode::Force)
        expect(dsoKXForceTrigger(device) != 0, "forcing the trigger (dsoKXForceTrigger)");
}

namespace {

// What the instrument said when the wait ran out: only that, not what the
// signal did (the instrument may have looked at less than the whole wait).
ToolError captureTimedOut(const Acquisition &a, std::uint32_t state, double timeoutS) {
    // Builds the error and leaves the throwing to the caller. The last message also covers a
    // capture reported complete whose data packet state never became ready.
    const std::string within = formatQuantity(timeoutS, "s");
    if (state == kStateArmed)
        return ToolError(
            "no trigger within " + within + ": the instrument stayed armed and reported no rise of " +
            "channel " + std::to_string(a.triggerSource) + " through " +
            formatQuantity(a.triggerLevelV, "V") + "; try --trigger-mode force or a longer --timeout");
    if (state == kStateIdle)
        return ToolError("no trigger within " + within + ": the instrument reported no capture running");
    if (state < kStateTriggered)
        return ToolError("no trigger within " + within +
                         ": the instrument was still recording the share of the record before the trigger");
    return ToolError("the capture did not complete within " + within +
                     ": the instrument triggered but did not report the record complete");
}

}  // namespace

void awaitCapture(Session &session, const Acquisition &a, Awaited awaited, bool showProgress) {
    const std::uint32_t device = session.device();
    // For 2048 samples at 1 ms per group the fill is 2.048 s, the default time-out 2 + 5 * 2.048 =
    // 12.24 s and the poll interval 102 ms.
    const double fillS = a.length * units::secondsPerGroup(a.timebase);
    const double timeoutS = a.timeoutS.value_or(kBaseTimeoutS + kTimeoutPerFill * fillS);
    // At least a millisecond between polls, so the instrument's clock moves on
    // while it waits for a trigger.
    const auto pollMs = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::min(fillS * kPollShare, kLongestPollS) * 1000));
    Progress progress(session.showProgress() && showProgress, "capture");
    const Session::Mark started = session.mark();
    for (;;) {
        throwIfInterrupted();
        const std::uint32_t state = dsoKXGetState(device);
        // Both answers are needed: a complete state without the pack state keeps the loop polling.
        // This exit also serves a caller waiting only for the trigger, as a short record can
        // finish between two polls without the triggered state ever being seen.
        if (state == kStateComplete && dsoKXGetPackState(device)) break;
        if (awaited == Awaited::Trigger && state == kStateTriggered) break;
        const double waited = session.secondsSince(started);
        // The connection is asked about only when the state reads idle, so a device that has gone
        // is reported at once instead of running into the time-out.
        if (state == kStateIdle && !dsoKXDeviceConnect(device))
            throw ToolError("the instrument at DeviceIndex " + std::to_string(device) + " is gone");
        // Tested after the state, so a capture that completes just as the time runs out still
        // counts.
        if (waited > timeoutS) throw captureTimedOut(a, state, timeoutS);
        if (state == kStateArmed)
            progress.show(-1, "waiting for the trigger (" + formatQuantity(waited, "s") + ")");
        else
            progress.show(fillS > 0 ? waited / fillS : -1, "recording");
        session.pause(pollMs);
    }
    progress.finish();
}

// Makes the same tests as the loop in awaitCapture, but without time-out, pause or exception: a
// lost instrument comes back as Gone. Recording is the remainder, and includes a complete state
// whose pack state is not ready and an idle state on a connected device.
CaptureState pollCapture(Session &session) {
    const std::uint32_t device = session.device();
    const std::uint32_t state = dsoKXGetState(device);
    if (state == kStateComplete && dsoKXGetPackState(device)) return CaptureState::Complete;
    if (state == kStateTriggered) return CaptureState::Triggered;
    if (state == kStateIdle && !dsoKXDeviceConnect(device)) return CaptureState::Gone;
    return state == kStateArmed ? CaptureState::Armed : CaptureState::Recording;
}

Record readRecord(Session &session, const Acquisition &a) {
    const std::uint32_t device = session.device();
    std::array<std::vector<std::uint16_t>, 4> buffers;
    // All four are sized, even for channels that are off, because both readout calls take four
    // pointers.
    for (auto &buffer : buffers) buffer.assign(a.length, 0);
    AcquisitionControl control = controlFor(a);
    // At the fastest timebases the interpolated readout magnifies the top
    // rate to the time per division; windowed sin(x)/x (argument 1).
    const bool interpolated = a.timebase < kFirstUnmergedTimebase;
    const std::uint16_t read = interpolated ? dsoSDGetData(device, buffers[0].data(), buffers[1].data(),
                                                           buffers[2].data(), buffers[3].data(), &control, 1)
                                            : dsoKXGetData(device, buffers[0].data(), buffers[1].data(),
                                                           buffers[2].data(), buffers[3].data(), &control);
    expect(read != 0,
           interpolated ? "reading the record (dsoSDGetData)" : "reading the record (dsoKXGetData)");
    // The trigger's place as a sample index: 50 percent of 2048 samples is 1024.
    return recordFromBuffers(a, Readout::Record, buffers, a.length, a.triggerPercent / 100.0 * a.length);
}

// Sends no settings itself, so applyAcquisition must have run with the same Acquisition. Blocks
// until the record is complete; an exception in any step skips the rest.
Record captureRecord(Session &session, const Acquisition &a) {
    startCapture(session, a);
    awaitCapture(session, a, Awaited::Record);
    return readRecord(session, a);
}

// Shows the resolved values rather than the typed ones: a length given as 1000 reads 1024 samples.
std::string describeSettings(const Acquisition &a) {
    std::string text = formatQuantity(a.secondsPerDiv(), "s") + "/div (timebase index " +
                       std::to_string(a.timebase) + "), " + std::to_string(a.length) +
                       " samples, trigger channel " + std::to_string(a.triggerSource) + " rising through " +
                       formatQuantity(a.triggerLevelV, "V") + ", " +
                       std::to_string(static_cast<int>(a.triggerPercent)) + "% before the trigger, " +
                       (a.mode == TriggerMode::Force ? "forced" : "normal");
    return text;
}

bool RollModeGuard::close() {
    if (closed_) return true;
    // Set before the call, so a refusal is reported once and the destructor does not try again;
    // later calls return true whatever the first one brought. The result is returned rather than
    // passed to expect, since a throw would end the program when the destructor is the caller.
    closed_ = true;
    return dsoKXCloseRollMode(session_.device()) != 0;
}

}  // namespace morvane::tool
