// The acquisition and generator options that capture, scan, roll and gen share.
#include "command.h"

#include <filesystem>

#include "common/number.h"

namespace morvane::tool {

CLI::Validator wholeNumber(long long low, long long high) {
    // Built once and used both in the refusal and in the type text shown by --help, for example
    // "INT 0 to 3". The lambda keeps its own copy because it outlives this call.
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error
    // message.
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            if (number::whole<long long>(text, low, high)) return "";
            return "'" + text + "' is not a whole number from " + range;
        },
        "INT " + range);
}

CLI::Validator outputPrefix() {
    return CLI::Validator(
        [](std::string &prefix) -> std::string {
            // Without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole text is
            // the last part. "runs/first" gives "first", while "runs/" gives an empty part and is
            // refused.
            const std::string last = prefix.substr(prefix.rfind('/') + 1);
            const std::string example = " (give a prefix such as capture or runs/first)";
            if (last.empty() || last == "." || last == "..")
                return "'" + prefix + "' names no file" + example;
            std::error_code error;
            // The overload with an error code does not throw. A path that does not exist yet, the
            // usual case for a prefix, simply counts as no directory and passes.
            if (std::filesystem::is_directory(prefix, error))
                return "'" + prefix +
                       "' is a directory; the files are named PREFIX.csv and so on, so give a "
                       "prefix such as " +
                       prefix + "/capture";
            return "";
        },
        "PREFIX");
}

void addAcquisitionOptions(CLI::App &command, AcquisitionOptions &a, const std::string &defaultTimebase,
                           Readout readout) {
    // The list is split at the commas first and each entry is then checked by itself, so "0,5" is
    // refused for the 5.
    command.add_option("--channels,-c", a.channels, "Channels on, 0..3 (default: 0,1)")
        ->delimiter(',')
        ->check(wholeNumber(0, 3));
    // No check is attached, because an entry may be a plain value or a CHANNEL=VOLTS pair, which a
    // simple number check would refuse.
    command
        .add_option("--vdiv,-v", a.voltsPerDiv,
                    "Volts per division, for all channels or as CHANNEL=VOLTS (default: 500mV)")
        ->delimiter(',');
    command
        .add_option("--position", a.positions,
                    "Trace position 0..255 (128 is the middle), for all channels or as CHANNEL=POSITION")
        ->delimiter(',');
    command.add_option("--timebase,-T", a.timebase,
                       "Time per division, 1-2-5 steps from " + timebaseRange(readout) +
                           " (default: " + defaultTimebase + ")");
    // What follows is for capture and scan only. An option that a roll should accept as well has
    // to be added above this line.
    if (readout == Readout::Roll) return;
    command.add_option("--trigger-source,-s", a.triggerSource, "Trigger channel 0..3 (default: 0)")
        ->check(wholeNumber(0, 3));
    command.add_option("--trigger-level,-l", a.triggerLevel, "Trigger level in volts (default: 0V)");
    command.add_option("--trigger-position,-p", a.triggerPosition,
                       "Share of the record before the trigger, in percent (default: 50)");
    command.add_option("--trigger-mode,-m", a.triggerMode,
                       "normal (wait for the trigger) or force (default: normal)");
    // The check sees the count as typed, before any rounding up to a multiple of 128, which turns
    // 1000 into 1024.
    command
        .add_option(
            "--length,-n", a.length,
            "Record length in samples, rounded up to a multiple of 128 (default: what fills the screen)")
        ->check(wholeNumber(kShortestRecord, kLongestRecord));
    command.add_option("--timeout", a.timeout,
                       "Give up waiting for the record after this long (default: 2 s + 5 records)");
}

// The prefix becomes part of each name: "gen-" gives --gen-frequency, an empty one gives
// --frequency. The same prefix has to be passed to resolveWaveform, or its error messages name
// options that do not exist.
void addWaveformOptions(CLI::App &command, WaveformOptions &w, const std::string &prefix,
                        const std::string &group, const std::string &defaultFrequency) {
    command
        .add_option("--" + prefix + "frequency", w.frequency,
                    "Generator frequency, 1 Hz to 50 MHz (default: " + defaultFrequency + ")")
        ->group(group);
    command
        .add_option("--" + prefix + "shape", w.shape,
                    "Generator waveform: sine, square or triangle (default: sine)")
        ->group(group);
    command
        .add_option("--" + prefix + "amplitude", w.amplitude,
                    "Generator amplitude in volts peak (default: 1V)")
        ->group(group);
    command.add_option("--" + prefix + "offset", w.offset, "Generator offset in volts (default: 0V)")
        ->group(group);
    // The parser accepts this option together with the shape option; resolveWaveform is what
    // refuses the pair.
    command
        .add_option(
            "--" + prefix + "points", w.pointsFile,
            "Generator waveform from a CSV file: one period, one value (volts) a line, the last column")
        ->group(group);
}

}  // namespace morvane::tool
