// The live oscilloscope behind morvane serve: one thread owns the instrument,
// takes records one after another and hands each on as a frame; control
// messages (JSON) from any page are queued to it and applied between records,
// each answered with the settings as the instrument now has them or with one
// error.  Every page sees the same records and the same settings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition.h"
#include "generator.h"
#include "record.h"
#include "session.h"

namespace morvane::tool {

enum class ScopeTrigger { Auto, Normal, Single };

struct ScopeSettings {
    Acquisition acquisition;
    bool running = true;
    ScopeTrigger trigger = ScopeTrigger::Auto;
    ScopeTrigger repeating = ScopeTrigger::Auto;  // the mode Run returns to after Single
    Waveform waveform;
    bool generatorOn = false;
    std::uint64_t generation = 1;  // counts every change
};

// The first settings of a page-driven scope: channels 0 and 1 on, a screen of 4096 samples.
ScopeSettings defaultScopeSettings();

// Where the scope's output goes.  Called on the scope's thread.
struct ScopeOutput {
    // To every page: a record frame (binary) and state messages (JSON).
    std::function<void(std::shared_ptr<const std::string>)> frame;
    std::function<void(std::shared_ptr<const std::string>)> broadcast;
    // To the page that sent a control message.
    std::function<void(std::uint64_t client, std::string)> reply;
};

// The last record with the settings it was taken at, for the exports.
struct ScopeSnapshot {
    Record record;
    ScopeSettings settings;
    std::uint64_t sequence = 0;  // 0: no record yet
};

class Scope {
  public:
    Scope(Session &session, ScopeOutput output, ScopeSettings initial);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    void start();
    // Ends the loop between two steps and waits for it; roll mode is off and
    // the generator stays as it was set.
    void stop();

    // Queues a control message from a page; the answer goes to output.reply.
    void submit(std::uint64_t client, std::string message);
    // What a page is told when it opens: the choices, the instrument and the state.
    std::string welcome() const;
    ScopeSnapshot snapshot() const;

    // The longest control message and the most queued at once.
    static constexpr std::size_t kLongestMessage = 256 * 1024;
    static constexpr std::size_t kMostQueued = 256;

  private:
    struct Pending {
        std::uint64_t client;
        std::string message;
    };
    void loop();
    bool handlePending();
    void handle(const Pending &pending);
    // Sends what differs from before (everything without it).
    void applyToInstrument(const ScopeSettings *before, const ScopeSettings &next);
    void takeRecord();
    bool awaitRecord(const ScopeSettings &settings, const Session::Mark &mark, Awaited awaited);
    bool scanRecord(const ScopeSettings &settings, const Session::Mark &mark);
    void publish(Record record, const ScopeSettings &settings);
    void instrumentGone();
    void pace(std::chrono::steady_clock::time_point began, double instrumentSeconds);
    void say(const std::string &json);

    Session &session_;
    ScopeOutput output_;
    std::string identity_;  // the instrument's description as JSON

    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
    ScopeSettings settings_;
    std::string status_ = "running";
    ScopeSnapshot last_;

    std::uint64_t sequence_ = 0;
    bool gone_ = false;
    std::thread thread_;
};

}  // namespace morvane::tool
