// morvane record: the roll readout (at the faster timebases one long scan)
// streamed to a file as it arrives, for as long as the user wants: a
// duration, a number of samples, or until Ctrl-C.
#include <signal.h>

#include <cmath>
#include <iostream>
#include <optional>

#include "command.h"
#include "commands.h"
#include "common/units.h"
#include "errors.h"
#include "interruption.h"
#include "quantity.h"
#include "recording_file.h"
#include "terminal.h"

namespace morvane::tool {

namespace {

// A quarter of kScanGroups: each roll call is paced by 128 groups and the roll keeps one sample in
// four. Change the two together.
constexpr std::uint32_t kRollChunk = 32;        // new samples per roll call
constexpr std::uint32_t kScanGroups = 128;      // groups per scan call
constexpr std::uint32_t kRollLeadGroups = 512;  // how far the primed roll reads ahead of the writing
constexpr std::size_t kScanBuffer = 2048;       // the first scan call's samples fit, and every later one's
constexpr std::uint32_t kLengthStep = 128;
// Rounded down to a whole number of steps, 16776191 to 16776064, so that resolvePlan can round any
// permitted length up without passing the limit.
constexpr std::uint32_t kLongestScan = 0xFFFBFF / kLengthStep * kLengthStep;
constexpr int kReadTries = 4;  // a readout that fails is tried this often in all
constexpr std::uint32_t kRetryPauseMs = 10;

struct RecordOptions {
    AcquisitionOptions acquisition;
    WaveformOptions generator;
    std::string out = "record.csv";
    std::optional<std::string> duration;
    std::optional<std::uint64_t> samples;
};

// What the recording reads: the roll at the slow timebases, where it keeps
// one sample in four and never ends, and one scan of a long record at the
// faster ones, where the roll would keep too few.
struct Plan {
    Acquisition acquisition;
    Readout readout = Readout::Roll;
    double secondsPerSample = 0;
    std::optional<std::uint64_t> target;  // samples per channel; none: until stopped
};

// Seconds with SI prefixes ("90s", "500ms"), or minutes and hours ("10min", "2h").
double parseDuration(const std::string &text) {
    // The suffixes h and min are cut off and the rest is parsed without a unit: "2h" gives 3600 *
    // 2 = 7200 s and "1.5min" gives 90 s. The size checks require something in front of the
    // suffix.
    double seconds = 0;
    if (text.size() > 1 && text.back() == 'h')
        seconds = 3600 * parseQuantity(text.substr(0, text.size() - 1), "", "--duration");
    else if (text.size() > 3 && text.compare(text.size() - 3, 3, "min") == 0)
        seconds = 60 * parseQuantity(text.substr(0, text.size() - 3), "", "--duration");
    else
        seconds = parseQuantity(text, "s", "--duration");
    // Negated rather than written as seconds <= 0, so that a NaN is refused too.
    if (!(seconds > 0)) throw UsageError("--duration: must be more than 0 s");
    return seconds;
}

// Settles the readout first, then the time per sample, then the target, because each depends on
// the one before. For a scan the target is always set on return; for a roll it stays empty unless
// the user gave a limit.
Plan resolvePlan(const RecordOptions &options) {
    if (options.duration && options.samples) throw UsageError("--duration and --samples: give one of them");
    Plan plan;
    // The roll takes what it keeps up with; the scan checks what is faster.
    bool rolls = false;
    // A refusal here does not reach the user: the same options are resolved again for the scan
    // below, and an error from that call does.
    try {
        plan.acquisition = resolveAcquisition(options.acquisition, "100ms", Readout::Roll);
        rolls = plan.acquisition.timebase >= kFirstSlowTimebase;
    } catch (const UsageError &) {
    }
    if (!rolls) {
        plan.readout = Readout::Scan;
        plan.acquisition = resolveAcquisition(options.acquisition, "100ms", Readout::Scan);
        if (plan.acquisition.triggerPercent != 0)
            throw UsageError("--trigger-position: a recording starts at the trigger, so it can only be 0");
    }
    plan.secondsPerSample = secondsPerSample(plan.acquisition, plan.acquisition.triggerSource, plan.readout);
    if (options.samples) {
        if (*options.samples == 0) throw UsageError("--samples: must be at least 1");
        plan.target = *options.samples;
    }
    if (options.duration) {
        const double seconds = parseDuration(*options.duration);
        // Rounds to the nearest sample but never to none: at 4 ms per sample, 1 s gives 250
        // samples, while 1 ms rounds to 0 and becomes 1.
        plan.target = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(std::llround(seconds / plan.secondsPerSample)));
    }
    if (plan.readout == Readout::Scan) {
        const std::uint64_t longest = kLongestScan;
        if (plan.target && *plan.target > longest)
            throw UsageError("at " + formatQuantity(plan.acquisition.secondsPerDiv(), "s") +
                             "/div a recording holds at most " + std::to_string(longest) + " samples (" +
                             formatQuantity(longest * plan.secondsPerSample, "s") +
                             "); from 50 ms/div on it has no end");
        const std::uint64_t samples = plan.target.value_or(longest);
        // The instrument is asked for whole steps while the target stays exact: 1000 samples need
        // a length of 1024, and Recorder::keep drops the last 24.
        plan.acquisition.length =
            static_cast<std::uint32_t>((samples + kLengthStep - 1) / kLengthStep * kLengthStep);
        // A scan is finite, so without a limit it runs to its full length; left empty, the target
        // would never let the reading loop end.
        if (!plan.target) plan.target = plan.acquisition.length;
    }
    return plan;
}

std::string clock(double seconds) {
    const long long whole = std::llround(seconds);
    // Hours are not padded and may grow past two digits: 3725 s gives 1:02:05.
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string durationText(double seconds) {
    return seconds < 60 ? formatQuantity(seconds, "s") : clock(seconds);
}

std::string bytesText(std::uint64_t bytes) {
    return formatQuantity(static_cast<double>(bytes), "B");
}

// How a recording ended.
enum class End { Complete, Stopped, Abandoned, WriteFailed, ReadFailed, Gone };

// Runs the reading loop: wait until the next groups are due, read them into buffers_, convert them
// to volts and append them to the file. It holds references only, so the session, plan and file
// must outlive it. The counters and the outcome are never reset, so an object serves for one run.
class Recorder {
  public:
    Recorder(Session &session, const Plan &plan, RecordingFile &file)
        : session_(session), plan_(plan), file_(file), progress_(session.showProgress(), "record") {
        for (int c = 0; c < 4; ++c)
            if (plan.acquisition.on[static_cast<std::size_t>(c)]) channels_.push_back(c);
        // Channels that are off get storage as well, because the readout calls are handed all four
        // pointers.
        for (auto &buffer : buffers_) buffer.assign(kScanBuffer, 0);
    }

    // Interruptions and failed writes arrive here as exceptions, failed reads as a plain return
    // with end_ and failure_ set. Other ToolErrors, such as those from starting a capture, pass
    // through to the caller.
    End run() {
        try {
            if (plan_.readout == Readout::Roll)
                roll();
            else
                scan();
        } catch (const Interrupted &) {
        } catch (const ToolError &) {
            // A failed write was kept in failure_; anything else is not ours to keep.
            if (end_ != End::WriteFailed) throw;
        }
        // Tested before the flush, so an abandoned recording drops what the file still buffers. It
        // also takes precedence over a failure kept earlier.
        if (interruption() == Interruption::Abandon) return End::Abandoned;
        // After a normal end, a stop or a failed read the samples already received are still good,
        // so the last partial chunk is written. After a failed write the same chunk would only be
        // tried again. If this flush fails, its reason replaces that of the read.
        if (failure_.empty() || end_ == End::ReadFailed || end_ == End::Gone) {
            try {
                file_.flush();
            } catch (const ToolError &e) {
                failure_ = e.what();
                end_ = End::WriteFailed;
            }
        }
        if (!failure_.empty()) return end_;
        return interruption() == Interruption::None ? End::Complete : End::Stopped;
    }

    const std::string &failure() const { return failure_; }
    std::uint64_t received() const { return received_; }

  private:
    // Never true without a target; the loop then ends only by an exception or a failed read.
    bool done() const { return plan_.target && received_ >= *plan_.target; }

    // Waits on the instrument's clock until the groups about to be read
    // have been written.
    void pace(std::uint64_t groups) {
        // The due time counts from started_, not from the previous call, so a late read shortens
        // the next wait instead of delaying all later ones. The pause is rounded up to whole
        // milliseconds: 12.3 ms still to go waits 13 ms, so no read comes early.
        const double due = static_cast<double>(groups) * units::secondsPerGroup(plan_.acquisition.timebase);
        const double since = session_.secondsSince(started_);
        if (due > since) session_.pause(static_cast<std::uint32_t>(std::ceil((due - since) * 1000)));
    }

    // One readout call, tried again as a live view would when it fails;
    // false (with the reason kept) once it has failed every time.
    template <typename Read>
    bool readWithRetry(Read read, const std::string &what) {
        for (int attempt = 1; attempt <= kReadTries; ++attempt) {
            // Checked before each attempt, so that an interruption does not have to sit through
            // the remaining tries.
            throwIfInterrupted();
            if (read()) return true;
            if (attempt < kReadTries) session_.pause(kRetryPauseMs);
        }
        // With the tries used up, one more question to the device tells an instrument that has
        // gone from one that is there but does not deliver.
        if (!dsoKXDeviceConnect(session_.device())) {
            end_ = End::Gone;
            failure_ = "the instrument at DeviceIndex " + std::to_string(session_.device()) + " is gone";
        } else {
            end_ = End::ReadFailed;
            failure_ = what + " failed " + std::to_string(kReadTries) + " times in a row";
        }
        return false;
    }

    // Converts the first count samples of each recorded channel and hands them to the file. Call
    // it only while done() is false: the subtraction below is unsigned and relies on received_
    // being under the target. With a target of 100 and 96 received, a chunk of 32 is cut to 4.
    void keep(std::size_t count) {
        if (plan_.target)
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, *plan_.target - received_));
        std::vector<std::vector<float>> &samples = volts_;
        samples.resize(channels_.size());
        const Acquisition &a = plan_.acquisition;
        for (std::size_t k = 0; k < channels_.size(); ++k) {
            // k is the column in the file and c the instrument's channel: with channels 0 and 2
            // on, samples[1] comes from buffers_[2].
            const auto c = static_cast<std::size_t>(channels_[k]);
            samples[k].clear();
            for (std::size_t i = 0; i < count; ++i)
                samples[k].push_back(
                    static_cast<float>(units::codeToVolts(buffers_[c][i], a.position[c], a.rangeStep[c])));
        }
        try {
            file_.append(samples);
        } catch (const ToolError &e) {
            // Noted before rethrowing, since this is how run() tells a failed write from other
            // ToolErrors.
            end_ = End::WriteFailed;
            failure_ = e.what();
            throw;
        }
        // Counts samples handed to the file, which may still be in its buffer;
        // RecordingFile::written() counts those written out.
        received_ += count;
        showProgress();
    }

    void showProgress() {
        const double recorded = static_cast<double>(received_) * plan_.secondsPerSample;
        std::string status = clock(recorded) + ", " + std::to_string(received_) + " samples, " +
                             formatQuantity(1 / plan_.secondsPerSample, "Sa/s") + ", " +
                             bytesText(file_.bytes());
        // Without a target there is no share to work out, and the negative value is passed on as
        // it is.
        double fraction = -1;
        if (plan_.target) {
            const double total = static_cast<double>(*plan_.target) * plan_.secondsPerSample;
            status += ", " + clock(total - recorded) + " left";
            fraction = recorded / total;
        }
        progress_.show(fraction, status);
    }

    void roll() {
        const std::uint32_t device = session_.device();
        AcquisitionControl control = controlFor(plan_.acquisition);
        control.readProgress = 0;
        auto read = [&] {
            return dsoKXGetRollData(device, buffers_[0].data(), buffers_[1].data(), buffers_[2].data(),
                                    buffers_[3].data(), &control) != 0;
        };
        if (!dsoKXStartCollectData(device) || !dsoKXStartRoll(device)) {
            end_ = End::ReadFailed;
            failure_ = "starting the roll (dsoKXStartCollectData, dsoKXStartRoll) failed";
            return;
        }
        // Marked before the draining call below, so the time that call takes counts towards the
        // first wait.
        started_ = session_.mark();
        // The first call drains what the roll start set up and reports 0 by design.
        read();
        // Starting at 512, the first read that counts waits for 512 + 128 = 640 groups and each
        // later one for 128 more.
        std::uint64_t groups = kRollLeadGroups;
        while (!done()) {
            groups += kScanGroups;
            pace(groups);
            if (!readWithRetry(read, "reading the roll (dsoKXGetRollData)")) return;
            // The roll call reports only success or failure, so each successful one counts as
            // exactly one chunk.
            keep(kRollChunk);
        }
    }

    void scan() {
        const std::uint32_t device = session_.device();
        startCapture(session_, plan_.acquisition);
        awaitCapture(session_, plan_.acquisition, Awaited::Trigger, false);
        // Marked once the trigger has come: resolvePlan allows only trigger position 0 for a scan,
        // so the record starts there and so must the pacing.
        started_ = session_.mark();
        // Kept across the calls and captured by reference, because readProgress is a running total
        // that is read back after each call.
        AcquisitionControl control = controlFor(plan_.acquisition);
        std::uint32_t before = 0;
        auto read = [&] {
            return dsoKXGetScanData(device, buffers_[0].data(), buffers_[1].data(), buffers_[2].data(),
                                    buffers_[3].data(), &control) != 0;
        };
        std::uint64_t groups = 0;
        while (!done()) {
            groups += kScanGroups;
            pace(groups);
            if (!readWithRetry(read, "reading the scan (dsoKXGetScanData)")) return;
            // The new samples are the growth of readProgress: from 1024 to 1152 makes 128. Without
            // growth the loop could go on for ever, and growth beyond kScanBuffer would make
            // keep() index past the buffers. The first test also protects the unsigned subtraction
            // in the second from wrapping.
            if (control.readProgress <= before || control.readProgress - before > kScanBuffer) {
                end_ = End::ReadFailed;
                failure_ = "the scan delivered no samples or more than asked (dsoKXGetScanData)";
                return;
            }
            keep(control.readProgress - before);
            before = control.readProgress;
        }
    }

    Session &session_;
    const Plan &plan_;
    RecordingFile &file_;
    Progress progress_;
    std::vector<int> channels_;
    std::array<std::vector<std::uint16_t>, 4> buffers_;
    std::vector<std::vector<float>> volts_;  // each call's samples, the same storage every time
    Session::Mark started_{};
    std::uint64_t received_ = 0;
    End end_ = End::Complete;
    std::string failure_;
};

// Checks the options, creates the file, and only then opens the session and starts recording. The
// summary and the exit status are worked out from how the run ended and from whether roll mode
// could be switched off.
int runRecord(const GlobalOptions &global, const RecordOptions &options) {
    const Plan plan = resolvePlan(options);
    if (options.generator.given()) resolveWaveform(options.generator, streamWaveform(), "gen-");
    RecordingLayout layout;
    for (int c = 0; c < 4; ++c)
        if (plan.acquisition.on[static_cast<std::size_t>(c)]) layout.channels.push_back(c);
    layout.secondsPerSample = plan.secondsPerSample;
    // Has to come before create(), which empties an existing file: a wrong extension then costs
    // the user nothing.
    RecordingFile::check(options.out, layout);
    // A file-size limit is a failed write to report, not a reason to die.
    signal(SIGXFSZ, SIG_IGN);
    // Created first, so an unwritable place fails before the instrument is touched.
    const std::unique_ptr<RecordingFile> file = RecordingFile::create(options.out, layout);
    Interruptible interruptible;

    Session session(global, streamBench());
    std::cout << session.usingLine() << '\n';
    driveGenerator(session, options.generator, streamWaveform(), std::cout);
    RollModeGuard rollMode(session);
    applyAcquisition(session, plan.acquisition, plan.readout);
    std::cout << "recording " << formatQuantity(plan.acquisition.secondsPerDiv(), "s") << "/div, samples "
              << formatQuantity(plan.secondsPerSample, "s") << " apart, to " << file->describe();
    if (plan.target)
        std::cout << ", " << *plan.target << " samples ("
                  << durationText(static_cast<double>(*plan.target) * plan.secondsPerSample) << ")";
    else
        std::cout << ", until Ctrl-C";
    std::cout << std::endl;

    Recorder recorder(session, plan, *file);
    const End end = recorder.run();
    // Closed here rather than left to the guard's destructor, so that a failure can go into the
    // message. For a scan the call is skipped and counts as fine.
    const bool rollOff = plan.readout != Readout::Roll || rollMode.close();

    // Uses what the file has written, not what the recorder received; after an abandoned run or a
    // failed write the two can differ.
    const std::string kept = "kept " + std::to_string(file->written()) + " samples per channel (" +
                             durationText(static_cast<double>(file->written()) * plan.secondsPerSample) +
                             ") in " + file->describe() + ", " + bytesText(file->bytes());
    std::string problem = recorder.failure();
    if (!rollOff)
        problem +=
            std::string(problem.empty() ? "" : "; ") + "switching roll mode off (dsoKXCloseRollMode) failed";
    switch (end) {
        case End::Complete:
            // The samples are complete, but the command still fails when roll mode could not be
            // switched off, and the message says what was kept.
            if (!rollOff) throw ToolError(problem + "; " + kept);
            // Drops the leading "kept " so that the line reads "recorded 1000 samples per
            // channel".
            std::cout << "recorded " << kept.substr(5) << '\n';
            return 0;
        case End::Stopped:
        case End::Abandoned: {
            std::cerr << "morvane: stopped by " << interruptingSignalName() << "; " << kept
                      << (end == End::Abandoned ? " (stopped at once: what was not yet written is lost)" : "")
                      << (problem.empty() ? "" : "; " + problem) << '\n';
            // Recording until Ctrl-C ends that way as asked.
            const bool asked = !options.duration && !options.samples;
            // 128 plus the signal number is the shell's convention, 130 for Ctrl-C. It applies
            // when a limit was given and not reached, or when something else went wrong as well.
            return asked && problem.empty() ? 0 : 128 + interruptingSignal();
        }
        case End::WriteFailed:
            throw ToolError(problem + "; " + kept + ", everything up to the last complete chunk");
        case End::ReadFailed:
        case End::Gone:
            break;
    }
    throw ToolError(problem + "; " + kept);
}

}  // namespace

Command recordCommand() {
    return {
        "record",
        "Record the roll (or at faster timebases one long scan) to a .csv, .sr or .npy file as it arrives, "
        "for --duration, --samples or until Ctrl-C",
        [](CLI::App &command) {
            // Shared because the parser fills these fields, and the runner reads them, after this
            // function has returned.
            auto options = std::make_shared<RecordOptions>();
            // Set before the options are registered, since resolvePlan refuses any other trigger
            // position for a scan.
            options->acquisition.triggerPosition = "0";
            addAcquisitionOptions(command, options->acquisition, "100ms", Readout::Scan);
            command.add_option("--out,-o", options->out,
                               "The file written, by its extension: FILE.csv, FILE.sr (sigrok session) or "
                               "FILE.npy (FILE-chN.npy per channel) (default: record.csv)");
            command.add_option("--duration", options->duration,
                               "How long to record, such as 2h, 10min or 90s");
            command.add_option("--samples", options->samples, "How many samples per channel to record");
            addWaveformOptions(command, options->generator, "gen-", "Generator", "2Hz");
            return CommandRunner(
                [options](const GlobalOptions &global) { return runRecord(global, *options); });
        }};
}

}  // namespace morvane::tool
