// The subcommands: what each takes from the command line and the function
// that runs it.  Each returns the exit status; failures throw ToolError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "acquisition.h"
#include "generator.h"
#include "session.h"

namespace morvane::tool {

struct CaptureOptions {
    AcquisitionOptions acquisition;
    WaveformOptions generator;
    std::string out = "capture";
    std::string size = "1200x800";
    std::vector<std::string> formats;  // csv, png, svg, sr; empty: from --out, else the first three
};
int runCapture(const GlobalOptions &global, const CaptureOptions &options);

struct StreamOptions {
    AcquisitionOptions acquisition;
    WaveformOptions generator;
    std::string out;
    std::string duration;
    std::optional<bool> live;  // unset: when standard output is a terminal
};
int runScan(const GlobalOptions &global, const StreamOptions &options);
int runRoll(const GlobalOptions &global, const StreamOptions &options);

struct GeneratorOptions {
    WaveformOptions waveform;
    std::optional<std::string> output, sync;
    std::optional<int> commandBit;
};
int runGenerator(const GlobalOptions &global, const GeneratorOptions &options);

int runList(const GlobalOptions &global);
// The instrument's serial number as text, and a version as 0xNNNN.
std::string serialOf(std::uint32_t device);
std::string hex16(std::uint32_t value);
int runInfo(const GlobalOptions &global);

struct StoreOptions {
    std::string file;
    int words = 72;  // calibration only
};
int runCalibrationRead(const GlobalOptions &global, const StoreOptions &options);
int runCalibrationWrite(const GlobalOptions &global, const StoreOptions &options);
int runFlashRead(const GlobalOptions &global, const StoreOptions &options);
int runFlashWrite(const GlobalOptions &global, const StoreOptions &options);

struct NetworkOptions {
    std::optional<std::string> address, second, third, value, hardwareAddress, lan;
    bool wifiPower = false, wifiReset = false;
};
int runNetworkShow(const GlobalOptions &global);
int runNetworkSet(const GlobalOptions &global, const NetworkOptions &options);

// The simulated bench each family of commands starts with, and the waveform
// the generator plays on it when it is wired to an input.
BenchDefaults captureBench();
BenchDefaults streamBench();
Waveform captureWaveform();
Waveform streamWaveform();

// Plays the waveform the options ask for, or on the simulated bench with the
// generator wired to an input the default one; says so on out.
void driveGenerator(Session &session, const WaveformOptions &options, const Waveform &defaults,
                    std::ostream &out);

}  // namespace morvane::tool
