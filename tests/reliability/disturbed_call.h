// One call of an export, disturbed or not, and the judgement of what it did:
// what it left behind, what it returned and what it left in the host's memory.
#pragma once

#include <string>
#include <vector>

#include "export_table.h"

namespace morvane::reliability {

struct Outcome {
    std::uint32_t result = 0;
    HostMemory memory;
    sim::Transcript transcript;
    std::vector<std::string> complaints;        // what the call left behind
    std::vector<std::string> instrumentErrors;  // what the instrument found wrong on the wire
};

// Runs the case once against fresh instruments with the given faults, through
// whatever driver is installed.
Outcome runCase(sim::Bench &bench, const ExportCase &c, sim::BusSpeed speed, const sim::FaultPlan &plan);

// What is wrong with a disturbed run, measured against the undisturbed one.
// mustFail: an essential step failed, so the call could not do what the host asked.
std::vector<std::string> judge(const ExportCase &c, const Outcome &clean, const Outcome &run, bool mustFail);

}  // namespace morvane::reliability
