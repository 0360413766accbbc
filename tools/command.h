// The tool's commands as data.  Each command's file says its name, what it
// does, the options it takes and what runs it; main() builds the command line
// from the table and runs the command given.  A new command is one more file
// and one more line in command_table.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition.h"
#include "generator.h"
#include "session.h"

namespace morvane::tool {

// What runs a command once the command line is parsed; returns the exit
// status.  It owns the values its options were parsed into.
using CommandRunner = std::function<int(const GlobalOptions &)>;

struct Command {
    std::string name;
    std::string description;
    // Adds the command's options to its CLI::App and returns what runs it.
    // Empty for a command that only groups subcommands.
    std::function<CommandRunner(CLI::App &)> declare;
    std::vector<Command> subcommands = {};  // one of them must be given
};

// Every command, in the order --help lists them.
const std::vector<Command> &commandTable();

Command listCommand();
Command infoCommand();
Command captureCommand();
Command scanCommand();
Command rollCommand();
Command recordCommand();
Command generatorCommand();
Command calibrationCommand();
Command flashCommand();
Command networkCommand();
Command serveCommand();

// A check for a whole-number option: the text must be a whole number in
// low..high as the strict reader takes it (no sign where none is allowed,
// no octal, no wrap, nothing after it); otherwise the option's one-line
// refusal with the accepted range, before CLI11 converts anything.
CLI::Validator wholeNumber(long long low, long long high);

// A check for --out: the prefix must name a file, so not be empty, end in
// a '/' (or name "." or ".."), or name a directory.
CLI::Validator outputPrefix();

// Options more than one command takes.
// The acquisition options a readout uses: channels, ranges, positions and
// timebase for all; the trigger, record length and time-out too for a
// capture and a scan (a roll has no trigger and keeps a history of its own).
void addAcquisitionOptions(CLI::App &command, AcquisitionOptions &options, const std::string &defaultTimebase,
                           Readout readout);
void addWaveformOptions(CLI::App &command, WaveformOptions &options, const std::string &prefix,
                        const std::string &group, const std::string &defaultFrequency);

}  // namespace morvane::tool
