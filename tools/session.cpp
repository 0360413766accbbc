/*
 * Decides which instrument the tool works with and opens it. The constructor searches for attached
 * instruments unless the simulated one was asked for, falls back to the simulated one where that
 * is allowed, and connects to one device index. The driver calls go through driver_, which is
 * installed before a search and taken out before the driver beneath it changes. Whatever was set
 * up is undone in teardown, by the destructor or by a constructor that fails.
 */
#include "session.h"

#include <unistd.h>

#include <iostream>

#include "errors.h"
#include "morvane.h"
#include "morvane_sim.h"
#if defined(MORVANE_TOOL_HAVE_USB)
#include "usb_libusb.h"
#endif

namespace morvane::tool {

namespace {

constexpr int kSearchEntries = 32;
// The mark of an empty entry in the search table. For the others it is the position in the table
// that counts as the device index, not the value.
constexpr std::uint16_t kAbsent = 0xFFFF;
// The simulated instrument identifies itself like this unless told otherwise.
constexpr const char *kSimSerial = "SIM00001";
constexpr const char *kSimHardwareVersion = "0x0102";
constexpr const char *kSimFpgaVersion = "0x0203";

// Tells whether the user asked for anything that only the simulated instrument can honour; open
// refuses such options when an attached one is used.
bool benchOptionsGiven(const GlobalOptions &options) {
    for (const auto &input : options.inputs)
        if (input) return true;
    return options.generatorInput.has_value() || !options.simOptions.empty();
}

// A result of 1 means taken and -1 an unknown key; anything else is a refused value. The text in
// what names the command line option to blame.
void setBenchOption(const std::string &key, const std::string &value, const std::string &what) {
    const int result = morvaneSimApplyOption(0, key.c_str(), value.c_str());
    if (result == -1) throw UsageError(what + ": the simulated instrument has no option '" + key + "'");
    if (result != 1)
        throw UsageError(what + ": the simulated instrument does not take '" + value + "' for " + key);
}

// Why the search found no instrument, with the fix, as the USB driver sees it.
std::string whyNoInstrument() {
#if defined(MORVANE_TOOL_HAVE_USB)
    const std::string reason = morvane::platform::usb::absenceReason();
    if (!reason.empty()) return reason;
    return "an instrument with the pairs of MORVANE_USB_IDS opens but did not answer (MORVANE_DEBUG=1 logs "
           "each failing step)";
#else
    return "this build has no USB driver (libusb-1.0 was missing when it was built)";
#endif
}

std::string listOf(const std::vector<std::uint16_t> &indices) {
    std::string text;
    for (std::uint16_t index : indices) text += (text.empty() ? "" : ", ") + std::to_string(index);
    return text;
}

}  // namespace

Session::Session(const GlobalOptions &options, const BenchDefaults &defaults) {
    try {
        open(options, defaults);
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the cleanup has to happen
        // here before the error goes on.
        teardown();
        throw;
    }
}

Session::~Session() {
    teardown();
}

// The simulated instrument goes last, after driver_ and the driver setting have let go of it. The
// flag makes this work for a session that failed halfway, and a second call does not remove it
// twice.
void Session::teardown() {
    driver_.uninstall();
    morvaneSetDriver(nullptr);
    if (benchInstalled_) morvaneSimRemove();
    benchInstalled_ = false;
}

void Session::open(const GlobalOptions &options, const BenchDefaults &defaults) {
    if (options.trace) traceOut_ = &std::cerr;
    // Unless the user decides, progress shows only when standard error is a terminal, which keeps
    // it out of logs and pipes.
    showProgress_ = options.progress.value_or(isatty(STDERR_FILENO) == 1);
    // When the simulated instrument is asked for, the search is skipped, found_ stays empty and
    // the code below installs it.
    if (options.choice != InstrumentChoice::Simulated) {
        driver_.install(traceOut_);
        searchInstruments();
    }
    if (found_.empty() && options.choice == InstrumentChoice::Attached)
        throw ToolError("no instrument found: " + whyNoInstrument() +
                        " (without --no-sim the simulated one is used)");
    if (found_.empty()) {
        if (traceOut_ && options.choice != InstrumentChoice::Simulated)
            *traceOut_ << "trace: no instrument attached (" << whyNoInstrument()
                       << "); the simulated instrument takes its place\n";
        installBench(options, defaults);
    } else if (benchOptionsGiven(options)) {
        throw UsageError(
            "--input, --generator-input and --sim-option set up the simulated instrument, but an "
            "instrument is attached (add --sim to use the simulated one)");
    }
    chooseDevice(options);
}

void Session::searchInstruments() {
    std::uint16_t table[kSearchEntries];
    dsoKXSearchDevice(table);
    driver_.flushTrace();
    // Cleared because the search can run twice, first for attached instruments and then for the
    // simulated one. Filling it by rising index makes front() the lowest.
    found_.clear();
    for (int i = 0; i < kSearchEntries; ++i)
        if (table[i] != kAbsent) found_.push_back(static_cast<std::uint16_t>(i));
}

void Session::installBench(const GlobalOptions &options, const BenchDefaults &defaults) {
    // The earlier search may have left driver_ installed, so it is taken out first. It goes back
    // in at the end, over the simulated instrument.
    driver_.uninstall();
    morvaneSetDriver(nullptr);
    if (!morvaneSimInstall("0")) throw ToolError("the simulated instrument cannot be set up");
    // Set before any option is applied: a bad option throws, and teardown must then know there is
    // something to remove.
    benchInstalled_ = true;
    simulated_ = true;

    setBenchOption("serial", kSimSerial, "simulated instrument");
    setBenchOption("hardware-version", kSimHardwareVersion, "simulated instrument");
    setBenchOption("fpga-version", kSimFpgaVersion, "simulated instrument");
    // The generator takes over the default input only if the user neither
    // put a signal there nor wired it elsewhere.
    generatorInput_ = defaults.generatorInput;
    if (generatorInput_ >= 0 && options.inputs[static_cast<std::size_t>(generatorInput_)])
        generatorInput_ = -1;
    if (options.generatorInput) {
        const std::string &wire = *options.generatorInput;
        if (wire == "off")
            generatorInput_ = -1;
        else if (wire.size() == 1 && wire[0] >= '0' && wire[0] <= '3')
            generatorInput_ = wire[0] - '0';
        else
            throw UsageError("--generator-input: '" + wire + "' is not 0, 1, 2, 3 or off");
    }
    for (std::size_t c = 0; c < 4; ++c) {
        const std::string signal = options.inputs[c].value_or(defaults.inputs[c]);
        if (!signal.empty())
            setBenchOption("input" + std::to_string(c), signal, "--input" + std::to_string(c));
    }
    setBenchOption("generator-input", generatorInput_ < 0 ? "off" : std::to_string(generatorInput_),
                   "--generator-input");
    // Applied last, so that a --sim-option can replace the identity or an input set above. The
    // text is split at the first equals sign: "serial=A=B" sets serial to "A=B".
    for (const std::string &option : options.simOptions) {
        const auto equals = option.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError("--sim-option: '" + option + "' is not key=value");
        setBenchOption(option.substr(0, equals), option.substr(equals + 1),
                       "--sim-option " + option.substr(0, equals));
    }
    driver_.install(traceOut_);
    searchInstruments();
}

void Session::chooseDevice(const GlobalOptions &options) {
    if (found_.empty()) throw ToolError("no instrument found");
    if (options.device) {
        const int wanted = *options.device;
        bool present = false;
        // Only indices the search found are accepted, so a negative or too large number is refused
        // before the conversion to unsigned below.
        for (std::uint16_t index : found_) present = present || index == wanted;
        if (!present)
            throw ToolError("no instrument at DeviceIndex " + std::to_string(wanted) +
                            " (found: " + listOf(found_) + ")");
        device_ = static_cast<std::uint32_t>(wanted);
    } else {
        device_ = found_.front();
    }
    if (!dsoKXDeviceConnect(device_))
        throw ToolError("the instrument at DeviceIndex " + std::to_string(device_) + " cannot be opened");
}

std::string Session::description() const {
    return std::string(simulated_ ? "simulated instrument" : "instrument") + " at DeviceIndex " +
           std::to_string(device_);
}

std::string Session::usingLine() const {
    return "using the " + description() + (simulated_ ? " (no instrument attached)" : "");
}

// Takes the longer of the clock time and the pauses counted by the driver. With 0.2 s on the clock
// and 1500 ms of pauses the answer is 1.5 s. Adding them would count a pause twice if it also took
// real time.
double Session::secondsSince(const Mark &mark) const {
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - mark.real).count();
    const double paused = static_cast<double>(driver_.pausedMs() - mark.pausedMs) / 1000.0;
    return real > paused ? real : paused;
}

}  // namespace morvane::tool
