// morvane: the command line.  Parses the arguments, runs one subcommand,
// and turns every failure into one line on standard error and a non-zero
// exit status.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "interruption.h"

namespace morvane::tool {

namespace {

// Keeps the promise of one line per failure: line breaks inside a message become spaces, and
// trailing spaces are dropped so that text appended after it, such as the help hint in run,
// follows directly.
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
        ->check(wholeNumber(0, 65535));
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

// The command line gave no command where one was due: the deepest command
// it did give, and what stood in the command's place.  CLI11 only says that
// a subcommand is required; this names what it got and what it takes.
std::optional<std::string> missingCommand(const CLI::App &app, const CLI::ParseError &error) {
    if (error.get_name() != "RequiredError") return std::nullopt;
    const CLI::App *at = &app;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App *sub : at->get_subcommands([](const CLI::App *) { return true; }))
            if (sub->parsed()) {
                at = sub;
                deeper = true;
                break;
            }
    }
    std::string choices;
    for (const CLI::App *sub : at->get_subcommands([](const CLI::App *) { return true; }))
        choices += (choices.empty() ? "" : ", ") + sub->get_name();
    if (choices.empty()) return std::nullopt;
    const std::string where = at == &app ? "" : at->get_name() + ": ";
    const std::vector<std::string> rest = app.remaining(true);
    if (rest.empty()) return where + "a command is needed: " + choices;
    const std::string &given = rest.front();
    if (!given.empty() && given.front() == '-')
        return where + given + " is not an option here, and a command is needed: " + choices;
    return where + "'" + given + "' is not a command; the commands are " + choices;
}

struct DeclaredCommand {
    CLI::App *app;
    CommandRunner run;
};

// Adds the commands to parent, and their subcommands below them.
void declareCommands(CLI::App &parent, const std::vector<Command> &commands,
                     std::vector<DeclaredCommand> &declared) {
    for (const Command &command : commands) {
        CLI::App *app = parent.add_subcommand(command.name, command.description);
        if (command.declare) declared.push_back({app, command.declare(*app)});
        if (command.subcommands.empty()) continue;
        app->require_subcommand(1);
        declareCommands(*app, command.subcommands, declared);
    }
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

    std::vector<DeclaredCommand> declared;
    declareCommands(app, commandTable(), declared);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ValidationError &e) {
        // A value refused by the option's own check: already the tool's one line.
        std::cerr << "morvane: " << oneLine(e.what()) << '\n';
        return kExitUsage;
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        if (const auto missing = missingCommand(app, e)) {
            std::cerr << "morvane: " << *missing << " (see morvane --help)\n";
            return kExitUsage;
        }
        std::cerr << "morvane: " << oneLine(e.what()) << " (see morvane --help)\n";
        return kExitUsage;
    }

    for (const DeclaredCommand &command : declared)
        if (command.app->parsed()) return command.run(global);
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
