// A fixture that installs a simulated bench around each test and checks, after
// the test, that nothing was left open and nothing broke the protocol.  Its
// step() form of the transcript makes exact wire sequences easy to compare.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"

namespace morvane::testing {

using Bytes = std::vector<std::uint8_t>;

// A compact form of one transcript entry:
//   "open 3", "open 3 refused", "close", "pause 10",
//   "vendor B3 out 0F 03 03 03 00 00 00 00 00 00", "vendor B2 in 10",
//   "write 12 00 ...", "read 512" (failed transfers end in " FAILED").
std::string step(const sim::TranscriptEntry &entry);
std::vector<std::string> steps(const sim::Transcript &transcript);

// The exact steps of a port-mode-1 request for DeviceIndex n.
std::vector<std::string> portModeSteps(int device, std::uint8_t request = 0xB3, std::uint8_t m = 3);
// The steps of a simple command: port mode 1, open, write, close.
std::vector<std::string> commandSteps(int device, const Bytes &packet);
// The steps of the bus-speed probe: open, status request, close, pause.
std::vector<std::string> probeSteps(int device);

// Every command packet written on pipe 0, in order.
std::vector<Bytes> packetsSent(const sim::Transcript &transcript);
// Only the packets with this opcode.
std::vector<Bytes> packetsSent(const sim::Transcript &transcript, std::uint8_t opcode);

std::string hex(const Bytes &bytes);

template <typename... T>
std::vector<std::string> concat(const T &...parts) {
    std::vector<std::string> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Asserts what every call must leave behind: no open handle, no worker
    // thread, no event.
    void expectNothingLeftOpen() const;

    sim::Transcript transcript() const { return bench.transcript(); }
    std::vector<std::string> wire() const { return steps(bench.transcript()); }
    void clear() { bench.clearTranscript(); }

    sim::Bench bench;
    // Protocol errors are expected by a few tests of hostile input.
    bool allowProtocolErrors = false;
};

}  // namespace morvane::testing
