/*
 * Renders transcript entries as short strings and builds the strings expected for common
 * exchanges, so a test compares two vectors of text. The builders spell out the same format that
 * step() produces, so a change to one must be made in the other. SimTest installs the bench before
 * a test, and afterwards looks for leaks and protocol errors before uninstalling it.
 */
#include "sim_test.h"

#include <cstdio>

#include "platform/platform.h"

namespace morvane::testing {

std::string hex(const Bytes &bytes) {
    std::string out;
    // Holds the longest piece exactly: a space, two digits and the terminating zero.
    char buffer[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", bytes[i]);
        out += buffer;
    }
    return out;
}

std::string step(const sim::TranscriptEntry &e) {
    std::string s;
    switch (e.kind) {
        case sim::TranscriptEntry::Kind::Open:
            // Returns here, so a failed open ends in " refused" and does not also get " FAILED".
            s = "open " + std::to_string(e.device) + (e.ok ? "" : " refused");
            return s;
        case sim::TranscriptEntry::Kind::Close:
            return "close";
        case sim::TranscriptEntry::Kind::Pause:
            return "pause " + std::to_string(e.milliseconds);
        case sim::TranscriptEntry::Kind::IoControl:
            break;
    }
    char buffer[32];
    if (e.isVendor()) {
        std::snprintf(buffer, sizeof buffer, "vendor %02X ", e.request.request);
        s = buffer;
        // Direction 0 shows the bytes sent; the other direction shows just the size, so an
        // expected step does not depend on what the instrument answered.
        if (e.request.direction == 0)
            s += "out " + hex(e.data);
        else
            s += "in " + std::to_string(e.size);
    } else if (e.isBulkWrite()) {
        s = "write " + hex(e.data);
    } else if (e.isBulkRead()) {
        s = "read " + std::to_string(e.size);
    } else {
        std::snprintf(buffer, sizeof buffer, "ioctl %X", e.code);
        s = buffer;
    }
    if (!e.ok) s += " FAILED";
    return s;
}

std::vector<std::string> steps(const sim::Transcript &transcript) {
    std::vector<std::string> out;
    out.reserve(transcript.size());
    for (const auto &entry : transcript) out.push_back(step(entry));
    return out;
}

std::vector<std::string> portModeSteps(int device, std::uint8_t request, std::uint8_t m) {
    char buffer[64];
    // Ten data bytes, spelled as hex() spells them: 0F, m three times, then six zeros.
    std::snprintf(buffer, sizeof buffer, "vendor %02X out 0F %02X %02X %02X 00 00 00 00 00 00", request, m, m,
                  m);
    return {"open " + std::to_string(device), buffer, "vendor B2 in 10", "close"};
}

std::vector<std::string> commandSteps(int device, const Bytes &packet) {
    return concat(portModeSteps(device), std::vector<std::string>{"open " + std::to_string(device),
                                                                  "write " + hex(packet), "close"});
}

std::vector<std::string> probeSteps(int device) {
    return {"open " + std::to_string(device), "vendor B2 in 10", "close", "pause 10"};
}

std::vector<Bytes> packetsSent(const sim::Transcript &transcript) {
    std::vector<Bytes> out;
    for (const auto &entry : transcript)
        if (entry.isBulkWrite()) out.push_back(entry.data);
    return out;
}

std::vector<Bytes> packetsSent(const sim::Transcript &transcript, std::uint8_t opcode) {
    std::vector<Bytes> out;
    // The empty check must come first, since it guards the access to data[0].
    for (const auto &entry : transcript)
        if (entry.isBulkWrite() && !entry.data.empty() && entry.data[0] == opcode) out.push_back(entry.data);
    return out;
}

void SimTest::SetUp() {
    bench.install();
}

void SimTest::TearDown() {
    // These checks use EXPECT, which does not return on failure, so uninstall() below is still
    // reached.
    expectNothingLeftOpen();
    if (!allowProtocolErrors) {
        const auto errors = bench.protocolErrors();
        EXPECT_TRUE(errors.empty()) << "protocol errors:\n"
                                    << [&] {
                                           // GoogleTest evaluates the streamed message just when
                                           // the expectation fails, so the list is not built for a
                                           // passing test.
                                           std::string all;
                                           for (const auto &e : errors) all += "  " + e + "\n";
                                           return all;
                                       }();
    }
    bench.uninstall();
}

void SimTest::expectNothingLeftOpen() const {
    EXPECT_EQ(bench.openHandleCount(), 0u) << "a device handle was left open";
    EXPECT_EQ(platform::liveWorkers(), 0) << "a worker thread was left running";
    EXPECT_EQ(platform::liveEvents(), 0) << "an event was left open";
}

}  // namespace morvane::testing
