/*
 * Converts signal descriptions between text and Signal, and evaluates a signal's voltage at a
 * given time. parseSignal and formatSignal share one word order: shape, then frequency, amplitude
 * and offset, or just the offset for dc. signalVolts keeps no state between calls, so even noise
 * is a pure function of its arguments and samples can be computed in any order or repeated.
 */
#include "signals.h"

#include "common/number.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <vector>

namespace morvane::sim {

namespace {

bool parseNumber(const std::string &text, double &value) {
    const auto read = number::real(text);
    if (read) value = *read;
    return read.has_value();
}

bool parseShape(const std::string &name, Shape &shape) {
    static const struct {
        const char *name;
        Shape shape;
    } kShapes[] = {{"sine", Shape::Sine},
                   {"square", Shape::Square},
                   {"triangle", Shape::Triangle},
                   {"noise", Shape::Noise},
                   {"dc", Shape::Dc}};
    for (const auto &s : kShapes)
        if (name == s.name) {
            shape = s.shape;
            return true;
        }
    return false;
}

const char *shapeName(Shape shape) {
    switch (shape) {
        case Shape::Sine:
            return "sine";
        case Shape::Square:
            return "square";
        case Shape::Triangle:
            return "triangle";
        case Shape::Noise:
            return "noise";
        case Shape::Dc:
            break;
    }
    return "dc";
}

// Scrambles the bits so that neighbouring keys give unrelated results; unsigned overflow wraps by
// definition and is relied on here.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [-1, 1).
double noiseUnit(std::uint64_t key, std::uint64_t seed) {
    // The shift leaves 53 bits, which a double holds exactly; scaling by 2^-52 gives [0, 2) before
    // 1 is subtracted.
    return static_cast<double>(mix(key ^ mix(seed)) >> 11) * 0x1.0p-52 - 1.0;
}

}  // namespace

bool parseSignal(const std::string &text, Signal &signal) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return false;
    // Filled in separately and copied out only on success, so a refused text leaves the caller's
    // signal as it was.
    Signal parsed;
    if (!parseShape(words[0], parsed.shape)) return false;
    if (parsed.shape == Shape::Dc) {
        if (words.size() != 2 || !parseNumber(words[1], parsed.offsetV)) return false;
        signal = parsed;
        return true;
    }
    if (words.size() != 3 && words.size() != 4) return false;
    if (!parseNumber(words[1], parsed.frequencyHz) || !parseNumber(words[2], parsed.amplitudeV)) return false;
    if (words.size() == 4 && !parseNumber(words[3], parsed.offsetV)) return false;
    // Zero is accepted for both; for noise, zero frequency selects a fresh value per sample key.
    if (parsed.frequencyHz < 0 || parsed.amplitudeV < 0) return false;
    signal = parsed;
    return true;
}

std::string formatSignal(const Signal &signal) {
    std::ostringstream out;
    out << shapeName(signal.shape) << ' ';
    if (signal.shape == Shape::Dc)
        out << signal.offsetV;
    else
        out << signal.frequencyHz << ' ' << signal.amplitudeV << ' ' << signal.offsetV;
    return out.str();
}

double signalVolts(const Signal &signal, double seconds, std::uint64_t sampleKey, std::uint64_t seed) {
    const double cycles = signal.frequencyHz * seconds;
    // floor, unlike truncation, keeps the phase in range for negative times too: -0.25 cycles
    // becomes phase 0.75.
    const double phase = cycles - std::floor(cycles);
    double unit = 0.0;
    switch (signal.shape) {
        case Shape::Dc:
            return signal.offsetV;
        case Shape::Sine:
            unit = std::sin(2.0 * std::numbers::pi * phase);
            break;
        case Shape::Square:
            unit = phase < 0.5 ? 1.0 : -1.0;
            break;
        case Shape::Triangle:
            // Starts at 0 and rises like the sine, peaking at phase 0.25 and bottoming at 0.75;
            // phase 0.875 gives -0.5.
            unit = phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0;
            break;
        case Shape::Noise: {
            // With a frequency, noise holds one value per period: at 1000 Hz, 2.3 ms and 2.9 ms
            // both use key 2.
            const std::uint64_t key =
                signal.frequencyHz > 0 ? static_cast<std::uint64_t>(std::floor(cycles)) : sampleKey;
            unit = noiseUnit(key, seed);
            break;
        }
    }
    return signal.offsetV + signal.amplitudeV * unit;
}

}  // namespace morvane::sim
