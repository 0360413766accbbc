// Peak-preserving decimation as the readouts use it: what the caller finds in
// its destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "KXSoftDll.h"

namespace {

// The mode most tests pass. The result must not depend on it, which EveryModeChoosesAsModeEight
// checks, so one value is enough elsewhere.
constexpr uint32_t kMode = 8;
// Fills destinations before a call. The no-write test has only the samples 1 to 4 in its source,
// so any element that was written would differ from this.
constexpr uint16_t kUntouched = 0xBEEF;

// Taking the source by value lets const vectors and braced lists be passed while the call still
// gets a non-const pointer. The return value is checked with EXPECT, because a fatal ASSERT needs
// a function returning void.
std::vector<uint16_t> choose(std::vector<uint16_t> source, uint32_t destinationCount, uint32_t mode = kMode) {
    std::vector<uint16_t> destination(destinationCount, kUntouched);
    EXPECT_EQ(dsoSFChooseData(source.data(), static_cast<uint32_t>(source.size()), mode, destination.data(),
                              destinationCount),
              1);
    return destination;
}

struct Counts {
    uint32_t source, destination;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Counts.
// Failures then read 128->32 instead of a byte dump.
void PrintTo(const Counts &c, std::ostream *os) {
    *os << c.source << "->" << c.destination;
}

class Decimation : public ::testing::TestWithParam<Counts> {};

// The readouts' counts (128 -> 32 for scan chunks and roll, 20672 -> 5168 for
// the first scan read), plus odd destinations and ratios barely above one.
INSTANTIATE_TEST_SUITE_P(Counts, Decimation,
                         ::testing::Values(Counts{128, 32}, Counts{20672, 5168}, Counts{128, 31},
                                           Counts{33, 32}, Counts{129, 64}, Counts{1000, 3}, Counts{1000, 1},
                                           Counts{3, 2}));

TEST_P(Decimation, AOneSampleSpikeSurvivesAtEveryPosition) {
    const auto [sourceCount, destinationCount] = GetParam();
    constexpr uint16_t kBaseline = 128;
    // One spike above the baseline of 128 and one below it: a choice that kept only maxima would
    // pass with 250 and lose the 3.
    for (uint16_t spike : {uint16_t{250}, uint16_t{3}}) {
        std::vector<uint16_t> source(sourceCount, kBaseline), destination(destinationCount);
        for (uint32_t at = 0; at < sourceCount; ++at) {
            source[at] = spike;
            dsoSFChooseData(source.data(), sourceCount, kMode, destination.data(), destinationCount);
            // The baseline goes back before the next position, so each pass has exactly one spike
            // in the source.
            source[at] = kBaseline;
            // Exactly one spike and nothing but baseline besides: the spike is
            // neither lost nor smeared.
            const auto spikes = std::count(destination.begin(), destination.end(), spike);
            // Together the two counts account for every destination element. With 1000 -> 1 the
            // baseline count must be 0, so the single element is the spike itself.
            const auto baseline = std::count(destination.begin(), destination.end(), kBaseline);
            ASSERT_EQ(spikes, 1) << "spike " << spike << " at " << at;
            ASSERT_EQ(baseline, destinationCount - 1) << "spike " << spike << " at " << at;
        }
    }
}

TEST_P(Decimation, KeepsTimeOrderAndBothEndsOfARamp) {
    const auto [sourceCount, destinationCount] = GetParam();
    if (destinationCount < 2) GTEST_SKIP() << "one sample has no order";
    std::vector<uint16_t> rising(sourceCount);
    // The ramp stays below 60000 and so fits 16 bits. Even 20672 samples rise by about 2.9 each,
    // so no two are equal, and matching the end values below pins the very first and last source
    // samples.
    for (uint32_t i = 0; i < sourceCount; ++i) rising[i] = static_cast<uint16_t>(i * 60000ull / sourceCount);
    const std::vector<uint16_t> up = choose(rising, destinationCount);
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
    EXPECT_EQ(up.back(), rising.back());
    EXPECT_EQ(up.front(), rising.front());

    // The mirrored ramp catches a choice that always puts the smaller of two kept samples first:
    // that order suits a rising signal but breaks a falling one. Sorted through reverse iterators
    // means descending.
    std::vector<uint16_t> falling(rising.rbegin(), rising.rend());
    const std::vector<uint16_t> down = choose(falling, destinationCount);
    EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend()));
    EXPECT_EQ(down.front(), falling.front());
    EXPECT_EQ(down.back(), falling.back());
}

// At 0.37 cycles per sample a period lasts about 2.7 samples, so neighbours differ widely and
// averaging would shrink the swing. The extremes are compared over the whole record, not stretch
// by stretch.
TEST_P(Decimation, KeepsTheEnvelopeOfAFastSine) {
    const auto [sourceCount, destinationCount] = GetParam();
    if (destinationCount < 2) GTEST_SKIP() << "one sample holds no envelope";
    std::vector<uint16_t> source(sourceCount);
    for (uint32_t i = 0; i < sourceCount; ++i)
        source[i] = static_cast<uint16_t>(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * 0.37 * i)));
    const std::vector<uint16_t> destination = choose(source, destinationCount);
    EXPECT_EQ(*std::max_element(destination.begin(), destination.end()),
              *std::max_element(source.begin(), source.end()));
    EXPECT_EQ(*std::min_element(destination.begin(), destination.end()),
              *std::min_element(source.begin(), source.end()));
}

TEST(ChooseData, EqualCountsCopy) {
    // The repeated 17 must stay doubled, and 0x1234 shows that samples keep all 16 bits.
    const std::vector<uint16_t> source = {5, 255, 0, 17, 17, 3, 0x1234};
    EXPECT_EQ(choose(source, 7), source);
}

TEST(ChooseData, AShorterSourceIsStretchedInOrderOverTheWholeDestination) {
    // The expected values match source index floor(j * 3 / 7): elements 0 to 2 give index 0,
    // elements 3 and 4 index 1, elements 5 and 6 index 2.
    EXPECT_EQ(choose({10, 20, 30}, 7), (std::vector<uint16_t>{10, 10, 10, 20, 20, 30, 30}));
    EXPECT_EQ(choose({42}, 4), (std::vector<uint16_t>{42, 42, 42, 42}));
}

TEST(ChooseData, EveryModeChoosesAsModeEight) {
    std::vector<uint16_t> source(128);
    // Since 37 is odd, the 128 values are all different modulo 256, so choosing another sample in
    // any mode changes the result.
    for (uint32_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint16_t>((i * 37) % 256);
    const std::vector<uint16_t> expected = choose(source, 32);
    for (uint32_t mode : {0u, 1u, 7u, 9u, 0xFFFFFFFFu}) EXPECT_EQ(choose(source, 32, mode), expected) << mode;
}

TEST(ChooseData, NothingIsWrittenWithoutSourceOrDestination) {
    uint16_t source[4] = {1, 2, 3, 4};
    // Each case spoils exactly one argument. The destination is only a flag because its array is
    // made afresh in every pass, and the null pointer is put in at the call.
    struct Case {
        uint16_t *source;
        uint32_t sourceCount;
        uint32_t destinationCount;
        bool destination;
    } cases[] = {{source, 0, 4, true}, {source, 4, 0, true}, {nullptr, 4, 4, true}, {source, 4, 4, false}};
    for (const Case &c : cases) {
        uint16_t destination[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        EXPECT_EQ(dsoSFChooseData(c.source, c.sourceCount, kMode, c.destination ? destination : nullptr,
                                  c.destinationCount),
                  0);
        for (uint16_t d : destination) EXPECT_EQ(d, kUntouched);
    }
}

}  // namespace
