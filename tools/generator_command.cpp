// morvane gen: the generator's waveform and frequency, its output and sync
// output switches and its command bit.
#include <iostream>

#include "command.h"
#include "commands.h"
#include "errors.h"
#include "morvane.h"

namespace morvane::tool {

namespace {

// Accepts the exact lower-case words or 1 and 0; what names the option in the error.
bool switchOf(const std::string &text, const std::string &what) {
    if (text == "on" || text == "1") return true;
    if (text == "off" || text == "0") return false;
    throw UsageError(what + ": '" + text + "' is not on or off");
}

}  // namespace

// Works in two stages: every option is checked and converted before the Session is constructed, so
// a usage error leaves the instrument as it was. After that each requested step runs in turn and
// reports itself, and a failing step throws, leaving the earlier ones in effect.
int runGenerator(const GlobalOptions &global, const GeneratorOptions &options) {
    const bool loadsWaveform = options.waveform.given();
    if (!loadsWaveform && !options.output && !options.sync && !options.commandBit)
        throw UsageError(
            "gen: nothing to do; give --frequency, --shape, --points, --output, --sync or --command-bit");
    std::optional<Waveform> waveform;
    // Options not given keep the values of captureWaveform(); the prefix is empty because gen
    // registers its options without "gen-".
    if (loadsWaveform) waveform = resolveWaveform(options.waveform, captureWaveform(), "");
    // Loading a waveform switches the output on unless told otherwise.
    const bool switchesOutput = options.output.has_value() || loadsWaveform;
    const bool outputOn = options.output ? switchOf(*options.output, "--output") : true;
    // The false is only a filler: syncOn is read below only when --sync was given.
    const bool syncOn = options.sync ? switchOf(*options.sync, "--sync") : false;
    if (options.commandBit && *options.commandBit != 0 && *options.commandBit != 1)
        throw UsageError("--command-bit: must be 0 or 1");

    Session session(global, captureBench());
    std::cout << "using the " << session.description() << '\n';
    if (waveform) {
        const LoadedWaveform loaded = loadWaveform(session, *waveform);
        std::cout << "generator: " << describe(*waveform) << ", " << loaded.pointCount << " points for "
                  << loaded.periodCount << (loaded.periodCount == 1 ? " period" : " periods") << '\n';
    }
    if (options.commandBit) {
        if (!ddsSetCmd(session.device(), static_cast<std::uint32_t>(*options.commandBit)))
            throw ToolError("setting the generator command bit failed (ddsSetCmd)");
        std::cout << "command bit: " << *options.commandBit << '\n';
    }
    if (options.sync) {
        switchSyncOutput(session, syncOn);
        std::cout << "sync output: " << (syncOn ? "on" : "off") << '\n';
    }
    // Comes last, so an output being switched on already has its new waveform, command bit and
    // sync setting. With --frequency alone this switches on; with --sync alone the output is left
    // as it is.
    if (switchesOutput) {
        switchOutput(session, outputOn);
        std::cout << "output: " << (outputOn ? "on" : "off") << '\n';
    }
    if (session.simulated())
        std::cout
            << "(the simulated instrument forgets this when the tool ends; capture, scan and roll take the "
               "same --gen- options)\n";
    return 0;
}

Command generatorCommand() {
    return {"gen", "Set the generator: waveform, frequency, output and sync switches", [](CLI::App &command) {
                auto options = std::make_shared<GeneratorOptions>();
                addWaveformOptions(command, options->waveform, "", "Waveform", "1kHz");
                command.add_option("--output", options->output,
                                   "Generator output on or off (default: on when a waveform is set)");
                command.add_option("--sync", options->sync, "Generator sync output on or off");
                command
                    .add_option("--command-bit", options->commandBit, "The generator's command bit, 0 or 1")
                    ->check(wholeNumber(0, 1));
                return CommandRunner(
                    [options](const GlobalOptions &global) { return runGenerator(global, *options); });
            }};
}

}  // namespace morvane::tool
