// Serves a simulated bench to the Wine test driver (r7150sim.sys) over
// loopback TCP, so that a Windows program running under Wine reaches the
// same instrument model as the native tests, through the real Win32 calls.
//
// For the Wine tests only.  Each request from the driver (open, close, one
// I/O control) is passed to the bench's driver table, so the bench records
// it in its transcript exactly as it records a native call through the seam.
// The driver learns from the server which instruments the bench has and
// keeps a device object for each of them.
//
// Loopback only, and a local peer must also know the key the server chose
// (handed to the driver through its service key): any other program on the
// machine is dropped at its first message.  Finished connections' threads
// are joined as they end, at most SIMLINK_MAX_CONNECTIONS are served at once,
// and a connection that sends nothing for the idle time is closed (the driver
// connects again when it next needs to), so no peer can hold memory or a
// thread for long.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "link_protocol.h"

namespace morvane::sim {

class LinkServer {
  public:
    LinkServer();
    ~LinkServer();
    LinkServer(const LinkServer &) = delete;
    LinkServer &operator=(const LinkServer &) = delete;

    using Key = std::array<std::uint32_t, SIMLINK_KEY_WORDS>;

    // Listens on 127.0.0.1:port (0 = any free port); false when it cannot.
    bool start(std::uint16_t port = 0);
    std::uint16_t port() const { return port_; }
    // What a peer's first message must carry (random, chosen at construction;
    // each word below 2^31 so any registry tool takes it as a DWORD).
    const Key &key() const { return key_; }
    // How long a connection may send nothing before it is closed (set before start).
    void setIdleTimeout(std::chrono::milliseconds idle) { idle_ = idle; }
    // Connection threads not yet joined: those still serving, and at most one
    // that has just ended.
    std::size_t connectionThreads() const;
    // Ends every connection and stops listening.
    void stop();

    // The bench that answers from now on; nullptr = none.  Waits for a
    // request in progress, so the previous bench may go right after, then
    // tells the driver the bench's instruments.  True once the driver has its
    // device objects in place; false when no driver did so within the wait
    // (the bench answers all the same).
    bool serve(Bench *bench, std::chrono::milliseconds wait = std::chrono::seconds(20));

    // Whether a driver holds the control connection.
    bool driverConnected() const;

    // Requests the server could not make sense of (they end their connection).
    std::vector<std::string> linkErrors() const;

  private:
    void acceptLoop();
    void serveConnection(int socket);
    bool introduced(int socket, SimLinkRequest &first);
    void joinFinished();
    bool handleRequest(int socket);
    void takeControl(int socket);
    bool pushInstruments(std::unique_lock<std::mutex> &lock);
    void linkError(std::string what);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    Key key_{};
    std::chrono::milliseconds idle_ = std::chrono::seconds(60);
    mutable std::mutex mutex_;  // connections_, finished_, sockets_, errors_, stopping_
    std::list<std::thread> connections_;
    std::vector<std::thread::id> finished_;
    std::vector<int> sockets_;
    std::vector<std::string> errors_;
    bool stopping_ = false;

    std::mutex benchMutex_;  // held for each request
    Bench *bench_ = nullptr;

    // The driver's control connection and what it has acknowledged.
    mutable std::mutex controlMutex_;
    std::condition_variable controlChanged_;
    int control_ = -1;
    std::vector<std::uint16_t> instruments_;
    std::uint64_t generation_ = 0;  // bumped by each serve()
    std::uint64_t acknowledged_ = 0;
};

}  // namespace morvane::sim
