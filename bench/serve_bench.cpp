// morvane serve's live path at the instrument's own pace: the simulated
// instrument with its pauses taken in real time (each status and
// trigger-address query waits 10 ms, so a record takes 25-35 ms), the tool's
// scope loop and web server, and a page's WebSocket on loopback reading
// records of 4 channels x 4096 samples at 100 us/div.  Counters: records a
// second the page receives, the server's CPU (the whole process but the
// page's thread, so the simulated instrument's own work is counted too) and
// its I/O thread's alone, both in percent of one core, and the time from the
// record's last packet to the page holding its frame.
#include <benchmark/benchmark.h>
#include <time.h>

#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "bench.h"
#include "bench_link.h"
#include "scope.h"
#include "session.h"
#include "web_server.h"

namespace morvane::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// Data packets are 512 bytes and more; the vendor requests' answers are short.
constexpr std::uint32_t kDataPacket = 512;

// A simulated bench whose pauses take real time, and which notes when the
// last data packet arrived.
class RealTimeBench {
  public:
    // Puts four different signals on instrument 0, then wraps the simulated driver's table. The
    // context becomes this object, so each callback has to be replaced too: an unwrapped one would
    // hand the inner driver a RealTimeBench where it expects its own context. The lambdas capture
    // nothing, as they must convert to plain function pointers.
    RealTimeBench() {
        bench_.add(0);
        bench_.at(0).setOption("input0", "sine 1000 1");
        bench_.at(0).setOption("input1", "square 500 1");
        bench_.at(0).setOption("input2", "triangle 250 0.5");
        bench_.at(0).setOption("input3", "sine 5000 0.2");
        bench_.recordReadData(false);
        inner_ = bench_.driver();
        MorvaneDriver d = inner_;
        d.context = this;
        d.ioControl = [](void *c, std::uintptr_t h, std::uint32_t code, void *in, std::uint32_t inSize,
                         void *out, std::uint32_t outSize, std::uint32_t *got) {
            auto *self = static_cast<RealTimeBench *>(c);
            const int ok =
                self->inner_.ioControl(self->inner_.context, h, code, in, inSize, out, outSize, got);
            // Stamped after the inner call returns, so the time is the packet's arrival. Size
            // alone decides: a transfer of 512 bytes counts, a 64-byte one does not.
            if (outSize >= kDataPacket) self->lastPacket = Clock::now().time_since_epoch().count();
            return ok;
        };
        d.open = [](void *c, const char *path) {
            auto *self = static_cast<RealTimeBench *>(c);
            return self->inner_.open(self->inner_.context, path);
        };
        d.close = [](void *c, std::uintptr_t h) {
            auto *self = static_cast<RealTimeBench *>(c);
            self->inner_.close(self->inner_.context, h);
        };
        d.sleep = [](void *c, std::uint32_t ms) {
            auto *self = static_cast<RealTimeBench *>(c);
            // The real wait comes first; the simulated instrument is then told of the same pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            self->inner_.sleep(self->inner_.context, ms);
        };
        morvaneSetDriver(&d);
        testing::linkedDriver = d;
    }
    ~RealTimeBench() {
        testing::linkedDriver.reset();
        morvaneSetDriver(nullptr);
    }

    // Steady-clock ticks, 0 until the first data packet. Atomic, so that the driver call storing
    // it and the frame callback loading it may run on different threads.
    std::atomic<Clock::rep> lastPacket{0};

  private:
    sim::Bench bench_;
    MorvaneDriver inner_{};
};

// Takes process and thread CPU clocks alike, so differences of two readings share one unit: 2 s
// and 500000000 ns give 2.5.
double threadCpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The instrument is declared first, so its driver is in place before the session exists and is
// removed only after the scope, server and session are gone. The benchmark's own thread plays the
// page.
void BM_ServeLive(benchmark::State &state) {
    const double seconds = static_cast<double>(state.range(0));
    RealTimeBench instrument;
    tool::Session session(tool::GlobalOptions{}, tool::BenchDefaults{});
    tool::ScopeSettings settings = tool::defaultScopeSettings();
    settings.acquisition.on = {true, true, true, true};  // 4 x 4096 at 100 us/div
    const std::string token = tool::randomToken();

    std::mutex mutex;
    std::map<std::uint64_t, Clock::rep> lastPacketOf;  // by record sequence
    // Server and scope call each other, so both pointers exist before either object. The server's
    // hooks dereference scope, which is null until the second assignment, and must not run before
    // then.
    std::unique_ptr<tool::WebServer> server;
    std::unique_ptr<tool::Scope> scope;
    // Port 0 lets the system pick a free port; the page asks server->port() for it.
    server = std::make_unique<tool::WebServer>(
        tool::WebServerOptions{"127.0.0.1", 0, MORVANE_WEB_DIR, token},
        tool::WebHooks{[&](std::uint64_t client, std::string m) { scope->submit(client, std::move(m)); },
                       [&] { return scope->welcome(); },
                       [](const std::string &) { return std::optional<tool::WebDownload>{}; }});
    scope = std::make_unique<tool::Scope>(
        session,
        tool::ScopeOutput{
            [&](std::shared_ptr<const std::string> frame) {
                // The record's sequence is the 8 bytes at offset 8 of the frame. The page reads
                // the same bytes, which pairs each received frame with its entry in the map.
                // memcpy avoids any alignment demand on the buffer.
                std::uint64_t sequence = 0;
                std::memcpy(&sequence, frame->data() + 8, sizeof sequence);
                {
                    std::lock_guard lock(mutex);
                    // Stored before the frame goes to the server, so the entry is there by the
                    // time the page looks it up.
                    lastPacketOf[sequence] = instrument.lastPacket.load();
                }
                server->frame(std::move(frame));
            },
            [&](auto text) { server->broadcast(std::move(text)); },
            [&](std::uint64_t client, std::string text) { server->reply(client, std::move(text)); }},
        settings);
    scope->start();
    clockid_t ioClock{};
    std::thread serving([&] { server->run(); });
    // Gives this thread a clock for the serving thread's CPU time. It is valid only while that
    // thread lives, so every reading comes before the join.
    pthread_getcpuclockid(serving.native_handle(), &ioClock);

    for (auto _ : state) {
        asio::io_context io;
        websocket::stream<asio::ip::tcp::socket> ws(io);
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
        const std::string host = "127.0.0.1:" + std::to_string(server->port());
        // The handshake carries an Origin naming the server's own host and port, as a browser
        // sends for a page loaded from there.
        ws.set_option(websocket::stream_base::decorator(
            [&](websocket::request_type &r) { r.set(beast::http::field::origin, "http://" + host); }));
        ws.handshake(host, "/ws?token=" + token);

        std::vector<double> latencies;
        double firstLatency = 0;
        std::int64_t frames = 0;
        // The baselines are read after the handshake, so connecting is in none of the counters.
        const double processBefore = threadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double ioBefore = threadCpuSeconds(ioClock);
        const double pageBefore = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto started = Clock::now();
        // The time is checked only between messages and read() blocks, so the loop can end after
        // the deadline. The rates therefore divide by the measured wall time, not by the seconds
        // asked for.
        while (Clock::now() - started < std::chrono::duration<double>(seconds)) {
            beast::flat_buffer buffer;
            ws.read(buffer);
            // Text messages share the socket but carry no record, so they count neither as frames
            // nor as latencies.
            if (!ws.got_binary()) continue;
            // Taken before the lock, so a wait for the mutex does not count as latency.
            const auto received = Clock::now().time_since_epoch().count();
            std::uint64_t sequence = 0;
            std::memcpy(&sequence, static_cast<const char *>(buffer.data().data()) + 8, sizeof sequence);
            // Released at the end of each pass, before the next blocking read. Held across that
            // read, it would stall the frame callback that the page is waiting on.
            std::lock_guard lock(mutex);
            const auto found = lastPacketOf.find(sequence);
            // Must precede the push below, which makes latencies non-empty. The first value is
            // kept apart because sorting loses the order of arrival.
            if (found != lastPacketOf.end() && latencies.empty())
                firstLatency =
                    std::chrono::duration<double>(Clock::duration(received - found->second)).count();
            if (found != lastPacketOf.end())
                latencies.push_back(
                    std::chrono::duration<double>(Clock::duration(received - found->second)).count());
            ++frames;
        }
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const double page = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - pageBefore;
        const double process = threadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
        const double ioThread = threadCpuSeconds(ioClock) - ioBefore;
        std::sort(latencies.begin(), latencies.end());
        state.counters["records_per_s"] = static_cast<double>(frames) / wall;
        // The page's thread is taken out of the process total: 1.5 s for the process, 0.25 s for
        // the page and 5 s of wall time give 25. Several busy threads can take it past 100.
        state.counters["server_cpu_pct"] = 100 * (process - page) / wall;
        state.counters["io_thread_cpu_pct"] = 100 * ioThread / wall;
        if (!latencies.empty()) {
            state.counters["latency_median_ms"] = 1e3 * latencies[latencies.size() / 2];
            // Integer division keeps the index inside the vector for any non-empty size: 170
            // latencies give index 153 here and 85 for the median, a single one gives 0 for both.
            state.counters["latency_p90_ms"] = 1e3 * latencies[latencies.size() * 9 / 10];
            state.counters["latency_max_ms"] = 1e3 * latencies.back();
            state.counters["latency_first_ms"] = 1e3 * firstLatency;
        }
        ws.close(websocket::close_code::normal);
    }
    // The scope, which produces the frames, stops before the server that sends them. The server's
    // stop is what lets run() end, and the thread must be joined before its object is destroyed.
    scope->stop();
    server->stop();
    serving.join();
}
// One iteration already lasts the 5 seconds given as the argument, so the library must not repeat
// it to fill its own minimum time. Real time is reported because this thread mostly sleeps in
// read().
BENCHMARK(BM_ServeLive)->Arg(5)->ArgName("seconds")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace morvane::bench
