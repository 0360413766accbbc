// A bench of simulated instruments behind the driver seam.  Installing it
// routes every device operation of the process to these instruments; every
// operation is recorded in a transcript, pauses advance a virtual clock that
// costs no real time, and faults can be injected at any step.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/driver_table.h"
#include "instrument.h"
#include "morvane_driver.h"
#include "transcript.h"

namespace morvane::sim {

// Positions count from 0 and cover opens and I/O controls, in the order the
// instrument sees them (closes and pauses cannot fail).
struct FaultPlan {
    long refuseOpenAt = -1;               // this open is refused
    long failIoControlAt = -1;            // this I/O control fails
    std::uint32_t failIoControlCode = 0;  // if non-zero, count only I/O controls with this code
    long unplugAfter = -1;                // after this many operations, every instrument is gone
    // If non-zero, failIoControlAt and unplugAtIoControl count only vendor
    // requests with this request code (the 3000th flash block, say).
    std::uint8_t vendorRequest = 0;
    long unplugAtIoControl = -1;  // from this counted I/O control on, every instrument is gone
};

class Bench {
  public:
    Bench();
    ~Bench();
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    Instrument &add(std::uint16_t deviceIndex, BusSpeed speed = BusSpeed::High);
    Instrument *find(std::uint16_t deviceIndex);
    Instrument &at(std::uint16_t deviceIndex);
    void remove(std::uint16_t deviceIndex);

    // The driver table of this bench; install() makes it the process's.
    MorvaneDriver driver();
    void install();
    void uninstall();

    // The transcript is bounded: once it holds more than this many entries or
    // bytes of recorded data, the oldest entries go, so a bench left running
    // (the tool's fallback, the Python module, the live view) stays in its
    // memory.  Tests that look at a long exchange whole ask for all of it.
    static constexpr std::size_t kTranscriptEntries = 1u << 14;
    static constexpr std::size_t kTranscriptBytes = 8u << 20;
    void keepWholeTranscript() { setTranscriptLimit(SIZE_MAX, SIZE_MAX); }
    void setTranscriptLimit(std::size_t entries, std::size_t bytes);
    // How many of the oldest entries went to keep within the limit.
    std::uint64_t transcriptDropped() const;

    Transcript transcript() const;
    void clearTranscript();
    // With false, bulk reads record their size but not their bytes (long readouts).
    void recordReadData(bool record);

    std::size_t openHandleCount() const;
    std::vector<std::string> protocolErrors() const;

    std::uint64_t clockMs() const;
    void advanceClock(std::uint64_t milliseconds);

    void setFaults(const FaultPlan &plan);
    void clearFaults() { setFaults(FaultPlan{}); }
    // The fault plan as options, for hosts that reach the bench only through
    // morvaneSimSetOption: fail-request=REQUEST@N (that one vendor request
    // fails) and unplug-at-request=REQUEST@N (from it on, every instrument is
    // gone), N counting that request from 0.  False for other keys and for
    // values that cannot be read.
    OptionResult setFaultOption(const std::string &key, const std::string &value);

    // Serialises everything the instruments do; handlers run under it.
    std::recursive_mutex &mutex() const { return mutex_; }

  private:
    friend struct DriverThunks<Bench>;

    std::uintptr_t open(const char *path);
    int ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                  void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned);
    void close(std::uintptr_t handle);
    // The parts of one I/O control: whether the fault plan fails it (and
    // counts it), what the host sent, the instrument behind the handle, and
    // the instrument's handling of it.
    bool faultStrikes(std::uint32_t code, const std::optional<VendorRecord> &record);
    TranscriptEntry sentEntry(std::uintptr_t handle, std::uint32_t code, const void *inBuffer,
                              std::uint32_t inSize, const std::uint8_t *out, std::uint32_t outSize,
                              const std::optional<VendorRecord> &record) const;
    Instrument *instrumentOf(std::uintptr_t handle, TranscriptEntry &entry);
    bool dispatch(Instrument &instrument, std::uint32_t code, std::uint32_t inSize,
                  const std::optional<VendorRecord> &record, std::uint8_t *out, std::uint32_t outSize,
                  TranscriptEntry &entry, std::uint32_t &delivered);
    void sleep(std::uint32_t milliseconds);
    bool unplugged() const;

    mutable std::recursive_mutex mutex_;
    std::map<std::uint16_t, std::unique_ptr<Instrument>> instruments_;
    std::map<std::uintptr_t, std::uint16_t> handles_;
    std::uintptr_t nextHandle_ = 0x100;
    void keep(TranscriptEntry &&entry);
    std::deque<TranscriptEntry> transcript_;
    std::size_t transcriptBytes_ = 0;
    std::size_t transcriptEntryLimit_ = kTranscriptEntries;
    std::size_t transcriptByteLimit_ = kTranscriptBytes;
    std::uint64_t transcriptDropped_ = 0;
    bool recordReadData_ = true;
    std::uint64_t clock_ = 0;
    std::uint64_t operations_ = 0;
    long opens_ = 0;
    long ioControls_ = 0;
    bool pulled_ = false;  // unplugAtIoControl was reached
    FaultPlan faults_;
    bool installed_ = false;
    std::vector<std::string> benchErrors_;
};

// The DeviceIndex named by a device path "\\.\r7150-N", or -1.
int parseDevicePath(const char *path);

// Adds the instruments a bench description names: DeviceIndex values, each
// optionally followed by ":full" for a full-speed bus, separated by commas
// ("0", "0,3:full"); "" is one high-speed instrument at DeviceIndex 0.
// False when the description cannot be read.
bool addInstruments(Bench &bench, const std::string &description);

}  // namespace morvane::sim
