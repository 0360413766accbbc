// Several hosts at once, each on its own thread driving its own instrument
// through thousands of calls of every kind.  The library shares nothing
// between calls, so each instrument must see exactly what it sees when its
// host runs alone: its own opens and closes paired, its packets in the order
// its host sent them, from its host's thread (vendor requests from their
// workers), and the host must get the same results.  Run under
// ThreadSanitizer in CI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "export_table.h"
#include "platform/platform.h"
#include "sim_test.h"

namespace morvane::reliability {
namespace {

using morvane::testing::Bytes;

constexpr unsigned kHosts = 4;
constexpr unsigned kCallsPerHost = 1500;
constexpr std::uint16_t kFirstDevice = 40;  // beyond the search's 0..31

std::uint16_t deviceOf(unsigned host) {
    return static_cast<std::uint16_t>(kFirstDevice + host);
}

// Every case whose instrument side does not follow the clock (a running
// capture does), and that is quick enough to repeat thousands of times.
std::vector<const ExportCase *> script() {
    std::vector<const ExportCase *> chosen;
    for (const ExportCase &c : exportCases()) {
        const std::string name = exportName(c);
        if (name == "dsoKXStartCollectData" || name == "dsoWriteFlash" || name == "dsoReadFlash") continue;
        chosen.push_back(&c);
    }
    return chosen;
}

void prepare(sim::Instrument &instrument) {
    for (const ExportCase *c : script()) c->prepare(instrument);
}

struct HostLog {
    std::vector<std::uint32_t> results;
    std::vector<std::string> strayWrites;  // calls that wrote outside the host's memory
    std::thread::id thread;
};

// One host: the script's calls in turn, starting at its own place in it so
// the hosts run different calls at the same moment.
HostLog runHost(unsigned host) {
    const auto calls = script();
    HostLog log;
    log.thread = std::this_thread::get_id();
    log.results.reserve(kCallsPerHost);
    for (unsigned k = 0; k < kCallsPerHost; ++k) {
        const ExportCase &c = *calls[(k + 7 * host) % calls.size()];
        HostMemory memory;
        log.results.push_back(c.call(deviceOf(host), memory));
        if (const std::string broken = memory.brokenGuards(); !broken.empty())
            log.strayWrites.push_back(c.name + ": " + broken);
    }
    return log;
}

void addInstruments(sim::Bench &bench) {
    for (unsigned h = 0; h < kHosts; ++h) prepare(bench.add(deviceOf(h)));
    bench.recordReadData(false);
    bench.clearTranscript();
}

std::vector<Bytes> packetsOf(const sim::Transcript &transcript, std::uint16_t device) {
    std::vector<Bytes> packets;
    for (const auto &e : transcript)
        if (e.isBulkWrite() && e.device == device) packets.push_back(e.data);
    return packets;
}

// What is wrong with one instrument's part of the transcript.
std::vector<std::string> malformed(const sim::Transcript &transcript, std::uint16_t device,
                                   std::thread::id host, const std::set<std::thread::id> &hosts) {
    std::vector<std::string> wrong;
    std::set<std::uintptr_t> open;
    for (const auto &e : transcript) {
        if (e.device != device) continue;
        const std::string what = sim::describe(e);
        if (e.isOpen()) {
            if (e.thread != host) wrong.push_back("opened from another thread: " + what);
            if (e.ok && !open.insert(e.handle).second) wrong.push_back("handle given twice: " + what);
        } else if (e.isClose()) {
            if (e.thread != host) wrong.push_back("closed from another thread: " + what);
            if (!open.erase(e.handle)) wrong.push_back("close of a handle that is not open: " + what);
        } else if (!e.isPause()) {
            if (!open.count(e.handle)) wrong.push_back("transfer on a handle that is not open: " + what);
            // Bulk transfers run on the caller's thread, vendor requests on a worker of their own.
            if (e.isVendor() ? hosts.count(e.thread) != 0 : e.thread != host)
                wrong.push_back("transfer on the wrong thread: " + what);
        }
    }
    if (!open.empty()) wrong.push_back(std::to_string(open.size()) + " handles left open");
    return wrong;
}

// Each host alone, one after the other, on a bench of its own: what each
// instrument should see.
std::vector<HostLog> eachHostAlone(sim::Transcript &transcript) {
    std::vector<HostLog> alone(kHosts);
    sim::Bench bench;
    bench.keepWholeTranscript();  // compared whole with the hosts together
    bench.install();
    addInstruments(bench);
    for (unsigned h = 0; h < kHosts; ++h) alone[h] = runHost(h);
    transcript = bench.transcript();
    bench.uninstall();
    return alone;
}

TEST(Concurrency, HostsOnTheirOwnInstrumentsDoNotDisturbEachOther) {
    sim::Transcript aloneTranscript;
    const std::vector<HostLog> alone = eachHostAlone(aloneTranscript);

    // All hosts at once on one bench.
    sim::Bench bench;
    bench.keepWholeTranscript();
    bench.install();
    addInstruments(bench);
    std::vector<HostLog> together(kHosts);
    {
        // All start together, and none ends before the others: a thread that has ended can pass its
        // id on to a later worker, which would then look like a host.
        std::latch start(kHosts), finish(kHosts);
        std::vector<std::thread> hosts;
        for (unsigned h = 0; h < kHosts; ++h)
            hosts.emplace_back([&, h] {
                start.arrive_and_wait();
                together[h] = runHost(h);
                finish.arrive_and_wait();
            });
        for (auto &t : hosts) t.join();
    }
    const sim::Transcript transcript = bench.transcript();

    EXPECT_EQ(bench.openHandleCount(), 0u);
    EXPECT_EQ(platform::liveWorkers(), 0);
    EXPECT_EQ(platform::liveEvents(), 0);
    const auto errors = bench.protocolErrors();
    EXPECT_TRUE(errors.empty()) << errors.front();

    std::set<std::thread::id> hostThreads;
    for (const HostLog &log : together) hostThreads.insert(log.thread);
    std::size_t packets = 0;
    for (unsigned h = 0; h < kHosts; ++h) {
        SCOPED_TRACE("host " + std::to_string(h) + " on instrument " + std::to_string(deviceOf(h)));
        EXPECT_TRUE(together[h].strayWrites.empty()) << together[h].strayWrites.front();
        EXPECT_EQ(together[h].results, alone[h].results);
        const auto wrong = malformed(transcript, deviceOf(h), together[h].thread, hostThreads);
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " faults, the first: " << wrong.front();
        const auto sent = packetsOf(transcript, deviceOf(h));
        EXPECT_TRUE(sent == packetsOf(aloneTranscript, deviceOf(h)))
            << "the packets differ from the host alone";
        packets += sent.size();
    }
    RecordProperty("calls", static_cast<int>(kHosts * kCallsPerHost));
    RecordProperty("packets", static_cast<int>(packets));
    bench.uninstall();
}

// The driver seam: a table installed while an operation runs on the one it
// replaces.  The operation ends on its own table, which lives exactly as long
// as that operation; the next operation takes the new table.
// A one-way gate.  Not std::latch: mingw-w64's libstdc++ 12 waits on atomics
// without futexes, and under Wine such a wait misses its wake-up.
class Gate {
  public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class BlockingOpen {
  public:
    explicit BlockingOpen(std::uintptr_t handle) : handle_(handle) {}
    MorvaneDriver table() { return {this, open, nullptr, nullptr, nullptr}; }
    Gate entered, released;

  private:
    static std::uintptr_t open(void *context, const char *) {
        auto &self = *static_cast<BlockingOpen *>(context);
        self.entered.open();
        self.released.wait();
        return self.handle_;
    }
    std::uintptr_t handle_;
};

std::uintptr_t answerTwo(void *, const char *) {
    return 2;
}

TEST(Concurrency, AReplacedDriverTableLivesUntilItsLastOperationReturns) {
    BlockingOpen first(1);
    const MorvaneDriver firstTable = first.table();
    morvaneSetDriver(&firstTable);
    std::uintptr_t openedOnFirst = 0;
    std::thread host([&] { openedOnFirst = platform::openDevice("\\\\.\\r7150-0"); });
    first.entered.wait();

    const MorvaneDriver second{nullptr, answerTwo, nullptr, nullptr, nullptr};
    morvaneSetDriver(&second);
    EXPECT_EQ(platform::liveDriverTables(), 2) << "the table an open still runs on was released";
    EXPECT_EQ(platform::openDevice("\\\\.\\r7150-0"), 2u);

    first.released.open();
    host.join();
    EXPECT_EQ(openedOnFirst, 1u) << "the open did not end on the table it started on";
    EXPECT_EQ(platform::liveDriverTables(), 1);
    morvaneSetDriver(nullptr);
    EXPECT_EQ(platform::liveDriverTables(), 0);
}

// Hosts calling all the time while another thread keeps installing copies of
// the same table: every call is served, every host gets what it gets alone,
// and no replaced table outlives the calls on it.
TEST(Concurrency, TablesInstalledWhileHostsRunAreServedAndReleased) {
    sim::Transcript aloneTranscript;
    const std::vector<HostLog> alone = eachHostAlone(aloneTranscript);
    sim::Bench bench;
    bench.install();
    addInstruments(bench);

    const MorvaneDriver table = bench.driver();
    std::atomic<bool> hostsDone{false};
    std::thread installer([&] {
        // Yielding between installs keeps an unfair lock (Windows' own) from
        // starving the hosts; the installs still land between their operations.
        while (!hostsDone.load()) {
            morvaneSetDriver(&table);
            std::this_thread::yield();
        }
    });
    std::vector<HostLog> together(kHosts);
    {
        std::vector<std::thread> hosts;
        for (unsigned h = 0; h < kHosts; ++h) hosts.emplace_back([&, h] { together[h] = runHost(h); });
        for (auto &t : hosts) t.join();
    }
    hostsDone = true;
    installer.join();

    for (unsigned h = 0; h < kHosts; ++h) EXPECT_EQ(together[h].results, alone[h].results) << "host " << h;
    EXPECT_EQ(bench.openHandleCount(), 0u);
    EXPECT_EQ(platform::liveDriverTables(), 1) << "replaced tables are still alive";
    bench.uninstall();
    EXPECT_EQ(platform::liveDriverTables(), 0);
}

}  // namespace
}  // namespace morvane::reliability
