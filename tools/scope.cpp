/*
 * Runs the oscilloscope from one thread, which takes records, sends them out as frames with
 * measurements, and works through client messages in between. Messages queue in submit; the loop
 * empties that queue before each record, and a message that arrives during a wait cuts the wait
 * short. A change is made on a copy of the settings, sent to the instrument as the difference from
 * the old ones, and kept only when the instrument took it. Other threads come in through submit,
 * welcome and snapshot, which share state under mutex_ and leave the instrument alone. After
 * start, instrument calls belong to the loop thread.
 */
#include "scope.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/units.h"
#include "errors.h"
#include "measurements.h"
#include "morvane.h"
#include "scope_frame.h"
#include "session.h"

namespace morvane::tool {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A control message the scope cannot take: the reply says why and nothing changes.
class ControlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The highest 8-bit code: positions and trigger levels are clamped to 0..255.
constexpr int kMaxCode = 255;
constexpr std::size_t kMostPoints = 4096;
// Range steps 9 and 10 set the same front end as 6 and 7, so the page never offers them.
constexpr bool distinctRange(std::size_t step) {
    return step != 9 && step != 10;
}
// Auto forces a record when no trigger came within this long (or two record fills, if longer).
constexpr double kAutoWaitS = 0.1;
// The page draws at most this many records a second.
constexpr double kShortestFrameS = 1.0 / 40;
// How often a lost instrument is looked for; a queued message or stop ends the wait sooner.
constexpr auto kGonePoll = std::chrono::milliseconds(250);
constexpr auto kStoppedPoll = std::chrono::milliseconds(100);
// Upper bound for the pause between status queries, so that long records still answer messages
// quickly.
constexpr std::uint32_t kLongestPollMs = 20;

// The names are the ones applySet accepts for triggerMode, so a client can send back what it was
// told.
const char *triggerName(ScopeTrigger t) {
    switch (t) {
        case ScopeTrigger::Auto:
            return "auto";
        case ScopeTrigger::Normal:
            return "normal";
        case ScopeTrigger::Single:
            return "single";
    }
    return "";
}

// A measurement the signal does not yield goes out as null, so the key is present in every
// message.
json optional(const std::optional<double> &v) {
    return v ? json(*v) : json(nullptr);
}

// Takes no lock itself: a caller passing settings_ and status_ must hold mutex_. The range steps
// and the timebase leave as physical values, not indexes, and of uploaded points only the count is
// sent.
json settingsJson(const ScopeSettings &s, const std::string &status) {
    const Acquisition &a = s.acquisition;
    json channels = json::array();
    for (std::size_t c = 0; c < 4; ++c)
        channels.push_back({{"on", a.on[c]},
                            {"voltsPerDiv", units::kVoltsPerDiv[static_cast<std::size_t>(a.rangeStep[c])]},
                            {"position", a.position[c]}});
    return {{"generation", s.generation},
            {"status", status},
            {"run", s.running ? "run" : "stop"},
            {"triggerMode", triggerName(s.trigger)},
            {"channels", channels},
            {"timebase", a.secondsPerDiv()},
            {"triggerSource", a.triggerSource},
            {"triggerLevel", a.triggerLevelV},
            {"triggerPosition", a.triggerPercent},
            {"length", a.length},
            {"generator",
             {{"output", s.generatorOn},
              {"shape", shapeName(s.waveform.shape)},
              {"frequency", s.waveform.frequencyHz},
              {"amplitude", s.waveform.amplitudeV},
              {"offset", s.waveform.offsetV},
              {"points", s.waveform.points.size()}}}};
}

// Checks that a message holds only the keys it may.
void onlyKeys(const json &object, std::initializer_list<const char *> keys, const std::string &what) {
    // Checked first because the lookups that follow expect an object. A misspelt key is refused by
    // name instead of being ignored while the rest of the message takes effect.
    if (!object.is_object()) throw ControlError(what + " must be an object");
    for (const auto &item : object.items())
        if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return item.key() == k; }))
            throw ControlError(what + ": unknown setting '" + item.key() + "'");
}

double number(const json &value, const std::string &what) {
    if (!value.is_number()) throw ControlError(what + " must be a number");
    const double v = value.get<double>();
    // NaN would pass through the later round and clamp unchanged, so callers rely on a finite
    // result.
    if (!std::isfinite(v)) throw ControlError(what + " must be a finite number");
    return v;
}

int integer(const json &value, const std::string &what, int lowest, int highest) {
    const double v = number(value, what);
    // Works on the double, so 2.0 is accepted like 2 while 2.5 is refused. The range is checked
    // before the cast, which therefore cannot overflow.
    if (v != std::floor(v) || v < lowest || v > highest)
        throw ControlError(what + " must be a whole number " + std::to_string(lowest) + ".." +
                           std::to_string(highest));
    return static_cast<int>(v);
}

bool boolean(const json &value, const std::string &what) {
    if (!value.is_boolean()) throw ControlError(what + " must be true or false");
    return value.get<bool>();
}

std::string text(const json &value, const std::string &what) {
    if (!value.is_string()) throw ControlError(what + " must be a string");
    return value.get<std::string>();
}

// The nearest of a list of positive steps, on a log scale.
template <typename Steps, typename Allowed>
std::size_t nearestStep(const Steps &steps, double wanted, const std::string &what, Allowed allowed) {
    // The logarithm below needs a positive ratio.
    if (wanted <= 0) throw ControlError(what + " must be more than 0");
    std::size_t best = 0;
    double bestDistance = INFINITY;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Distance is the ratio, not the difference. For 1.45 between steps 1 and 2 the distances
        // are 0.372 and 0.322, so 2 wins, although 1 is nearer in plain volts or seconds.
        const double distance = std::fabs(std::log(steps[i] / wanted));
        // The small margin lets the earlier step keep a tie that rounding would otherwise decide.
        // If no step is allowed, the result stays 0.
        if (allowed(i) && distance < bestDistance - 1e-12) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The trigger level the instrument can be given: the code it takes, back in volts.
void placeTriggerLevel(Acquisition &a, double volts) {
    const auto source = static_cast<std::size_t>(a.triggerSource);
    // The level is rounded to a whole code, and one beyond the screen is pulled to its edge. The
    // stored level can therefore differ from the one asked for, and clients read the real one from
    // the settings in the reply.
    const double code =
        std::clamp(std::round(units::voltsToCode(volts, a.position[source], a.rangeStep[source])), 0.0,
                   double{kMaxCode});
    a.triggerLevelV = units::codeToVolts(code, a.position[source], a.rangeStep[source]);
}

// Changes just the keys that are present. The index is checked before it addresses the arrays;
// when a list names a channel twice, the later entry wins key by key.
void applyChannel(const json &m, Acquisition &a) {
    onlyKeys(m, {"index", "on", "voltsPerDiv", "position"}, "channel");
    if (!m.contains("index")) throw ControlError("channel: needs its index 0..3");
    const auto c = static_cast<std::size_t>(integer(m["index"], "channel index", 0, 3));
    if (m.contains("on")) a.on[c] = boolean(m["on"], "channel on");
    if (m.contains("voltsPerDiv"))
        a.rangeStep[c] = static_cast<int>(nearestStep(
            units::kVoltsPerDiv, number(m["voltsPerDiv"], "voltsPerDiv"), "voltsPerDiv", distinctRange));
    if (m.contains("position"))
        a.position[c] = std::clamp(std::round(number(m["position"], "position")), 0.0, double{kMaxCode});
}

// Works on the caller's copy. A ControlError may leave that copy half changed, which does no harm
// because handle drops it. The order of the blocks matters where keys affect each other.
void applySet(const json &m, ScopeSettings &s) {
    onlyKeys(m,
             {"type", "id", "run", "triggerMode", "channels", "timebase", "triggerSource", "triggerLevel",
              "triggerPosition", "length"},
             "set");
    Acquisition &a = s.acquisition;
    if (m.contains("run")) {
        const std::string run = text(m["run"], "run");
        if (run == "run") {
            // Run after Single goes back to the mode that repeats.
            s.running = true;
            // repeating holds the last of auto or normal that was chosen; neither way of choosing
            // single overwrites it.
            if (s.trigger == ScopeTrigger::Single) s.trigger = s.repeating;
        } else if (run == "stop")
            s.running = false;
        else if (run == "single") {
            s.running = true;
            s.trigger = ScopeTrigger::Single;
        } else
            throw ControlError("run must be run, stop or single");
    }
    // Comes after run, so it has the last word on the trigger: run "single" together with
    // triggerMode "auto" ends up running in auto. On its own it neither starts nor stops the
    // scope.
    if (m.contains("triggerMode")) {
        const std::string mode = text(m["triggerMode"], "triggerMode");
        if (mode == "auto")
            s.trigger = s.repeating = ScopeTrigger::Auto;
        else if (mode == "normal")
            s.trigger = s.repeating = ScopeTrigger::Normal;
        else if (mode == "single")
            s.trigger = ScopeTrigger::Single;
        else
            throw ControlError("triggerMode must be auto, normal or single");
    }
    if (m.contains("channels")) {
        if (!m["channels"].is_array() || m["channels"].size() > 4)
            throw ControlError("channels must be a list of at most four channels");
        for (const json &c : m["channels"]) applyChannel(c, a);
    }
    if (m.contains("timebase"))
        a.timebase =
            static_cast<std::uint16_t>(nearestStep(units::kSecondsPerDiv, number(m["timebase"], "timebase"),
                                                   "timebase", [](std::size_t) { return true; }));
    if (m.contains("triggerSource")) a.triggerSource = integer(m["triggerSource"], "triggerSource", 0, 3);
    if (m.contains("triggerPosition"))
        a.triggerPercent =
            std::clamp(std::round(number(m["triggerPosition"], "triggerPosition")), 0.0, 100.0);
    if (m.contains("length")) {
        const double wanted = number(m["length"], "length");
        if (wanted < 1 || wanted > kLongestRecord)
            throw ControlError("length must be 1.." + std::to_string(kLongestRecord) + " samples");
        // Rounds up, so the record is never shorter than asked: one sample over a multiple of
        // kLengthStep goes to the next multiple. The limits were checked above, which keeps the
        // cast in range.
        const double steps = std::ceil(wanted / kLengthStep);
        a.length = std::max(kShortestRecord, static_cast<std::uint32_t>(steps) * kLengthStep);
    }
    // Last, since it depends on the source's range and position.
    placeTriggerLevel(
        a, m.contains("triggerLevel") ? number(m["triggerLevel"], "triggerLevel") : a.triggerLevelV);
    // A trigger source that is itself switched off is accepted as long as some other channel is
    // on.
    if (!a.on[static_cast<std::size_t>(a.triggerSource)] &&
        std::none_of(a.on.begin(), a.on.end(), [](bool on) { return on; }))
        throw ControlError("at least one channel must be on");
}

// Like applySet, edits a copy and may throw half way. The single fields are taken first and the
// waveform is judged as a whole at the end, so a message may change several fields that are valid
// only together.
void applyGenerator(const json &m, ScopeSettings &s) {
    onlyKeys(m, {"type", "id", "output", "shape", "frequency", "amplitude", "offset", "points"}, "generator");
    Waveform &w = s.waveform;
    if (m.contains("output")) s.generatorOn = boolean(m["output"], "output");
    if (m.contains("frequency")) w.frequencyHz = number(m["frequency"], "frequency");
    if (m.contains("amplitude")) w.amplitudeV = number(m["amplitude"], "amplitude");
    if (m.contains("offset")) w.offsetV = number(m["offset"], "offset");
    if (m.contains("shape")) {
        const std::string shape = text(m["shape"], "shape");
        if (shape == "sine")
            w.shape = WaveShape::Sine;
        else if (shape == "square")
            w.shape = WaveShape::Square;
        else if (shape == "triangle")
            w.shape = WaveShape::Triangle;
        else if (shape != "points")
            throw ControlError("shape must be sine, square, triangle or points");
        // Choosing a built-in shape forgets earlier points; returning to points then needs them
        // uploaded again.
        if (shape != "points") w.points.clear();
    }
    // Runs after shape, so a message carrying both shape "sine" and points ends up with the
    // points.
    if (m.contains("points")) {
        // The uploaded CSV's text, read as the tool reads a --points file.
        try {
            w.points = parsePoints(text(m["points"], "points"), "points");
        } catch (const UsageError &e) {
            // handle catches ControlError alone. A UsageError let through would leave the loop
            // thread's function and end the program.
            throw ControlError(e.what());
        }
        if (w.points.size() > kMostPoints) throw ControlError("points: more than 4096");
        w.shape = WaveShape::Points;
        w.pointsFile = "the uploaded points";
    }
    if (w.shape == WaveShape::Points && w.points.empty()) throw ControlError("shape points needs its points");
    try {
        checkWaveform(w, "");
    } catch (const UsageError &e) {
        throw ControlError(e.what());
    }
}

// The sequence is that of the frame sent for the same record, so a client can match the two.
json measurementsJson(const Record &record, std::uint64_t sequence) {
    json channels = json::array();
    for (const ChannelRecord &c : record.channels) {
        const Measurements m = measureSignal(c.volts, c.secondsPerSample);
        channels.push_back({{"channel", c.channel},
                            {"minimum", m.minimum},
                            {"maximum", m.maximum},
                            {"peakToPeak", m.peakToPeak},
                            {"mean", m.mean},
                            {"rms", m.rms},
                            {"frequency", optional(m.frequency)},
                            {"period", optional(m.period)},
                            {"dutyCycle", optional(m.dutyCycle)},
                            {"riseTime", optional(m.riseTime)},
                            {"fallTime", optional(m.fallTime)}});
    }
    return {{"type", "measurements"}, {"sequence", sequence}, {"channels", channels}};
}

// Asks the instrument, so it runs once in the constructor; welcome later reuses the stored text
// without touching the device from another thread.
json identityOf(Session &session) {
    json found = json::array();
    for (std::uint16_t index : session.found()) found.push_back(index);
    json identity = {{"deviceIndex", session.device()},
                     {"found", found},
                     {"simulated", session.simulated()},
                     {"description", session.description()}};
    identity["serial"] = serialOf(session.device());
    identity["hardwareVersion"] = hex16(dsoGetHardVersion(session.device()));
    identity["fpgaVersion"] = hex16(dsoGetFPGAVersion(session.device()));
    return identity;
}

}  // namespace

ScopeSettings defaultScopeSettings() {
    ScopeSettings s;
    Acquisition &a = s.acquisition;
    a.on = {true, true, false, false};
    a.timebase = 16;  // 100 us/div
    a.length = 4096;
    s.waveform.frequencyHz = 1000;
    return s;
}

Scope::Scope(Session &session, ScopeOutput output, ScopeSettings initial)
    : session_(session), output_(std::move(output)), settings_(std::move(initial)) {
    identity_ = identityOf(session_).dump();
}

// Destroying a std::thread that is still joinable would end the program, so the loop is joined
// first.
Scope::~Scope() {
    stop();
}

// The first settings go out on the caller's thread, before the loop exists: a ToolError reaches
// the caller and leaves no thread behind.
void Scope::start() {
    applyToInstrument(nullptr, settings_);
    thread_ = std::thread([this] { loop(); });
}

// The flag is set under the mutex so that a waiter cannot miss it between testing its condition
// and going to sleep. The lock must be released before the join, since the loop needs it to
// finish. A second call is harmless, but calling from the loop thread, for instance out of an
// output callback, would make it join itself.
void Scope::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Scope::submit(std::uint64_t client, std::string message) {
    {
        std::lock_guard lock(mutex_);
        // A full queue is answered here, on the sender's thread and without an id, because the
        // message has not been parsed. The reply goes out with mutex_ held, so the callback must
        // not call back into submit, welcome or snapshot.
        if (pending_.size() >= kMostQueued) {
            output_.reply(
                client, json{{"type", "reply"}, {"ok", false}, {"error", "too many messages queued"}}.dump());
            return;
        }
        pending_.push_back({client, std::move(message)});
    }
    wake_.notify_all();
}

// Offers the same ranges nearestStep may choose, so a value picked from the list comes back
// unchanged. The lock covers settings and status together, so the two agree.
std::string Scope::welcome() const {
    json volts = json::array(), timebases = json::array();
    for (std::size_t step = 0; step < units::kVoltsPerDiv.size(); ++step)
        if (distinctRange(step)) volts.push_back(units::kVoltsPerDiv[step]);
    for (double t : units::kSecondsPerDiv) timebases.push_back(t);
    std::lock_guard lock(mutex_);
    return json{{"type", "welcome"},
                {"instrument", json::parse(identity_)},
                {"voltsPerDiv", volts},
                {"timebases", timebases},
                {"shortestRecord", kShortestRecord},
                {"longestRecord", kLongestRecord},
                {"lengthStep", kLengthStep},
                {"settings", settingsJson(settings_, status_)}}
        .dump();
}

ScopeSnapshot Scope::snapshot() const {
    std::lock_guard lock(mutex_);
    return last_;
}

// Several callers hold mutex_ here, which keeps broadcasts in step with the settings they
// describe. The broadcast callback must therefore not take that mutex through another method.
void Scope::say(const std::string &message) {
    output_.broadcast(std::make_shared<const std::string>(message));
}

// Each pass handles messages first, then deals with a lost instrument, then with a stopped scope,
// and takes a record only when none of these applies.
void Scope::loop() {
    for (;;) {
        if (!handlePending()) return;
        ScopeSettings now;
        {
            std::lock_guard lock(mutex_);
            now = settings_;
        }
        if (gone_) {
            if (dsoKXDeviceConnect(session_.device())) {
                gone_ = false;
                try {
                    // A null before writes the whole acquisition again, since what the instrument
                    // held before it went cannot be relied on.
                    applyToInstrument(nullptr, settings_);
                    std::lock_guard lock(mutex_);
                    status_ = settings_.running ? "running" : "stopped";
                } catch (const ToolError &) {
                    gone_ = true;
                }
                // The settings are announced only once the instrument has taken them, so clients
                // do not see a return that failed.
                if (!gone_) {
                    std::lock_guard lock(mutex_);
                    say(json{{"type", "settings"}, {"settings", settingsJson(settings_, status_)}}.dump());
                }
                continue;
            }
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kGonePoll, [this] { return stopping_ || !pending_.empty(); });
            continue;
        }
        if (!now.running) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kStoppedPoll, [this] { return stopping_ || !pending_.empty(); });
            continue;
        }
        takeRecord();
    }
}

// Handles what was queued; false when the loop is to end.
bool Scope::handlePending() {
    for (;;) {
        Pending next;
        {
            std::lock_guard lock(mutex_);
            // Tested before each message, so stop does not wait for the queue; messages still in
            // it get no reply.
            if (stopping_) return false;
            if (pending_.empty()) return true;
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        // Runs without the lock, so submit is not held up while the instrument is being set.
        handle(next);
    }
}

// Parses one message, applies it to next, sends the difference to the instrument and then commits.
// A ControlError at any step before the commit leaves the values in settings_ as they were and
// becomes the error reply.
void Scope::handle(const Pending &p) {
    json reply = {{"type", "reply"}};
    try {
        if (p.message.size() > kLongestMessage) throw ControlError("message too long");
        // With exceptions switched off, bad JSON comes back as a discarded value, which the next
        // line turns into an error reply.
        const json m = json::parse(p.message, nullptr, false);
        if (m.is_discarded() || !m.is_object()) throw ControlError("not a JSON object");
        if (m.contains("id")) {
            if (!m["id"].is_number_integer()) throw ControlError("id must be a whole number");
            // Stored before the remaining checks, so their error replies carry the id too.
            reply["id"] = m["id"];
        }
        const std::string type = m.contains("type") ? text(m["type"], "type") : "";
        ScopeSettings before, next;
        {
            std::lock_guard lock(mutex_);
            before = next = settings_;
        }
        if (type == "set")
            applySet(m, next);
        else if (type == "generator")
            applyGenerator(m, next);
        else if (type == "get")
            onlyKeys(m, {"type", "id"}, "get");
        else
            throw ControlError("unknown message type '" + type + "'");
        if (type != "get") {
            // Each change gets a new generation, even one that alters no value; frames carry it,
            // so a client can tell which settings a trace was taken with.
            next.generation = before.generation + 1;
            if (gone_) throw ControlError("instrument gone");
            try {
                applyToInstrument(&before, next);
            } catch (const ToolError &e) {
                // What the instrument refused half way is set again in full on the next change.
                std::lock_guard lock(mutex_);
                // The number moves on although the values do not, so records taken after the
                // failed attempt can be told from those before it.
                settings_.generation = next.generation;
                throw ControlError(e.what());
            }
            std::lock_guard lock(mutex_);
            settings_ = next;
            status_ = next.running ? "running" : "stopped";
        }
        // The commit's lock ended with its block above; were it still held, this one would block
        // forever.
        std::lock_guard lock(mutex_);
        reply["ok"] = true;
        reply["settings"] = settingsJson(settings_, status_);
        // All clients hear of the change, and the sender gets this broadcast before its own reply.
        if (type != "get")
            say(json{{"type", "settings"}, {"settings", settingsJson(settings_, status_)}}.dump());
    } catch (const ControlError &e) {
        reply["ok"] = false;
        reply["error"] = e.what();
    }
    output_.reply(p.client, reply.dump());
}

namespace {

// Decides whether the instrument is written at all: a setting left out of this comparison would
// change in settings_ without reaching the instrument. Exact comparison of doubles works because
// next starts as a copy of before.
bool sameAcquisition(const Acquisition &a, const Acquisition &b) {
    return a.on == b.on && a.rangeStep == b.rangeStep && a.position == b.position &&
           a.timebase == b.timebase && a.triggerSource == b.triggerSource &&
           a.triggerLevelV == b.triggerLevelV && a.triggerPercent == b.triggerPercent && a.length == b.length;
}

// pointsFile is left out, so the same points under another name are not loaded again.
bool sameWaveform(const Waveform &a, const Waveform &b) {
    return a.shape == b.shape && a.frequencyHz == b.frequencyHz && a.amplitudeV == b.amplitudeV &&
           a.offsetV == b.offsetV && a.points == b.points;
}

// Pause after a failed record, so that a lasting fault does not flood the clients with errors.
constexpr auto kAfterError = std::chrono::milliseconds(200);

bool scanned(const Acquisition &a) {
    return a.timebase >= kFirstSlowTimebase;
}

// What the instrument records for a scan: one chunk more than is shown.
Acquisition scanRecorded(const Acquisition &a) {
    // Only the copy grows: settings, frames and measurements keep the length the user chose.
    Acquisition recorded = a;
    recorded.length += kScanChunk;
    return recorded;
}

constexpr int kMostStalls = 64;  // scan calls in a row that deliver nothing

void expectAccepted(bool accepted, const std::string &what) {
    if (!accepted) throw ToolError(what + " failed: the instrument did not accept it");
}

}  // namespace

// before is what the instrument was last given, or null to write the acquisition regardless. A
// ToolError can come after some of the steps have already taken effect.
void Scope::applyToInstrument(const ScopeSettings *before, const ScopeSettings &next) {
    // At the slow timebases the trace is read as it is recorded, as morvane scan reads it.
    const Acquisition &a = next.acquisition;
    if (!before || !sameAcquisition(before->acquisition, a)) {
        if (scanned(a))
            applyAcquisition(session_, scanRecorded(a), Readout::Scan);
        else
            applyAcquisition(session_, a, Readout::Record);
    }
    // The generator is left as it is until the page changes it.
    const bool newWave = before ? !sameWaveform(before->waveform, next.waveform) : next.generatorOn;
    // Loaded before the output is switched, so switching on does not start with the previous
    // waveform.
    if (newWave) loadWaveform(session_, next.waveform);
    // With a before, this switches when on/off changed, or when a new waveform was loaded while
    // the output is on. A new amplitude with the output on loads and switches on again; with the
    // output off it only loads. With no before, it acts only when the output is to be on.
    if (before ? before->generatorOn != next.generatorOn || (newWave && next.generatorOn) : next.generatorOn)
        switchOutput(session_, next.generatorOn);
}

void Scope::takeRecord() {
    const ScopeSettings s = settings_;  // only this thread changes it
    // Two clocks are kept: began is real time, mark is the session's own time, which for the
    // simulated instrument runs apart from it. pace needs both.
    const Clock::time_point began = Clock::now();
    const Session::Mark mark = session_.mark();
    try {
        if (scanned(s.acquisition)) {
            if (!scanRecord(s, mark)) return;
        } else {
            startCapture(session_, s.acquisition);
            // False means a message or the end is waiting: the record is dropped unpublished, and
            // the loop starts a new capture after handling the queue.
            if (!awaitRecord(s, mark, Awaited::Record)) return;
            publish(readRecord(session_, s.acquisition), s);
        }
        // Reached only after the record was published, so an interrupted single stays running and
        // is tried again.
        if (s.trigger == ScopeTrigger::Single) {
            std::lock_guard lock(mutex_);
            settings_.running = false;
            ++settings_.generation;
            status_ = "stopped";
            say(json{{"type", "settings"}, {"settings", settingsJson(settings_, status_)}}.dump());
        }
        pace(began, session_.secondsSince(mark));
    } catch (const ToolError &e) {
        // Tells a lost instrument from a failed operation: the first changes the status and starts
        // the search for it, the second is reported and followed by another try.
        if (!dsoKXDeviceConnect(session_.device())) {
            instrumentGone();
            return;
        }
        say(json{{"type", "error"}, {"message", e.what()}}.dump());
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kAfterError, [this] { return stopping_ || !pending_.empty(); });
    }
}

// Waits for the record, or its trigger; false when a message or the end came first.
bool Scope::awaitRecord(const ScopeSettings &s, const Session::Mark &mark, Awaited awaited) {
    const Acquisition &a = s.acquisition;
    const double fillS = a.length * units::secondsPerGroup(a.timebase);
    // A fill of 0.01 s waits 0.1 s before forcing, one of 0.2 s waits 0.4 s. The polling pause
    // below is a twentieth of the fill within 1..20 ms: 5 ms for 0.1 s, 20 ms for 2 s.
    const double autoS = std::max(kAutoWaitS, 2 * fillS);
    const auto pollMs =
        std::clamp<std::uint32_t>(static_cast<std::uint32_t>(fillS * 1000 / 20), 1, kLongestPollMs);
    bool forced = false;
    // No record is complete before it has filled: asking sooner costs a status query for nothing.
    if (awaited == Awaited::Record) session_.pause(static_cast<std::uint32_t>(std::ceil(fillS * 1000)));
    for (;;) {
        const CaptureState state = pollCapture(session_);
        // Tested before the queue, so a record that is already complete is still taken when a
        // message is waiting.
        if (state == CaptureState::Complete) return true;
        if (awaited == Awaited::Trigger && state == CaptureState::Triggered) return true;
        if (state == CaptureState::Gone)
            throw ToolError("the instrument at DeviceIndex " + std::to_string(session_.device()) +
                            " is gone");
        // Forces once per record, and only while no trigger has come. The time counts from the
        // mark, set before the capture was started.
        if (s.trigger == ScopeTrigger::Auto && !forced && state == CaptureState::Armed &&
            session_.secondsSince(mark) > autoS) {
            if (!dsoKXForceTrigger(session_.device()))
                throw ToolError(
                    "forcing the trigger (dsoKXForceTrigger) failed: the instrument did not accept it");
            forced = true;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || !pending_.empty()) return false;
        }
        session_.pause(pollMs);
        // The simulated instrument's clock costs no time; a real millisecond keeps the loop from spinning.
        if (session_.simulated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The scan of one record: after the trigger the samples arrive as they are
// recorded, and the page sees the trace grow.  False when a message or the
// end came first.
bool Scope::scanRecord(const ScopeSettings &s, const Session::Mark &mark) {
    const Acquisition &a = s.acquisition;
    const Acquisition recorded = scanRecorded(a);
    const std::uint32_t device = session_.device();
    startCapture(session_, recorded);
    if (!awaitRecord(s, mark, Awaited::Trigger)) return false;
    const Clock::time_point triggered = Clock::now();
    const double period = secondsPerSample(a, a.triggerSource, Readout::Scan);
    // The percentage applies to the longer record the instrument makes. At 50 % the trigger sits
    // half a chunk later than the middle of the shown length.
    const double triggerIndex = a.triggerPercent / 100.0 * recorded.length;
    std::array<std::vector<std::uint16_t>, 4> buffers;
    // Sized for the extra chunk as well, since reading may run past the shown length.
    for (auto &buffer : buffers) buffer.assign(recorded.length, 0);
    AcquisitionControl control = controlFor(recorded);
    int stalls = 0;
    Clock::time_point shown = Clock::now();
    // Ends once the shown length is in; the rest of the extra chunk need not arrive.
    while (control.readProgress < a.length) {
        const std::uint32_t before = control.readProgress;
        expectAccepted(dsoSDKXGetScanData(device, buffers[0].data(), buffers[1].data(), buffers[2].data(),
                                          buffers[3].data(), &control) != 0,
                       "reading the scan (dsoSDKXGetScanData)");
        if (control.readProgress > recorded.length)
            throw ToolError("the scan read past its record (dsoSDKXGetScanData)");
        // Any progress resets the count, so a slow scan is not mistaken for a stuck one.
        stalls = control.readProgress > before ? 0 : stalls + 1;
        if (stalls > kMostStalls) throw ToolError("the scan delivers no samples (dsoSDKXGetScanData)");
        const std::uint32_t have = std::min(control.readProgress, a.length);
        // Partial traces are limited to the drawing rate. The full one is left to publish, which
        // also sends measurements; each partial frame uses up a sequence number of its own.
        if (have < a.length && Clock::now() - shown >= std::chrono::duration<double>(kShortestFrameS)) {
            shown = Clock::now();
            ++sequence_;
            output_.frame(std::make_shared<const std::string>(encodeFrame(
                recordFromBuffers(a, Readout::Scan, buffers, have, triggerIndex), sequence_, s.generation)));
        }
        // From the simulated instrument the samples come no faster than a real one records them.
        const double after = std::max(0.0, static_cast<double>(have) - triggerIndex) * period;
        // Waits until the newest sample is due. With the trigger at 2048, 3000 samples and 1 ms
        // each, that is 0.952 s after the trigger; samples before the trigger add nothing, and a
        // time already past does not wait. The queue is checked here once per read.
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(
                lock,
                triggered + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after)),
                [this] { return stopping_ || !pending_.empty(); }))
            return false;
    }
    publish(recordFromBuffers(a, Readout::Scan, buffers, a.length, triggerIndex), s);
    return true;
}

// The frame goes first and the measurements follow under the same sequence. The record is moved
// into last_ at the end because both need it intact; snapshot then sees record, settings and
// sequence change together.
void Scope::publish(Record record, const ScopeSettings &s) {
    ++sequence_;
    output_.frame(std::make_shared<const std::string>(encodeFrame(record, sequence_, s.generation)));
    say(measurementsJson(record, sequence_).dump());
    std::lock_guard lock(mutex_);
    last_ = {std::move(record), s, sequence_};
}

void Scope::instrumentGone() {
    // Needs no lock, since only the loop thread uses gone_. settings_.running is left alone, so a
    // running scope carries on when the instrument returns.
    gone_ = true;
    std::lock_guard lock(mutex_);
    status_ = "instrument gone";
    say(json{{"type", "settings"}, {"settings", settingsJson(settings_, status_)}}.dump());
}

// Records come no faster than the page draws them nor, from the simulated
// instrument, faster than a real one would fill them.
void Scope::pace(Clock::time_point began, double instrumentSeconds) {
    // Counts from began, so time already spent is included. A record of 0.01 s is due after 0.025
    // s; a simulated one of 0.4 s that took 0.05 s to compute waits another 0.35 s.
    const double seconds = std::max(kShortestFrameS, instrumentSeconds);
    const auto due =
        began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, due, [this] { return stopping_ || !pending_.empty(); });
}

}  // namespace morvane::tool
