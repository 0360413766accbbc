// morvane serve against the simulated instrument's transcript: what a page's
// control message makes the instrument receive, what the page is answered,
// several pages at once, hostile messages and requests, and an instrument
// that goes away and comes back.
#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "acquisition.h"
#include "bench_link.h"
#include "common/units.h"
#include "scope.h"
#include "scope_frame.h"
#include "session.h"
#include "sim_test.h"
#include "web_server.h"

namespace morvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using tool::Acquisition;

// Checked between messages, not during a read, so it limits how long a page sifts through frames
// and messages of other types.
constexpr auto kPatience = std::chrono::seconds(10);

// One page's WebSocket, read synchronously.
class Page {
  public:
    // Resolving, connecting and the handshake all throw on failure, so a refused page ends its
    // test here. The Origin header has to name the server's own address, because the server
    // answers 403 to a socket without one or with another site's.
    Page(unsigned short port, const std::string &token) : ws_(io_) {
        tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        ws_.set_option(websocket::stream_base::decorator([host](websocket::request_type &request) {
            request.set(http::field::origin, "http://" + host);
        }));
        ws_.handshake(host, "/ws?token=" + token);
        // Taking the welcome here means every test starts after it, with the settings and their
        // generation at connection time at hand.
        welcome = next("welcome");
    }

    void send(const std::string &text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }

    // The next text message of this type; frames and other messages pass.
    json next(const std::string &type) {
        // Messages of other types read on the way are dropped for good, so a test has to ask for
        // them in the order they arrive. Frames are dropped too, except that the latest one stays
        // in lastFrame.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string message = read();
            if (ws_.got_binary()) {
                lastFrame = message;
                continue;
            }
            json parsed = json::parse(message);
            if (parsed["type"] == type) return parsed;
        }
        // The failure is not fatal and the result is a null value. Loops that call this repeatedly
        // must test for null, or they would go round again after every timeout.
        ADD_FAILURE() << "no " << type << " message";
        return {};
    }

    // Sends the message under a fresh id and skips replies that carry another id or none, such as
    // one to an earlier plain send(). A null reply from next() also ends the loop, with the
    // failure already recorded.
    json request(json message) {
        message["id"] = ++id_;
        send(message.dump());
        for (;;) {
            json reply = next("reply");
            if (reply.is_null() || reply["id"] == id_) return reply;
        }
    }

    // Drops text messages until a frame comes, and does not store that frame in lastFrame.
    std::string nextFrame() {
        for (;;) {
            const std::string message = read();
            if (ws_.got_binary()) return message;
        }
    }

    // Throws when the connection is closed or broken. The buffer is new for each message because a
    // read appends to what the buffer already holds.
    std::string read() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    // True once the server has ended the connection. The limit of 10000 reads keeps a page that is
    // still being served frames from looping forever; it then returns false.
    bool readFails() {
        beast::flat_buffer buffer;
        beast::error_code error;
        // Frames and messages already on their way come first.
        for (int i = 0; i < 10000 && !error; ++i) {
            ws_.read(buffer, error);
            buffer.clear();
        }
        return bool(error);
    }

    json welcome;
    // The newest frame next() passed over, which lets a test see what arrived before a given
    // message.
    std::string lastFrame;

  private:
    // Declared before ws_, which is constructed from it and must be destroyed first.
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    // Incremented before use, so the first request has id 1.
    int id_ = 0;
};

// Sequence number at bytes 8 to 15 of the frame header. It is copied out because the string's data
// need not be aligned for a 64-bit read; the frame must hold at least 16 bytes.
std::uint64_t frameSequence(const std::string &frame) {
    std::uint64_t sequence = 0;
    std::memcpy(&sequence, frame.data() + 8, sizeof sequence);
    return sequence;
}

// The response to one raw HTTP request: status line and headers, then the body.
std::string rawHttp(unsigned short port, const std::string &request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    std::string response;
    beast::error_code error;
    char chunk[4096];
    // Reads until the server closes, or until the headers are complete and the body has its
    // announced length. With the blank line at offset 100 and a Content-Length of 5, that is 100 +
    // 4 + 5 = 109 bytes. Without a Content-Length the end of the headers is enough.
    for (;;) {
        const std::size_t got = socket.read_some(asio::buffer(chunk), error);
        response.append(chunk, got);
        if (error || response.find("\r\n\r\n") != std::string::npos) {
            const auto length = response.find("Content-Length: ");
            const auto end = response.find("\r\n\r\n");
            if (error || length == std::string::npos || end == std::string::npos) break;
            // The header name with its colon and space is 16 characters long; stoul then reads the
            // digits and stops at the carriage return.
            if (response.size() >= end + 4 + std::stoul(response.substr(length + 16))) break;
        }
    }
    return response;
}

// Runs the tool's session, scope and web server in the test process against the simulated bench.
// Pages connect over real sockets; their messages go from the server to the scope, and frames,
// broadcasts and replies come back through the server.
class ServeTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        bench.recordReadData(false);
        bench.add(0);
        bench.at(0).setOption("input0", "sine 1000 1");
        bench.at(0).setOption("input1", "square 500 1");
        // Set before the session is made, so that the tool finds this bench when it asks for the
        // driver.
        linkedDriver = bench.driver();
        session = std::make_unique<tool::Session>(tool::GlobalOptions{}, tool::BenchDefaults{});
        // Port 0 lets the system choose a free port, which port() reports. The hooks use scope,
        // which does not exist yet; that works because the thread that serves pages starts only at
        // the end of SetUp.
        server = std::make_unique<tool::WebServer>(
            tool::WebServerOptions{"127.0.0.1", 0, MORVANE_WEB_DIR, token},
            tool::WebHooks{
                [this](std::uint64_t client, std::string m) { scope->submit(client, std::move(m)); },
                [this] { return scope->welcome(); },
                [](const std::string &) { return std::optional<tool::WebDownload>{}; }});
        // The outputs call into the server, so the server has to exist before the scope starts and
        // has to outlive it.
        scope = std::make_unique<tool::Scope>(
            *session,
            tool::ScopeOutput{
                [this](auto frame) { server->frame(std::move(frame)); },
                [this](auto text) { server->broadcast(std::move(text)); },
                [this](std::uint64_t client, std::string text) { server->reply(client, std::move(text)); }},
            tool::defaultScopeSettings());
        scope->start();
        serving = std::thread([this] { server->run(); });
    }

    // Both are stopped and the serving thread joined before anything is destroyed, since each
    // calls the other through a captured pointer. The scope goes before the server it sends to,
    // and the session it refers to goes last.
    void TearDown() override {
        scope->stop();
        server->stop();
        serving.join();
        scope.reset();
        server.reset();
        session.reset();
        // Leaves no driver behind that points at this test's bench; until the next one is linked,
        // the tool is told there is none.
        linkedDriver.reset();
        SimTest::TearDown();
    }

    unsigned short port() const { return server->port(); }

    const std::string token = tool::randomToken();
    std::unique_ptr<tool::Session> session;
    std::unique_ptr<tool::WebServer> server;
    std::unique_ptr<tool::Scope> scope;
    std::thread serving;
};

// The exchange a host makes to go from one set of settings to another (the
// relays switch only where they must), on a bench of its own.
std::vector<std::string> hostApplying(const Acquisition &before, const Acquisition &a) {
    // Returns only the traffic of the change from before to a. It leaves linkedDriver on this
    // local bench, so the caller must link its own bench again.
    sim::Bench reference;
    reference.add(0);
    reference.install();
    linkedDriver = reference.driver();
    {
        tool::Session host(tool::GlobalOptions{}, tool::BenchDefaults{});
        // Brings the reference instrument to the starting settings. That traffic is then cleared,
        // because the second call sends what differs and only that is to be compared.
        tool::applyAcquisition(host, before, tool::Readout::Record);
        reference.clearTranscript();
        tool::applyAcquisition(host, a, tool::Readout::Record);
    }
    std::vector<std::string> wire = steps(reference.transcript());
    reference.uninstall();
    return wire;
}

TEST_F(ServeTest, ASettingsMessageSendsWhatAHostWouldAndAnswersWithTheSettingsApplied) {
    Page page(port(), token);
    // The transcript is compared exactly, so the capture loop must be stopped first; its commands
    // would otherwise mix with those of the settings.
    ASSERT_TRUE(page.request({{"type", "set"}, {"run", "stop"}})["ok"]);
    clear();
    const json reply = page.request({{"type", "set"},
                                     {"timebase", 2e-4},
                                     {"channels", {{{"index", 0}, {"voltsPerDiv", 1.0}}}},
                                     {"triggerLevel", 0.5},
                                     {"length", 1000}});
    ASSERT_TRUE(reply["ok"]) << reply.dump();
    const std::vector<std::string> sent = wire();

    // Settings the message does not name keep their defaults. Steps 17 and 8 are 200 us/div and 1
    // V/div.
    Acquisition expected = tool::defaultScopeSettings().acquisition;
    expected.timebase = 17;
    expected.rangeStep[0] = 8;
    // Lengths go up to a multiple of 128: 1000 becomes 8 x 128 = 1024.
    expected.length = 1024;
    // 0.5 V at 1 V/div is code 140.5: the instrument gets 141, which is 0.52 V.
    expected.triggerLevelV = 0.52;
    EXPECT_EQ(sent, hostApplying(tool::defaultScopeSettings().acquisition, expected));
    // hostApplying() left this pointing at a bench that no longer exists.
    linkedDriver = bench.driver();

    const json &s = reply["settings"];
    EXPECT_DOUBLE_EQ(s["timebase"].get<double>(), 2e-4);
    EXPECT_DOUBLE_EQ(s["channels"][0]["voltsPerDiv"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(s["triggerLevel"].get<double>(), 0.52);
    EXPECT_EQ(s["length"], 1024);
    EXPECT_EQ(s["run"], "stop");
}

TEST_F(ServeTest, RepliesCarryTheNearestStepTheInstrumentHas) {
    struct Case {
        json set;
        // Name of the setting in the reply, except "ch1", which stands for the volts per division
        // of channel 1, nested inside the channel list.
        std::string key;
        double applied;
    };
    // The cases run in order on one page, so each starts from the settings the ones before left.
    // Those that change a range touch channel 1 only, and the last one still counts on 500 mV/div:
    // (255 - 128) / 25 x 0.5 V = 2.54 V. A length of 4097 goes up to 33 x 128 = 4224, although
    // 4096 is closer.
    const std::vector<Case> cases = {
        {{{"timebase", 3e-4}}, "timebase", 2e-4},
        {{{"timebase", 1e9}}, "timebase", 1000},
        {{{"length", 1}}, "length", 128},
        {{{"length", 4097}}, "length", 4224},
        {{{"triggerPosition", 33.4}}, "triggerPosition", 33},
        {{{"triggerPosition", 140}}, "triggerPosition", 100},
        // 3 V/div: 2 V and 5 V set the same front end as 200 mV and 500 mV, so 1 V is nearest.
        {{{"channels", {{{"index", 1}, {"voltsPerDiv", 3.0}}}}}, "ch1", 1.0},
        {{{"channels", {{{"index", 1}, {"voltsPerDiv", 0.3}}}}}, "ch1", 0.2},
        // Beyond the screen the level stays on its edge: code 255 at 500 mV/div.
        {{{"triggerLevel", 100}}, "triggerLevel", 127.0 / 25 * 0.5},
    };
    Page page(port(), token);
    for (const Case &c : cases) {
        json message = c.set;
        message["type"] = "set";
        const json reply = page.request(message);
        ASSERT_TRUE(reply["ok"]) << message.dump() << ": " << reply.dump();
        const json &s = reply["settings"];
        const double applied =
            c.key == "ch1" ? s["channels"][1]["voltsPerDiv"].get<double>() : s[c.key].get<double>();
        EXPECT_DOUBLE_EQ(applied, c.applied) << message.dump();
    }
}

TEST_F(ServeTest, EveryPageSeesTheSameRecordsAndAChangeMadeInAnother) {
    Page first(port(), token), second(port(), token);
    const std::uint64_t a = frameSequence(first.nextFrame());
    const std::uint64_t b = frameSequence(second.nextFrame());
    // The two frames are read one after the other while captures go on, so they may be a little
    // apart. The smaller is taken from the larger because an unsigned difference would wrap
    // around.
    EXPECT_LE(std::max(a, b) - std::min(a, b), 2u);

    ASSERT_TRUE(first.request({{"type", "set"}, {"channels", {{{"index", 2}, {"on", true}}}}})["ok"]);
    // The second page asked for nothing: the change reaches it as a broadcast.
    const json seen = second.next("settings");
    EXPECT_TRUE(seen["settings"]["channels"][2]["on"]);
    // The next frames carry three channels.
    for (int i = 0; i < 3; ++i) second.nextFrame();
    // The frames skipped above may have been on their way before the change. The channel count is
    // at bytes 4 and 5, and 3 means the two channels on by default plus channel 2.
    std::uint16_t channels = 0;
    std::memcpy(&channels, second.nextFrame().data() + 4, sizeof channels);
    EXPECT_EQ(channels, 3);
}

TEST_F(ServeTest, MalformedAndUnknownMessagesGetAnErrorAndChangeNothing) {
    // Each message is paired with a fragment its error must contain, not with the whole text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "not a JSON object"},
        {"[1, 2]", "not a JSON object"},
        {R"({"type": "flash"})", "unknown message type 'flash'"},
        {R"({"type": "set", "calibration": 1})", "unknown setting 'calibration'"},
        {R"({"type": "set", "timebase": "fast"})", "timebase must be a number"},
        {R"({"type": "set", "timebase": -1})", "timebase must be more than 0"},
        {R"({"type": "set", "channels": [{"index": 7}]})", "channel index must be a whole number 0..3"},
        {R"({"type": "set", "channels": [{"index": 0, "on": false}, {"index": 1, "on": false}]})",
         "at least one channel must be on"},
        {R"({"type": "set", "length": 1e12})", "length must be"},
        {R"({"type": "generator", "frequency": 6e7})", "frequency: 60 MHz is outside"},
        {R"({"type": "generator", "points": "1\nnot a number\n"})", "is not a number"},
    };
    Page page(port(), token);
    // Compared again at the end: an unchanged generation shows that none of the refused messages
    // was applied.
    const std::uint64_t generation = page.welcome["settings"]["generation"];
    for (const auto &[message, error] : cases) {
        // Sent as they are, since text that is not a JSON object cannot carry an id. Waiting for
        // each reply before the next message is what matches them up.
        page.send(message);
        const json reply = page.next("reply");
        EXPECT_FALSE(reply["ok"]) << message;
        EXPECT_NE(reply["error"].get<std::string>().find(error), std::string::npos)
            << message << ": " << reply["error"];
    }
    const json now = page.request({{"type", "get"}});
    EXPECT_EQ(now["settings"]["generation"], generation);
    // One refused message switched channel 0 off before its second entry made it invalid, so this
    // shows that a message is not applied in part.
    EXPECT_TRUE(now["settings"]["channels"][0]["on"]);
}

TEST_F(ServeTest, AnOversizedMessageEndsThatPageOnly) {
    // Connected before the offending page and still open after it, to show that the server keeps
    // serving the others.
    Page other(port(), token);
    {
        Page page(port(), token);
        // One byte over the limit, so the length alone is at fault.
        page.send(std::string(tool::WebServer::kLongestMessage + 1, ' '));
        EXPECT_TRUE(page.readFails());
    }
    EXPECT_TRUE(other.request({{"type", "get"}})["ok"]);
}

TEST_F(ServeTest, TooManyMessagesAtOnceAreRefused) {
    Page page(port(), token);
    const std::string get = R"({"type": "get"})";
    // All are sent before any reply is read, so that they pile up at the server.
    for (int i = 0; i < 200; ++i) page.send(get);
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        // Refused or not, each message must get a reply, or this runs out of patience. How many
        // are refused depends on how fast the scope keeps up, so only their presence is asserted.
        const json reply = page.next("reply");
        if (!reply["ok"] && reply["error"].get<std::string>().starts_with("too many messages")) ++refused;
    }
    EXPECT_GT(refused, 0);
}

TEST_F(ServeTest, RequestsWithoutTheTokenOrForAnotherServerAreRefused) {
    const std::string host = "127.0.0.1:" + std::to_string(port());
    // Ends with its own line break, so a request needs just one more to close its headers. Cases
    // that carry this valid cookie must be refused for some other reason: the host, the origin,
    // the path or the body.
    const std::string cookie = "Cookie: morvane_token=" + token + "\r\n";
    const std::string upgrade =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::string name, request, status;
    };
    // The paths that climb out carry the cookie, so their 404 comes from the path and not from a
    // missing token. The huge header has no token and still gets 413, not 403, so its size is
    // judged first.
    const std::vector<Case> cases = {
        {"no token", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "403"},
        {"wrong token", "GET /?token=" + std::string(64, '0') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
         "403"},
        {"wrong cookie", "GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: morvane_token=x\r\n\r\n", "403"},
        {"no token for a page file", "GET /app.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "403"},
        {"rebound host name",
         "GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port()) + "\r\n" + cookie + "\r\n",
         "403"},
        {"no host", "GET / HTTP/1.0\r\n" + cookie + "\r\n", "403"},
        {"socket without token",
         "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\n" + upgrade + "\r\n",
         "403"},
        {"socket from another site",
         "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://attacker.example\r\n" + cookie + upgrade +
             "\r\n",
         "403"},
        {"socket without origin", "GET /ws HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + upgrade + "\r\n",
         "403"},
        {"climbing out", "GET /../CMakeLists.txt HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n",
         "404"},
        {"climbing out, encoded",
         "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n", "404"},
        {"absolute path", "GET //etc/passwd HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n", "404"},
        {"a body", "POST / HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "Content-Length: 5\r\n\r\nhello",
         "413"},
        {"a huge header",
         "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Pad: " + std::string(10000, 'a') + "\r\n\r\n", "413"},
    };
    for (const Case &c : cases) {
        const std::string response = rawHttp(port(), c.request);
        // The status code follows the nine characters of "HTTP/1.1 ".
        EXPECT_EQ(response.substr(9, 3), c.status) << c.name << ":\n" << response;
        EXPECT_EQ(response.find("<html"), std::string::npos) << c.name;
    }
}

TEST_F(ServeTest, TheTokenInTheAddressBecomesAStrictCookie) {
    const std::string host = "127.0.0.1:" + std::to_string(port());
    // The redirect takes the token out of the address bar. HttpOnly then keeps page scripts from
    // reading the cookie, and SameSite=Strict keeps browsers from sending it with requests that
    // come from other sites.
    const std::string exchanged =
        rawHttp(port(), "GET /?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(exchanged.substr(0, 12), "HTTP/1.1 303");
    EXPECT_NE(exchanged.find("Location: /\r\n"), std::string::npos);
    EXPECT_NE(exchanged.find("Set-Cookie: morvane_token=" + token + "; HttpOnly; SameSite=Strict; Path=/"),
              std::string::npos)
        << exchanged;
    // Other names of the loopback address are accepted in the Host header, though the connection
    // itself still goes to 127.0.0.1. The token also has to be found behind an unrelated cookie.
    for (const std::string name : {"localhost", "[::1]"}) {
        const std::string page =
            rawHttp(port(), "GET / HTTP/1.1\r\nHost: " + name + ":" + std::to_string(port()) +
                                "\r\nCookie: a=b; morvane_token=" + token + "\r\n\r\n");
        EXPECT_EQ(page.substr(0, 12), "HTTP/1.1 200") << name;
        EXPECT_NE(page.find("<html"), std::string::npos) << name;
    }
}

TEST_F(ServeTest, SingleTakesOneRecordThenStops) {
    Page page(port(), token);
    // Stopped first, so that the single record is started from rest and not in the middle of a
    // running capture.
    ASSERT_TRUE(page.request({{"type", "set"}, {"run", "stop"}})["ok"]);
    const json started = page.request({{"type", "set"}, {"run", "single"}});
    ASSERT_TRUE(started["ok"]);
    const json stopped = page.next("settings");
    EXPECT_EQ(stopped["settings"]["run"], "stop");
    // next() has read past the record's frame to reach the stop message and kept it here.
    ASSERT_FALSE(page.lastFrame.empty());
    const std::uint64_t single = frameSequence(page.lastFrame);
    // Nothing more arrives until the page asks.
    const json now = page.request({{"type", "get"}});
    EXPECT_EQ(frameSequence(page.lastFrame), single);
    EXPECT_EQ(now["settings"]["run"], "stop");
}

TEST_F(ServeTest, AnInstrumentThatGoesAwayIsReportedAndTakenBackWhenItReturns) {
    Page page(port(), token);
    page.nextFrame();
    allowProtocolErrors = true;
    sim::FaultPlan unplug;
    // The page sends nothing meanwhile; the running captures alone use up these operations.
    unplug.unplugAfter = 20;  // operations from now
    bench.setFaults(unplug);
    for (;;) {
        const json s = page.next("settings");
        // A null value means next() gave up. Asserting on it ends the test, where a plain
        // expectation would leave the loop running.
        ASSERT_FALSE(s.is_null());
        if (s["settings"]["status"] == "instrument gone") break;
    }
    const json whileGone = page.request({{"type", "set"}, {"timebase", 1e-3}});
    EXPECT_FALSE(whileGone["ok"]);
    EXPECT_EQ(whileGone["error"], "instrument gone");

    // From here the page only listens, so the scope has to find the instrument again by itself.
    bench.clearFaults();
    for (;;) {
        const json s = page.next("settings");
        ASSERT_FALSE(s.is_null());
        if (s["settings"]["status"] == "running") break;
    }
    const std::uint64_t before = frameSequence(page.nextFrame());
    EXPECT_GT(frameSequence(page.nextFrame()), before);
}

TEST_F(ServeTest, AFailedTransferIsReportedWithItsExportAndTheLoopGoesOn) {
    Page page(port(), token);
    // With the loop at rest, the next bulk write is the first command of a new capture, which is
    // the one the fault below is meant to hit.
    ASSERT_TRUE(page.request({{"type", "set"}, {"run", "stop"}})["ok"]);
    allowProtocolErrors = true;
    sim::FaultPlan fault;
    fault.failIoControlCode = sim::kIoctlBulkWrite;
    fault.failIoControlAt = 0;  // the first command of the next capture
    bench.setFaults(fault);
    // Plain send(), because request() would drop the error message if it arrived before the reply.
    page.send(json{{"type", "set"}, {"run", "run"}}.dump());
    const json error = page.next("error");
    EXPECT_NE(error["message"].get<std::string>().find("(dsoKXStartCollectData) failed"), std::string::npos)
        << error.dump();
    // The next capture goes through.
    page.lastFrame.clear();
    const std::uint64_t after = frameSequence(page.nextFrame());
    EXPECT_GT(frameSequence(page.nextFrame()), after);
    EXPECT_EQ(page.request({{"type", "get"}})["settings"]["status"], "running");
}

// Generation of the settings the frame was recorded under, at bytes 16 to 23; comparable with the
// one in replies.
std::uint64_t frameGeneration(const std::string &frame) {
    std::uint64_t generation = 0;
    std::memcpy(&generation, frame.data() + 16, sizeof generation);
    return generation;
}

// Samples recorded so far for each channel, at bytes 24 to 27.
std::uint32_t frameLength(const std::string &frame) {
    std::uint32_t length = 0;
    std::memcpy(&length, frame.data() + 24, sizeof length);
    return length;
}

TEST_F(ServeTest, AtTheSlowTimebasesTheTraceGrowsAsItIsRecorded) {
    Page page(port(), token);
    const json reply = page.request({{"type", "set"}, {"timebase", 0.05}, {"length", 256}});
    ASSERT_TRUE(reply["ok"]) << reply.dump();
    const std::uint64_t generation = reply["settings"]["generation"];
    // Frames of the scan grow until the record is whole (the whole-record readout sends whole ones only).
    // Frames still on their way under the settings before are passed over; how many partial frames
    // there are depends on how the machine keeps pace, so only the growth is asserted.
    std::vector<std::uint32_t> lengths;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The empty check has to come first, as back() needs an element. The loop ends with the first
    // whole record, so later scans, which start short again, do not upset the order checked below.
    while (std::chrono::steady_clock::now() < deadline && (lengths.empty() || lengths.back() < 256)) {
        const std::string frame = page.nextFrame();
        if (frameGeneration(frame) >= generation) lengths.push_back(frameLength(frame));
    }
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.back(), 256u);
    EXPECT_LT(lengths.front(), 256u);
    // Equal neighbours pass: two frames may show the scan at the same length.
    EXPECT_TRUE(std::is_sorted(lengths.begin(), lengths.end()));
}

TEST(ScopeFrame, ALongRecordKeepsEachColumnsExtremes) {
    tool::ChannelRecord channel;
    channel.channel = 2;
    channel.rangeStep = 7;  // 500 mV/div: 20 mV a code
    // The code that stands for 0 V, so the flat part of the record is all 128.
    channel.position = 128;
    channel.secondsPerSample = 1e-6;
    channel.triggerIndex = 5000;
    channel.volts.assign(10000, 0.0);
    channel.volts[7777] = 1.0;  // one sample's glitch
    // Asks for 100 columns. The 10000 samples give 100 to a column, and each column is sent as a
    // pair, lowest then highest, which makes 200 points.
    const std::string frame = tool::encodeFrame({{channel}}, 9, 4, 100);

    std::uint16_t flags = 0;
    std::uint32_t points = 0;
    double perColumn = 0, scale = 0, offset = 0;
    // The frame header takes 40 bytes and the single channel's header another 40, with its scale
    // at 24 and its offset at 32. The 16-bit codes start at byte 80.
    std::memcpy(&flags, frame.data() + 6, 2);
    std::memcpy(&points, frame.data() + 28, 4);
    std::memcpy(&perColumn, frame.data() + 32, 8);
    std::memcpy(&scale, frame.data() + 40 + 24, 8);
    std::memcpy(&offset, frame.data() + 40 + 32, 8);
    EXPECT_EQ(flags, tool::kFrameReduced);
    EXPECT_EQ(points, 200u);
    EXPECT_DOUBLE_EQ(perColumn, 100.0);
    ASSERT_EQ(frame.size(), 40u + 40u + 2 * 200u);
    std::vector<std::int16_t> codes(200);
    std::memcpy(codes.data(), frame.data() + 80, 400);
    // Sample 7777 lies in column 77, samples 7700 to 7799, so only point 155 differs; the column's
    // minimum at 154 stays at 128. One volt at 500 mV/div is 2 divisions of 25 codes, giving 178.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const bool glitch = i == 2 * 77 + 1;  // the maximum of column 77
        EXPECT_EQ(codes[i], glitch ? 128 + 25 * 2 : 128) << i;
        // Scale and offset alone turn a code back into volts: 178 x 0.02 - 2.56 = 1.
        EXPECT_NEAR(codes[i] * scale + offset, glitch ? 1.0 : 0.0, 1e-12);
    }
}

}  // namespace
}  // namespace morvane::testing
