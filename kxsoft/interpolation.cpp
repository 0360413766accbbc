#include "interpolation.h"

#include <cmath>
#include <numbers>

namespace kxsoft {
namespace {

// Kaiser window shape of the full kernel: a flat passband to well past a
// quarter of the sample rate (errors below a tenth of a code at full scale)
// with only 16 taps.
constexpr double kKaiserBeta = 6.0;

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x) {
    const double quarterSquare = x * x / 4;
    double term = 1, sum = 1;
    for (int k = 1; k < 60 && term > sum * 1e-17; ++k) {
        term *= quarterSquare / (double(k) * k);
        sum += term;
    }
    return sum;
}

double sinc(double t) {
    if (t == 0) return 1;
    // Exactly zero on the other samples, so a position on a sample gives that sample.
    if (t == std::round(t)) return 0;
    return std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
}

// Cubic convolution (Catmull-Rom): exact for quadratics, the best four taps
// can do at low frequencies.
double cubic(double t) {
    const double a = std::fabs(t);
    if (a < 1) return (1.5 * a - 2.5) * a * a + 1;
    if (a < 2) return ((-0.5 * a + 2.5) * a - 4) * a + 2;
    return 0;
}

// The kernel reaching halfWidth samples either side.  The full width is the
// Kaiser-windowed sin(x)/x.  Narrower ones serve the record's ends, where the
// full kernel would need samples that do not exist: Lanczos windows for 3 to
// 7 lobes, the cubic for two, a straight line for one; each of them behaves
// better with so few taps than a cut-down Kaiser kernel.
double kernel(double t, int halfWidth) {
    const double ratio = t / halfWidth;
    if (ratio <= -1 || ratio >= 1) return 0;
    if (halfWidth == 1) return 1 - std::fabs(t);
    if (halfWidth == 2) return cubic(t);
    if (halfWidth < kHalfWidth) return sinc(t) * sinc(ratio);
    return sinc(t) * besselI0(kKaiserBeta * std::sqrt(1 - ratio * ratio)) / besselI0(kKaiserBeta);
}

}  // namespace

SincTable::SincTable(uint32_t phases, int halfWidth)
    : taps_(2 * halfWidth), weights_(std::size_t{phases} * taps_) {
    std::vector<double> raw(taps_);
    for (uint32_t p = 0; p < phases; ++p) {
        const double fraction = double(p) / phases;
        double sum = 0;
        for (int k = 0; k < taps_; ++k) {
            raw[k] = kernel(k - (halfWidth - 1) - fraction, halfWidth);
            sum += raw[k];
        }
        float *row = &weights_[std::size_t{p} * taps_];
        for (int k = 0; k < taps_; ++k) row[k] = static_cast<float>(raw[k] / sum);
    }
}

}  // namespace kxsoft
