// The Windows test host: loads morvane.dll as a third-party host does
// (LoadLibrary, then GetProcAddress by the plain export names; no driver
// seam, no import library) and runs one end-to-end scenario against the
// instruments the Wine test driver offers.
//
//   morvane_wine_host --list        the scenario names, one a line
//   morvane_wine_host NAME          runs it; prints "result: ..." for what
//                                   the host got back, "FAILED: ..." for a
//                                   failed check, then "N passed, N failed"
#include <windows.h>

#include <cstdio>
#include <string>

#include "scenarios.h"

namespace {

using morvane::scenarios::Exports;
using morvane::scenarios::Report;

// Fills every pointer by its plain name; false names the first one missing.
bool resolve(HMODULE dll, Exports &exports, std::string &missing) {
#define MORVANE_SCENARIO_RESOLVE(name)                                                                      \
    exports.name =                                                                                          \
        reinterpret_cast<decltype(exports.name)>(reinterpret_cast<void (*)()>(GetProcAddress(dll, #name))); \
    if (!exports.name && missing.empty()) missing = #name;
    MORVANE_SCENARIO_EXPORTS(MORVANE_SCENARIO_RESOLVE)
#undef MORVANE_SCENARIO_RESOLVE
    return missing.empty();
}

int finish(const Report &report) {
    for (const std::string &line : report.results) std::printf("result: %s\n", line.c_str());
    for (const std::string &line : report.failures) std::printf("FAILED: %s\n", line.c_str());
    std::printf("%d passed, %d failed\n", report.passed, report.failed);
    std::fflush(stdout);
    return report.failed == 0 && report.passed > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto &scenario : morvane::scenarios::all()) std::printf("%s\n", scenario.name);
        return 0;
    }
    const morvane::scenarios::Scenario *scenario = argc == 2 ? morvane::scenarios::find(argv[1]) : nullptr;
    if (!scenario) {
        std::fprintf(stderr, "usage: %s --list | SCENARIO\n", argv[0]);
        return 2;
    }

    Report report;
    HMODULE dll = LoadLibraryA("morvane.dll");
    report.check(dll != nullptr, "morvane.dll loads");
    if (!dll) return finish(report);
    Exports exports;
    std::string missing;
    const bool resolved = resolve(dll, exports, missing);
    report.check(resolved, "every export resolves by its plain name, " + missing + " does not");
    if (resolved) scenario->run(exports, report);
    FreeLibrary(dll);
    return finish(report);
}
