// The driver the tool's code under test (or measured) takes for the
// simulated bench's, through the bench's C interface (bench_link.cpp).
#pragma once

#include <optional>

#include "morvane_driver.h"

namespace morvane::testing {

extern std::optional<MorvaneDriver> linkedDriver;

}  // namespace morvane::testing
