// The whole road of a capture against the simulated instrument, through the
// exports alone and the real post-processing library: set up, start, poll,
// read, and find in the host's buffers the signals put on the inputs.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/units.h"
#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using Record = std::array<std::vector<std::uint16_t>, 4>;

class CaptureRoadTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        instrument = &bench.add(0);
        bench.recordReadData(false);
    }
    void applyChannels(std::uint16_t triggerSource) {
        ChannelTriggerSettings settings{};
        for (unsigned c = 0; c < 4; ++c) {
            settings.channelOn[c] = 1;
            settings.rangeIndex[c] = 8;  // 1 V/div: 25 codes per volt
        }
        settings.triggerSource = triggerSource;
        ASSERT_EQ(dsoKXSetCHAndTrigger(0, settings), 1);
    }
    static double centre() { return units::centreCode(2048); }
    sim::Instrument *instrument = nullptr;
};

constexpr std::uint32_t kLength = 4096;
constexpr std::uint16_t kPosition = 25;
constexpr std::uint32_t kTriggerElement = kLength * kPosition / 100;
constexpr std::uint16_t kTimebase = 16;  // division factor 100: one group each 500 ns

double triangle(double phase) {
    phase -= std::floor(phase);
    return phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4;
}

TEST_F(CaptureRoadTest, TriggeredRecordShowsTheInputsWithTheTriggerAtItsPosition) {
    ASSERT_TRUE(instrument->setOption("input0", "sine 10000 4"));  // 200 groups a period
    ASSERT_TRUE(instrument->setOption("input1", "square 2500 1"));
    ASSERT_TRUE(instrument->setOption("input2", "triangle 5000 3 0.5"));
    ASSERT_TRUE(instrument->setOption("input3", "dc -1.5"));

    ASSERT_EQ(dsoKXSetSampleRate(0, kTimebase, 0), 1);
    applyChannels(0);
    ASSERT_EQ(dsoKXSetHTriggerLength(0, kLength, kPosition, kTimebase, 0), 1);
    ASSERT_EQ(dsoKXSetVTriggerLevel(0, 0, 127), 1);
    ASSERT_EQ(dsoKXInitSDRam(0), 1);
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    ASSERT_EQ(dsoKXStartTrigger(0), 1);
    int polls = 0;
    while (dsoKXGetPackState(0) != 1 && polls < 100) ++polls;
    ASSERT_LT(polls, 100) << "the capture never completed";
    EXPECT_EQ(dsoKXGetState(0), 4u);

    AcquisitionControl control{};
    control.channelMask = 0xF;
    control.timebase = kTimebase;
    control.triggerSource = 0;
    control.triggerPosition = kPosition;
    control.recordLength = kLength;
    Record record;
    for (auto &channel : record) channel.assign(kLength, 0xBEEF);
    ASSERT_EQ(
        dsoKXGetData(0, record[0].data(), record[1].data(), record[2].data(), record[3].data(), &control), 1);

    // Channel 0, the trigger source, rises through the level at the trigger position.
    EXPECT_LT(record[0][kTriggerElement - 1], 127);
    EXPECT_GE(record[0][kTriggerElement], 127);
    for (std::uint32_t k = 0; k < kLength; ++k) {
        const double phase = (static_cast<double>(k) - kTriggerElement) / 200.0;
        ASSERT_NEAR(record[0][k], centre() + 100 * std::sin(2 * std::numbers::pi * phase), 1.0)
            << "element " << k;
    }
    // Channel 1: 1 V either way, changing only on the 10 kHz grid the trigger lies on, each 400 groups.
    std::vector<std::uint32_t> edges;
    for (std::uint32_t k = 0; k < kLength; ++k) {
        ASSERT_TRUE(record[1][k] == 153 || record[1][k] == 103) << "element " << k << ": " << record[1][k];
        if (k > 0 && record[1][k] != record[1][k - 1]) edges.push_back(k);
    }
    ASSERT_GE(edges.size(), 9u);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ((edges[i] + 200 * 10 - kTriggerElement) % 200, 0u) << "edge " << edges[i];
        if (i > 0) {
            EXPECT_EQ(edges[i] - edges[i - 1], 400u);
        }
    }
    // Channel 2: the triangle passes its offset at the trigger, rising or falling.
    const double rising = record[2][kTriggerElement + 20] > record[2][kTriggerElement] ? 0.0 : 0.5;
    for (std::uint32_t k = 0; k < kLength; ++k) {
        const double phase = rising + (static_cast<double>(k) - kTriggerElement) / 400.0;
        ASSERT_NEAR(record[2][k], centre() + 25 * (0.5 + 3 * triangle(phase)), 1.0) << "element " << k;
    }
    // Channel 3: a steady -1.5 V.
    EXPECT_EQ(record[3], std::vector<std::uint16_t>(kLength, 90));

    // The same capture read as a scan, in both forms, gives the same record.
    Record placed, direct;
    for (unsigned c = 0; c < 4; ++c) {
        placed[c].assign(kLength, 0xBEEF);
        direct[c].assign(kLength, 0xBEEF);
    }
    control.readProgress = 0;
    for (int call = 0; control.readProgress < kLength && call < 100; ++call)
        ASSERT_EQ(dsoSDKXGetScanData(0, placed[0].data(), placed[1].data(), placed[2].data(),
                                     placed[3].data(), &control),
                  1);
    EXPECT_EQ(placed, record);

    control.readProgress = 0;
    std::array<std::vector<std::uint16_t>, 4> chunk;
    for (auto &c : chunk) c.assign(kLength, 0);
    for (int call = 0; control.readProgress < kLength && call < 100; ++call) {
        const std::uint32_t before = control.readProgress;
        ASSERT_EQ(
            dsoKXGetScanData(0, chunk[0].data(), chunk[1].data(), chunk[2].data(), chunk[3].data(), &control),
            1);
        for (unsigned c = 0; c < 4; ++c)
            std::copy_n(chunk[c].begin(), control.readProgress - before, direct[c].begin() + before);
    }
    EXPECT_EQ(direct, record);
}

TEST_F(CaptureRoadTest, RollHistoryFollowsTheInputAsTimePasses) {
    ASSERT_TRUE(instrument->setOption("input0", "sine 2 2"));
    ASSERT_TRUE(instrument->setOption("input1", "dc 1"));
    constexpr std::uint16_t kSlow = 24;  // one group each 250 us; a delivered sample each 1 ms
    ASSERT_EQ(dsoKXSetSampleRate(0, kSlow, 0), 1);
    applyChannels(0);
    ASSERT_EQ(dsoKXOpenRollMode(0), 1);
    ASSERT_EQ(dsoKXStartCollectData(0), 1);
    EXPECT_EQ(dsoKXGetState(0), 5u);
    ASSERT_EQ(dsoKXStartRoll(0), 1u);

    AcquisitionControl control{};
    control.timebase = kSlow;
    Record history;
    for (auto &channel : history) channel.assign(10240, 0xBEEF);
    auto call = [&] {
        return dsoSDKXGetRollData(0, history[0].data(), history[1].data(), history[2].data(),
                                  history[3].data(), &control);
    };
    EXPECT_EQ(call(), 0);  // priming
    constexpr std::uint32_t kCalls = 60;
    for (std::uint32_t i = 0; i < kCalls; ++i) ASSERT_EQ(call(), 1);
    ASSERT_EQ(control.readProgress, 32 * kCalls);

    // A 2 Hz sine at a sample a millisecond: 500 samples a period, phase unknown.
    const double omega = 2 * std::numbers::pi / 500;
    double s = 0, c = 0;
    for (std::uint32_t j = 0; j < 1500; ++j) {
        s += (history[0][j] - centre()) * std::sin(omega * j);
        c += (history[0][j] - centre()) * std::cos(omega * j);
    }
    const double phase = std::atan2(c, s);
    EXPECT_NEAR(std::hypot(s, c) * 2 / 1500, 50, 1.5);
    for (std::uint32_t j = 0; j < 32 * kCalls; ++j)
        ASSERT_NEAR(history[0][j], centre() + 50 * std::sin(omega * j + phase), 2.5) << "sample " << j;
    EXPECT_EQ(std::vector<std::uint16_t>(history[1].begin(), history[1].begin() + 32 * kCalls),
              std::vector<std::uint16_t>(32 * kCalls, 153));
}

}  // namespace
}  // namespace morvane::testing
