// The interpolated record of the fastest timebases: the zoom each timebase
// index asks for, sin(x)/x against straight lines, the record's ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "KXSoftDll.h"

namespace {

constexpr uint32_t kRoom = 30720;  // what the readout allocates behind the record
constexpr uint16_t kUntouched = 0xBEEF;

// Fields not set here are zero through the empty braces. The trigger position is a percentage of
// the record: 50 with 10240 samples puts the trigger at element 5120.
AcquisitionControl control(uint16_t timebase, uint32_t recordLength, uint16_t triggerPosition) {
    AcquisitionControl c{};
    c.timebase = timebase;
    c.recordLength = recordLength;
    c.triggerPosition = triggerPosition;
    c.channelMask = 0xF;
    return c;
}

// The record as the readout hands it over: recordLength samples and zeroed room behind them.
std::vector<uint16_t> record(uint32_t length, const std::function<double(double)> &signal) {
    // The buffer is longer than the record by kRoom elements, so comparisons with a result must
    // use only the first length samples.
    std::vector<uint16_t> source(length + kRoom, 0);
    for (uint32_t n = 0; n < length; ++n) source[n] = static_cast<uint16_t>(std::lround(signal(n)));
    return source;
}

// The source is copied, so one record can go through several settings and every call starts from
// the same samples.
std::vector<uint16_t> insert(std::vector<uint16_t> source, AcquisitionControl c, uint32_t interpolation) {
    // Sixteen guard elements follow the record. They are checked after the call and then cut off,
    // so callers can compare whole vectors.
    std::vector<uint16_t> destination(c.recordLength + 16, kUntouched);
    uint8_t scratch[16] = {};
    EXPECT_EQ(dsoSFInsert(source.data(), destination.data(), &c, interpolation, 0, scratch), 1);
    // Exactly recordLength samples are delivered.
    for (size_t i = c.recordLength; i < destination.size(); ++i) EXPECT_EQ(destination[i], kUntouched) << i;
    destination.resize(c.recordLength);
    return destination;
}

// The instant, in source samples, that delivered element j shows.
double shownInstant(uint32_t j, uint32_t triggerElement, uint32_t zoom) {
    // The trigger element shows its own instant, and the rest spread around it by the zoom. With
    // the trigger at 500 and a zoom of 10, element 510 shows instant 501 and element 0 shows 450.
    // The conversion to double comes before the subtraction, which would wrap in unsigned
    // arithmetic for elements ahead of the trigger.
    return triggerElement + (double(j) - triggerElement) / zoom;
}

struct Zoom {
    uint16_t timebase;
    uint32_t factor;
};

void PrintTo(const Zoom &z, std::ostream *os) {
    *os << "index " << z.timebase << " x" << z.factor;
}

class ZoomedRecord : public ::testing::TestWithParam<Zoom> {};

// All ten indexes that zoom are listed; from index 10 on the record is copied, which
// FromTimebaseTenOnTheRecordIsCopied covers.
INSTANTIATE_TEST_SUITE_P(Timebases, ZoomedRecord,
                         ::testing::Values(Zoom{9, 2}, Zoom{8, 5}, Zoom{7, 10}, Zoom{6, 20}, Zoom{5, 50},
                                           Zoom{4, 100}, Zoom{3, 200}, Zoom{2, 500}, Zoom{1, 1000},
                                           Zoom{0, 2000}));

// A sine at a quarter of the sample rate, only four samples a period: sin(x)/x
// rebuilds the curve between them to within a code of what an ideal
// converter reads there; straight lines cut the corners by tens of codes.
TEST_P(ZoomedRecord, SincRebuildsAQuarterRateSineWithinACodeAndFarBetterThanLines) {
    const auto [timebase, zoom] = GetParam();
    constexpr uint32_t kLength = 10240, kTrigger = kLength / 2;
    for (double amplitude : {100.0, 57.3}) {
        // The phase decides where the samples fall. At 0 they hit the peaks, while at pi/4 they
        // sit at 0.71 of the amplitude and each peak lies midway between two samples, where a
        // straight line misses it by 0.29 of the amplitude.
        for (double phase : {0.0, 0.3, std::numbers::pi / 4, 1.1}) {
            const auto sine = [&](double t) {
                return 128 + amplitude * std::sin(std::numbers::pi / 2 * t + phase);
            };
            const std::vector<uint16_t> source = record(kLength, sine);
            const std::vector<uint16_t> sinc = insert(source, control(timebase, kLength, 50), 1);
            const std::vector<uint16_t> lines = insert(source, control(timebase, kLength, 50), 0);

            double sincWorst = 0, sincSquares = 0, linesWorst = 0;
            for (uint32_t j = 0; j < kLength; ++j) {
                const double truth = sine(shownInstant(j, kTrigger, zoom));
                // The worst error is measured against the rounded curve, which is what an ideal
                // converter would read, but the squares use the unrounded one. Rounding to whole
                // codes alone already costs an RMS of roughly 0.29, so the limit of 0.65 can't be
                // brought near zero.
                sincWorst = std::max(sincWorst, std::fabs(sinc[j] - std::round(truth)));
                sincSquares += (sinc[j] - truth) * (sinc[j] - truth);
                linesWorst = std::max(linesWorst, std::fabs(lines[j] - truth));
            }
            const double sincRms = std::sqrt(sincSquares / kLength);
            EXPECT_LE(sincWorst, 1.0) << "amplitude " << amplitude << " phase " << phase;
            EXPECT_LE(sincRms, 0.65) << "amplitude " << amplitude << " phase " << phase;
            // The lower bound on the error of straight lines proves that this signal tells the two
            // methods apart. At phase 0 a line midway between 0 and the peak reads 0.5 where the
            // sine is 0.71, an error of 0.21 of the amplitude.
            EXPECT_GE(linesWorst, 0.15 * amplitude) << "amplitude " << amplitude << " phase " << phase;
        }
    }
}

// A steep ramp right up to the record's ends: nothing rings there, the ramp
// stays a ramp and the trigger keeps its share of the record.
TEST_P(ZoomedRecord, RampsStayRampsUpToTheRecordsEndsWithTheTriggerInPlace) {
    const auto [timebase, zoom] = GetParam();
    constexpr uint32_t kLength = 1000;
    constexpr double kSlope = 7;
    const std::vector<uint16_t> source = record(kLength, [](double t) { return 300 + kSlope * t; });
    // Positions above 100 count as 100. That puts the trigger at element 1000, one past the last
    // element of the record.
    struct Case {
        uint16_t triggerPosition;
        uint32_t triggerElement;
    } cases[] = {{0, 0}, {10, 100}, {50, 500}, {100, 1000}, {101, 1000}, {0xFFFF, 1000}};
    for (const Case &c : cases) {
        for (uint32_t interpolation : {0u, 1u}) {
            const std::vector<uint16_t> out =
                insert(source, control(timebase, kLength, c.triggerPosition), interpolation);
            EXPECT_TRUE(std::is_sorted(out.begin(), out.end())) << c.triggerPosition;
            for (uint32_t j = 0; j < kLength; ++j) {
                // With the trigger at 1000 and a zoom of 2, element 999 would show instant 999.5,
                // beyond the last sample. The record has to hold its last value there, so the
                // instant is capped at 999.
                const double instant = std::min<double>(shownInstant(j, c.triggerElement, zoom), kLength - 1);
                ASSERT_NEAR(out[j], 300 + kSlope * instant, 1.0)
                    << "p " << c.triggerPosition << " element " << j << " interpolation " << interpolation;
            }
            // The trigger element exists only below kLength. Where it does, its instant falls
            // exactly on a source sample, so both methods must return that sample unchanged and no
            // tolerance is needed.
            if (c.triggerElement < kLength) {
                EXPECT_EQ(out[c.triggerElement], source[c.triggerElement]);
            }
        }
    }
}

// Whatever lies behind the record (zeros, or anything else) plays no part: a
// flat record stays exactly flat to its last sample.
TEST_P(ZoomedRecord, AFlatRecordStaysFlatWhateverLiesBehindIt) {
    const auto [timebase, zoom] = GetParam();
    (void)zoom;
    // The shortest records leave few neighbours to interpolate from, and a length of 1 leaves
    // none.
    for (uint32_t length : {1u, 2u, 5u, 17u, 4096u}) {
        // One fill lies below the level of 77 and one above it, so a contribution from behind the
        // record would pull the result down or up.
        for (uint16_t behind : {uint16_t{0}, uint16_t{255}}) {
            std::vector<uint16_t> source = record(length, [](double) { return 77; });
            std::fill(source.begin() + length, source.end(), behind);
            // Position 100 comes closest to the fill: with length 1 and a zoom of 2, the only
            // element shows instant 0.5, halfway between the sample and what lies behind it, and
            // must still be 77.
            for (uint16_t triggerPosition : {0, 50, 100}) {
                for (uint32_t interpolation : {0u, 1u}) {
                    const std::vector<uint16_t> out =
                        insert(source, control(timebase, length, triggerPosition), interpolation);
                    EXPECT_EQ(out, std::vector<uint16_t>(length, 77))
                        << "length " << length << " behind " << behind << " p " << triggerPosition;
                }
            }
        }
    }
}

// Interpolating the jumps between 0 and 255 overshoots on both sides. Without a limit the maximum
// would exceed 255, and a negative value stored in 16 bits would wrap to a huge one. At a zoom of
// 5 the 2048 elements span about 410 source samples, so many edges are in view.
TEST(Insert, RingingOnAClippedSquareStaysWithinTheCodeRange) {
    const auto square = [](double t) { return std::fmod(t, 16) < 8 ? 0 : 255; };
    const std::vector<uint16_t> out = insert(record(2048, square), control(8, 2048, 50), 1);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
}

TEST(Insert, EveryNonZeroInterpolationArgumentChoosesSinc) {
    const auto sine = [](double t) { return 128 + 100 * std::sin(std::numbers::pi / 2 * t + 0.3); };
    const std::vector<uint16_t> source = record(4096, sine);
    const std::vector<uint16_t> sinc = insert(source, control(6, 4096, 50), 1);
    // The two methods must differ on this record first, or the equalities below would prove
    // nothing about which one was chosen.
    EXPECT_NE(sinc, insert(source, control(6, 4096, 50), 0));
    // The value 2 has its lowest bit clear and 0x80000000 has its low 16 bits clear, so testing
    // one bit or a shortened argument would take them for zero.
    for (uint32_t interpolation : {2u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(insert(source, control(6, 4096, 50), interpolation), sinc) << interpolation;
}

TEST(Insert, FromTimebaseTenOnTheRecordIsCopied) {
    // Neighbouring samples jump by 37 or wrap around, so interpolation or a shift by one element
    // would show.
    const std::vector<uint16_t> source = record(333, [](double t) { return std::fmod(t * 37, 256); });
    const std::vector<uint16_t> expected(source.begin(), source.begin() + 333);
    for (uint16_t timebase : {10, 11, 24, 37, 0xFFFF})
        for (uint32_t interpolation : {0u, 1u})
            EXPECT_EQ(insert(source, control(timebase, 333, 50), interpolation), expected) << timebase;
}

TEST(Insert, ADestinationSharingTheSourceGetsTheSameRecord) {
    const auto sine = [](double t) { return 128 + 100 * std::sin(0.3 * t); };
    std::vector<uint16_t> source = record(1024, sine);
    AcquisitionControl c = control(7, 1024, 30);
    // The expected record is made first, because the call below overwrites its own source. If
    // elements were written while later ones still needed the old samples, the two results would
    // differ. The null last argument, in place of the scratch array, must not change the result
    // either.
    const std::vector<uint16_t> expected = insert(source, c, 1);
    EXPECT_EQ(dsoSFInsert(source.data(), source.data(), &c, 1, 0, nullptr), 1);
    source.resize(1024);
    EXPECT_EQ(source, expected);
}

TEST(Insert, NothingIsWrittenWithoutSourceDestinationControlOrLength) {
    std::vector<uint16_t> source = record(8, [](double t) { return t; });
    // The second control differs from the good one only in its length, so the zero length alone
    // has to cause the refusal.
    AcquisitionControl good = control(5, 8, 50), empty = control(5, 0, 50);
    struct Case {
        bool source, destination;
        AcquisitionControl *control;
    } cases[] = {{false, true, &good}, {true, false, &good}, {true, true, nullptr}, {true, true, &empty}};
    for (const Case &c : cases) {
        std::vector<uint16_t> destination(8, kUntouched);
        EXPECT_EQ(dsoSFInsert(c.source ? source.data() : nullptr,
                              c.destination ? destination.data() : nullptr, c.control, 1, 0, nullptr),
                  0);
        EXPECT_EQ(destination, std::vector<uint16_t>(8, kUntouched));
    }
}

}  // namespace
