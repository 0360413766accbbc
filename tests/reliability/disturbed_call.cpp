/*
 * Makes one export call against a simulated instrument and decides whether the call kept its
 * promises. runCase resets the bench, applies the faults, makes the call and gathers the result,
 * the transcript, anything left open and any damage around the host's memory into an Outcome.
 * judge then sets that Outcome against one from an undisturbed run. Both must come from the same
 * case, because judge pairs their memory regions by index.
 */
#include "disturbed_call.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace morvane::reliability {

namespace {

constexpr std::size_t kFlashBlockBytes = 64;

// After a failure: whole blocks as the undisturbed run read them, then
// nothing but what the host had there.
bool wholeBlocksThenUntouched(const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &clean,
                              const std::vector<std::uint8_t> &initial) {
    const std::size_t size = got.size();
    if (clean.size() != size || initial.size() != size) return false;
    std::size_t at = 0;
    // A block counts only if all 64 bytes match the undisturbed run. If a 256-byte read breaks off
    // inside the third block, at stops at 128, and bytes 128 to 255 must still be the initial
    // ones; a half-written block fails that comparison.
    while (at + kFlashBlockBytes <= size && std::memcmp(&got[at], &clean[at], kFlashBlockBytes) == 0)
        at += kFlashBlockBytes;
    // The test for at == size comes first so that a fully matched buffer is never indexed one past
    // its end.
    return at == size || std::memcmp(&got[at], &initial[at], size - at) == 0;
}

// If the opens of devices 0 and 3 succeed, the result must be 2, entries 0 and 3 must be 0 and the
// other thirty 0xFFFF. Failed opens leave their entry at 0xFFFF.
void checkSearch(const Outcome &run, std::vector<std::string> &complaints) {
    // Each entry says whether that instrument's open went through.
    std::uint32_t opened = 0;
    std::vector<std::uint16_t> expected(32, 0xFFFF);
    for (const auto &e : run.transcript)
        if (e.isOpen() && e.ok && e.device >= 0 && e.device < 32) {
            expected[static_cast<std::size_t>(e.device)] = 0;
            ++opened;
        }
    if (run.result != opened)
        complaints.push_back("found " + std::to_string(run.result) + ", opened " + std::to_string(opened));
    std::vector<std::uint16_t> table(32);
    // The 64 bytes are 32 entries of two bytes, so the search case must keep its table as its
    // first region.
    std::memcpy(table.data(), run.memory.regions()[0].body(), 64);
    if (table != expected) complaints.push_back("the device table does not match the opens");
}

// A lost packet may leave the instrument confused about what follows (a
// download missing a block), which it reports; otherwise everything the host
// sent must have made sense to it.
void checkWire(const Outcome &run, std::vector<std::string> &complaints) {
    // Only a failed bulk write excuses protocol errors; a failed read or open does not.
    const bool packetLost =
        std::any_of(run.transcript.begin(), run.transcript.end(),
                    [](const sim::TranscriptEntry &e) { return e.isBulkWrite() && !e.ok; });
    if (!packetLost)
        for (const auto &error : run.instrumentErrors) complaints.push_back("protocol error: " + error);
}

}  // namespace

Outcome runCase(sim::Bench &bench, const ExportCase &c, sim::BusSpeed speed, const sim::FaultPlan &plan) {
    resetInstruments(bench, c, speed);
    // The faults go in after the reset, which clears any that are set.
    bench.setFaults(plan);
    Outcome run;
    run.result = c.call(kDevice, run.memory);
    run.transcript = bench.transcript();
    bench.clearFaults();
    if (bench.openHandleCount() != 0) run.complaints.push_back("a device handle was left open");
    if (platform::liveWorkers() != 0) run.complaints.push_back("a worker thread was left running");
    if (platform::liveEvents() != 0) run.complaints.push_back("an event was left open");
    // rfind with position 0 tests for a prefix. Errors that start with it are kept apart because
    // judge forgives them after a lost packet; all others are complaints at once.
    for (const std::string &error : bench.protocolErrors())
        (error.rfind("r7150-", 0) == 0 ? run.instrumentErrors : run.complaints).push_back(error);
    if (const std::string broken = run.memory.brokenGuards(); !broken.empty())
        run.complaints.push_back("written outside the host's memory: " + broken);
    return run;
}

std::vector<std::string> judge(const ExportCase &c, const Outcome &clean, const Outcome &run, bool mustFail) {
    std::vector<std::string> complaints = run.complaints;
    checkWire(run, complaints);
    // This stands before the switch so that the range is checked under every rule, the search
    // included.
    if (run.result > c.widest)
        complaints.push_back("result " + std::to_string(run.result) + " is out of range");
    switch (c.rule) {
        // The search returns early: its table is judged from the opens in its own transcript, so
        // neither clean nor mustFail plays a part.
        case ResultRule::CountsOpens:
            checkSearch(run, complaints);
            return complaints;
        case ResultRule::AlwaysZero:
            if (run.result != 0)
                complaints.push_back("result " + std::to_string(run.result) + ", expected 0");
            break;
        case ResultRule::Truthful: {
            // A fault in a step that is not essential must not show: the result has to equal the
            // undisturbed one. If that was 515, a run with mustFail must return 0 and any other
            // run 515.
            const std::uint32_t expected = mustFail ? 0 : clean.result;
            if (run.result != expected)
                complaints.push_back("result " + std::to_string(run.result) + ", expected " +
                                     std::to_string(expected));
            break;
        }
    }
    const auto &regions = run.memory.regions();
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const auto &region = regions[r];
        const std::vector<std::uint8_t> got = region.bytes();
        const std::vector<std::uint8_t> undisturbed = clean.memory.regions()[r].bytes();
        bool kept = true;
        if (!mustFail) {
            // Without mustFail every region must match the undisturbed run byte for byte, whatever
            // its promise, Free included.
            kept = got == undisturbed;
        } else {
            switch (region.promise) {
                case Promise::Input:
                case Promise::KeptOnFailure:
                    kept = got == region.initial;
                    break;
                case Promise::AlwaysFilled:
                    kept = got == undisturbed;
                    break;
                case Promise::WholeBlocks:
                    kept = wholeBlocksThenUntouched(got, undisturbed, region.initial);
                    break;
                case Promise::Free:
                    break;
            }
        }
        if (!kept) complaints.push_back("the host's " + region.name + " does not hold what it should");
    }
    return complaints;
}

}  // namespace morvane::reliability
