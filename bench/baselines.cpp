/*
 * Takes the time and memory baselines that the benchmarks set their own figures beside, and turns
 * those figures into counters and a label. The timing functions share one shape: an untimed
 * warm-up, then a Stopwatch that accumulates until both a minimum count and a minimum time are
 * reached, then the mean. The memory pair has to be called in order, restart first and peak
 * afterwards. Failures go into one process-wide count that decides the exit status.
 */
#include "baselines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "transport.h"

namespace morvane::bench {

HostBuffers::HostBuffers(std::size_t wordsPerChannel) : words_(wordsPerChannel) {
    for (auto &lane : lanes_) {
        // Value-initialised, so every page is touched now and not in the timed loop.
        lane = std::make_unique<std::uint16_t[]>(wordsPerChannel == 0 ? 1 : wordsPerChannel);
        // A zero length still gets one word, so each lane owns an array, and this fill then writes
        // nothing.
        std::memset(lane.get(), 0xA5, wordsPerChannel * sizeof(std::uint16_t));
    }
}

double memcpySeconds(const HostBuffers &into, std::size_t wordsPerChannel) {
    const HostBuffers from(wordsPerChannel);
    const std::size_t bytes = wordsPerChannel * sizeof(std::uint16_t);
    auto copyAll = [&] {
        for (unsigned n = 0; n < 4; ++n) std::memcpy(into[n], from[n], bytes);
        benchmark::ClobberMemory();
    };
    copyAll();  // warm both sides once
    Stopwatch watch;
    // Both limits must be met: a 1 ms copy runs about 50 times, a 30 ms copy 5 times although 50
    // ms pass sooner.
    std::uint64_t copies = 0;
    // At least 50 ms and 5 copies: long enough for a steady mean at every length.
    while (copies < 5 || watch.seconds() < 0.05) {
        watch.start();
        copyAll();
        watch.stop();
        ++copies;
    }
    return watch.seconds() / static_cast<double>(copies);
}

double vendorRequestSeconds(ZeroLatencyInstrument &instrument) {
    // Measured afresh for every benchmark: thread starts follow the machine's
    // load, which drifts over a run.
    instrument.install();
    DeviceName name;
    usbFormatDeviceName(0, name);
    DeviceHandle handle(name);
    std::uint8_t status[10] = {};
    usbVendorRequest(handle.get(), request::kStatus, 0, kDeviceToHost, status, sizeof status);  // warm-up
    Stopwatch watch;
    std::uint64_t requests = 0;
    while (requests < 200 || watch.seconds() < 0.02) {
        watch.start();
        usbVendorRequest(handle.get(), request::kStatus, 0, kDeviceToHost, status, sizeof status);
        watch.stop();
        ++requests;
    }
    return watch.seconds() / static_cast<double>(requests);
}

double driverSeconds(ZeroLatencyInstrument &instrument, std::uint64_t bytes) {
    // The key is the size alone, so the first instrument measured for a size answers for later
    // ones. The map has no lock.
    static std::map<std::uint64_t, double> measured;
    if (auto it = measured.find(bytes); it != measured.end()) return it->second;
    std::uint8_t packet[512];
    instrument.readBlockDirectly(packet, sizeof packet, bytes);  // warm-up
    Stopwatch watch;
    std::uint64_t blocks = 0;
    while (blocks < 5 || watch.seconds() < 0.05) {
        watch.start();
        instrument.readBlockDirectly(packet, sizeof packet, bytes);
        benchmark::DoNotOptimize(packet);
        watch.stop();
        ++blocks;
    }
    const double seconds = watch.seconds() / static_cast<double>(blocks);
    measured.emplace(bytes, seconds);
    return seconds;
}

namespace {
// A "Vm...:   1234 kB" line of /proc/self/status, in bytes; -1 if absent.
std::int64_t statusBytes(const char *field) {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    std::int64_t bytes = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            // strtoll skips the padding and stops before the unit; 1234 kB gives 1263616 bytes.
            bytes = std::strtoll(line + length + 1, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(status);
    return bytes;
}
}  // namespace

std::int64_t startResidentPeak() {
    // Writing 5 resets the high-water mark to the resident size now.
    std::FILE *reset = std::fopen("/proc/self/clear_refs", "w");
    if (!reset) return -1;
    const bool done = std::fputs("5", reset) >= 0;
    // fputs may only fill the buffer, so a write the kernel refuses can surface at fclose, which
    // is tested first so that it runs in either case.
    if (std::fclose(reset) != 0 || !done) return -1;
    return statusBytes("VmRSS");
}

std::int64_t residentPeakBytes() {
    return statusBytes("VmHWM");
}

namespace {
int failures = 0;

std::string format(const char *pattern, double a, double b) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}
}  // namespace

void reportFailure(benchmark::State &state, const std::string &message) {
    ++failures;
    // This marks the run as failed but does not leave the benchmark function; the caller has to
    // return by itself.
    state.SkipWithError(message.c_str());
}

int failuresReported() {
    return failures;
}

Verdicts::~Verdicts() {
    // The label is set once, when the scope ends; without notes, one set by the benchmark itself
    // stays.
    if (!label_.empty()) state_.SetLabel(label_);
}

void Verdicts::note(const std::string &text) {
    label_ += (label_.empty() ? "" : "; ") + text;
}

void Verdicts::atLeast(const std::string &name, double value, double target) {
    state_.counters[name] = value;
    // The test uses the unrounded value, so 0.2496 against 0.25 prints as 0.25>=0.25 MISSED.
    note(name + format(" %.3g>=%.3g ", value, target) + (value >= target ? "met" : "MISSED"));
}

void Verdicts::atMost(const std::string &name, double value, double target) {
    state_.counters[name] = value;
    note(name + format(" %.3g<=%.3g ", value, target) + (value <= target ? "met" : "MISSED"));
}

}  // namespace morvane::bench
