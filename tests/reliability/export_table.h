// Every export of the library, each with arguments that reach its main path
// and, where it needs one, an instrument set up for it (a capture to read, a
// store to fetch).  The fault sweep, the hostile instrument, the index tests
// and the concurrent hosts all run from this one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"
#include "host_memory.h"

namespace morvane::reliability {

// How the result of a disturbed call is judged.
enum class ResultRule {
    Truthful,     // 0 when the call could not do what the host asked, else as undisturbed
    AlwaysZero,   // the call reports 0 whatever happens (priming a roll)
    CountsOpens,  // the search: the instruments it could open
};

struct ExportCase {
    std::string name;  // the export, then the path taken when it has several
    void (*prepare)(sim::Instrument &instrument);
    std::uint32_t (*call)(std::uint32_t deviceIndex, HostMemory &memory);
    ResultRule rule = ResultRule::Truthful;
    std::uint32_t widest = 1;  // the largest result the export can give
};

const std::vector<ExportCase> &exportCases();
// gtest parameter names: the case name with its punctuation replaced.
std::string caseLabel(const ExportCase &c);
// The export a case calls (its name up to the first '/').
std::string exportName(const ExportCase &c);

// The instrument the cases address and a second one the search finds.
inline constexpr std::uint16_t kDevice = 3;
inline constexpr std::uint16_t kOtherDevice = 0;

// A fresh bench state for one call: the instruments at kOtherDevice and
// device on the given bus, the case's setup, an empty transcript.
void resetInstruments(sim::Bench &bench, const ExportCase &c, sim::BusSpeed speed,
                      std::uint16_t device = kDevice);

}  // namespace morvane::reliability
