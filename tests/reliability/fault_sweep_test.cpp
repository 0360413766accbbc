// Every export, disturbed at every step it takes: each call is run once
// undisturbed to learn its operations, then once for every operation with
// that open refused or that I/O control failed, once for every point at
// which the instrument can be unplugged, and twice for every vendor request:
// without its completion event and without its worker thread.  Each time
// nothing may be left open, nothing may be written outside the host's
// memory, the result must tell the truth and the host's memory must hold
// what the call promises.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "disturbed_call.h"
#include "export_table.h"
#include "morvane_driver.h"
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

// The platform cannot give a vendor request its completion event or its
// worker thread, so the request is never issued.
enum class Shortage { None, Event, Worker };

struct Fault {
    const char *kind;
    FaultPlan plan;
    bool mustFail;  // an essential step fails, so the call cannot do what the host asked
    std::string at;
    Shortage shortage = Shortage::None;
    long vendorRequest = -1;  // the vendor request that meets the shortage
};

// Between the library and the bench: arms the platform's shortage just
// before the chosen vendor request, counting the requests as they pass.
class ShortageDriver {
  public:
    ShortageDriver(sim::Bench &bench, Shortage shortage, long request)
        : inner_(bench.driver()), shortage_(shortage), target_(request) {
        const MorvaneDriver table{this, open, ioControl, close, sleep};
        morvaneSetDriver(&table);
        if (target_ == 0) arm();
    }
    ~ShortageDriver() {
        // A shortage armed for a request that never came must not outlive the run.
        if (shortage_ == Shortage::Event) {
            platform::CompletionEvent event;
            event.create();
        } else {
            platform::Worker worker;
            if (worker.start([](void *) {}, nullptr)) worker.finish();
        }
    }

  private:
    static ShortageDriver &self(void *c) { return *static_cast<ShortageDriver *>(c); }
    static std::uintptr_t open(void *c, const char *path) {
        return self(c).inner_.open(self(c).inner_.context, path);
    }
    static void close(void *c, std::uintptr_t h) { self(c).inner_.close(self(c).inner_.context, h); }
    static void sleep(void *c, std::uint32_t ms) { self(c).inner_.sleep(self(c).inner_.context, ms); }
    static int ioControl(void *c, std::uintptr_t h, std::uint32_t code, void *in, std::uint32_t inSize,
                         void *out, std::uint32_t outSize, std::uint32_t *returned) {
        ShortageDriver &d = self(c);
        // Runs on the worker of one request, before the next request is prepared.
        if (code == MORVANE_IOCTL_VENDOR_REQUEST && ++d.seen_ == d.target_) d.arm();
        return d.inner_.ioControl(d.inner_.context, h, code, in, inSize, out, outSize, returned);
    }
    void arm() const {
        shortage_ == Shortage::Event ? platform::failNextEventCreation() : platform::failNextWorkerStart();
    }

    MorvaneDriver inner_;
    Shortage shortage_;
    long target_;
    std::atomic<long> seen_{0};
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
    std::size_t cases = 0, steps = 0, refusedOpens = 0, failedIoControls = 0, unplugs = 0, noEvent = 0,
                noWorker = 0;
    std::vector<std::string> sampled;
};
Totals totals;

class TotalsReport : public ::testing::Environment {
  public:
    void TearDown() override {
        if (totals.cases == 0) return;
        std::ostringstream line;
        const std::size_t runs =
            totals.refusedOpens + totals.failedIoControls + totals.unplugs + totals.noEvent + totals.noWorker;
        line << "fault sweep: " << totals.exports.size() << " exports (" << totals.cases
             << " paths, at both bus speeds where answers are read): " << totals.steps
             << " steps disturbed in " << runs << " runs (" << totals.refusedOpens << " refused opens, "
             << totals.failedIoControls << " failed I/O controls, " << totals.unplugs << " unplugs, "
             << totals.noEvent << " vendor requests without an event, " << totals.noWorker
             << " without a worker thread), "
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

    long vendorRequests = 0;
    std::vector<long> vendorIndex(operations.size(), -1);
    for (std::size_t i = 0; i < operations.size(); ++i)
        if (clean.transcript[operations[i].entry].isVendor()) vendorIndex[i] = vendorRequests++;

    for (std::size_t i : steps) {
        const Operation &op = operations[i];
        std::vector<Fault> faults;
        Fault single{op.isOpen ? "refused open" : "failed I/O control", {}, op.essential, op.what};
        (op.isOpen ? single.plan.refuseOpenAt : single.plan.failIoControlAt) = op.position;
        faults.push_back(single);
        Fault unplug{"unplugged", {}, essentialFrom(operations, i), "before " + op.what};
        unplug.plan.unplugAfter = static_cast<long>(i);
        faults.push_back(unplug);
        if (vendorIndex[i] >= 0) {
            faults.push_back(
                {"no completion event", {}, op.essential, op.what, Shortage::Event, vendorIndex[i]});
            faults.push_back(
                {"no worker thread", {}, op.essential, op.what, Shortage::Worker, vendorIndex[i]});
        }
        for (const Fault &fault : faults) {
            Outcome run;
            if (fault.shortage == Shortage::None) {
                run = runCase(bench, c, speed, fault.plan);
            } else {
                ShortageDriver driver(bench, fault.shortage, fault.vendorRequest);
                run = runCase(bench, c, speed, fault.plan);
            }
            bench.install();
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
        if (vendorIndex[i] >= 0) {
            ++totals.noEvent;
            ++totals.noWorker;
        }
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
