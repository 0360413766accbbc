// Read-ahead of a block through the libusb driver: several packets in flight
// while the library reads the block packet by packet, the bytes and each
// read's result as with one transfer at a time, nothing read past the block,
// and nothing read ahead reaching a later exchange, also when the block
// breaks off (a stall, a short packet, no answer, an unplug) or the reader
// stops early.
#include <algorithm>
#include <array>
#include <tuple>

#include "morvane.h"
#include "platform/usb_libusb.h"
#include "readout/sample_memory.h"
#include "transport.h"
#include "usb_test.h"

namespace morvane::testing::usb {
namespace {

using sim::BusSpeed;
using ::testing::Contains;

constexpr std::uint32_t kStart = 5000;
constexpr std::uint32_t kReadLength = 4096;  // the block: 8192 bytes, 2048 groups
constexpr std::uint32_t kBlockBytes = 2 * kReadLength;
constexpr std::uint32_t kGroups = kBlockBytes / 4;
constexpr SampleWord kUntouched = 0xBEEF;

SampleWord patternCode(std::uint32_t address, unsigned lane) {
    address &= 0xFFFFFF;
    return lane == 3 ? static_cast<std::uint8_t>(~address) : static_cast<std::uint8_t>(address >> (8 * lane));
}

struct SpeedCase {
    const char *name;
    BusSpeed speed;
    std::uint32_t packet;
};

const SpeedCase kSpeeds[] = {{"HighSpeed", BusSpeed::High, 512}, {"FullSpeed", BusSpeed::Full, 64}};

class ReadAheadFixture : public UsbTest {
  protected:
    virtual const SpeedCase &speed() const = 0;
    std::uint32_t packet() const { return speed().packet; }
    std::uint32_t packets() const { return kBlockBytes / packet(); }
    std::uint32_t groupsPerPacket() const { return packet() / 4; }
    std::string blockRead() const { return "0 bulk in 86 " + std::to_string(packet()); }

    sim::Instrument &attach() {
        sim::Instrument &instrument = bus->addInstrument(0, 1, 4, speed().speed);
        instrument.capture.fill = sim::MemoryFill::AddressPattern;
        instrument.capture.stateByte = 0x1D;
        return instrument;
    }
    BlockRead readBlock() {
        EXPECT_EQ(cmdSetReadStart(0, kStart), 1u);
        EXPECT_EQ(cmdSetReadLength(0, kReadLength), 1u);
        bus->clearWire();
        return cmdReadSamples(0, lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data(),
                              kBlockBytes);
    }
    // The first `groups` elements hold the pattern from kStart, the rest are untouched.
    void expectFilled(std::uint32_t groups) const {
        for (unsigned lane = 0; lane < 4; ++lane)
            for (std::uint32_t k = 0; k < kGroups; ++k)
                ASSERT_EQ(lanes[lane][k], k < groups ? patternCode(kStart + k, lane) : kUntouched)
                    << "lane " << lane << " element " << k;
    }
    long count(const std::string &entry) const {
        const auto steps = wire();
        return std::count(steps.begin(), steps.end(), entry);
    }
    // A later exchange gets its own answer.
    void expectNextQueryWorks() {
        bus->clearWire();
        const QueryResult next = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
        EXPECT_TRUE(next.ok);
        EXPECT_EQ(next.value, 0x1Du);
        EXPECT_THAT(wire(), ::testing::ElementsAreArray(queryWire(0, opcode::kGetState, packet())));
    }

    std::array<std::vector<SampleWord>, 4> lanes{
        std::vector<SampleWord>(kGroups, kUntouched), std::vector<SampleWord>(kGroups, kUntouched),
        std::vector<SampleWord>(kGroups, kUntouched), std::vector<SampleWord>(kGroups, kUntouched)};
};

class UsbReadAheadTest : public ReadAheadFixture, public ::testing::WithParamInterface<SpeedCase> {
  protected:
    const SpeedCase &speed() const override { return GetParam(); }
};

TEST_P(UsbReadAheadTest, BlockArrivesWholeInOrderWithSeveralPacketsInFlight) {
    attach();
    const BlockRead block = readBlock();
    EXPECT_TRUE(block.complete);
    EXPECT_EQ(block.result, 1);
    EXPECT_EQ(block.groupsFilled, kGroups);
    expectFilled(kGroups);
    // Exactly the block's packets were asked for, several at once.
    EXPECT_EQ(count(blockRead()), static_cast<long>(packets()));
    EXPECT_GT(bus->mostInFlight(), 1);
    expectNextQueryWorks();
}

TEST_P(UsbReadAheadTest, QueryAnswersAreReadOnePacketAtATime) {
    attach();
    EXPECT_TRUE(cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0).ok);
    EXPECT_EQ(bus->mostInFlight(), 1);
}

// A block that breaks off after three packets: the host keeps those three,
// the read reports 0, and the next exchange works.
struct BreakCase {
    const char *name;
    std::uint32_t delivered;  // of the fourth packet
    bool ok;
    bool unplug;
};

class UsbReadAheadBreakTest : public ReadAheadFixture,
                              public ::testing::WithParamInterface<std::tuple<SpeedCase, BreakCase>> {
  protected:
    const SpeedCase &speed() const override { return std::get<0>(GetParam()); }
};

TEST_P(UsbReadAheadBreakTest, BlockBrokenOffKeepsWhatArrivedAndTheNextExchangeWorks) {
    const BreakCase &c = std::get<1>(GetParam());
    sim::Instrument &instrument = attach();
    int reads = 0;
    bool armed = true;
    instrument.bulkInFilter = [&](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &ok) {
        if (armed && ++reads == 4) {
            delivered = c.delivered;
            ok = c.ok;
        }
    };
    if (c.delivered == 0 && !c.unplug) useShortBound();
    EXPECT_EQ(cmdSetReadStart(0, kStart), 1u);
    EXPECT_EQ(cmdSetReadLength(0, kReadLength), 1u);
    bus->clearWire();
    // Port mode (2 URBs), the command (1), the probe (1), three packets.
    if (c.unplug) bus->unplug(0, 4 + 3);
    const BlockRead block =
        cmdReadSamples(0, lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data(), kBlockBytes);
    EXPECT_FALSE(block.complete);
    EXPECT_EQ(block.result, 0);
    EXPECT_EQ(block.groupsFilled, 3 * groupsPerPacket());
    expectFilled(3 * groupsPerPacket());
    armed = false;
    if (c.unplug) {
        EXPECT_EQ(dsoKXDeviceConnect(0), 0);
        return;
    }
    if (!c.ok && c.delivered) {
        EXPECT_THAT(wire(), Contains("0 clear halt 86"));
    }
    platform::usb::setTransferBound(kTestBound);
    expectNextQueryWorks();
}

// The reader closes its handle part-way: what was read ahead and not taken
// is dropped, what is still in flight is cancelled.
TEST_P(UsbReadAheadTest, ReaderThatStopsEarlyLeavesNothingToTheNextExchange) {
    sim::Instrument &instrument = attach();
    int reads = 0;
    bool armed = true;
    // From the sixth packet on the instrument has nothing ready yet.
    instrument.bulkInFilter = [&](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &ok) {
        if (armed && ++reads >= 6) {
            delivered = 0;
            ok = false;
        }
    };
    EXPECT_EQ(cmdSetReadStart(0, kStart), 1u);
    EXPECT_EQ(cmdSetReadLength(0, kReadLength), 1u);
    ResponseChannel channel = cmdSendForResponse(0, Bytes{opcode::kReadSamples, 0}.data(), 2);
    ASSERT_TRUE(channel.handle);
    Bytes first(packet(), 0xEE);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(usbBulkRead(channel.handle.get(), first.data(), packet()), 1);
    EXPECT_EQ(first[0], static_cast<std::uint8_t>(kStart + groupsPerPacket()));
    const int before = bus->discarded();
    channel.handle = DeviceHandle();
    armed = false;
    // The packets from the sixth on were left unanswered and were cancelled.
    // Each packet served made room for one more in flight.
    EXPECT_EQ(bus->discarded() - before, static_cast<int>(std::min<std::uint32_t>(32 + 2, packets())) - 5);
    EXPECT_EQ(bus->inFlight(), 0);
    expectNextQueryWorks();
}

INSTANTIATE_TEST_SUITE_P(BothSpeeds, UsbReadAheadTest, ::testing::ValuesIn(kSpeeds),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(BothSpeeds, UsbReadAheadBreakTest,
                         ::testing::Combine(::testing::ValuesIn(kSpeeds),
                                            ::testing::Values(BreakCase{"Stall", 8, false, false},
                                                              BreakCase{"ShortPacket", 8, true, false},
                                                              BreakCase{"NoAnswer", 0, false, false},
                                                              BreakCase{"Unplug", 0, false, true})),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace morvane::testing::usb
