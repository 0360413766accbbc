// An instrument behind the driver seam that costs nothing: pauses return at
// once, answers are prepared, and sample blocks are copied from a small
// cache-resident ring of codes.  No transcript and no lock, so a benchmark
// measures the library's own time and little else.
//
// One instrument answers at every DeviceIndex.  Calls must not overlap: the
// library's worker threads never do, since each caller waits for its worker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/driver_table.h"
#include "common/vendor_record.h"
#include "morvane_driver.h"

namespace morvane::bench {

class ZeroLatencyInstrument {
  public:
    ZeroLatencyInstrument();
    ~ZeroLatencyInstrument();
    ZeroLatencyInstrument(const ZeroLatencyInstrument &) = delete;
    ZeroLatencyInstrument &operator=(const ZeroLatencyInstrument &) = delete;

    // Makes this the process's driver; the destructor restores the platform's.
    void install();

    // 512-byte packets when true, 64-byte ones when false.
    void setHighSpeed(bool high) { highSpeed_ = high; }
    void setTriggerAddress(std::uint32_t address) { triggerAddress_ = address & 0xFFFFFF; }
    // What the switch-state question reports; 0 makes a channel setup step every bit.
    void setSwitchState(std::uint16_t state) { switchState_ = state; }

    // Counters the benchmarks read; cleared with resetCounts().
    std::uint64_t vendorRequests() const { return vendorRequests_; }
    std::uint64_t bulkWrites() const { return bulkWrites_; }
    std::uint64_t bulkReads() const { return bulkReads_; }
    std::uint64_t bytesRead() const { return bytesRead_; }
    void resetCounts() { vendorRequests_ = bulkWrites_ = bulkReads_ = bytesRead_ = 0; }

    // The code the instrument delivers for group g, lane n (0..3).
    std::uint8_t codeAt(std::uint64_t group, unsigned lane) const;

    // The driver table; usable without install() by code that calls it directly.
    MorvaneDriver driver();

    // One bulk read as the library issues it, without the library: what the
    // instrument itself costs for a block of this many bytes in packets.
    void readBlockDirectly(std::uint8_t *packet, std::uint32_t packetSize, std::uint64_t bytes);

  private:
    enum class Pending { Nothing, Answer, Samples };

    friend struct DriverThunks<ZeroLatencyInstrument>;
    std::uintptr_t open(const char *path);
    int ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                  void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned);
    void close(std::uintptr_t handle);
    void sleep(std::uint32_t milliseconds);

    void command(const std::uint8_t *packet, std::uint32_t length);
    void respond(std::uint8_t *buffer, std::uint32_t length);
    void vendor(const VendorRecord &record, std::uint8_t *data, std::uint32_t length);
    void prepareAnswer(std::uint8_t opcode);
    void copySamples(std::uint8_t *buffer, std::uint32_t length);

    // A power of two, small enough to stay in the second-level cache.
    static constexpr std::size_t kRingBytes = 64 * 1024;
    std::vector<std::uint8_t> ring_;
    std::size_t ringPosition_ = 0;

    Pending pending_ = Pending::Nothing;
    std::array<std::uint8_t, 512> answer_{};
    std::uint32_t answerOffset_ = 0;

    bool highSpeed_ = true;
    std::uint32_t triggerAddress_ = 100000;
    std::uint16_t switchState_ = 0;
    bool installed_ = false;

    std::uint64_t vendorRequests_ = 0;
    std::uint64_t bulkWrites_ = 0;
    std::uint64_t bulkReads_ = 0;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace morvane::bench
