// Whole exports through the libusb driver at both bus speeds: a triggered
// record read out of sample memory, the calibration table, the identity
// block and the versions, and what an instrument pulled out part-way through
// a readout leaves the host.  (The flash image, 16384 control transfers, is
// left to the tests behind the seam: through the emulation it takes seconds.)
#include <algorithm>
#include <array>
#include <numeric>

#include "morvane.h"
#include "readout/record_readout.h"
#include "sample_pattern.h"
#include "usb_test.h"

namespace morvane::testing::usb {
namespace {

using morvane::testing::patternCode;
using morvane::testing::windowPacket;
using sim::BusSpeed;
using ::testing::ElementsAreArray;

constexpr SampleWord kUntouched = 0xBEEF;

struct SpeedCase {
    const char *name;
    BusSpeed speed;
    std::uint32_t packet;
};

const SpeedCase kSpeeds[] = {{"HighSpeed", BusSpeed::High, 512}, {"FullSpeed", BusSpeed::Full, 64}};

class UsbScenarioTest : public UsbTest, public ::testing::WithParamInterface<SpeedCase> {
  protected:
    sim::Instrument &attach() { return bus->addInstrument(0, 1, 4, GetParam().speed); }
    std::uint32_t packet() const { return GetParam().packet; }
};

// ---- Record readout ----

struct HostBuffers {
    explicit HostBuffers(std::size_t size) {
        for (auto &b : channel) b.assign(size, kUntouched);
    }
    std::array<std::vector<SampleWord>, 4> channel;
    std::uint16_t read(AcquisitionControl &control) {
        return dsoKXGetData(0, channel[0].data(), channel[1].data(), channel[2].data(), channel[3].data(),
                            &control);
    }
};

constexpr std::uint32_t kTrigger = 100000;
constexpr std::uint16_t kPosition = 30;
constexpr std::uint32_t kLength = 1000;

AcquisitionControl recordControl() {
    AcquisitionControl control{};
    control.channelMask = 0xF;
    control.timebase = 16;
    control.triggerPosition = kPosition;
    control.recordLength = kLength;
    control.rawCopy = 1;  // the four lanes as they are, so every element shows its address
    return control;
}

TEST_P(UsbScenarioTest, TriggeredRecordArrivesWholeAndInOrder) {
    sim::Instrument &instrument = attach();
    instrument.capture.fill = sim::MemoryFill::AddressPattern;
    instrument.capture.triggerAddress = kTrigger;
    AcquisitionControl control = recordControl();
    HostBuffers buffers(kLength + 1);
    EXPECT_EQ(buffers.read(control), 1);

    const std::uint32_t start = recordStartAddress(kTrigger, kPosition, kLength);
    const std::uint32_t first = start + 512;
    for (std::uint32_t k = 0; k < kLength; ++k)
        for (unsigned lane = 0; lane < 4; ++lane)
            ASSERT_EQ(buffers.channel[lane][k], patternCode(first + k, lane))
                << "element " << k << " lane " << lane;
    for (auto &channel : buffers.channel) EXPECT_EQ(channel[kLength], kUntouched);

    const std::uint32_t aligned = start & ~0x1FFu;
    const std::uint32_t readLength = 2 * kLength + 2048;
    std::vector<std::string> reads(2 * readLength / packet(), "0 bulk in 86 " + std::to_string(packet()));
    EXPECT_THAT(
        wire(),
        ElementsAreArray(concat(
            queryWire(0, 0x17, packet()), commandWire(0, windowPacket(0x13, aligned - 1, 0x80)),
            commandWire(0, windowPacket(0x1B, readLength, 0x00)), commandWire(0, {0x05, 0x00}), probeWire(0),
            std::vector<std::string>{"0 claim"}, reads, std::vector<std::string>{"0 release"})));
}

TEST_P(UsbScenarioTest, InstrumentPulledOutDuringTheBlockEndsTheReadoutWithZero) {
    sim::Instrument &instrument = attach();
    instrument.capture.fill = sim::MemoryFill::AddressPattern;
    instrument.capture.triggerAddress = kTrigger;
    // Query (4 URBs + its reads), three window commands (3 URBs each), the
    // probe (1), then ten reads of the block.
    bus->unplug(0, 4 + 512 / packet() + 9 + 1 + 10);
    AcquisitionControl control = recordControl();
    HostBuffers buffers(kLength);
    EXPECT_EQ(buffers.read(control), 0);
    const auto steps = wire();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "0 bulk in 86 " + std::to_string(packet())),
              512 / packet() + 10);
    EXPECT_EQ(dsoKXDeviceConnect(0), 0);
}

// ---- Maintenance ----

std::vector<std::uint16_t> words(std::size_t count, std::uint16_t first) {
    std::vector<std::uint16_t> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST_P(UsbScenarioTest, CalibrationTableMakesTheRoundTripLowByteFirst) {
    attach();
    const std::vector<std::uint16_t> table = words(2048, 0x1234);
    EXPECT_EQ(dsoKXWriteCalibrationData(0, table.data(), 2048), 1);
    std::vector<std::uint16_t> back(2048, kUntouched);
    EXPECT_EQ(dsoKXReadCalibrationData(0, back.data(), 2048), 1);
    EXPECT_EQ(back, table);
    const auto &store = bus->bench.at(0).maintenance.calibration;
    EXPECT_TRUE(std::equal(table.begin(), table.end(), store.begin()));
    const auto steps = wire();
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[1].substr(0, 30), "0 out 40 A2 1900 0000 : 34 12 ");
    EXPECT_EQ(steps[4], "0 in C0 A2 1900 0000 4096");
}

TEST_P(UsbScenarioTest, CalibrationTableAboveTheControlLimitIsRefusedWhole) {
    // 4096 words need an 8192-byte data stage, more than libusb moves at once
    // on Linux: nothing is sent and the host's table is left alone.
    attach();
    const std::vector<std::uint16_t> table = words(4096, 1);
    EXPECT_EQ(dsoKXWriteCalibrationData(0, table.data(), 4096), 0);
    std::vector<std::uint16_t> back(4096, kUntouched);
    EXPECT_EQ(dsoKXReadCalibrationData(0, back.data(), 4096), 0);
    EXPECT_EQ(back, std::vector<std::uint16_t>(4096, kUntouched));
    EXPECT_EQ(bus->bench.at(0).maintenance.calibration[0], 0);
    EXPECT_THAT(wire(), ElementsAreArray({"0 claim", "0 release", "0 claim", "0 release"}));
}

TEST_P(UsbScenarioTest, IdentityBlockAndVersions) {
    sim::Instrument &instrument = attach();
    instrument.maintenance.hardwareVersion = 0x0203;
    instrument.maintenance.fpgaVersion = 0x1107;
    std::array<std::uint8_t, 68> block;
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x30 + i);
    EXPECT_EQ(dsoSetHardInfo(0, block.data()), 1u);
    std::array<std::uint8_t, 68> back;
    back.fill(0xEE);
    EXPECT_EQ(dsoGetHardInfo(0, back.data()), 1u);
    EXPECT_EQ(back, block);
    EXPECT_EQ(dsoGetHardVersion(0), 0x0203u);
    EXPECT_EQ(dsoGetFPGAVersion(0), 0x1107);
}

INSTANTIATE_TEST_SUITE_P(BothSpeeds, UsbScenarioTest, ::testing::ValuesIn(kSpeeds),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::testing::usb
