// The Windows test host: loads morvane.dll as a third-party host does
// (LoadLibrary, then GetProcAddress by the plain export names; no driver
// seam, no import library) and runs one end-to-end scenario against the
// instruments the Wine test driver offers.  Only at the end does it talk to
// the test driver itself, to know that the driver has seen everything.
//
//   morvane_wine_host --list        the scenario names, one a line
//   morvane_wine_host NAME          runs it; prints "result: ..." for what
//                                   the host got back, "FAILED: ..." for a
//                                   failed check, then "N passed, N failed"
#include <windows.h>

#include <cstdio>
#include <string>

#include "link_protocol.h"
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

// Waits until the test driver has taken everything the library sent: Wine
// hands back CreateFileA and CloseHandle before the driver has seen them.
// Two answered barriers in turn cover a close that Wine queued only once
// the open before it was through.
bool settle() {
    for (int round = 0; round < 2; ++round) {
        HANDLE barrier = CreateFileA("\\\\.\\" SIMLINK_BARRIER_DEVICE, GENERIC_WRITE, FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (barrier == INVALID_HANDLE_VALUE) return false;
        DWORD returned = 0;
        const BOOL answered =
            DeviceIoControl(barrier, SIMLINK_CODE_BARRIER, nullptr, 0, nullptr, 0, &returned, nullptr);
        CloseHandle(barrier);
        if (!answered) return false;
    }
    return true;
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
    report.check(settle(), "the test driver has taken every request");
    return finish(report);
}
