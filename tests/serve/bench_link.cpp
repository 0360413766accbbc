// The simulated bench's C interface as the tool sees it, pointing at the
// driver a test or a benchmark installed (a bench's own, or a wrapper of it),
// so the tool wraps and drives that one and the test reads its transcript.
#include "bench_link.h"

#include "morvane_sim.h"

namespace morvane::testing {

std::optional<MorvaneDriver> linkedDriver;

}  // namespace morvane::testing

extern "C" {

int morvaneSimInstall(const char *) {
    return 0;
}

int morvaneSimGetDriver(MorvaneDriver *driver) {
    if (!morvane::testing::linkedDriver) return 0;
    *driver = *morvane::testing::linkedDriver;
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
