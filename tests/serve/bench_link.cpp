// The simulated bench's C interface as the tool sees it, pointing at the
// bench a test installed, so the tool wraps and drives that bench and the
// test reads its transcript.
#include "bench_link.h"

#include "morvane_sim.h"

namespace morvane::testing {

sim::Bench *linkedBench = nullptr;

}  // namespace morvane::testing

extern "C" {

int morvaneSimInstall(const char *) {
    return 0;
}

int morvaneSimGetDriver(MorvaneDriver *driver) {
    if (!morvane::testing::linkedBench) return 0;
    *driver = morvane::testing::linkedBench->driver();
    return 1;
}

void morvaneSimRemove(void) {}

int morvaneSimSetOption(uint32_t, const char *, const char *) {
    return 0;
}

int morvaneSimApplyOption(uint32_t, const char *, const char *) {
    return -2;
}
}
