// The simulated instrument's capture and sample memory: the input options and
// signals, the codes its lanes hold, the capture states, where it reports the
// trigger, and how its ring and streams behave.
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "common/units.h"
#include "morvane.h"
#include "readout/capture_control.h"
#include "readout/sample_memory.h"
#include "sample_memory_model.h"
#include "signals.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::Shape;
using sim::Signal;

// ---- Options and signals ----

struct OptionCase {
    std::string key, value;
    // False means setOption must refuse the pair.
    bool taken;
};

// SimTest brings the bench and is itself a fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class CaptureOptionTest : public SimTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CaptureOptionTest, TakesExactlyTheDocumentedForms) {
    const OptionCase c = GetParam();
    sim::Instrument &instrument = bench.add(0);
    // The signal is compared as text, and it is input 0's whatever key the case uses. So a refused
    // "input4" or "generator-input" must not spill into input 0 either.
    const auto before = sim::formatSignal(instrument.capture.inputs[0]);
    EXPECT_EQ(instrument.setOption(c.key, c.value), c.taken) << c.key << " = '" << c.value << "'";
    if (!c.taken) {
        EXPECT_EQ(sim::formatSignal(instrument.capture.inputs[0]), before);
    }
}

// Inputs run from 0 to 3, so "input4" is refused, as is "generator-input" set to 4. A waveform
// needs a frequency and an amplitude with an optional offset: "sine 1000" is one number short and
// "sine 1 1 0 9" one too many. A dc input takes exactly one number. Zero is a valid frequency for
// noise, but negative frequencies and amplitudes, "nan" and trailing letters as in "1k" are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, CaptureOptionTest,
    ::testing::Values(OptionCase{"input0", "sine 1000 0.5", true},
                      OptionCase{"input3", "square 50 2 -0.5", true},
                      OptionCase{"input1", "triangle 1e3 1 0", true},
                      OptionCase{"input2", "noise 0 0.1", true}, OptionCase{"input2", "dc -1.25", true},
                      OptionCase{"generator-input", "2", true}, OptionCase{"generator-input", "off", true},
                      OptionCase{"input4", "dc 1", false}, OptionCase{"input0", "sine 1000", false},
                      OptionCase{"input0", "dc", false}, OptionCase{"input0", "dc 1 2", false},
                      OptionCase{"input0", "saw 1 1", false}, OptionCase{"input0", "sine -5 1", false},
                      OptionCase{"input0", "sine 5 -1", false}, OptionCase{"input0", "sine 1k 1", false},
                      OptionCase{"input0", "sine nan 1", false}, OptionCase{"input0", "sine 1 1 0 9", false},
                      OptionCase{"input0", "", false}, OptionCase{"generator-input", "4", false},
                      OptionCase{"generator-input", "", false}, OptionCase{"inputs", "dc 1", false}));

// Whether a refused option had an unknown key or a bad value, across every
// family of options, so a message can name which.
struct OptionResultCase {
    std::string key, value;
    sim::OptionResult result;
};

class OptionResultTest : public SimTest, public ::testing::WithParamInterface<OptionResultCase> {};

TEST_P(OptionResultTest, TellsAnUnknownKeyFromABadValue) {
    const OptionResultCase &c = GetParam();
    sim::Instrument &instrument = bench.add(0);
    // The bench's fault options are tried first, and its answer stands unless it does not know the
    // key. A bad value for "unplug-at-request" must therefore end here: passed on to the
    // instrument, it could come back as an unknown key.
    const sim::OptionResult benchResult = bench.setFaultOption(c.key, c.value);
    const sim::OptionResult result =
        benchResult == sim::OptionResult::UnknownKey ? instrument.applyOption(c.key, c.value) : benchResult;
    EXPECT_EQ(result, c.result) << c.key << " = '" << c.value << "'";
}

// Each family appears with a bad value under a known key, so a parser that reports every failure
// as an unknown key is caught. The limits show in the numbers: 300 is refused for "lan-enabled"
// and -1 for "counterReading", while "0x10" shows that hexadecimal is taken.
INSTANTIATE_TEST_SUITE_P(
    Families, OptionResultTest,
    ::testing::Values(OptionResultCase{"input0", "sine 1 1", sim::OptionResult::Taken},
                      OptionResultCase{"input0", "saw 1 1", sim::OptionResult::BadValue},
                      OptionResultCase{"input4", "dc 1", sim::OptionResult::UnknownKey},
                      OptionResultCase{"generator-input", "7", sim::OptionResult::BadValue},
                      OptionResultCase{"switchState", "0x10", sim::OptionResult::Taken},
                      OptionResultCase{"counterReading", "-1", sim::OptionResult::BadValue},
                      OptionResultCase{"serial", "A-SERIAL-FAR-TOO-LONG", sim::OptionResult::BadValue},
                      OptionResultCase{"lan-enabled", "300", sim::OptionResult::BadValue},
                      OptionResultCase{"fail-request", "0xA2@0", sim::OptionResult::Taken},
                      OptionResultCase{"unplug-at-request", "xx", sim::OptionResult::BadValue},
                      OptionResultCase{"bogus", "1", sim::OptionResult::UnknownKey},
                      OptionResultCase{"", "", sim::OptionResult::UnknownKey}));

TEST(SignalTest, ParsedSignalsCarryTheirNumbers) {
    Signal s;
    ASSERT_TRUE(sim::parseSignal("square 50 2 -0.5", s));
    EXPECT_EQ(s.shape, Shape::Square);
    EXPECT_DOUBLE_EQ(s.frequencyHz, 50);
    EXPECT_DOUBLE_EQ(s.amplitudeV, 2);
    EXPECT_DOUBLE_EQ(s.offsetV, -0.5);
    // The same Signal is parsed into again, so the dc form has to replace the square's shape and
    // its offset of -0.5 rather than leave them behind.
    ASSERT_TRUE(sim::parseSignal("dc 1.5", s));
    EXPECT_EQ(s.shape, Shape::Dc);
    EXPECT_DOUBLE_EQ(s.offsetV, 1.5);
}

struct ShapeCase {
    const char *text;
    double seconds, volts;
};

class SignalShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SignalShapeTest, GivesTheVoltsOfItsShapeAtATime) {
    Signal s;
    ASSERT_TRUE(sim::parseSignal(GetParam().text, s));
    // The last two arguments matter to noise, which is tested separately; the shapes here depend
    // on the time alone.
    EXPECT_NEAR(sim::signalVolts(s, GetParam().seconds, 0, 1), GetParam().volts, 1e-9);
}

// A 1000 Hz signal has a period of 1 ms, so 0.00025 s is the positive crest and 0.00075 s the
// negative one. The triangle climbs linearly from 0: at 0.000125 s, an eighth of a period, it is
// halfway to its 2 V peak, hence 1 V. The square is positive in its first half period and negative
// at 0.0006 s.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SignalShapeTest,
    ::testing::Values(ShapeCase{"sine 1000 2", 0.00025, 2}, ShapeCase{"sine 1000 2", 0.00075, -2},
                      ShapeCase{"sine 1000 2 1", 0.001, 1}, ShapeCase{"square 1000 2", 0.0001, 2},
                      ShapeCase{"square 1000 2", 0.0006, -2}, ShapeCase{"triangle 1000 2", 0.000125, 1},
                      ShapeCase{"triangle 1000 2", 0.00025, 2}, ShapeCase{"triangle 1000 2", 0.0005, 0},
                      ShapeCase{"triangle 1000 2", 0.00075, -2}, ShapeCase{"dc -0.75", 3.0, -0.75}));

TEST(SignalTest, NoiseIsBoundedRepeatableAndHeldForEachPeriod) {
    Signal s;
    ASSERT_TRUE(sim::parseSignal("noise 0 0.5 1", s));
    // Both start outside the possible range, so the first value drawn replaces them.
    double low = 10, high = -10;
    for (std::uint64_t key = 0; key < 1000; ++key) {
        const double v = sim::signalVolts(s, 0, key, 3);
        low = std::min(low, v);
        high = std::max(high, v);
        // Asking again with the same arguments must give the same value: noise is a function of
        // its arguments, not of a generator that advances with each call.
        EXPECT_EQ(v, sim::signalVolts(s, 0, key, 3));
    }
    // An amplitude of 0.5 around an offset of 1 gives 0.5 up to, but not including, 1.5.
    EXPECT_GE(low, 0.5);
    EXPECT_LT(high, 1.5);
    EXPECT_GT(high - low, 0.9);  // it does spread
    // The last argument separates noise sources: with the same key, 3 and 4 give different values.
    EXPECT_NE(sim::signalVolts(s, 0, 1, 3), sim::signalVolts(s, 0, 1, 4));

    ASSERT_TRUE(sim::parseSignal("noise 1000 0.5", s));
    // At 1000 Hz a value is held for 1 ms. Both times lie in the period from 1 ms to 2 ms, so the
    // different keys 1 and 2 must not matter; 0.0021 s lies in the next period and draws anew.
    EXPECT_EQ(sim::signalVolts(s, 0.0011, 1, 3), sim::signalVolts(s, 0.0019, 2, 3));
    EXPECT_NE(sim::signalVolts(s, 0.0011, 1, 3), sim::signalVolts(s, 0.0021, 1, 3));
}

// ---- The capture as the host sees it ----

class CaptureModelTest : public SimTest {
  protected:
    void SetUp() override {
        // The base fixture is set up before the test's instrument is added to its bench.
        SimTest::SetUp();
        instrument = &bench.add(0);
    }
    sim::AcquisitionState &acquisition() { return instrument->acquisition; }
    // The instrument's fields count down from 0xFFFBFF, so a longer share gives a smaller field:
    // 500 groups are stored as 0xFFFA0B. Both arguments are in groups.
    void setRecord(std::uint32_t pre, std::uint32_t post) {
        acquisition().preTriggerField = 0xFFFBFF - pre;
        acquisition().postTriggerField = 0xFFFBFF - post;
    }
    // The word is the factor less one, negated in unsigned arithmetic, so 1 gives 0 and 100 gives
    // 0xFFFFFF9D. A group takes 5 ns times the factor: 100 means 500 ns.
    void setFactor(std::uint32_t factor) { acquisition().divisorWord = 1u - factor; }
    // 128 groups from address on, through the library's own reads.
    std::array<std::vector<SampleWord>, 4> read(std::uint32_t address, std::uint32_t groups = 128) {
        std::array<std::vector<SampleWord>, 4> lanes;
        // The filler lies far outside the codes 0 to 255, so a word the read failed to deliver
        // shows up in the comparison.
        for (auto &l : lanes) l.assign(groups, 0xBEEF);
        // These checks are EXPECT because googletest's ASSERT macros need a function returning
        // void. After a failure the helper still returns its lanes, filler included.
        EXPECT_EQ(cmdSetReadStart(0, address), 1u);
        EXPECT_EQ(cmdSetReadLength(0, 2 * groups), 1u);
        EXPECT_TRUE(
            cmdReadSamples(0, lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data(), 4 * groups)
                .complete);
        return lanes;
    }
    // Packs three answers into one number: the capture state in the low three bits, the pack state
    // in bit 3 and the memory's initialised flag in bit 4. An initialised but idle instrument
    // gives 0x10.
    std::uint32_t state() { return dsoKXGetState(0) | dsoKXGetPackState(0) << 3 | dsoKXGetSDRamInit(0) << 4; }
    static double centre(std::uint16_t offset = 2048) { return units::centreCode(offset); }
    // Points at the instrument that bench.add returned; the fixture does not own it.
    sim::Instrument *instrument = nullptr;
};

struct CodeCase {
    const char *input;
    int rangeStep;
    std::uint16_t offset;
    SampleWord code;
};

class LaneCodeTest : public CaptureModelTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(LaneCodeTest, VoltsArePlacedByRangeAndOffsetAndClamped) {
    const CodeCase c = GetParam();
    ASSERT_TRUE(instrument->setOption("input2", c.input));
    // All four lanes look at channel 2, so a lane that used its own number as its channel would
    // show another input and another code.
    acquisition().laneChannel = {2, 2, 2, 2};
    acquisition().rangeStep[2] = static_cast<std::uint8_t>(c.rangeStep);
    acquisition().offsetCode[2] = c.offset;
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    const auto lanes = read(0);
    for (const auto &lane : lanes) EXPECT_EQ(lane, std::vector<SampleWord>(128, c.code));
}

// Step 8 moves the code by 25 per volt around a centre just above 127.5, so 0.5 V gives 140 and -1
// V gives 103. At step 2, 0.02 V already moves it by 50, to 178. The offset code shifts the
// centre: at 0, the 12.5 codes of 0.5 V round to 13, and at 4095 an input of 0 V sits at 255.
// Results beyond either end are clamped to 0 or 255.
INSTANTIATE_TEST_SUITE_P(Codes, LaneCodeTest,
                         ::testing::Values(CodeCase{"dc 0.5", 8, 2048, 140}, CodeCase{"dc -1", 8, 2048, 103},
                                           CodeCase{"dc 0.02", 2, 2048, 178}, CodeCase{"dc 1", 5, 2048, 255},
                                           CodeCase{"dc -10", 8, 2048, 0}, CodeCase{"dc 0.5", 8, 0, 13},
                                           CodeCase{"dc 0", 8, 4095, 255}, CodeCase{"dc 0", 11, 1024, 64}));

TEST_F(CaptureModelTest, EachLaneFollowsTheChannelItsSelectorNames) {
    for (int c = 0; c < 4; ++c)
        ASSERT_TRUE(
            instrument->setOption("input" + std::to_string(c), "dc " + std::to_string(0.2 * (c + 1))));
    // The order is neither the identity nor its reverse, and the inputs are 0.2 V, or 5 codes,
    // apart, so a mixed-up selector cannot pass by rounding. Lane 1 shows channel 3, at 0.8 V, 20
    // codes above the centre.
    acquisition().laneChannel = {3, 1, 0, 2};
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    const auto lanes = read(0);
    const std::array<int, 4> channel = {3, 1, 0, 2};
    for (unsigned n = 0; n < 4; ++n)
        EXPECT_EQ(lanes[n][0], std::lround(centre() + 0.2 * (channel[n] + 1) * 25)) << "lane " << n + 1;
}

TEST_F(CaptureModelTest, PairOnOneChannelInterleavesItsTwoLanes) {
    // A 1 MHz triangle of 4 V peak rises 2 codes in each half period of 10 ns.
    for (const char *key : {"input0", "input1", "input2"})
        ASSERT_TRUE(instrument->setOption(key, "triangle 1e6 4"));
    // Lanes 1 and 2 share channel 0 and so sample it in turn, half a group apart. Lanes 3 and 4
    // have a channel each, with identical signals, and must agree.
    acquisition().laneChannel = {0, 0, 1, 2};
    setFactor(2);
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    const auto lanes = read(0);
    // The triangle rises for its first 250 ns. Twenty groups of 10 ns, and the look ahead to the
    // next one, stay within that, so each sample must exceed the one before it.
    for (std::size_t k = 0; k < 20; ++k) {
        EXPECT_LT(lanes[0][k], lanes[1][k]) << k;
        EXPECT_LT(lanes[1][k], lanes[0][k + 1]) << k;
        EXPECT_EQ(lanes[2][k], lanes[3][k]) << k;  // two channels, sampled together
    }
}

TEST_F(CaptureModelTest, GroupsAreTakenAtTheDivisionFactorsPeriod) {
    ASSERT_TRUE(instrument->setOption("input0", "sine 1000 2"));
    setFactor(100);         // 500 ns
    bench.advanceClock(7);  // whole milliseconds: the sine starts its period with the capture
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    const auto lanes = read(0, 1024);
    for (std::size_t k = 0; k < 1024; ++k) {
        const double expected = centre() + 50 * std::sin(2 * std::numbers::pi * 1000 * 500e-9 * k);
        // The only allowed difference is the rounding of the code to a whole number, half a code
        // at most; the factor 50 above is 2 V at 25 codes a volt.
        ASSERT_NEAR(lanes[0][k], expected, 0.5 + 1e-9) << "group " << k;
    }
}

TEST_F(CaptureModelTest, GeneratorWiredToAnInputReplacesItsSignal) {
    ASSERT_TRUE(instrument->setOption("input1", "dc 1"));
    ASSERT_TRUE(instrument->setOption("generator-input", "1"));
    auto &generator = instrument->generator;
    generator.outputOn = true;
    generator.divider = 25;  // 4 M points per second, 100 points each 25 us
    // A ramp gives each of the 100 points its own value, from 1024 to 3004, so a shift by a single
    // point changes the expected level. One point lasts 250 ns, the same as one group, and the 512
    // groups run through the table about five times.
    for (int i = 0; i < 100; ++i) generator.table.push_back(static_cast<std::uint16_t>(1024 + 20 * i));
    acquisition().laneChannel = {1, 1, 1, 1};
    setFactor(50);  // 250 ns
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    // Taken before the read, since reading moves the simulated clock on and the expected times
    // count from the start of the capture.
    const std::uint64_t origin = bench.clockMs();
    const auto lanes = read(0, 512);
    for (std::size_t k = 0; k < 512; ++k) {
        // Group k's time, computed as the instrument does (half-nanosecond ticks).
        const double seconds = static_cast<double>(2 * (origin * 1000000 + k * 250)) * 0.5e-9;
        const double volts = sim::generatorOutputVolts(generator, seconds);
        ASSERT_EQ(lanes[0][k], std::lround(centre() + volts * 25)) << "group " << k;
    }
}

// ---- The trigger search skips what cannot rise, and finds what looking at every group finds ----

struct RiseCase {
    const char *name;
    const char *input;  // "" for the generator's table below
    double level;       // code
    std::uint64_t periodNs, originNs;
    bool rises;  // within the groups searched
};

// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const RiseCase &c, std::ostream *out) {
    *out << c.name;
}

class RiseSearchTest : public ::testing::TestWithParam<RiseCase> {};

// The expected position comes from a plain scan over every group, and findRise has to agree with
// it. A rise is a group at or above the level whose predecessor was below it.
TEST_P(RiseSearchTest, FindsTheFirstRiseOfEveryGroup) {
    const RiseCase &c = GetParam();
    sim::CaptureRun run;
    run.active = true;
    run.periodNs = c.periodNs;
    run.originNs = c.originNs;
    run.offsetCode = {2048, 2048, 2048, 2048};
    run.rangeStep = {8, 8, 8, 8};  // 1 V/div, 25 codes a volt
    if (*c.input) {
        ASSERT_TRUE(sim::parseSignal(c.input, run.inputs[0]));
    } else {
        run.generatorInput = 0;
        run.generator.outputOn = true;
        // The output comes on 1.3 ms after time zero while the run starts at 0, so the first
        // groups searched come before the output was on.
        run.generator.outputOnSinceSeconds = 0.0013;
        run.generator.divider = 50000;  // 2000 points a second, a period of 100 ms
        for (int i = 0; i < 200; ++i)
            run.generator.table.push_back(static_cast<std::uint16_t>(2048 + 800 * std::sin(i * 0.0314159)));
    }
    // Several rises in a row, each searched from just after the last.
    constexpr std::uint64_t kSpan = 3000000;
    // The search starts at group 1 because a rise compares a group with the one before it; at 0
    // the unsigned index would wrap.
    std::uint64_t from = 1;
    for (int rise = 0; rise < 3; ++rise) {
        // The end of the range stands for "no rise", which is also what findRise must return then.
        std::uint64_t expected = from + kSpan;
        for (std::uint64_t i = from; i < from + kSpan; ++i)
            if (sim::channelLevel(run, 0, i - 1, false) < c.level &&
                sim::channelLevel(run, 0, i, false) >= c.level) {
                expected = i;
                break;
            }
        EXPECT_EQ(sim::findRise(run, 0, c.level, from, from + kSpan), expected) << "rise " << rise;
        // Checks the case itself: without it, a signal that never rises by mistake would pass with
        // both searches finding nothing.
        EXPECT_EQ(expected < from + kSpan, c.rises) << "rise " << rise;
        from = expected + 1;
    }
}

// A 1 V sine swings 25 codes to either side of the centre. Level 152.5 is thus right at its crest,
// 160 is never reached, and 100 lies below its trough, so no group is ever below the level and
// none can rise through it. Codes are clamped at 0, so nothing lies below level 0 even for a 10 V
// sine, whereas the top code 255 is reached and counts as a rise.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RiseSearchTest,
    ::testing::Values(RiseCase{"SineThroughItsMiddle", "sine 50 1", 128.0, 50, 0, true},
                      RiseCase{"SineNearItsPeak", "sine 50 1 0.1", 154.9, 50, 7000000, true},
                      RiseCase{"SineJustBelowItsPeak", "sine 40 1", 152.5, 50, 0, true},
                      RiseCase{"SineBelowItsLowest", "sine 70 1", 100.0, 40, 0, false},
                      RiseCase{"SineOutOfReach", "sine 50 1", 160.0, 50, 0, false},
                      RiseCase{"SineAtAGroupPeriodOfTenNanoseconds", "sine 200 1", 140.0, 10, 123000000,
                               true},
                      RiseCase{"TriangleWithAnOffset", "triangle 30 0.8 -0.2", 125.0, 50, 3000000, true},
                      RiseCase{"Square", "square 60 0.5", 130.0, 50, 1000000, true},
                      RiseCase{"SquareLevelAboveItsTop", "square 60 0.5", 150.0, 50, 0, false},
                      RiseCase{"HeldNoise", "noise 100 1", 140.0, 50, 0, true},
                      RiseCase{"NoiseDrawnEverySample", "noise 0 1", 150.0, 50, 0, true},
                      RiseCase{"NoiseOutOfReach", "noise 0 0.5", 145.0, 50, 0, false},
                      RiseCase{"GeneratorLevelAboveItsTable", "", 155.0, 50, 0, false},
                      RiseCase{"Dc", "dc 0.5", 130.0, 50, 0, false},
                      RiseCase{"LevelZeroIsNeverCrossed", "sine 50 10", 0.0, 50, 0, false},
                      RiseCase{"ClippedSineToTheTopCode", "sine 50 10", 255.0, 50, 0, true},
                      RiseCase{"GeneratorTable", "", 140.0, 50, 0, true},
                      RiseCase{"GeneratorTableFromBeforeItsOutputWasOn", "", 128.5, 50, 0, true}),
    [](const ::testing::TestParamInfo<RiseCase> &info) { return std::string(info.param.name); });

TEST_F(CaptureModelTest, CaptureRunsThroughItsStatesAndPlacesTheTrigger) {
    ASSERT_TRUE(instrument->setOption("input0", "sine 1000 1"));
    acquisition().triggerSource = 0;
    setFactor(100);
    // The sine's period is 2000 groups of 500 ns. Its crossing at the very start falls before 500
    // pre-trigger groups exist, so the next one, at group 2000, is the trigger.
    setRecord(500, 500);
    EXPECT_EQ(state(), 0u);  // nothing driven yet
    ASSERT_EQ(dsoKXInitSDRam(0), 1);
    EXPECT_EQ(state(), 0x10u);
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    ASSERT_EQ(dsoKXStartTrigger(0), 1);
    EXPECT_EQ(dsoKXGetState(0), 1u);  // answered as the question arrives
    // 5 ms are long past the first rising crossing after the pre-trigger
    // share: group 2000, one sine period in.
    bench.advanceClock(5);
    EXPECT_EQ(dsoKXGetState(0), 4u);
    EXPECT_EQ(dsoKXGetPackState(0), 1u);
    EXPECT_EQ(dsoKXGetSDRamInit(0), 1u);
    QueryResult trigger = cmdGetTriggerAddress(0);
    // Collecting started at the ring's start after initialisation.
    EXPECT_EQ(trigger.value, 2000u - 512u);
    // Adding 511 starts the read one group before the trigger, so word 0 is the last one below the
    // level and word 1 the trigger group.
    const auto lanes = read(trigger.value + 511);
    const double level = units::triggerCode(acquisition().triggerLevelCode);
    EXPECT_LT(lanes[0][0], level);
    EXPECT_GE(lanes[0][1], level);
    // The record ends 500 groups after the trigger; nothing was written beyond.
    const auto tail = read(2000 + 500);
    EXPECT_EQ(tail[0][0], std::lround(centre() + 25));  // the sine's crest
    EXPECT_EQ(tail[0][1], 0);
}

TEST_F(CaptureModelTest, TriggerWaitsForThePreTriggerShareAndCanBeForced) {
    ASSERT_TRUE(instrument->setOption("input0", "dc 0.5"));  // never crosses
    acquisition().triggerSource = 0;
    setFactor(1000);  // 5 us: 2000 groups each 10 ms
    // At 5 us a group the 3000 pre-trigger groups need 15 ms. The state questions so far leave the
    // share unfilled, and the 20 ms advance below completes it.
    setRecord(3000, 100);
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    EXPECT_EQ(dsoKXGetState(0), 1u);  // collecting, not armed
    ASSERT_EQ(dsoKXStartTrigger(0), 1);
    EXPECT_EQ(dsoKXGetState(0), 1u);  // armed, pre-trigger share not full yet
    bench.advanceClock(20);
    EXPECT_EQ(dsoKXGetState(0), 2u);  // armed and waiting
    ASSERT_EQ(dsoKXForceTrigger(0), 1u);
    const std::uint32_t forcedAt = cmdGetTriggerAddress(0).value + 512;
    EXPECT_EQ(dsoKXGetState(0), 4u);
    EXPECT_EQ(cmdGetTriggerAddress(0).value + 512, forcedAt);  // it stays put
    // A forced trigger also respects the pre-trigger share: it cannot lie before group 3000.
    EXPECT_GE(forcedAt, 3000u);
}

TEST_F(CaptureModelTest, RollingCaptureWritesOnWithoutATriggerAndReadsWaitForIt) {
    ASSERT_TRUE(instrument->setOption("input0", "dc 0.5"));
    acquisition().rollMode = true;
    setFactor(50000);  // 250 us
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    const std::uint64_t started = bench.clockMs();
    EXPECT_EQ(dsoKXGetState(0), 5u);
    // Reading ahead of the writer takes until the groups exist.
    const auto lanes = read(0, 1024);
    EXPECT_EQ(lanes[0], std::vector<SampleWord>(1024, 140));
    // The last of 1024 groups at 250 us exists about 256 ms after the start, so a read that came
    // back sooner would have returned groups not yet taken.
    EXPECT_GE(bench.clockMs() - started, 256u);
    // The trigger address follows the writer.
    const std::uint32_t first = cmdGetTriggerAddress(0).value;
    bench.advanceClock(100);
    EXPECT_EQ(cmdGetTriggerAddress(0).value - first, 400u + 40u);  // 100 ms and the question's own 10 ms
}

TEST_F(CaptureModelTest, RingKeepsTheLatestLapOfEachAddress) {
    // Triangle phase 0 at group 0; group 2^24 lies 0.16 of a period further on.
    ASSERT_TRUE(instrument->setOption("input0", "triangle 1e6 2"));
    acquisition().rollMode = true;
    setFactor(2);
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    // The ring holds 2^24 groups, which take about 168 ms at 10 ns. After 200 ms the writer has
    // passed address 0 a second time but is far from a third.
    bench.advanceClock(200);
    const auto lanes = read(0);
    // At 0.16 of a period the triangle is at 0.64 of its 2 V peak, which is 50 codes. The
    // overwritten group 0 would have read as the centre.
    EXPECT_EQ(lanes[0][0], std::lround(centre() + 0.64 * 50));
}

TEST_F(CaptureModelTest, NextCaptureContinuesTheRingAndInitialisingClearsIt) {
    ASSERT_TRUE(instrument->setOption("input0", "dc 0.5"));
    setFactor(100);
    setRecord(0, 99);
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    ASSERT_EQ(dsoKXForceTrigger(0), 1u);
    bench.advanceClock(1);
    EXPECT_EQ(dsoKXGetState(0), 4u);
    // The trigger group and the 99 after it make 100, so this is the first address past the first
    // record.
    const std::uint32_t firstEnd = cmdGetTriggerAddress(0).value + 512 + 100;
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    ASSERT_EQ(dsoKXForceTrigger(0), 1u);
    EXPECT_GE(cmdGetTriggerAddress(0).value + 512, firstEnd);
    // The second capture must have begun writing exactly here; had it left a gap, this address
    // would not hold the 0.5 V code.
    EXPECT_EQ(read(firstEnd)[0][0], 140);

    ASSERT_EQ(dsoKXInitSDRam(0), 1);
    EXPECT_EQ(dsoKXGetState(0), 0u);
    EXPECT_EQ(read(firstEnd)[0], std::vector<SampleWord>(128, 0));
}

}  // namespace
}  // namespace morvane::testing
