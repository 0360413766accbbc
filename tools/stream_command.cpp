// morvane scan and morvane roll: the running record and the scrolling trace,
// live on the terminal for a given time, then to CSV.
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "command.h"
#include "commands.h"
#include "common/units.h"
#include "errors.h"
#include "interruption.h"
#include "output_file.h"
#include "quantity.h"
#include "terminal.h"

namespace morvane::tool {

namespace {

constexpr std::size_t kRollHistory = 10240;                 // samples the placed roll keeps per channel
constexpr std::uint32_t kRollChunk = 32;                    // new samples per roll call
constexpr int kMostStalls = 64;                             // scan calls in a row that deliver nothing
constexpr auto kPaceSlice = std::chrono::milliseconds(50);  // a stop is noticed within this

double parseDuration(const std::string &text) {
    const double seconds = parseQuantity(text, "s", "--duration");
    if (seconds <= 0) throw UsageError("--duration: must be more than 0 s");
    return seconds;
}

// On a terminal the picture keeps to real time; a simulated instrument
// would otherwise deliver as fast as it computes.  Sleeps in slices so a
// stop is not held up by a slow timebase.
void keepPace(bool live, std::chrono::steady_clock::time_point started, double instrumentSeconds) {
    if (!live) return;
    const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(instrumentSeconds));
    for (auto now = std::chrono::steady_clock::now(); now < due; now = std::chrono::steady_clock::now()) {
        throwIfInterrupted();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - now, kPaceSlice));
    }
}

void expect(bool accepted, const std::string &what) {
    if (!accepted) throw ToolError(what + " failed: the instrument did not accept it");
}

// How a watch ended: run out its time, stopped by a signal, or failed.
struct Ending {
    std::optional<std::string> failure;
    std::optional<std::string> aside;  // something further that went wrong on the way out
};

template <typename Work>
Ending watch(Work work) {
    Ending ending;
    try {
        work();
    } catch (const Interrupted &) {
    } catch (const UsageError &) {
        throw;
    } catch (const ToolError &e) {
        ending.failure = e.what();
    }
    return ending;
}

// Writes what the watch holds to the file (unless there is nothing, or a
// second signal asked to stop at once), says what was kept, and gives the
// exit status: 0, 128 + the signal's number, or ToolError for a failure.
template <typename Write>
int keep(OutputFile &file, const Ending &ending, bool anything, const std::string &what, Write write) {
    std::string kept;
    if (interruption() == Interruption::Abandon) {
        kept = "nothing written (stopped at once)";
    } else if (!anything) {
        kept = "nothing written: " + what;
    } else {
        write(file.stream());
        if (interruption() == Interruption::Abandon) {
            kept = "nothing written (stopped at once)";
        } else {
            file.commit();
            kept = "kept " + what + " in " + file.path();
            std::cout << "wrote " << file.path() << " (" << what << ")\n";
        }
    }
    if (ending.aside) kept += "; " + *ending.aside;
    if (ending.failure) throw ToolError(*ending.failure + "; " + kept);
    if (interruption() != Interruption::None) {
        std::cerr << "morvane: stopped by " << interruptingSignalName() << "; " << kept << '\n';
        return 128 + interruptingSignal();
    }
    if (ending.aside) throw ToolError(*ending.aside);
    return 0;
}

}  // namespace

BenchDefaults streamBench() {
    return {{"sine 2 1", "square 1 1", "triangle 0.5 0.5", "sine 5 0.2"}, 0};
}

Waveform streamWaveform() {
    Waveform w;
    w.frequencyHz = 2;
    w.amplitudeV = 1.0;
    return w;
}

int runScan(const GlobalOptions &global, const StreamOptions &options) {
    const Acquisition a = resolveAcquisition(options.acquisition, "100ms", Readout::Scan);
    const double duration = parseDuration(options.duration);
    if (options.generator.given()) resolveWaveform(options.generator, streamWaveform(), "gen-");
    OutputFile csv(options.out + ".csv");
    Interruptible interruptible;

    // At the slow timebases the stream's last call of a record spreads its
    // chunk over however many samples are left, so the instrument records one
    // chunk more than is shown and that call's samples are never kept.
    Acquisition recorded = a;
    if (a.timebase >= kFirstSlowTimebase) recorded.length += kScanChunk;

    Session session(global, streamBench());
    std::cout << session.usingLine() << '\n';
    driveGenerator(session, options.generator, streamWaveform(), std::cout);
    applyAcquisition(session, recorded, Readout::Scan);

    const bool live = options.live.value_or(stdoutIsTerminal());
    LivePlot plot(live, std::cout);
    const std::uint32_t device = session.device();
    const double period = secondsPerSample(a, a.triggerSource, Readout::Scan);
    const double triggerIndex = a.triggerPercent / 100.0 * recorded.length;
    const double screenSeconds = units::kHorizontalDivs * a.secondsPerDiv();
    const double screenStart = -a.triggerPercent / 100.0 * screenSeconds;
    std::array<std::vector<std::uint16_t>, 4> buffers;
    Record last;
    int records = 0;
    // Instrument seconds watched: each record's wait for its trigger and its
    // samples after it, or the real time when that is longer (a read slower
    // than the recording).
    double watched = 0;
    const Session::Mark started = session.mark();
    const auto startedReal = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::max(watched, session.secondsSince(started)); };
    const Ending ending = watch([&] {
        while (records == 0 || elapsed() < duration) {
            throwIfInterrupted();
            // The stream starts at the record's beginning before the trigger, so
            // it waits for the trigger; after that the samples arrive as recorded.
            const Session::Mark recordStarted = session.mark();
            startCapture(session, recorded);
            awaitCapture(session, recorded, Awaited::Trigger, !live);
            const double triggeredAt = watched + session.secondsSince(recordStarted);
            for (auto &buffer : buffers) buffer.assign(recorded.length, 0);
            AcquisitionControl control = controlFor(recorded);
            int stalls = 0;
            while (control.readProgress < a.length) {
                throwIfInterrupted();
                const std::uint32_t before = control.readProgress;
                expect(dsoSDKXGetScanData(device, buffers[0].data(), buffers[1].data(), buffers[2].data(),
                                          buffers[3].data(), &control) != 0,
                       "reading the scan (dsoSDKXGetScanData)");
                if (control.readProgress > recorded.length)
                    throw ToolError("the scan read past its record (dsoSDKXGetScanData)");
                stalls = control.readProgress > before ? 0 : stalls + 1;
                if (stalls > kMostStalls)
                    throw ToolError("the scan delivers no samples (dsoSDKXGetScanData)");
                if (live) {
                    const std::uint32_t shown = std::min(control.readProgress, a.length);
                    plot.draw(recordFromBuffers(a, Readout::Scan, buffers, shown, triggerIndex), screenStart,
                              screenSeconds,
                              "scan: record " + std::to_string(records + 1) + ", " + std::to_string(shown) +
                                  " of " + std::to_string(a.length) + " samples");
                    keepPace(live, startedReal,
                             triggeredAt + std::max(0.0, static_cast<double>(shown) - triggerIndex) * period);
                }
            }
            ++records;
            watched = triggeredAt + (a.length - triggerIndex) * period;
            last = recordFromBuffers(a, Readout::Scan, buffers, a.length, triggerIndex);
        }
    });
    plot.finish();
    if (records > 0)
        std::cout << "scanned " << records << (records == 1 ? " record" : " records") << " of " << a.length
                  << " samples (" << formatQuantity(period, "s") << " apart, "
                  << formatQuantity(a.secondsPerDiv(), "s") << "/div)\n";
    return keep(csv, ending, records > 0, records > 0 ? "the last record" : "no record was complete",
                [&](std::ostream &out) { writeCsv(out, last); });
}

int runRoll(const GlobalOptions &global, const StreamOptions &options) {
    const Acquisition a = resolveAcquisition(options.acquisition, "100ms", Readout::Roll);
    const double duration = parseDuration(options.duration);
    if (options.generator.given()) resolveWaveform(options.generator, streamWaveform(), "gen-");
    OutputFile csv(options.out + ".csv");
    Interruptible interruptible;

    Session session(global, streamBench());
    std::cout << session.usingLine() << '\n';
    driveGenerator(session, options.generator, streamWaveform(), std::cout);
    RollModeGuard rollMode(session);
    applyAcquisition(session, a, Readout::Roll);

    const std::uint32_t device = session.device();
    std::array<std::vector<std::uint16_t>, 4> history;
    for (auto &buffer : history) buffer.assign(kRollHistory, 0);
    AcquisitionControl control = controlFor(a);
    control.readProgress = 0;
    const bool live = options.live.value_or(stdoutIsTerminal());
    LivePlot plot(live, std::cout);
    const double period = secondsPerSample(a, 0, Readout::Roll);
    const double screenSeconds = units::kHorizontalDivs * a.secondsPerDiv();
    std::uint64_t received = 0;
    Ending ending = watch([&] {
        expect(dsoKXStartCollectData(device), "starting the capture (dsoKXStartCollectData)");
        expect(dsoKXStartRoll(device) != 0, "starting the roll (dsoKXStartRoll)");
        // The first call drains what the instrument held and reports 0 by design.
        dsoSDKXGetRollData(device, history[0].data(), history[1].data(), history[2].data(), history[3].data(),
                           &control);
        const auto started = std::chrono::steady_clock::now();
        while (static_cast<double>(received) * period < duration) {
            throwIfInterrupted();
            expect(dsoSDKXGetRollData(device, history[0].data(), history[1].data(), history[2].data(),
                                      history[3].data(), &control) != 0,
                   "reading the roll (dsoSDKXGetRollData)");
            received += kRollChunk;
            if (live) {
                const std::size_t valid = std::min<std::size_t>(control.readProgress, kRollHistory);
                // The newest sample at time 0, the screen reaching back from it.
                plot.draw(recordFromBuffers(a, Readout::Roll, history, valid, static_cast<double>(valid) - 1),
                          -screenSeconds, screenSeconds,
                          "roll: " + formatQuantity(static_cast<double>(received) * period, "s") + " of " +
                              formatQuantity(duration, "s"));
                keepPace(live, started, static_cast<double>(received) * period);
            }
        }
    });
    if (!rollMode.close()) {
        const std::string failed = "switching roll mode off (dsoKXCloseRollMode) failed";
        if (ending.failure)
            ending.aside = failed;
        else
            ending.failure = failed + ": the instrument did not accept it";
    }
    plot.finish();
    const std::size_t valid = std::min<std::size_t>(control.readProgress, kRollHistory);
    if (received > 0)
        std::cout << "rolled " << formatQuantity(static_cast<double>(received) * period, "s") << ": "
                  << received << " samples per channel, " << formatQuantity(period, "s") << " apart\n";
    return keep(csv, ending, valid > 0,
                valid > 0 ? "the last " + std::to_string(valid) + " samples" : "no samples had arrived",
                [&](std::ostream &out) {
                    writeCsv(out, recordFromBuffers(a, Readout::Roll, history, valid, 0.0), true);
                });
}

namespace {

using StreamRun = int (*)(const GlobalOptions &, const StreamOptions &);

// scan and roll take the same options; only their defaults differ.
std::function<CommandRunner(CLI::App &)> streamOptions(StreamOptions defaults, Readout readout,
                                                       StreamRun run) {
    return [defaults, readout, run](CLI::App &command) {
        auto options = std::make_shared<StreamOptions>(defaults);
        StreamOptions *o = options.get();
        addAcquisitionOptions(command, o->acquisition, "100ms", readout);
        command.add_option("--out,-o", o->out, "Prefix of the CSV file written (default: " + o->out + ")")
            ->check(outputPrefix());
        command.add_option("--duration", o->duration,
                           "How long to watch, in instrument time (default: " + o->duration + ")");
        command.add_flag_callback(
            "--live", [o] { o->live = true; },
            "Draw the traces on the terminal (default: when standard output is a terminal)");
        command.add_flag_callback(
            "--no-live", [o] { o->live = false; }, "Draw nothing while watching");
        addWaveformOptions(command, o->generator, "gen-", "Generator", "2Hz");
        return CommandRunner([options, run](const GlobalOptions &global) { return run(global, *options); });
    };
}

}  // namespace

Command scanCommand() {
    return {"scan", "Watch records fill as they are recorded; the last one to CSV",
            streamOptions({{}, {}, "scan", "3s", {}}, Readout::Scan, runScan)};
}

Command rollCommand() {
    return {"roll", "Watch the trace scroll; the history to CSV",
            streamOptions({{}, {}, "roll", "5s", {}}, Readout::Roll, runRoll)};
}

}  // namespace morvane::tool
