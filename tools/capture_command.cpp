// morvane capture: the whole road of one capture, written as CSV, a sigrok
// session or both, and drawn as a screen in PNG and SVG.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "command.h"
#include "commands.h"
#include "common/number.h"
#include "errors.h"
#include "interruption.h"
#include "measurements.h"
#include "output_file.h"
#include "quantity.h"
#include "screen.h"
#include "sigrok_session.h"
#include "text_formats.h"

namespace morvane::tool {

namespace {

// The edge timings the signal defines, "" when it defines none.
std::string describeTiming(const Measurements &m) {
    // Items are appended in a fixed order and absent ones are skipped, so the result stays empty
    // only when none of the five timings is set; printChannels relies on that to print its "none"
    // text.
    std::ostringstream text;
    // Empty until the first value is written, then ", ". A signal with an edge but no full period
    // therefore starts with "rise time" and no stray comma.
    const char *separator = "";
    const auto item = [&](const char *name, const std::optional<double> &value, const char *unit) {
        if (!value) return;
        text << separator << name << ' ' << formatQuantity(*value, unit);
        separator = ", ";
    };
    item("frequency", m.frequency, "Hz");
    item("period", m.period, "s");
    // A percentage with one decimal does not go through formatQuantity, so this step bypasses
    // item() and has to update the separator itself.
    if (m.dutyCycle) {
        char duty[32];
        std::snprintf(duty, sizeof duty, "%.1f %%", *m.dutyCycle);
        text << separator << "duty cycle " << duty;
        separator = ", ";
    }
    item("rise time", m.riseTime, "s");
    item("fall time", m.fallTime, "s");
    // The 10-90 % note applies to both edge times, so it is added once after them and only when at
    // least one was printed.
    if (m.riseTime || m.fallTime) text << " (10-90 %)";
    return text.str();
}

// Each channel is measured with its own secondsPerSample, because the channels of one record may
// be sampled at different rates.
void printChannels(const Record &record, std::ostream &out) {
    for (const ChannelRecord &c : record.channels) {
        const Measurements m = measureSignal(c.volts, c.secondsPerSample);
        out << "  channel " << c.channel << " at " << formatQuantity(c.voltsPerDiv, "V") << "/div";
        if (c.clipped) out << ", clipped (the signal leaves the converter's range)";
        out << "\n    levels: minimum " << formatQuantity(m.minimum, "V") << ", maximum "
            << formatQuantity(m.maximum, "V") << ", peak-to-peak " << formatQuantity(m.peakToPeak, "V")
            << ", mean " << formatQuantity(m.mean, "V") << ", RMS " << formatQuantity(m.rms, "V") << '\n';
        const std::string timing = describeTiming(m);
        out << "    timing: "
            << (timing.empty() ? "none (no full period and no complete edge in the record)" : timing) << '\n';
    }
}

// Used twice by resolveOutputs: as the names --format accepts and, with a dot in front, as the
// extensions recognised at the end of --out. A new format also needs its writing step in
// runCapture.
const std::vector<std::string> kFormats = {"csv", "png", "svg", "sr"};
const std::vector<std::string> kDefaultFormats = {"csv", "png", "svg"};

// What to write: the prefix and the formats.  An --out that ends in a
// format's extension names that file and selects that format.
struct Outputs {
    std::string prefix;
    std::vector<std::string> formats;
    bool wants(const std::string &format) const {
        return std::find(formats.begin(), formats.end(), format) != formats.end();
    }
};

// "--out run.png" alone gives prefix "run" and only png; "--out run.png --format csv" gives prefix
// "run" with csv and png. "--out run" with no format gives the three defaults.
Outputs resolveOutputs(const CaptureOptions &options) {
    Outputs outputs{options.out, options.formats};
    for (const std::string &format : outputs.formats)
        if (std::find(kFormats.begin(), kFormats.end(), format) == kFormats.end())
            throw UsageError("--format: '" + format + "' is not csv, png, svg or sr");
    for (const std::string &format : kFormats) {
        const std::string extension = "." + format;
        // The comparison uses the text as given, not the prefix already shortened, so at most one
        // extension comes off: "a.png.csv" gives prefix "a.png" and selects csv only.
        const std::string &out = options.out;
        // The name must be longer than the extension. This keeps the size subtraction from
        // wrapping and the prefix from becoming empty: ".csv" has the same length as its
        // extension, so it stays a plain prefix.
        if (out.size() <= extension.size() ||
            out.compare(out.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        outputs.prefix = out.substr(0, out.size() - extension.size());
        if (!outputs.wants(format)) outputs.formats.push_back(format);
    }
    // The defaults come last, so that a format selected by the extension of --out counts as a
    // choice and suppresses them.
    if (outputs.formats.empty()) outputs.formats = kDefaultFormats;
    return outputs;
}

// One sigrok session per sample rate: the channels sampled alike share a
// file, named after its channels when the record needs more than one.
struct SessionOutput {
    std::vector<int> channels;
    SigrokLayout layout;
    std::unique_ptr<OutputFile> file;
};

// Groups the enabled channels by sample spacing, then opens one file per group. Nothing is written
// yet; writeSession fills the files once the record exists.
std::vector<SessionOutput> openSessions(const Acquisition &acquisition, const std::string &prefix) {
    // A vector of pairs rather than a map keeps the groups in the order of their lowest channel,
    // which is also the order the files are listed to the user.
    std::vector<std::pair<double, std::vector<int>>> bySpacing;
    for (int c = 0; c < 4; ++c) {
        if (!acquisition.on[static_cast<std::size_t>(c)]) continue;
        const double spacing = secondsPerSample(acquisition, c, Readout::Record);
        // The spacings are compared exactly, so channels share a session only when
        // secondsPerSample returns the identical value for them.
        auto group = std::find_if(bySpacing.begin(), bySpacing.end(),
                                  [spacing](const auto &g) { return g.first == spacing; });
        if (group == bySpacing.end()) group = bySpacing.insert(bySpacing.end(), {spacing, {}});
        group->second.push_back(c);
    }
    std::vector<SessionOutput> sessions;
    for (const auto &[spacing, channels] : bySpacing) {
        SessionOutput session;
        session.channels = channels;
        session.layout.sampleRateHz = sigrokSampleRate(spacing);
        std::string name = prefix;
        for (int c : channels) {
            session.layout.channelNames.push_back(sigrokChannelName(c));
            // With channels 0 and 1 in one group and 2 in another, the first file name carries the
            // names of 0 and 1 and the second that of 2, which keeps the paths distinct. A single
            // group stays PREFIX.sr.
            if (bySpacing.size() > 1) name += "-" + sigrokChannelName(c);
        }
        session.file = std::make_unique<OutputFile>(name + ".sr", true);
        sessions.push_back(std::move(session));
    }
    return sessions;
}

// Follows the order of session.channels, the same order in which openSessions filled
// layout.channelNames, so that names and samples line up. The pointers refer into the record and
// are used only during this call.
void writeSession(SessionOutput &session, const Record &record) {
    std::vector<const ChannelRecord *> channels;
    for (int c : session.channels)
        for (const ChannelRecord &channel : record.channels)
            if (channel.channel == c) channels.push_back(&channel);
    session.file->stream() << sigrokSessionBytes(session.layout, channels);
}

}  // namespace

BenchDefaults captureBench() {
    return {{"sine 1000 1", "square 500 1", "triangle 250 0.5", "sine 5000 0.2"}, 0};
}

Waveform captureWaveform() {
    Waveform w;
    w.frequencyHz = 1000;
    w.amplitudeV = 1.0;
    return w;
}

void driveGenerator(Session &session, const WaveformOptions &options, const Waveform &defaults,
                    std::ostream &out) {
    // A negative generatorInput() means that the generator feeds no input of the simulated bench.
    const bool wired = session.simulated() && session.generatorInput() >= 0;
    // Without generator options a real instrument's generator is left as it is; no table is loaded
    // and its output is not switched.
    if (!options.given() && !wired) return;
    const Waveform waveform = resolveWaveform(options, defaults, "gen-");
    // Loading comes before switching on. loadWaveform throws when it fails, so the output is not
    // switched on after a failed download.
    const LoadedWaveform loaded = loadWaveform(session, waveform);
    switchOutput(session, true);
    out << "generator: " << describe(waveform) << " (" << loaded.pointCount << " points for "
        << loaded.periodCount << (loaded.periodCount == 1 ? " period)" : " periods)");
    if (wired) out << ", wired to input " << session.generatorInput();
    out << '\n';
}

// The order matters: the options are checked, the files opened, the instrument set up and read,
// every format written, and only then the files committed.
int runCapture(const GlobalOptions &global, const CaptureOptions &options) {
    const Acquisition acquisition = resolveAcquisition(options.acquisition, "500us", Readout::Record);
    // The result is dropped on purpose: this call only makes a bad generator option fail before
    // any file or session is opened. driveGenerator resolves the same options again when it needs
    // the waveform.
    if (options.generator.given()) resolveWaveform(options.generator, captureWaveform(), "gen-");
    Screen screen;
    parseSize(options.size, screen.width, screen.height);
    const Outputs outputs = resolveOutputs(options);
    // Opened first, so an unwritable place fails before the instrument is touched.
    std::vector<std::unique_ptr<OutputFile>> files;
    // Returns null for a format that was not asked for, which the writing steps test. The vector
    // owns the files through unique_ptr, so the returned pointers stay valid when it grows.
    auto open = [&](const std::string &format) -> OutputFile * {
        if (!outputs.wants(format)) return nullptr;
        files.push_back(std::make_unique<OutputFile>(outputs.prefix + "." + format, format != "csv"));
        return files.back().get();
    };
    OutputFile *csv = open("csv");
    OutputFile *png = open("png");
    OutputFile *svg = open("svg");
    std::vector<SessionOutput> sessions;
    if (outputs.wants("sr")) sessions = openSessions(acquisition, outputs.prefix);
    // A stop while waiting for the record leaves nothing behind.
    Interruptible interruptible;

    Session session(global, captureBench());
    std::cout << session.usingLine() << '\n';
    // The generator is started before the acquisition, so that its signal is already present on a
    // wired input when the record is taken.
    driveGenerator(session, options.generator, captureWaveform(), std::cout);
    applyAcquisition(session, acquisition, Readout::Record);
    const Record record = captureRecord(session, acquisition);

    screen.record = record;
    screen.secondsPerDiv = acquisition.secondsPerDiv();
    screen.triggerPercent = acquisition.triggerPercent;
    screen.triggerSource = acquisition.triggerSource;
    screen.triggerLevelVolts = acquisition.triggerLevelV;
    screen.triggerMode = acquisition.mode == TriggerMode::Force ? "forced" : "normal";
    screen.source = session.description();
    // All contents are written before the first commit, so an exception while writing any one
    // format leaves none of the files committed.
    if (csv) writeCsv(csv->stream(), record);
    if (png) writePng(screen, png->stream());
    if (svg) writeSvg(screen, svg->stream());
    // Inside this loop, session is one sigrok output and hides the instrument session of the same
    // name.
    for (SessionOutput &session : sessions) writeSession(session, record);
    std::string written;
    for (const auto &file : files) {
        file->commit();
        written += (written.empty() ? "" : ", ") + file->path();
    }
    for (const SessionOutput &session : sessions) {
        session.file->commit();
        written += (written.empty() ? "" : ", ") + session.file->path();
    }

    // The report follows the commits, so the paths after "wrote" are those of files whose commit()
    // has returned.
    std::cout << "captured " << describeSettings(acquisition) << '\n';
    printChannels(record, std::cout);
    std::cout << "wrote " << written << '\n';
    if (sessions.size() > 1)
        std::cout
            << "the channels are sampled at different rates, so each rate has a sigrok session of its own\n";
    return 0;
}

Command captureCommand() {
    return {
        "capture", "Capture one record; write it as CSV, PNG, SVG or a sigrok session",
        [](CLI::App &command) {
            // The options are bound by reference and filled in when the command line is parsed,
            // after this lambda has returned. The runner holds a copy of the shared pointer, which
            // keeps them alive until the command runs.
            auto options = std::make_shared<CaptureOptions>();
            // The "500us" here only feeds the help text; runCapture passes its own to
            // resolveAcquisition, so the two must be changed together. The same holds for "1kHz"
            // below and captureWaveform().
            addAcquisitionOptions(command, options->acquisition, "500us", Readout::Record);
            command
                .add_option("--out,-o", options->out,
                            "Prefix of the files written: PREFIX.csv, .png, .svg, .sr (default: capture); "
                            "FILE.csv, .png, .svg or .sr writes that file")
                ->check(outputPrefix());
            // The delimiter turns "csv,sr" into two entries. Their names are not checked here but
            // in resolveOutputs, which knows the accepted list.
            command
                .add_option("--format,-f", options->formats,
                            "What to write, of csv, png, svg and sr (sigrok session) (default: csv,png,svg)")
                ->delimiter(',');
            command.add_option("--size", options->size,
                               "Picture size in pixels, WIDTHxHEIGHT (default: 1200x800)");
            addWaveformOptions(command, options->generator, "gen-", "Generator", "1kHz");
            return CommandRunner(
                [options](const GlobalOptions &global) { return runCapture(global, *options); });
        }};
}

}  // namespace morvane::tool
