// The operations of one call as the instrument saw them (opens and I/O
// controls, the steps a fault can hit), each marked with whether the call
// can still do what the host asked when that step fails.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "transcript.h"

namespace morvane::reliability {

struct Operation {
    bool isOpen = false;
    long position = 0;      // among the call's opens, or among its I/O controls
    std::size_t entry = 0;  // index in the transcript
    // The call cannot succeed without this step.  Not essential: the port
    // mode and status requests (their outcome is not examined), the switch
    // state question (an unanswered one steps every switch), and every read
    // of a query's answer after the first (draining only).
    bool essential = false;
    std::string what;  // for failure messages
};

std::vector<Operation> operationsOf(const sim::Transcript &transcript);

// True when a step at or after index `from` is essential.
bool essentialFrom(const std::vector<Operation> &operations, std::size_t from);

}  // namespace morvane::reliability
