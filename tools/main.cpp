// morvane: the command line.  Parses the arguments, runs one subcommand,
// and turns every failure into one line on standard error and a non-zero
// exit status.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "commands.h"
#include "errors.h"
#include "interruption.h"

namespace morvane::tool {

namespace {

std::string oneLine(std::string text) {
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void addGlobalOptions(CLI::App &app, GlobalOptions &g) {
    app.add_flag("--trace,-t", g.trace,
                 "Print every transfer to and from the instrument, decoded, on standard error");
    app.add_option("--device,-d", g.device, "DeviceIndex of the instrument (default: the first one found)")
        ->check(CLI::Range(0, 65535));
    app.add_flag_callback(
        "--sim", [&g] { g.choice = InstrumentChoice::Simulated; },
        "Use the simulated instrument even when one is attached");
    app.add_flag_callback(
        "--no-sim", [&g] { g.choice = InstrumentChoice::Attached; },
        "Use only attached instruments, never the simulated one");
    app.add_flag_callback(
        "--progress", [&g] { g.progress = true; },
        "Show progress of long operations (default: when standard error is a terminal)");
    app.add_flag_callback(
        "--no-progress", [&g] { g.progress = false; }, "Show no progress");
    for (std::size_t c = 0; c < 4; ++c)
        app.add_option("--input" + std::to_string(c), g.inputs[c],
                       "The signal on input " + std::to_string(c) +
                           ", \"<sine|square|triangle|noise> <Hz> <V peak> [<V offset>]\" or \"dc <V>\"")
            ->group("Simulated instrument");
    app.add_option("--generator-input", g.generatorInput,
                   "Simulated instrument: the input the generator drives, 0..3 or off (default: 0 unless "
                   "--input0 is given)")
        ->group("Simulated instrument");
    app.add_option("--sim-option", g.simOptions, "A further option as key=value (repeatable)")
        ->group("Simulated instrument");
}

void addAcquisitionOptions(CLI::App *command, AcquisitionOptions &a, const std::string &defaultTimebase) {
    command->add_option("--channels,-c", a.channels, "Channels on, 0..3 (default: 0,1)")->delimiter(',');
    command
        ->add_option("--vdiv,-v", a.voltsPerDiv,
                     "Volts per division, for all channels or as CHANNEL=VOLTS (default: 500mV)")
        ->delimiter(',');
    command
        ->add_option("--position", a.positions,
                     "Trace position 0..255 (128 is the middle), for all channels or as CHANNEL=POSITION")
        ->delimiter(',');
    command->add_option("--timebase,-T", a.timebase, "Time per division (default: " + defaultTimebase + ")");
    command->add_option("--trigger-source,-s", a.triggerSource, "Trigger channel 0..3 (default: 0)");
    command->add_option("--trigger-level,-l", a.triggerLevel, "Trigger level in volts (default: 0V)");
    command->add_option("--trigger-position,-p", a.triggerPosition,
                        "Share of the record before the trigger, in percent (default: 50)");
    command->add_option("--trigger-mode,-m", a.triggerMode,
                        "normal (wait for the trigger) or force (default: normal)");
    command->add_option(
        "--length,-n", a.length,
        "Record length in samples, rounded up to a multiple of 128 (default: what fills the screen)");
    command->add_option("--timeout", a.timeout,
                        "Give up waiting for the record after this long (default: 2 s + 5 records)");
}

void addWaveformOptions(CLI::App *command, WaveformOptions &w, const std::string &prefix,
                        const std::string &group, const std::string &defaultFrequency) {
    command
        ->add_option("--" + prefix + "frequency", w.frequency,
                     "Generator frequency, 1 Hz to 50 MHz (default: " + defaultFrequency + ")")
        ->group(group);
    command
        ->add_option("--" + prefix + "shape", w.shape,
                     "Generator waveform: sine, square or triangle (default: sine)")
        ->group(group);
    command
        ->add_option("--" + prefix + "amplitude", w.amplitude,
                     "Generator amplitude in volts peak (default: 1V)")
        ->group(group);
    command->add_option("--" + prefix + "offset", w.offset, "Generator offset in volts (default: 0V)")
        ->group(group);
    command
        ->add_option(
            "--" + prefix + "points", w.pointsFile,
            "Generator waveform from a CSV file: one period, one value (volts) a line, the last column")
        ->group(group);
}

int run(int argc, char **argv) {
    CLI::App app{
        "Captures, plots and drives the generator of a Morvane oscilloscope, or of the simulated one when "
        "none is attached.",
        "morvane"};
    app.set_version_flag("--version,-V", std::string("morvane ") + MORVANE_TOOL_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions global;
    addGlobalOptions(app, global);

    app.add_subcommand("list",
                       "List the instruments found, with serial number and hardware and FPGA versions");
    app.add_subcommand("info",
                       "Show the identity, versions, calibration and information block of the instrument");

    CaptureOptions capture;
    CLI::App *captureCommand =
        app.add_subcommand("capture", "Capture one record; write it as CSV, PNG and SVG");
    addAcquisitionOptions(captureCommand, capture.acquisition, "500us");
    captureCommand->add_option("--out,-o", capture.out,
                               "Prefix of the files written: PREFIX.csv, .png, .svg (default: capture)");
    captureCommand->add_option("--size", capture.size,
                               "Picture size in pixels, WIDTHxHEIGHT (default: 1200x800)");
    addWaveformOptions(captureCommand, capture.generator, "gen-", "Generator", "1kHz");

    StreamOptions scan{{}, {}, "scan", "3s", {}};
    StreamOptions roll{{}, {}, "roll", "5s", {}};
    CLI::App *scanCommand =
        app.add_subcommand("scan", "Watch records fill as they are recorded; the last one to CSV");
    CLI::App *rollCommand = app.add_subcommand("roll", "Watch the trace scroll; the history to CSV");
    for (auto [command, options] : {std::pair{scanCommand, &scan}, std::pair{rollCommand, &roll}}) {
        addAcquisitionOptions(command, options->acquisition, "100ms");
        command->add_option("--out,-o", options->out,
                            "Prefix of the CSV file written (default: " + options->out + ")");
        command->add_option("--duration", options->duration,
                            "How long to watch (default: " + options->duration + ")");
        command->add_flag_callback(
            "--live", [options] { options->live = true; },
            "Draw the traces on the terminal (default: when standard output is a terminal)");
        command->add_flag_callback(
            "--no-live", [options] { options->live = false; }, "Draw nothing while watching");
        addWaveformOptions(command, options->generator, "gen-", "Generator", "2Hz");
    }

    GeneratorOptions generator;
    CLI::App *genCommand =
        app.add_subcommand("gen", "Set the generator: waveform, frequency, output and sync switches");
    addWaveformOptions(genCommand, generator.waveform, "", "Waveform", "1kHz");
    genCommand->add_option("--output", generator.output,
                           "Generator output on or off (default: on when a waveform is set)");
    genCommand->add_option("--sync", generator.sync, "Generator sync output on or off");
    genCommand->add_option("--command-bit", generator.commandBit, "The generator's command bit, 0 or 1");

    StoreOptions calibrationRead, calibrationWrite, flashRead, flashWrite;
    CLI::App *calibration = app.add_subcommand("calibration", "Read or write the calibration table");
    calibration->require_subcommand(1);
    CLI::App *calibrationReadCommand =
        calibration->add_subcommand("read", "Save the calibration table to FILE");
    calibrationReadCommand->add_option("FILE", calibrationRead.file, "CSV file to write")->required();
    calibrationReadCommand->add_option("--words", calibrationRead.words,
                                       "Words to read, 1..4096 (default: 72)");
    CLI::App *calibrationWriteCommand = calibration->add_subcommand(
        "write", "Write FILE to the calibration table (saves the old table beside FILE, then verifies)");
    calibrationWriteCommand
        ->add_option("FILE", calibrationWrite.file, "CSV file as calibration read writes it")
        ->required();

    CLI::App *flash = app.add_subcommand("flash", "Read or write the 512 KiB flash image");
    flash->require_subcommand(1);
    CLI::App *flashReadCommand = flash->add_subcommand("read", "Save the flash image to FILE");
    flashReadCommand->add_option("FILE", flashRead.file, "File to write")->required();
    CLI::App *flashWriteCommand = flash->add_subcommand(
        "write", "Write FILE to the flash (saves the old image beside FILE, then verifies)");
    flashWriteCommand->add_option("FILE", flashWrite.file, "A 524288-byte image")->required();

    NetworkOptions network;
    CLI::App *net = app.add_subcommand("net", "Show or set the network settings");
    net->require_subcommand(1);
    CLI::App *netShow = net->add_subcommand("show", "Show the network record and whether LAN is enabled");
    CLI::App *netSet = net->add_subcommand("set", "Store network settings; what is not given is kept");
    netSet->add_option("--address", network.address, "The address, such as 192.168.1.10");
    netSet->add_option("--second", network.second, "The second address of the record");
    netSet->add_option("--third", network.third, "The third address of the record");
    netSet->add_option("--value", network.value, "The 16-bit value of the record");
    netSet->add_option("--hardware-address", network.hardwareAddress,
                       "The hardware address, such as 00:1A:2B:3C:4D:5E");
    netSet->add_option("--lan", network.lan, "Switch LAN on or off");
    netSet->add_flag("--wifi-power", network.wifiPower, "Power the WiFi module");
    netSet->add_flag("--wifi-reset", network.wifiReset, "Reset the WiFi module");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        std::cerr << "morvane: " << oneLine(e.what()) << " (see morvane --help)\n";
        return kExitUsage;
    }

    if (app.got_subcommand("list")) return runList(global);
    if (app.got_subcommand("info")) return runInfo(global);
    if (captureCommand->parsed()) return runCapture(global, capture);
    if (scanCommand->parsed()) return runScan(global, scan);
    if (rollCommand->parsed()) return runRoll(global, roll);
    if (genCommand->parsed()) return runGenerator(global, generator);
    if (calibrationReadCommand->parsed()) return runCalibrationRead(global, calibrationRead);
    if (calibrationWriteCommand->parsed()) return runCalibrationWrite(global, calibrationWrite);
    if (flashReadCommand->parsed()) return runFlashRead(global, flashRead);
    if (flashWriteCommand->parsed()) return runFlashWrite(global, flashWrite);
    if (netShow->parsed()) return runNetworkShow(global);
    if (netSet->parsed()) return runNetworkSet(global, network);
    throw UsageError("no command given");
}

}  // namespace

}  // namespace morvane::tool

int main(int argc, char **argv) {
    using namespace morvane::tool;
    try {
        return run(argc, argv);
    } catch (const Interrupted &e) {
        // What a command keeps on a stop it says itself; this one had nothing.
        std::cerr << "morvane: stopped by " << interruptingSignalName() << "; nothing written\n";
        return e.exitStatus();
    } catch (const UsageError &e) {
        std::cerr << "morvane: " << oneLine(e.what()) << '\n';
        return kExitUsage;
    } catch (const ToolError &e) {
        std::cerr << "morvane: " << oneLine(e.what()) << '\n';
        return kExitFailure;
    } catch (const std::exception &e) {
        std::cerr << "morvane: unexpected failure: " << oneLine(e.what()) << '\n';
        return kExitFailure;
    }
}
