/*
 * Runs a TCP listener on one acceptor thread and gives each admitted connection its own thread. A
 * connection's first message decides its role: HELLO makes it the control connection, over which
 * the instrument list is pushed and acknowledged, while JOIN starts a loop that turns each request
 * into a call on the bench's driver table and writes back the reply. Three mutexes split the
 * state: one for thread and socket bookkeeping, one for the current bench, one for the control
 * connection. start() must succeed before a driver can connect, serve() may swap the bench at any
 * time, and stop() unblocks and joins the threads.
 */
#include "sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "link_protocol.h"

namespace morvane::sim {

namespace {

// TCP may deliver a message in pieces, so this loops until all of it is in. End of stream, a
// receive timeout and any error but EINTR give false, possibly with part of the buffer filled. A
// size of 0 succeeds without touching the socket.
bool readAll(int socket, void *data, std::size_t size) {
    auto *p = static_cast<std::uint8_t *>(data);
    while (size > 0) {
        const ssize_t got = ::recv(socket, p, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int socket, const void *data, std::size_t size) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the whole process.
        const ssize_t sent = ::send(socket, p, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        p += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool knownCode(std::uint32_t code) {
    return code == SIMLINK_CODE_BULK_WRITE || code == SIMLINK_CODE_BULK_READ ||
           code == SIMLINK_CODE_VENDOR_REQUEST;
}

// Runs before any payload is read, so the sizes are bounded by then. handleRequest() also relies
// on the sum check to split the payload: with inSize 10 and outSize 512, a code that sends data to
// the bench needs a payload of 522, any other code 10.
bool saneRequest(const SimLinkRequest &r) {
    switch (r.operation) {
        case SIMLINK_OPEN:
            return r.payloadSize > 0 && r.payloadSize <= SIMLINK_MAX_PATH;
        case SIMLINK_CLOSE:
            return r.payloadSize == 0;
        case SIMLINK_IO_CONTROL:
            return knownCode(r.code) && r.inSize <= SIMLINK_MAX_RECORD && r.outSize <= SIMLINK_MAX_DATA &&
                   r.payloadSize == r.inSize + (SIMLINK_DATA_TO_BENCH(r.code) ? r.outSize : 0u);
        default:
            return false;
    }
}

std::vector<std::uint16_t> instrumentsOf(Bench *bench) {
    std::vector<std::uint16_t> indices;
    if (!bench) return indices;
    // The counter is wider than the index because a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop might not end.
    for (std::uint32_t i = 0; i <= 0xFFFF && indices.size() < SIMLINK_MAX_INSTRUMENTS; ++i)
        if (bench->find(static_cast<std::uint16_t>(i))) indices.push_back(static_cast<std::uint16_t>(i));
    return indices;
}

}  // namespace

LinkServer::LinkServer() {
    std::random_device entropy;
    for (auto &word : key_) word = entropy() & 0x7FFFFFFFu;
}

LinkServer::~LinkServer() {
    // A std::thread destroyed while still joinable terminates the process, so the threads must be
    // joined first.
    stop();
}

bool LinkServer::start(std::uint16_t port) {
    if (listener_ >= 0) return false;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname() fills the address in again, so port_ holds the port really bound even when 0
    // was asked for.
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(s, 8) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(s);
        return false;
    }
    listener_ = s;
    port_ = ntohs(address.sin_port);
    // Threads joined by an earlier stop() may have added their ids after it cleared the list; a
    // new run must not count them.
    finished_.clear();
    stopping_ = false;
    acceptor_ = std::thread(&LinkServer::acceptLoop, this);
    return true;
}

void LinkServer::stop() {
    if (listener_ < 0) return;
    {
        // Setting the flag and shutting the sockets down under one lock leaves no gap for the
        // acceptor: a connection is either already listed and shut down here, or sees stopping_
        // and is closed.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor has ended, no connection thread can be added, so the list taken below is
    // complete.
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    // Ending threads need mutex_ to record themselves, so joining them with it held would
    // deadlock.
    std::list<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
        finished_.clear();
    }
    for (auto &connection : connections) connection.join();
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    controlChanged_.notify_all();
}

bool LinkServer::serve(Bench *bench, std::chrono::milliseconds wait) {
    {
        // Released before the control lock is taken, so other connections can still have requests
        // answered while the push below waits for the driver.
        std::lock_guard<std::mutex> lock(benchMutex_);
        bench_ = bench;
    }
    std::unique_lock<std::mutex> lock(controlMutex_);
    instruments_ = instrumentsOf(bench);
    // Numbers this call so that its answer can be told from an older one. If this is call 5 and
    // acknowledged_ is 4, the driver still has the previous list.
    const std::uint64_t mine = ++generation_;
    if (control_ >= 0) pushInstruments(lock);
    // A driver that connects later is told on its arrival.
    return controlChanged_.wait_for(lock, wait, [&] {
        // A newer serve() also ends this wait once a notification arrives. The result is then true
        // only if the driver has acknowledged this list or a later one.
        return acknowledged_ >= mine || generation_ != mine;
    }) && acknowledged_ >= mine;
}

bool LinkServer::driverConnected() const {
    std::lock_guard<std::mutex> lock(controlMutex_);
    return control_ >= 0;
}

// Sends the current instruments on the control connection and waits for
// the driver's answer; drops the connection when it fails.
bool LinkServer::pushInstruments(std::unique_lock<std::mutex> &) {
    SimLinkRequest message{};
    message.operation = SIMLINK_SET_INSTRUMENTS;
    message.payloadSize = static_cast<std::uint32_t>(instruments_.size() * sizeof(std::uint16_t));
    SimLinkReply reply{};
    const bool ok = writeAll(control_, &message, sizeof message) &&
                    writeAll(control_, instruments_.data(), message.payloadSize) &&
                    readAll(control_, &reply, sizeof reply);
    // A driver that made only 2 of 3 objects is dropped like one that failed to answer.
    // acknowledged_ stays behind, so serve() goes on waiting for a driver to connect again.
    if (!ok || reply.value != instruments_.size()) {
        if (ok)
            linkError("the driver made " + std::to_string(reply.value) + " of " +
                      std::to_string(instruments_.size()) + " device objects");
        ::close(control_);
        control_ = -1;
        controlChanged_.notify_all();
        return false;
    }
    // The control lock is held through the whole exchange, so generation_ still belongs to the
    // list just sent.
    acknowledged_ = generation_;
    controlChanged_.notify_all();
    return true;
}

void LinkServer::takeControl(int socket) {
    // The driver's answers come promptly; a stuck driver must not hang a test.
    timeval timeout{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::unique_lock<std::mutex> lock(controlMutex_);
    // The newest driver wins: an earlier control connection is closed, not kept beside it.
    if (control_ >= 0) ::close(control_);
    control_ = socket;
    pushInstruments(lock);
}

std::vector<std::string> LinkServer::linkErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void LinkServer::linkError(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(what));
}

std::size_t LinkServer::connectionThreads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

// Joins the threads whose connections have ended.
void LinkServer::joinFinished() {
    std::list<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::thread::id id : finished_) {
            const auto it = std::find_if(connections_.begin(), connections_.end(),
                                         [id](const std::thread &t) { return t.get_id() == id; });
            // splice() moves the list node itself, so the thread can be joined after the lock is
            // released.
            if (it != connections_.end()) ended.splice(ended.end(), connections_, it);
        }
        finished_.clear();
    }
    for (auto &thread : ended) thread.join();
}

void LinkServer::acceptLoop() {
    for (;;) {
        const int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) {
            // An interrupted call or a peer that gave up before being accepted says nothing about
            // the listener, so accepting goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
        }
        joinFinished();
        // Every message waits for its answer: no batching on either end.
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A peer that sends nothing for this long is let go.
        const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(idle_).count();
        // 1500 ms becomes 1 s and 500000 µs. An idle time of 0 gives a zero timeval, which means
        // no timeout at all.
        timeval timeout{static_cast<time_t>(idle / 1000000), static_cast<suseconds_t>(idle % 1000000)};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(s);
            return;
        }
        // Threads that ended since joinFinished() no longer count against the limit: 8 listed with
        // 2 finished are 6 in use. The minimum keeps the unsigned subtraction from wrapping.
        const std::size_t ending = std::min(finished_.size(), connections_.size());
        if (connections_.size() - ending >= SIMLINK_MAX_CONNECTIONS) {
            ::close(s);
            continue;
        }
        // The lock is still held, so the new thread cannot record its end before it is in
        // connections_, where joinFinished() looks for it.
        sockets_.push_back(s);
        connections_.emplace_back(&LinkServer::serveConnection, this, s);
    }
}

// The first message must be HELLO or JOIN carrying the key; anything else
// ends the connection before it reaches the bench.
bool LinkServer::introduced(int socket, SimLinkRequest &first) {
    Key given{};
    const bool received = readAll(socket, &first, sizeof first);
    const bool shaped = received && (first.operation == SIMLINK_HELLO || first.operation == SIMLINK_JOIN) &&
                        first.payloadSize == sizeof given;
    if (!shaped || !readAll(socket, given.data(), sizeof given)) {
        // A peer that closes or times out before a whole header arrives leaves no error entry.
        if (received) linkError("a peer's first message is not HELLO or JOIN with the link's key");
        return false;
    }
    // Every word compared, so the time taken tells nothing about the key.
    std::uint32_t differs = 0;
    for (std::size_t i = 0; i < given.size(); ++i) differs |= given[i] ^ key_[i];
    if (differs != 0) linkError("a peer without the link's key");
    return differs == 0;
}

void LinkServer::serveConnection(int socket) {
    SimLinkRequest first{};
    const bool known = introduced(socket, first);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(sockets_, socket);
    }
    if (known && first.operation == SIMLINK_HELLO) {
        // The control connection is the server's from now on (closed by stop()).
        takeControl(socket);
    } else {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!stopping_) sockets_.push_back(socket);
        }
        bool more = known;
        while (more) more = handleRequest(socket);
        // Unlisting and closing under one lock keeps stop() from shutting down a descriptor number
        // that the system has already given to something else.
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(sockets_, socket);
        ::close(socket);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Comes last, so whoever joins this id waits only for the thread to return.
    finished_.push_back(std::this_thread::get_id());
}

bool LinkServer::handleRequest(int socket) {
    SimLinkRequest request{};
    if (!readAll(socket, &request, sizeof request)) return false;  // the driver went away, or idled too long
    if (!saneRequest(request)) {
        linkError("malformed request: operation " + std::to_string(request.operation) + ", code " +
                  std::to_string(request.code) + ", payload " + std::to_string(request.payloadSize));
        return false;
    }
    // The payload grows as it arrives, so a peer that announces much and
    // sends little holds little.
    std::vector<std::uint8_t> payload;
    constexpr std::size_t kChunk = 64 * 1024;
    while (payload.size() < request.payloadSize) {
        const std::size_t from = payload.size();
        // A payload of 150000 bytes grows to 65536, then 131072, then 150000, each part read
        // before the next is allocated.
        payload.resize(std::min<std::size_t>(request.payloadSize, from + kChunk));
        if (!readAll(socket, payload.data() + from, payload.size() - from)) return false;
    }

    SimLinkReply reply{};
    std::vector<std::uint8_t> data;
    {
        // Taken only after the payload is in, so a slow peer holds up neither other connections
        // nor serve(). Calls into the bench run one at a time.
        std::lock_guard<std::mutex> lock(benchMutex_);
        // Without a bench the table is empty, and opens and I/O controls are answered with 0.
        const MorvaneDriver table = bench_ ? bench_->driver() : MorvaneDriver{};
        switch (request.operation) {
            case SIMLINK_OPEN: {
                const std::string path(payload.begin(), payload.end());
                reply.value = table.open ? table.open(table.context, path.c_str()) : 0;
                break;
            }
            case SIMLINK_CLOSE:
                if (table.close) table.close(table.context, static_cast<std::uintptr_t>(request.handle));
                break;
            case SIMLINK_IO_CONTROL: {
                // The record is the first inSize bytes of the payload; what follows, if anything,
                // is the data for the bench.
                std::vector<std::uint8_t> record(payload.begin(), payload.begin() + request.inSize);
                // A buffer to fill starts cleared; one that goes to the
                // device holds the host's bytes.
                data.assign(request.outSize, 0);
                if (SIMLINK_DATA_TO_BENCH(request.code))
                    std::copy(payload.begin() + request.inSize, payload.end(), data.begin());
                std::uint32_t returned = 0;
                const int ok =
                    table.ioControl
                        ? table.ioControl(table.context, static_cast<std::uintptr_t>(request.handle),
                                          request.code, record.empty() ? nullptr : record.data(),
                                          request.inSize, data.empty() ? nullptr : data.data(),
                                          request.outSize, &returned)
                        : 0;
                reply.value = ok ? 1 : 0;
                reply.bytesReturned = ok ? returned : 0;
                // When data does flow back, the full outSize bytes are sent even if the call
                // failed or filled fewer; value and bytesReturned tell the driver what counts.
                if (!SIMLINK_DATA_FROM_BENCH(request.code)) data.clear();
                break;
            }
        }
    }
    reply.dataSize = static_cast<std::uint32_t>(data.size());
    // With no data the second write succeeds at once. A failed write returns false, which ends the
    // connection.
    return writeAll(socket, &reply, sizeof reply) && writeAll(socket, data.data(), data.size());
}

}  // namespace morvane::sim
