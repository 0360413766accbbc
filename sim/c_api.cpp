// The C entry point that installs a simulated bench for any host.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "bench.h"
#include "common/number.h"
#include "morvane_sim.h"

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
        const auto index = morvane::number::whole<std::uint16_t>(number, 0, 0xFFFF);
        if (!index || (speed != "high" && speed != "full")) return false;
        bench.add(*index, speed == "full" ? morvane::sim::BusSpeed::Full : morvane::sim::BusSpeed::High);
    }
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

extern "C" MORVANE_SIM_API int morvaneSimApplyOption(uint32_t deviceIndex, const char *key,
                                                     const char *value) {
    using morvane::sim::OptionResult;
    std::lock_guard<std::mutex> lock(benchMutex);
    if (!currentBench() || !key || !value) return -2;
    morvane::sim::Bench &bench = *currentBench();
    std::lock_guard<std::recursive_mutex> benchLock(bench.mutex());
    if (deviceIndex > 0xFFFF) return -2;
    morvane::sim::Instrument *instrument = bench.find(static_cast<std::uint16_t>(deviceIndex));
    if (!instrument) return -2;
    OptionResult result = bench.setFaultOption(key, value);
    if (result == OptionResult::UnknownKey) result = instrument->applyOption(key, value);
    switch (result) {
        case OptionResult::Taken:
            return 1;
        case OptionResult::BadValue:
            return 0;
        case OptionResult::UnknownKey:
            break;
    }
    return -1;
}

extern "C" MORVANE_SIM_API int morvaneSimSetOption(uint32_t deviceIndex, const char *key, const char *value) {
    return morvaneSimApplyOption(deviceIndex, key, value) == 1 ? 1 : 0;
}
