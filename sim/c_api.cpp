// The C entry point that installs a simulated bench for any host.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "bench.h"
#include "morvane_sim.h"
#include "options.h"

namespace {
std::mutex benchMutex;
std::unique_ptr<morvane::sim::Bench> &currentBench() {
    static std::unique_ptr<morvane::sim::Bench> bench;
    return bench;
}

bool parseSpec(const std::string &spec, morvane::sim::Bench &bench) {
    if (spec.empty()) {
        bench.add(0);
        return true;
    }
    std::istringstream items(spec);
    std::string item;
    while (std::getline(items, item, ',')) {
        auto colon = item.find(':');
        std::string number = item.substr(0, colon);
        std::string speed = colon == std::string::npos ? "high" : item.substr(colon + 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
            number.size() > 5)
            return false;
        unsigned long index = std::stoul(number);
        if (index > 65535) return false;
        if (speed != "high" && speed != "full") return false;
        bench.add(static_cast<std::uint16_t>(index),
                  speed == "full" ? morvane::sim::BusSpeed::Full : morvane::sim::BusSpeed::High);
    }
    return true;
}
// Faults a host can plan through the options, counted in operations from
// now: "unplug-after" N (every instrument is gone after N opens and I/O
// controls) and "fail-io-control-at" N (the N-th I/O control from now fails).
bool benchFault(morvane::sim::Bench &bench, const std::string &key, const std::string &value) {
    if (key != "unplug-after" && key != "fail-io-control-at") return false;
    std::uint32_t count = 0;
    if (!morvane::sim::parseOptionNumber(value, 0x7FFFFFFF, count)) return false;
    morvane::sim::FaultPlan plan;
    (key == "unplug-after" ? plan.unplugAfter : plan.failIoControlAt) = static_cast<long>(count);
    bench.setFaults(plan);
    return true;
}

}  // namespace

extern "C" MORVANE_SIM_API int morvaneSimInstall(const char *spec) {
    auto bench = std::make_unique<morvane::sim::Bench>();
    if (!parseSpec(spec ? spec : "", *bench)) return 0;
    std::lock_guard<std::mutex> lock(benchMutex);
    currentBench().reset();
    currentBench() = std::move(bench);
    currentBench()->install();
    return 1;
}

extern "C" MORVANE_SIM_API int morvaneSimGetDriver(MorvaneDriver *driver) {
    std::lock_guard<std::mutex> lock(benchMutex);
    if (!currentBench() || !driver) return 0;
    *driver = currentBench()->driver();
    return 1;
}

extern "C" MORVANE_SIM_API void morvaneSimRemove(void) {
    std::lock_guard<std::mutex> lock(benchMutex);
    currentBench().reset();
}

extern "C" MORVANE_SIM_API int morvaneSimSetOption(uint32_t deviceIndex, const char *key, const char *value) {
    std::lock_guard<std::mutex> lock(benchMutex);
    if (!currentBench() || !key || !value) return 0;
    morvane::sim::Bench &bench = *currentBench();
    std::lock_guard<std::recursive_mutex> benchLock(bench.mutex());
    if (benchFault(bench, key, value)) return 1;
    morvane::sim::Instrument *instrument = bench.find(static_cast<std::uint16_t>(deviceIndex));
    return instrument && instrument->setOption(key, value) ? 1 : 0;
}
