// The bench the tool's code under test talks to (see bench_link.cpp).
#pragma once

#include "bench.h"

namespace morvane::testing {

extern sim::Bench *linkedBench;

}  // namespace morvane::testing
