// Every export, disturbed at every step it takes: each call is run once
// undisturbed to learn its operations, then once for every operation with
// that open refused or that I/O control failed, and once for every point at
// which the instrument can be unplugged.  Each time nothing may be left open,
// nothing may be written outside the host's memory, the result must tell the
// truth and the host's memory must hold what the call promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "export_table.h"
#include "operations.h"
#include "platform/platform.h"

namespace morvane::reliability {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;

// Longer sequences (the flash transfers, 8193 steps each) are disturbed at
// their first and last steps and a spread between, not at every one.
constexpr std::size_t kEveryStepUpTo = 600;
constexpr std::size_t kEnds = 3;
constexpr std::size_t kSpread = 4;
constexpr std::size_t kFlashBlockBytes = 64;

struct Outcome {
    std::uint32_t result = 0;
    HostMemory memory;
    sim::Transcript transcript;
    std::vector<std::string> complaints;        // what the call left behind
    std::vector<std::string> instrumentErrors;  // what the instrument found wrong on the wire
};

Outcome runCase(sim::Bench &bench, const ExportCase &c, BusSpeed speed, const FaultPlan &plan) {
    resetInstruments(bench, c, speed);
    bench.setFaults(plan);
    Outcome run;
    run.result = c.call(kDevice, run.memory);
    run.transcript = bench.transcript();
    bench.clearFaults();
    if (bench.openHandleCount() != 0) run.complaints.push_back("a device handle was left open");
    if (platform::liveWorkers() != 0) run.complaints.push_back("a worker thread was left running");
    if (platform::liveEvents() != 0) run.complaints.push_back("an event was left open");
    for (const std::string &error : bench.protocolErrors())
        (error.rfind("r7150-", 0) == 0 ? run.instrumentErrors : run.complaints).push_back(error);
    if (const std::string broken = run.memory.brokenGuards(); !broken.empty())
        run.complaints.push_back("written outside the host's memory: " + broken);
    return run;
}

struct Fault {
    const char *kind;
    FaultPlan plan;
    bool mustFail;  // an essential step fails, so the call cannot do what the host asked
    std::string at;
};

// After a failure: whole blocks as the undisturbed run read them, then
// nothing but what the host had there.
bool wholeBlocksThenUntouched(const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &clean,
                              const std::vector<std::uint8_t> &initial) {
    const std::size_t size = got.size();
    if (clean.size() != size || initial.size() != size) return false;
    std::size_t at = 0;
    while (at + kFlashBlockBytes <= size && std::memcmp(&got[at], &clean[at], kFlashBlockBytes) == 0)
        at += kFlashBlockBytes;
    return at == size || std::memcmp(&got[at], &initial[at], size - at) == 0;
}

void checkSearch(const Outcome &run, std::vector<std::string> &complaints) {
    // Each entry says whether that instrument's open went through.
    std::uint32_t opened = 0;
    std::vector<std::uint16_t> expected(32, 0xFFFF);
    for (const auto &e : run.transcript)
        if (e.isOpen() && e.ok && e.device >= 0 && e.device < 32) {
            expected[static_cast<std::size_t>(e.device)] = 0;
            ++opened;
        }
    if (run.result != opened)
        complaints.push_back("found " + std::to_string(run.result) + ", opened " + std::to_string(opened));
    std::vector<std::uint16_t> table(32);
    std::memcpy(table.data(), run.memory.regions()[0].body(), 64);
    if (table != expected) complaints.push_back("the device table does not match the opens");
}

// A lost packet may leave the instrument confused about what follows (a
// download missing a block), which it reports; otherwise everything the host
// sent must have made sense to it.
void checkWire(const Outcome &run, std::vector<std::string> &complaints) {
    const bool packetLost =
        std::any_of(run.transcript.begin(), run.transcript.end(),
                    [](const sim::TranscriptEntry &e) { return e.isBulkWrite() && !e.ok; });
    if (!packetLost)
        for (const auto &error : run.instrumentErrors) complaints.push_back("protocol error: " + error);
}

std::vector<std::string> judge(const ExportCase &c, const Outcome &clean, const Outcome &run,
                               const Fault &fault) {
    std::vector<std::string> complaints = run.complaints;
    checkWire(run, complaints);
    if (run.result > c.widest)
        complaints.push_back("result " + std::to_string(run.result) + " is out of range");
    switch (c.rule) {
        case ResultRule::CountsOpens:
            checkSearch(run, complaints);
            return complaints;
        case ResultRule::AlwaysZero:
            if (run.result != 0)
                complaints.push_back("result " + std::to_string(run.result) + ", expected 0");
            break;
        case ResultRule::Truthful: {
            const std::uint32_t expected = fault.mustFail ? 0 : clean.result;
            if (run.result != expected)
                complaints.push_back("result " + std::to_string(run.result) + ", expected " +
                                     std::to_string(expected));
            break;
        }
    }
    const auto &regions = run.memory.regions();
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const auto &region = regions[r];
        const std::vector<std::uint8_t> got = region.bytes();
        const std::vector<std::uint8_t> undisturbed = clean.memory.regions()[r].bytes();
        bool kept = true;
        if (!fault.mustFail) {
            kept = got == undisturbed;
        } else {
            switch (region.promise) {
                case Promise::Input:
                case Promise::KeptOnFailure:
                    kept = got == region.initial;
                    break;
                case Promise::AlwaysFilled:
                    kept = got == undisturbed;
                    break;
                case Promise::WholeBlocks:
                    kept = wholeBlocksThenUntouched(got, undisturbed, region.initial);
                    break;
                case Promise::Free:
                    break;
            }
        }
        if (!kept) complaints.push_back("the host's " + region.name + " does not hold what it should");
    }
    return complaints;
}

std::vector<std::size_t> stepsToDisturb(std::size_t count, bool &sampled) {
    std::set<std::size_t> steps;
    sampled = count > kEveryStepUpTo;
    if (!sampled) {
        for (std::size_t i = 0; i < count; ++i) steps.insert(i);
    } else {
        for (std::size_t i = 0; i < kEnds; ++i) {
            steps.insert(i);
            steps.insert(count - 1 - i);
        }
        for (std::size_t k = 1; k < kSpread; ++k) steps.insert(count * k / kSpread);
    }
    return {steps.begin(), steps.end()};
}

// ---- Totals, printed once the sweep is over ----

struct Totals {
    std::set<std::string> exports;
    std::size_t cases = 0, steps = 0, refusedOpens = 0, failedIoControls = 0, unplugs = 0;
    std::vector<std::string> sampled;
};
Totals totals;

class TotalsReport : public ::testing::Environment {
  public:
    void TearDown() override {
        if (totals.cases == 0) return;
        std::ostringstream line;
        const std::size_t runs = totals.refusedOpens + totals.failedIoControls + totals.unplugs;
        line << "fault sweep: " << totals.exports.size() << " exports (" << totals.cases
             << " paths, at both bus speeds where answers are read): " << totals.steps
             << " steps disturbed in " << runs << " runs (" << totals.refusedOpens << " refused opens, "
             << totals.failedIoControls << " failed I/O controls, " << totals.unplugs << " unplugs), "
             << (::testing::UnitTest::GetInstance()->Passed() ? "all passing" : "WITH FAILURES");
        if (!totals.sampled.empty()) {
            line << "; sampled (first, last and a spread of steps):";
            for (const auto &s : totals.sampled) line << ' ' << s;
        }
        std::printf("%s\n", line.str().c_str());
        ::testing::Test::RecordProperty("fault_sweep", line.str());
    }
};
[[maybe_unused]] const auto *const registered = ::testing::AddGlobalTestEnvironment(new TotalsReport);

// ---- The sweep ----

class FaultSweep : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override { bench.install(); }
    void TearDown() override { bench.uninstall(); }

    void sweep(const ExportCase &c, BusSpeed speed, const Outcome &clean);

    sim::Bench bench;
    std::size_t runs = 0;
};

void FaultSweep::sweep(const ExportCase &c, BusSpeed speed, const Outcome &clean) {
    const std::vector<Operation> operations = operationsOf(clean.transcript);
    bool sampled = false;
    const std::vector<std::size_t> steps = stepsToDisturb(operations.size(), sampled);
    const char *speedName = speed == BusSpeed::High ? "high speed" : "full speed";
    if (sampled)
        totals.sampled.push_back(c.name + " (" + std::to_string(steps.size()) + " of " +
                                 std::to_string(operations.size()) + ")");

    for (std::size_t i : steps) {
        const Operation &op = operations[i];
        Fault single{op.isOpen ? "refused open" : "failed I/O control", {}, op.essential, op.what};
        (op.isOpen ? single.plan.refuseOpenAt : single.plan.failIoControlAt) = op.position;
        Fault unplug{"unplugged", {}, essentialFrom(operations, i), "before " + op.what};
        unplug.plan.unplugAfter = static_cast<long>(i);
        for (const Fault &fault : {single, unplug}) {
            const Outcome run = runCase(bench, c, speed, fault.plan);
            const std::vector<std::string> complaints = judge(c, clean, run, fault);
            ++runs;
            if (complaints.empty()) continue;
            std::string all;
            for (const auto &complaint : complaints) all += "\n  " + complaint;
            ADD_FAILURE() << c.name << " at " << speedName << ", " << fault.kind << " at step " << i << " ("
                          << fault.at << "), " << (fault.mustFail ? "must fail" : "must succeed") << ":"
                          << all << "\nwhat the instrument saw:\n"
                          << sim::describe(run.transcript);
        }
        ++totals.steps;
        ++(op.isOpen ? totals.refusedOpens : totals.failedIoControls);
        ++totals.unplugs;
    }
}

TEST_P(FaultSweep, EveryStepRefusedFailedAndUnplugged) {
    const ExportCase &c = exportCases()[GetParam()];
    totals.exports.insert(exportName(c));
    ++totals.cases;
    for (BusSpeed speed : {BusSpeed::High, BusSpeed::Full}) {
        const Outcome clean = runCase(bench, c, speed, FaultPlan{});
        ASSERT_TRUE(clean.complaints.empty()) << c.name << " undisturbed: " << clean.complaints.front();
        ASSERT_TRUE(clean.instrumentErrors.empty())
            << c.name << " undisturbed: " << clean.instrumentErrors.front();
        for (const auto &region : clean.memory.regions())
            if (region.promise == Promise::Input) {
                ASSERT_EQ(region.bytes(), region.initial) << region.name;
            }
        if (c.rule == ResultRule::Truthful) {
            ASSERT_NE(clean.result, 0u) << c.name << " fails undisturbed";
        }
        sweep(c, speed, clean);
        // The bus speed only changes how answers are read.
        const bool readsAnswers = std::any_of(clean.transcript.begin(), clean.transcript.end(),
                                              [](const sim::TranscriptEntry &e) { return e.isBulkRead(); });
        if (!readsAnswers) break;
    }
    RecordProperty("disturbed_runs", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(EveryExport, FaultSweep, ::testing::Range<std::size_t>(0, exportCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t> &info) {
                             return caseLabel(exportCases()[info.param]);
                         });

}  // namespace
}  // namespace morvane::reliability
