// The Windows DLL end to end under Wine.  Each scenario runs twice against
// benches prepared alike: natively through the driver seam, and in the
// Windows test host (32-bit and 64-bit) through morvane.dll, CreateFileA and
// DeviceIoControl, the Wine test driver and the link server in this process.
// Both runs must put the same bytes on the wire in the same order and hand
// the host the same results.
//
// Needs a Wine prefix with the test driver installed and started (the
// Windows check stage sets it up) and, in the environment:
//   WINEPREFIX (and WINEDEBUG, DISPLAY unset)     the prefix
//   MORVANE_WINE (default "wine"), MORVANE_WINE_SERVICE (default "r7150sim")
//   MORVANE_WINE_HOST_X64, MORVANE_WINE_HOST_X86  the two host programs, if
//                                                 not the ones configured
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>

#include "platform/platform.h"
#include "scenarios.h"
#include "sim_server.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

namespace sc = morvane::scenarios;
using sim::BusSpeed;
using ::testing::ElementsAreArray;

std::string environment(const char *name, const char *fallback = "") {
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Output {
    int status = -1;
    std::string text;
};

Output shell(const std::string &command) {
    Output out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.text.append(buffer, n);
    const int status = pclose(pipe.release());
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// ---- The rig: one link server for the whole program, announced to the driver

sim::LinkServer *server = nullptr;

class WineRig : public ::testing::Environment {
  public:
    void SetUp() override {
        server = new sim::LinkServer;
        ASSERT_TRUE(server->start()) << "cannot listen on the loopback interface";
        // The driver reads its bench's port and the link's key from its
        // service key at each attempt to connect; the port goes last, so it
        // never tries before it has the whole key.
        std::vector<std::pair<std::string, std::uint32_t>> settings;
        for (std::size_t i = 0; i < server->key().size(); ++i)
            settings.emplace_back("Key" + std::to_string(i), server->key()[i]);
        settings.emplace_back("Port", server->port());
        for (const auto &[name, value] : settings) {
            const Output reg = shell(quoted(environment("MORVANE_WINE", "wine")) +
                                     " reg add 'HKLM\\System\\CurrentControlSet\\Services\\" +
                                     environment("MORVANE_WINE_SERVICE", "r7150sim") + "' /v " + name +
                                     " /t REG_DWORD /d " + std::to_string(value) + " /f");
            ASSERT_EQ(reg.status, 0) << reg.text;
        }
        ASSERT_TRUE(server->serve(nullptr, std::chrono::seconds(60)))
            << "the Wine test driver did not connect (is it installed and started?)";
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};

const auto *const rig = ::testing::AddGlobalTestEnvironment(new WineRig);

// ---- Benches

void prepare(const std::string &scenario, sim::Bench &bench) {
    if (scenario == "search" || scenario == "command-and-query" || scenario == "channel-setup") {
        for (auto [device, speed] : {std::pair{sc::kHighSpeedDevice, BusSpeed::High},
                                     std::pair{sc::kFullSpeedDevice, BusSpeed::Full}})
            bench.add(device, speed).capture.stateByte = sc::kStateByte;
    } else if (scenario == "triggered-record") {
        for (auto [device, speed, address] :
             {std::tuple{sc::kHighSpeedDevice, BusSpeed::High, sc::kHighSpeedTriggerAddress},
              std::tuple{sc::kFullSpeedDevice, BusSpeed::Full, sc::kFullSpeedTriggerAddress}}) {
            sim::Instrument &instrument = bench.add(device, speed);
            instrument.capture.fill = sim::MemoryFill::AddressPattern;
            instrument.capture.triggerAddress = address;
        }
    } else {
        sim::Instrument &instrument = bench.add(sc::kHighSpeedDevice);
        instrument.maintenance.hardwareVersion = 0x0203;
        instrument.maintenance.fpgaVersion = 0x0105;
    }
}

Bytes packetTo(const sim::Transcript &transcript, int device, std::uint8_t opcode) {
    Bytes last;
    for (const auto &entry : transcript)
        if (entry.device == device && entry.opcode() == opcode) last = entry.data;
    return last;
}

// What the instrument must hold, or have received, after the scenario.
void inspect(const std::string &scenario, sim::Bench &bench) {
    const sim::Transcript transcript = bench.transcript();
    if (scenario == "channel-setup") {
        const Bytes closing = {0x12, 0x00, 0x00, 0x00, 0x63, 0xC0, 0x27, 0x00, 0xDB, 0x0A};
        EXPECT_EQ(hex(packetTo(transcript, sc::kHighSpeedDevice, 0x12)), hex(closing));
        EXPECT_EQ(hex(packetTo(transcript, sc::kFullSpeedDevice, 0x12)), hex(closing));
    } else if (scenario == "sample-rate") {
        EXPECT_THAT(packetsSent(transcript, 14),
                    ElementsAreArray({Bytes{0x0E, 0, 3, 0, 0xB1, 0x3C, 0xFF, 0xFF, 0, 0, 0, 0},
                                      Bytes{0x0E, 0, 3, 0, 0xB1, 0x3C, 0xFF, 0xFF, 0, 0, 0, 0},
                                      Bytes{0x0E, 0, 3, 0, 0xA0, 0xA4, 0x07, 0xFD, 0, 0, 0, 0}}));
    } else if (scenario == "calibration") {
        const auto table = sc::calibrationTable(72);
        const auto &store = bench.at(0).maintenance.calibration;
        EXPECT_TRUE(std::equal(table.begin(), table.end(), store.begin()));
    } else if (scenario == "information-block") {
        const auto block = sc::hardInfoBlock();
        const auto &store = bench.at(0).maintenance.hardInfo;
        EXPECT_TRUE(std::equal(block.begin(), block.end(), store.begin()));
    } else if (scenario == "network") {
        const Bytes record = {0xA8, 0xC0, 0x17, 0x01, 0xA8, 0xC0, 0x01, 0x01, 0xFF, 0xFF,
                              0x00, 0xFF, 0xA1, 0x13, 0x1B, 0x00, 0x50, 0x71, 0x3C, 0xA9};
        const auto &store = bench.at(0).maintenance.networkRecord;
        EXPECT_EQ(hex(Bytes(store.begin(), store.end())), hex(record));
    } else if (scenario == "flash") {
        EXPECT_TRUE(bench.at(0).maintenance.flash == sc::flashImage()) << "the instrument's flash differs";
    } else if (scenario == "waveform") {
        const auto table = sc::waveformTable(2083);
        const auto &generator = bench.at(0).generator;
        EXPECT_EQ(generator.length, 2083);
        ASSERT_GE(generator.table.size(), table.size());
        EXPECT_TRUE(std::equal(table.begin(), table.end(), generator.table.begin()));
    }
}

// The steps both runs share, in an order both can keep.
//  - No pauses: the DLL sleeps for real, the driver never sees it.
//  - No refused opens: an absent instrument has no device object under
//    Wine, so its open never reaches the driver.
//  - Each close right after the last other step of its handle.  Wine hands
//    a CreateFileA back before the driver has seen the open, and a file
//    whose open is still in the driver's hands is closed only once it is
//    through; so the close of a handle that saw no transfer (a search, a
//    connection test) may reach the driver after the next open.  Transfers
//    wait for the driver and keep their order.
std::vector<std::string> comparable(const sim::Transcript &transcript) {
    std::vector<const sim::TranscriptEntry *> kept;
    for (const auto &entry : transcript) {
        if (entry.isPause() || (entry.isOpen() && !entry.ok)) continue;
        if (!entry.isClose()) {
            kept.push_back(&entry);
            continue;
        }
        auto last = std::find_if(kept.rbegin(), kept.rend(),
                                 [&](const sim::TranscriptEntry *e) { return e->handle == entry.handle; });
        // After the handle's last step and any closes already placed there.
        auto at = last.base();
        while (at != kept.end() && (*at)->isClose()) ++at;
        kept.insert(at, &entry);
    }
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (const auto *entry : kept) out.push_back(step(*entry));
    return out;
}

// ---- The two runs

struct Outcome {
    std::vector<std::string> wire;
    std::vector<std::string> results;
    std::vector<std::string> failures;
    int passed = -1;
    int failed = -1;
};

Outcome runNatively(const sc::Scenario &scenario, sim::Bench &bench) {
    sc::Exports exports;
#define MORVANE_SCENARIO_DIRECT(name) exports.name = &::name;
    MORVANE_SCENARIO_EXPORTS(MORVANE_SCENARIO_DIRECT)
#undef MORVANE_SCENARIO_DIRECT
    sc::Report report;
    bench.install();
    scenario.run(exports, report);
    bench.uninstall();
    EXPECT_EQ(bench.openHandleCount(), 0u) << "the native run left a handle open";
    EXPECT_EQ(platform::liveWorkers(), 0) << "the native run left a worker running";
    return {comparable(bench.transcript()), report.results, report.failures, report.passed, report.failed};
}

Outcome runUnderWine(const std::string &host, const sc::Scenario &scenario, sim::Bench &bench,
                     std::string &output) {
    Outcome result;
    EXPECT_TRUE(server->serve(&bench)) << "the driver did not take the bench's instruments";
    const Output out =
        shell(quoted(environment("MORVANE_WINE", "wine")) + " " + quoted(host) + " " + scenario.name);
    EXPECT_TRUE(server->serve(nullptr)) << "the driver did not drop the bench's instruments";
    output = out.text;
    EXPECT_EQ(out.status, 0) << "the host program failed";

    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("result: ", 0) == 0) result.results.push_back(line.substr(8));
        if (line.rfind("FAILED: ", 0) == 0) result.failures.push_back(line.substr(8));
        int passed = 0, failed = 0;
        if (std::sscanf(line.c_str(), "%d passed, %d failed", &passed, &failed) == 2) {
            result.passed = passed;
            result.failed = failed;
        }
    }
    result.wire = comparable(bench.transcript());
    EXPECT_EQ(bench.openHandleCount(), 0u) << "the Windows run left a handle open";
    return result;
}

struct Case {
    std::string scenario;
    std::string host;  // "x64" or "x86"
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.scenario << " on " << c.host;
}

std::string hostProgram(const std::string &host) {
#ifndef MORVANE_WINE_HOST_X64_PATH
#define MORVANE_WINE_HOST_X64_PATH ""
#endif
#ifndef MORVANE_WINE_HOST_X86_PATH
#define MORVANE_WINE_HOST_X86_PATH ""
#endif
    return host == "x64" ? environment("MORVANE_WINE_HOST_X64", MORVANE_WINE_HOST_X64_PATH)
                         : environment("MORVANE_WINE_HOST_X86", MORVANE_WINE_HOST_X86_PATH);
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto &scenario : sc::all())
        for (const char *host : {"x64", "x86"}) all.push_back({scenario.name, host});
    return all;
}

class WineScenarioTest : public ::testing::TestWithParam<Case> {};

TEST_P(WineScenarioTest, HostUnderWineMatchesTheNativeRun) {
    const Case &c = GetParam();
    const sc::Scenario *scenario = sc::find(c.scenario);
    ASSERT_NE(scenario, nullptr);
    const std::string host = hostProgram(c.host);
    ASSERT_FALSE(host.empty()) << "no " << c.host << " host program configured or named in the environment";

    sim::Bench native;
    prepare(c.scenario, native);
    const Outcome expected = runNatively(*scenario, native);
    {
        SCOPED_TRACE("native run");
        EXPECT_EQ(expected.failed, 0) << ::testing::PrintToString(expected.failures);
        EXPECT_GT(expected.passed, 0);
        EXPECT_TRUE(native.protocolErrors().empty()) << ::testing::PrintToString(native.protocolErrors());
        inspect(c.scenario, native);
    }

    sim::Bench wine;
    prepare(c.scenario, wine);
    std::string output;
    const Outcome actual = runUnderWine(host, *scenario, wine, output);
    SCOPED_TRACE("Windows run (" + c.host + "), host output:\n" + output.substr(0, 4000));
    // The host's own checks, plus its three of loading, resolving and settling.
    EXPECT_EQ(actual.failed, 0) << ::testing::PrintToString(actual.failures);
    EXPECT_EQ(actual.passed, expected.passed + 3);
    EXPECT_EQ(actual.results, expected.results);
    EXPECT_TRUE(wine.protocolErrors().empty()) << ::testing::PrintToString(wine.protocolErrors());
    EXPECT_TRUE(server->linkErrors().empty()) << ::testing::PrintToString(server->linkErrors());
    inspect(c.scenario, wine);
    // The wire, step by step; compared as a whole, a mismatch would print
    // thousands of steps for the flash transfer.
    ASSERT_EQ(actual.wire.size(), expected.wire.size()) << "the runs differ in length";
    for (std::size_t i = 0; i < expected.wire.size(); ++i)
        ASSERT_EQ(actual.wire[i], expected.wire[i]) << "first difference at step " << i;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WineScenarioTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.scenario + "_" + info.param.host;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace morvane::testing
