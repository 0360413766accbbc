// The C entry point that installs a simulated bench for any host.
#include <memory>
#include <mutex>
#include <string>

#include "bench.h"
#include "morvane_sim.h"

namespace {
// Guards the process-wide bench pointer. The entry points hold it for the whole call, so a bench
// cannot be replaced while another call uses it.
std::mutex benchMutex;
std::unique_ptr<morvane::sim::Bench> &currentBench() {
    static std::unique_ptr<morvane::sim::Bench> bench;
    return bench;
}

}  // namespace

extern "C" MORVANE_SIM_API int morvaneSimInstall(const char *bench) {
    auto installed = std::make_unique<morvane::sim::Bench>();
    if (!morvane::sim::addInstruments(*installed, bench ? bench : "")) return 0;
    std::lock_guard<std::mutex> lock(benchMutex);
    currentBench().reset();
    currentBench() = std::move(installed);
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
