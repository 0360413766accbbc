// Ctrl-C (SIGINT) and termination requests (SIGTERM) for the commands that
// work for a while and hold data worth keeping (scan, roll, record, capture).
// While an Interruptible is alive the first signal asks the work to stop and
// keep what it has; the second asks it to stop at once and may skip the
// writing.  Either way the command still leaves the instrument as it found
// it and removes its temporary files; after the second signal the next one
// ends the process the ordinary way.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane::tool {

enum class Interruption {
    None,     // carry on
    Stop,     // one signal: stop, keep what is complete and say so
    Abandon,  // two: stop at once, writing nothing more
};

// Thrown by work that cannot carry on once asked to stop (a wait for the
// trigger, a readout loop); the command catches it, keeps what it can and
// exits with exitStatus().
class Interrupted : public std::runtime_error {
  public:
    explicit Interrupted(int signalNumber);
    int signalNumber() const { return signal_; }
    // 128 + the signal's number, as a shell reports a process ended by it.
    int exitStatus() const { return 128 + signal_; }

  private:
    int signal_;
};

// Catches SIGINT and SIGTERM while it lives and restores what was there before.
// Not nested: one per run of a command.
class Interruptible {
  public:
    Interruptible();
    ~Interruptible();
    Interruptible(const Interruptible &) = delete;
    Interruptible &operator=(const Interruptible &) = delete;
};

// What has been asked since the Interruptible was made (None without one).
Interruption interruption();
// The signal that asked ("SIGINT", "SIGTERM"), its number, 0 before any.
std::string interruptingSignalName();
int interruptingSignal();
// Throws Interrupted when a stop has been asked.
void throwIfInterrupted();

}  // namespace morvane::tool
