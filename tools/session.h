// One run of the tool against one instrument: finds the instruments, falls
// back to the simulated bench when none is attached, wraps the driver in
// force (for --trace and for timing on the instrument's clock) and picks the
// instrument the commands talk to.  Everything it installs is undone when it
// ends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tracing_driver.h"

namespace morvane::tool {

enum class InstrumentChoice { Automatic, Simulated, Attached };

// The options every command shares.
struct GlobalOptions {
    bool trace = false;
    std::optional<int> device;
    InstrumentChoice choice = InstrumentChoice::Automatic;
    std::optional<bool> progress;  // unset: when standard error is a terminal
    // The simulated bench: signals on its inputs ("<shape> <Hz> <V peak> [<V offset>]"
    // or "dc <V>"), the input the generator drives ("0".."3", "off"), and
    // further options as key=value.
    std::array<std::optional<std::string>, 4> inputs;
    std::optional<std::string> generatorInput;
    std::vector<std::string> simOptions;
};

// What the simulated bench carries when the user does not say: the signals
// on its inputs and the input the generator drives (-1: none).
struct BenchDefaults {
    std::array<std::string, 4> inputs;
    int generatorInput = -1;
};

class Session {
  public:
    Session(const GlobalOptions &options, const BenchDefaults &defaults);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::uint32_t device() const { return device_; }
    bool simulated() const { return simulated_; }
    // The DeviceIndex values found, in order.
    const std::vector<std::uint16_t> &found() const { return found_; }
    // The input of the simulated bench that the generator drives, -1 for none.
    int generatorInput() const { return generatorInput_; }
    // "simulated instrument at DeviceIndex 0" and the like.
    std::string description() const;
    // The line every command opens with: which instrument it uses, and that
    // it is the simulated one because none is attached.
    std::string usingLine() const;
    bool showProgress() const { return showProgress_; }

    // Waiting, on the instrument's clock.
    void pause(std::uint32_t milliseconds) { driver_.pause(milliseconds); }
    struct Mark {
        std::chrono::steady_clock::time_point real;
        std::uint64_t pausedMs;
    };
    Mark mark() const { return {std::chrono::steady_clock::now(), driver_.pausedMs()}; }
    // How long the instrument has had since mark: the real time, or the sum of
    // the pauses when that is more (a simulated instrument's clock runs on
    // the pauses alone).
    double secondsSince(const Mark &mark) const;

    TracingDriver &driver() { return driver_; }

  private:
    void open(const GlobalOptions &options, const BenchDefaults &defaults);
    void teardown();
    void searchInstruments();
    void installBench(const GlobalOptions &options, const BenchDefaults &defaults);
    void chooseDevice(const GlobalOptions &options);

    TracingDriver driver_;
    std::ostream *traceOut_ = nullptr;
    bool simulated_ = false;
    bool benchInstalled_ = false;
    bool showProgress_ = false;
    int generatorInput_ = -1;
    std::vector<std::uint16_t> found_;
    std::uint32_t device_ = 0;
};

}  // namespace morvane::tool
