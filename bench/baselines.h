// What the library's figures are measured against, in the same run: the wire
// time of a transfer, memcpy of the bytes the host receives, and the cost of
// one bare vendor request with its worker thread.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zero_latency_driver.h"

namespace morvane::bench {

// USB 2.0 high speed: at most 13 bulk packets of 512 bytes per 125 us microframe.
inline constexpr double kWireBytesPerSecond = 13.0 * 512.0 * 8000.0;  // 53,248,000

inline double wireSeconds(std::uint64_t bytes) {
    return static_cast<double>(bytes) / kWireBytesPerSecond;
}

// The record lengths every readout is measured at: a screenful, 1 Mi, and the
// longest record the instrument holds.
inline constexpr std::uint32_t kScreenRecord = 10240;
inline constexpr std::uint32_t kMebiRecord = 1048576;
inline constexpr std::uint32_t kCeilingRecord = 0xFFFBFF;

// Four channel buffers of one length, every page touched before use.
class HostBuffers {
  public:
    explicit HostBuffers(std::size_t wordsPerChannel);
    std::uint16_t *operator[](unsigned channel) const { return lanes_[channel].get(); }
    std::size_t words() const { return words_; }
    std::size_t bytes() const { return 4 * words_ * sizeof(std::uint16_t); }

  private:
    std::size_t words_;
    std::array<std::unique_ptr<std::uint16_t[]>, 4> lanes_;
};

// Seconds for memcpy of four arrays of wordsPerChannel words into the
// buffers (their first wordsPerChannel words), averaged over enough copies
// to be steady.  Measured afresh by every benchmark, beside its own loop.
double memcpySeconds(const HostBuffers &into, std::size_t wordsPerChannel);

// Seconds for one vendor request on an open handle through the zero-latency
// driver: what the worker thread and event of a request cost on this machine
// just now.
double vendorRequestSeconds(ZeroLatencyInstrument &instrument);

// Seconds the zero-latency instrument itself spends delivering a block of
// this many bytes in 512-byte packets, measured once per size.
double driverSeconds(ZeroLatencyInstrument &instrument, std::uint64_t bytes);

// The process's resident memory: startResidentPeak() restarts the kernel's
// high-water mark and returns the resident bytes now, residentPeakBytes()
// the mark since; -1 where the kernel offers neither.
std::int64_t startResidentPeak();
std::int64_t residentPeakBytes();

// A stopwatch for the loop body, so the figures derived from the time are
// computed from exactly what was timed.
class Stopwatch {
  public:
    void start() { begin_ = std::chrono::steady_clock::now(); }
    void stop() { total_ += std::chrono::steady_clock::now() - begin_; }
    double seconds() const { return std::chrono::duration<double>(total_).count(); }

  private:
    std::chrono::steady_clock::time_point begin_{};
    std::chrono::steady_clock::duration total_{};
};

// A benchmark that finds the library misbehaving (a wrong result, a wrong
// record) stops with this message, and the program's exit status says so.
void reportFailure(benchmark::State &state, const std::string &message);
int failuresReported();

// The targets: each figure becomes a counter, and the label says for each
// whether it meets its target ("memcpy_share 0.31>=0.25 met").
class Verdicts {
  public:
    explicit Verdicts(benchmark::State &state) : state_(state) {}
    ~Verdicts();
    void atLeast(const std::string &name, double value, double target);
    void atMost(const std::string &name, double value, double target);
    void note(const std::string &text);

  private:
    benchmark::State &state_;
    std::string label_;
};

}  // namespace morvane::bench
