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

#include "disturbed_call.h"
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

struct Fault {
    const char *kind;
    FaultPlan plan;
    bool mustFail;  // an essential step fails, so the call cannot do what the host asked
    std::string at;
};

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
            const std::vector<std::string> complaints = judge(c, clean, run, fault.mustFail);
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
