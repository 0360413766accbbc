// Prints what the shared units table computes for a grid of inputs, one
// function per line as "name arg... = result", so the Python mirror can be
// held against the C++ one.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "common/units.h"

namespace {

void line(const char *name, double a, double result) {
    std::printf("%s %.17g = %.17g\n", name, a, result);
}
void line(const char *name, double a, double b, double c, double result) {
    std::printf("%s %.17g %.17g %.17g = %.17g\n", name, a, b, c, result);
}

}  // namespace

int main() {
    using namespace morvane::units;
    for (std::uint16_t code : {0, 1, 2048, 4095, 4096, 0xFFFF}) line("centreCode", code, centreCode(code));
    for (std::uint16_t code : {0, 3, 507, 1012}) line("triggerCode", code, triggerCode(code));
    for (std::uint32_t factor : {2u, 5u, 49830753u}) line("samplePeriod", factor, samplePeriod(factor));
    for (std::uint16_t timebase : {0, 10, 12, 25, 33, 37, 38, 0xFFFF})
        line("secondsPerGroup", timebase, secondsPerGroup(timebase));
    for (int step = 0; step < 13; ++step) {
        for (double code : {0.0, 127.5, 200.0, 255.0}) {
            line("codeToVolts", code, 127.5, step, codeToVolts(code, 127.5, step));
            line("voltsToCode", code / 100.0, 100.0, step, voltsToCode(code / 100.0, 100.0, step));
        }
    }
    for (int step : {-1, 0, 6, 8, 9, 10, 11, 12})
        line("rangeStepOffered", step, rangeStepOffered(step) ? 1 : 0);
    for (std::uint16_t divider : {0, 1, 48, 48828}) {
        line("generatorPointsPerSecond", divider, generatorPointsPerSecond(divider));
    }
    for (std::uint16_t point : {0, 1, 2048, 4095, 0x1800, 0xFFFF}) {
        line("generatorCodeToVolts", point, generatorCodeToVolts(point));
    }
    return 0;
}
