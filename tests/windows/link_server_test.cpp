// The link server that stands between the Wine test driver and a bench,
// driven here by a client that speaks the driver's side of the protocol: what
// the bench sees for each request, what the driver gets back, how the
// instruments are announced, and what happens to requests that make no sense.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link_protocol.h"
#include "sim_server.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The driver's end of one connection.  Given the link's key, it introduces
// itself as the driver does: JOIN for requests, or HELLO for control.
class DriverEnd {
  public:
    explicit DriverEnd(std::uint16_t port, const sim::LinkServer::Key *key = nullptr,
                       std::uint32_t introduction = SIMLINK_JOIN) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        timeval timeout{10, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int on = 1;  // as the driver does: each message goes out at once
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (key) introduce(introduction, *key);
    }
    bool introduce(std::uint32_t operation, const sim::LinkServer::Key &key) {
        SimLinkRequest first{};
        first.operation = operation;
        first.payloadSize = sizeof key;
        return send(&first, sizeof first) && send(key.data(), sizeof key);
    }
    ~DriverEnd() { ::close(socket_); }
    DriverEnd(const DriverEnd &) = delete;
    DriverEnd &operator=(const DriverEnd &) = delete;

    bool connected() const { return connected_; }

    bool send(const void *data, std::size_t size) {
        // The server may already have hung up. MSG_NOSIGNAL turns that into an error return, where
        // a plain send could raise SIGPIPE and end the whole test program. A partial send counts
        // as failure.
        return ::send(socket_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool receive(void *data, std::size_t size) {
        auto *p = static_cast<std::uint8_t *>(data);
        // TCP keeps no message boundaries, so one reply may arrive in pieces. A size of zero
        // succeeds without touching the socket, which replies without data rely on.
        while (size > 0) {
            const ssize_t got = ::recv(socket_, p, size, 0);
            if (got <= 0) return false;
            p += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // True when the server has closed the connection (a reset counts: it
    // closed with bytes of ours unread).
    bool closedByServer() {
        std::uint8_t byte;
        // When the ten seconds run out, errno is EAGAIN or EWOULDBLOCK, which means that the
        // connection is still open. A byte received also counts as open.
        const ssize_t got = ::recv(socket_, &byte, 1, 0);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // ok says only that a complete reply arrived. Whether the request itself succeeded is in
    // reply.value, so a refused open still has ok set.
    struct Answer {
        bool ok = false;  // a reply arrived
        SimLinkReply reply{};
        Bytes data;
    };
    // Sends the header, then the payload, and waits for the reply and the dataSize bytes it
    // announces. The header is taken by value so that payloadSize can be filled in here. On a
    // broken connection ok stays false.
    Answer request(SimLinkRequest request, const Bytes &payload) {
        Answer answer;
        request.payloadSize = static_cast<std::uint32_t>(payload.size());
        if (!send(&request, sizeof request) || !send(payload.data(), payload.size())) return answer;
        if (!receive(&answer.reply, sizeof answer.reply)) return answer;
        answer.data.resize(answer.reply.dataSize);
        answer.ok = receive(answer.data.data(), answer.data.size());
        return answer;
    }
    Answer open(const std::string &path) {
        SimLinkRequest r{};
        r.operation = SIMLINK_OPEN;
        // The path goes without a terminating null; payloadSize gives its length.
        return request(r, Bytes(path.begin(), path.end()));
    }
    Answer close(std::uint64_t handle) {
        SimLinkRequest r{};
        r.operation = SIMLINK_CLOSE;
        r.handle = handle;
        return request(r, {});
    }
    Answer ioControl(std::uint64_t handle, std::uint32_t code, const Bytes &record, const Bytes &data,
                     std::uint32_t outSize) {
        SimLinkRequest r{};
        r.operation = SIMLINK_IO_CONTROL;
        r.code = code;
        r.handle = handle;
        // inSize covers the record alone, while payloadSize covers record and data. A bulk write
        // of two bytes has inSize 4 and payloadSize 6, which tells the server where the data
        // begins.
        r.inSize = static_cast<std::uint32_t>(record.size());
        r.outSize = outSize;
        Bytes payload = record;
        payload.insert(payload.end(), data.begin(), data.end());
        return request(r, payload);
    }

  private:
    int socket_ = -1;
    bool connected_ = false;
};

// Pipe selectors are four bytes wide: 0 is used for bulk writes and 1 for bulk reads.
const Bytes kPipe0 = {0, 0, 0, 0};
const Bytes kPipe1 = {1, 0, 0, 0};
// A ten-byte record with direction 1 and request 0xB2, the status request.
const Bytes kStatusRequest = {1, 2, 0, 0, 0xB2, 0, 0, 0, 0, 0};

class LinkServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        // No driver is connected yet, so the wait is zero and the result is not checked.
        server.serve(&bench, std::chrono::milliseconds(0));
    }
    void TearDown() override {
        // The server is stopped first, so that it no longer works on the bench while the handles
        // are counted.
        server.stop();
        EXPECT_EQ(bench.openHandleCount(), 0u);
    }
    std::vector<std::string> wire() const { return steps(bench.transcript()); }

    // Declared before the server and therefore destroyed after it, so the bench outlives the
    // pointer given to serve().
    sim::Bench bench;
    sim::LinkServer server;
};

TEST_F(LinkServerTest, RequestsReachTheBenchAndItsAnswersComeBack) {
    bench.add(3, BusSpeed::Full);
    DriverEnd driver(server.port(), &server.key());
    ASSERT_TRUE(driver.connected());

    const auto opened = driver.open("\\\\.\\r7150-3");
    ASSERT_TRUE(opened.ok);
    ASSERT_NE(opened.reply.value, 0u);
    const std::uint64_t handle = opened.reply.value;

    // A direction-1 vendor request: the status answer comes back as data.
    const auto status =
        driver.ioControl(handle, SIMLINK_CODE_VENDOR_REQUEST, kStatusRequest, Bytes(10, 0xEE), 10);
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.reply.value, 1u);
    EXPECT_EQ(status.reply.bytesReturned, 10u);
    EXPECT_EQ(status.data.size(), 10u);
    EXPECT_EQ(status.data[0], 0) << "a full-speed instrument reports 0 in byte 0";

    // A bulk write carries its bytes to the bench and returns none.
    const auto write = driver.ioControl(handle, SIMLINK_CODE_BULK_WRITE, kPipe0, {0x06, 0x00}, 2);
    ASSERT_TRUE(write.ok);
    EXPECT_EQ(write.reply.value, 1u);
    EXPECT_TRUE(write.data.empty());

    // A bulk read brings one packet of the bus speed.
    const auto read = driver.ioControl(handle, SIMLINK_CODE_BULK_READ, kPipe1, {}, 512);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.reply.value, 1u);
    EXPECT_EQ(read.reply.bytesReturned, 64u);
    EXPECT_EQ(read.data.size(), 512u);

    ASSERT_TRUE(driver.close(handle).ok);
    EXPECT_THAT(wire(), ElementsAre("open 3", "vendor B2 in 10", "write 06 00", "read 512", "close"));
    EXPECT_TRUE(server.linkErrors().empty());
}

TEST_F(LinkServerTest, AbsentInstrumentsAndFailedTransfersAreReportedAsSuch) {
    bench.add(0);
    DriverEnd driver(server.port(), &server.key());
    EXPECT_EQ(driver.open("\\\\.\\r7150-5").reply.value, 0u);

    const std::uint64_t handle = driver.open("\\\\.\\r7150-0").reply.value;
    // Nothing to read before a query: the read fails and returns no count.
    const auto read = driver.ioControl(handle, SIMLINK_CODE_BULK_READ, kPipe1, {}, 512);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.reply.value, 0u);
    EXPECT_EQ(read.reply.bytesReturned, 0u);
    driver.close(handle);

    // Without a bench every open is refused.
    server.serve(nullptr, std::chrono::milliseconds(0));
    EXPECT_EQ(driver.open("\\\\.\\r7150-0").reply.value, 0u);
    EXPECT_THAT(wire(), ElementsAre("open 5 refused", "open 0", "read 512 FAILED", "close"));
}

TEST_F(LinkServerTest, TheDriverIsToldTheInstrumentsAndEachChange) {
    bench.add(0);
    bench.add(3);
    server.serve(&bench, std::chrono::milliseconds(0));  // the instruments as they are now
    DriverEnd control(server.port(), &server.key(), SIMLINK_HELLO);

    // On arrival the driver learns the bench in force.
    const auto expectAnnouncement = [&](std::vector<std::uint16_t> expected) {
        SimLinkRequest message{};
        ASSERT_TRUE(control.receive(&message, sizeof message));
        EXPECT_EQ(message.operation, static_cast<std::uint32_t>(SIMLINK_SET_INSTRUMENTS));
        std::vector<std::uint16_t> indices(message.payloadSize / 2);
        ASSERT_TRUE(control.receive(indices.data(), message.payloadSize));
        EXPECT_EQ(indices, expected);
        SimLinkReply ack{};
        ack.value = indices.size();
        ASSERT_TRUE(control.send(&ack, sizeof ack));
    };
    expectAnnouncement({0, 3});

    // serve() returns once the driver has acknowledged the change.
    sim::Bench other;
    other.add(12);
    bool acknowledged = false;
    std::thread serving([&] { acknowledged = server.serve(&other); });
    expectAnnouncement({12});
    serving.join();
    EXPECT_TRUE(acknowledged);
    EXPECT_TRUE(server.driverConnected());

    // A driver that could not make every device object is dropped.
    std::thread failing([&] { acknowledged = server.serve(&bench, std::chrono::milliseconds(100)); });
    SimLinkRequest message{};
    ASSERT_TRUE(control.receive(&message, sizeof message));
    Bytes ignored(message.payloadSize);
    ASSERT_TRUE(control.receive(ignored.data(), ignored.size()));
    SimLinkReply ack{};
    ack.value = 1;  // of two
    ASSERT_TRUE(control.send(&ack, sizeof ack));
    failing.join();
    EXPECT_FALSE(acknowledged);
    EXPECT_FALSE(server.driverConnected());
    EXPECT_TRUE(control.closedByServer());
    EXPECT_EQ(server.linkErrors().size(), 1u);
}

TEST_F(LinkServerTest, WithoutADriverServeGivesUpAfterItsWait) {
    // SetUp connects no driver, so nobody can acknowledge and the 50 ms run out.
    EXPECT_FALSE(server.serve(&bench, std::chrono::milliseconds(50)));
}

// ---- Other programs on the machine, and peers that hold on

// A peer that does not open with the link's key is dropped before the bench
// sees anything, and never becomes the controller.
struct Stranger {
    const char *what;
    std::uint32_t introduction;  // 0: none, the first message is a request
    bool rightKey;
    std::uint32_t keyBytes;
};

class StrangerTest : public LinkServerTest, public ::testing::WithParamInterface<Stranger> {};

TEST_P(StrangerTest, IsDroppedBeforeReachingTheBench) {
    bench.add(0);
    const Stranger &c = GetParam();
    DriverEnd peer(server.port());
    if (c.introduction) {
        sim::LinkServer::Key key = server.key();
        if (!c.rightKey) key[2] ^= 1;
        SimLinkRequest first{};
        first.operation = c.introduction;
        first.payloadSize = c.keyBytes;
        ASSERT_TRUE(peer.send(&first, sizeof first));
        peer.send(key.data(), std::min<std::size_t>(c.keyBytes, sizeof key));
    }
    const auto opened = peer.open("\\\\.\\r7150-0");
    EXPECT_FALSE(opened.ok);
    EXPECT_TRUE(peer.closedByServer());
    EXPECT_TRUE(bench.transcript().empty());
    EXPECT_FALSE(server.driverConnected());
    EXPECT_EQ(server.linkErrors().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Peers, StrangerTest,
                         ::testing::Values(Stranger{"NoIntroduction", 0, false, 0},
                                           Stranger{"JoinWithAWrongKey", SIMLINK_JOIN, false, 16},
                                           Stranger{"HelloWithAWrongKey", SIMLINK_HELLO, false, 16},
                                           Stranger{"HelloWithoutAKey", SIMLINK_HELLO, true, 0},
                                           Stranger{"JoinWithHalfAKey", SIMLINK_JOIN, true, 8}),
                         [](const ::testing::TestParamInfo<Stranger> &info) {
                             return std::string(info.param.what);
                         });

TEST_F(LinkServerTest, FinishedConnectionsLeaveNoThreadBehind) {
    for (int i = 0; i < 200; ++i) {
        DriverEnd driver(server.port(), &server.key());
        ASSERT_TRUE(driver.open("\\\\.\\r7150-9").ok);  // refused, but answered
    }
    // Joined as later connections arrive: this one finds the rest ended.
    DriverEnd last(server.port(), &server.key());
    ASSERT_TRUE(last.open("\\\\.\\r7150-9").ok);
    EXPECT_LE(server.connectionThreads(), 3u);
}

TEST_F(LinkServerTest, AtMostSoManyConnectionsAtOnce) {
    std::vector<std::unique_ptr<DriverEnd>> held;
    for (unsigned i = 0; i < SIMLINK_MAX_CONNECTIONS; ++i) {
        held.push_back(std::make_unique<DriverEnd>(server.port(), &server.key()));
        ASSERT_TRUE(held.back()->open("\\\\.\\r7150-0").ok);  // refused, but answered
    }
    DriverEnd oneTooMany(server.port(), &server.key());
    EXPECT_TRUE(oneTooMany.closedByServer());
    held.pop_back();
    // One gone, room for one more (joined as the next arrives).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DriverEnd another(server.port(), &server.key());
    EXPECT_TRUE(another.open("\\\\.\\r7150-0").ok);
}

// A peer that stops sending, even half way through a message, is let go
// after the idle time, and with it what its message would have held.
TEST_F(LinkServerTest, AnIdleConnectionIsClosed) {
    server.stop();
    server.setIdleTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.start());
    DriverEnd quiet(server.port(), &server.key());
    DriverEnd halfWay(server.port(), &server.key());
    SimLinkRequest write{};
    write.operation = SIMLINK_IO_CONTROL;
    write.code = SIMLINK_CODE_BULK_WRITE;
    write.inSize = 4;
    write.outSize = SIMLINK_MAX_DATA;
    write.payloadSize = 4 + SIMLINK_MAX_DATA;
    ASSERT_TRUE(halfWay.send(&write, sizeof write));
    ASSERT_TRUE(halfWay.send(kPipe0.data(), kPipe0.size()));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(quiet.closedByServer());
    EXPECT_TRUE(halfWay.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(bench.transcript().empty());
}

// Requests that cannot be right end their connection before the bench sees
// anything.
struct Malformed {
    // payloadSize is kept beside the request because the test writes it into the header, where it
    // need not agree with the other sizes.
    const char *what;
    SimLinkRequest request;
    std::uint32_t payloadSize;
};

class MalformedRequestTest : public LinkServerTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedRequestTest, EndsTheConnectionAndReachesNoInstrument) {
    bench.add(0);
    DriverEnd driver(server.port(), &server.key());
    SimLinkRequest request = GetParam().request;
    request.payloadSize = GetParam().payloadSize;
    ASSERT_TRUE(driver.send(&request, sizeof request));
    const Bytes payload(std::min<std::uint32_t>(GetParam().payloadSize, 64), 0);
    driver.send(payload.data(), payload.size());
    EXPECT_TRUE(driver.closedByServer());
    EXPECT_TRUE(bench.transcript().empty());
    EXPECT_EQ(server.linkErrors().size(), 1u);
}

// Leaves handle and payloadSize at zero; the test fills in the latter.
SimLinkRequest make(std::uint32_t operation, std::uint32_t code = 0, std::uint32_t inSize = 0,
                    std::uint32_t outSize = 0) {
    SimLinkRequest r{};
    r.operation = operation;
    r.code = code;
    r.inSize = inSize;
    r.outSize = outSize;
    return r;
}

// The sizes have to agree with each other. A write with inSize 4 and outSize 2 needs a payload of
// 6 and announces 4; a read should send its selector alone, yet one row announces 4 + 8 = 12. The
// path and data limits are each exceeded by one byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequestTest,
    ::testing::Values(
        Malformed{"unknown operation", make(9), 0}, Malformed{"open without a path", make(SIMLINK_OPEN), 0},
        Malformed{"open with an endless path", make(SIMLINK_OPEN), SIMLINK_MAX_PATH + 1},
        Malformed{"close with a payload", make(SIMLINK_CLOSE), 4},
        Malformed{"unknown I/O control", make(SIMLINK_IO_CONTROL, 0x222000, 4, 0), 4},
        Malformed{"write whose data is missing", make(SIMLINK_IO_CONTROL, SIMLINK_CODE_BULK_WRITE, 4, 2), 4},
        Malformed{"read that sends data", make(SIMLINK_IO_CONTROL, SIMLINK_CODE_BULK_READ, 4, 8), 12},
        Malformed{"oversized data buffer",
                  make(SIMLINK_IO_CONTROL, SIMLINK_CODE_BULK_READ, 4, SIMLINK_MAX_DATA + 1), 4}),
    [](const ::testing::TestParamInfo<Malformed> &info) {
        // Test names may hold only letters, digits and underscores, so "unknown I/O control"
        // becomes unknown_I_O_control. The cast in the loop matters because isalnum is undefined
        // for negative char values.
        std::string name = info.param.what;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace morvane::testing
