// The simulated instrument's options as any host may set them (the tool's
// --sim-option, Python's set_option, morvaneSimSetOption): any key and value
// is taken or refused, never misread; a number is taken only in the form
// written, and the instrument still answers afterwards.
#include <string>

#include "bench.h"
#include "fuzz_input.h"
#include "morvane.h"

using morvane::fuzz::fault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const auto split = input.find('=');
    const std::string key = input.substr(0, split);
    const std::string value = split == std::string::npos ? "" : input.substr(split + 1);

    morvane::sim::Bench bench;
    morvane::sim::Instrument &instrument = bench.add(0);
    using morvane::sim::OptionResult;
    const bool taken = bench.setFaultOption(key, value) == OptionResult::Taken ||
                       instrument.applyOption(key, value) == OptionResult::Taken;
    if (taken && (key == "hardware-version" || key == "fpga-version")) {
        const std::uint16_t set = key == "hardware-version" ? instrument.maintenance.hardwareVersion
                                                            : instrument.maintenance.fpgaVersion;
        const bool hex = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0;
        if (!hex && std::to_string(set) != value) fault("a version taken in another form than written");
    }
    morvane::sim::parseDevicePath(input.c_str());
    // Whatever was set, the instrument still answers a search through the seam.
    bench.clearFaults();
    bench.install();
    std::uint16_t table[32];
    dsoKXSearchDevice(table);
    if (table[0] != 0) fault("the instrument stopped answering after an option");
    bench.uninstall();
    return 0;
}
