// morvane capture: the whole road of one capture, written as CSV and drawn
// as a screen in PNG and SVG.
#include <cstdio>
#include <iostream>

#include "command.h"
#include "commands.h"
#include "errors.h"
#include "output_file.h"
#include "quantity.h"
#include "screen.h"

namespace morvane::tool {

namespace {

constexpr int kSmallestScreen = 200;
constexpr int kLargestScreen = 8000;

void parseSize(const std::string &text, int &width, int &height) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
        w < kSmallestScreen || h < kSmallestScreen || w > kLargestScreen || h > kLargestScreen)
        throw UsageError("--size: '" + text + "' is not WIDTHxHEIGHT in pixels, each 200 to 8000");
    width = w;
    height = h;
}

void printChannels(const Record &record, std::ostream &out) {
    for (const ChannelRecord &c : record.channels) {
        const Measurement m = measure(c);
        out << "  channel " << c.channel << ": " << formatQuantity(c.voltsPerDiv, "V") << "/div, "
            << formatQuantity(m.minimum, "V") << " to " << formatQuantity(m.maximum, "V");
        if (m.frequencyHz) out << ", " << formatQuantity(*m.frequencyHz, "Hz");
        if (c.clipped) out << ", clipped (the signal leaves the converter's range)";
        out << '\n';
    }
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
    const bool wired = session.simulated() && session.generatorInput() >= 0;
    if (!options.given() && !wired) return;
    const Waveform waveform = resolveWaveform(options, defaults, "gen-");
    const LoadedWaveform loaded = loadWaveform(session, waveform);
    switchOutput(session, true);
    out << "generator: " << describe(waveform) << " (" << loaded.pointCount << " points for "
        << loaded.periodCount << (loaded.periodCount == 1 ? " period)" : " periods)");
    if (wired) out << ", wired to input " << session.generatorInput();
    out << '\n';
}

int runCapture(const GlobalOptions &global, const CaptureOptions &options) {
    const Acquisition acquisition = resolveAcquisition(options.acquisition, "500us", Readout::Record);
    if (options.generator.given()) resolveWaveform(options.generator, captureWaveform(), "gen-");
    Screen screen;
    parseSize(options.size, screen.width, screen.height);
    // Opened first, so an unwritable place fails before the instrument is touched.
    OutputFile csv(options.out + ".csv");
    OutputFile png(options.out + ".png", true);
    OutputFile svg(options.out + ".svg", true);

    Session session(global, captureBench());
    std::cout << "using the " << session.description()
              << (session.simulated() ? " (no instrument attached)" : "") << '\n';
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
    writeCsv(csv.stream(), record);
    writePng(screen, png.stream());
    writeSvg(screen, svg.stream());
    csv.commit();
    png.commit();
    svg.commit();

    std::cout << "captured " << describeSettings(acquisition) << '\n';
    printChannels(record, std::cout);
    std::cout << "wrote " << csv.path() << ", " << png.path() << ", " << svg.path() << '\n';
    return 0;
}

Command captureCommand() {
    return {"capture", "Capture one record; write it as CSV, PNG and SVG", [](CLI::App &command) {
                auto options = std::make_shared<CaptureOptions>();
                addAcquisitionOptions(command, options->acquisition, "500us");
                command.add_option("--out,-o", options->out,
                                   "Prefix of the files written: PREFIX.csv, .png, .svg (default: capture)");
                command.add_option("--size", options->size,
                                   "Picture size in pixels, WIDTHxHEIGHT (default: 1200x800)");
                addWaveformOptions(command, options->generator, "gen-", "Generator", "1kHz");
                return CommandRunner(
                    [options](const GlobalOptions &global) { return runCapture(global, *options); });
            }};
}

}  // namespace morvane::tool
