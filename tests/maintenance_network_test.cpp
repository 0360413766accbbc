// Network settings: the network record with its swapped halves and byte
// pairs, stored and fetched through the simulated instrument, and the LAN
// and WiFi switches and the LAN query.
#include <array>

#include "morvane.h"
#include "sim_test.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// 192.168.1.100, mask 255.255.255.0, gateway 192.168.1.1, port 8080.
constexpr std::uint32_t kAddress = 0xC0A80164;
// All three 32-bit values travel high half first, with each half low byte first. Here 0xFFFFFF00
// splits into FFFF and FF00 and becomes FF FF 00 FF, where a plain little-endian word would be 00
// FF FF FF.
constexpr std::uint32_t kSecond = 0xFFFFFF00;
constexpr std::uint32_t kThird = 0xC0A80101;
// Sent low byte first, so 0x1F90 is 90 1F in the record.
constexpr std::uint16_t kValue16 = 0x1F90;
// Swapped within pairs: 00 11 goes out as 11 00, and 44 55 as 55 44. These six bytes end the
// 20-byte record.
constexpr std::array<std::uint8_t, 6> kHardwareAddress = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// The record those give: the address and the third value half-swapped at 0
// and 4, the second at 8, the 16-bit value at 12, the hardware address in
// swapped pairs at 14.
const Bytes kRecord = {0xA8, 0xC0, 0x64, 0x01, 0xA8, 0xC0, 0x01, 0x01, 0xFF, 0xFF,
                       0x00, 0xFF, 0x90, 0x1F, 0x11, 0x00, 0x33, 0x22, 0x55, 0x44};

// Receives a fetch. The fields start with filler that differs from the values the tests store, so
// a stray write by a failed call shows up.
struct Outputs {
    std::uint32_t address = 0xDEADBEEF;
    std::uint32_t second = 0xDEADBEEF;
    std::uint32_t third = 0xDEADBEEF;
    std::uint16_t value16 = 0xBEEF;
    std::array<std::uint8_t, 6> hardwareAddress = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

    std::uint16_t fetch(std::uint32_t device) {
        return dsoUSBModeGetIPAddr(device, &address, &second, &third, &value16, hardwareAddress.data());
    }
    // Compares against a newly built Outputs, so the filler values are written down in one place.
    // It holds until some field has been changed.
    bool untouched() const {
        const Outputs fresh;
        return address == fresh.address && second == fresh.second && third == fresh.third &&
               value16 == fresh.value16 && hardwareAddress == fresh.hardwareAddress;
    }
};

class NetworkTest : public SimTest {};

// A store first switches the port mode and then sends the record under a separate open. Both the
// bytes on the wire and the bytes the simulated instrument ends up holding are checked against
// kRecord.
TEST_F(NetworkTest, StoreSetsPortModeThenSendsTheRecord) {
    sim::Instrument &instrument = bench.add(0);
    EXPECT_EQ(dsoUSBModeSetIPAddr(0, kAddress, kSecond, kThird, kValue16, kHardwareAddress.data()), 1);
    EXPECT_THAT(wire(), ElementsAreArray(concat(
                            portModeSteps(0),
                            std::vector<std::string>{"open 0", "vendor EC out " + hex(kRecord), "close"})));
    // Index 5 lies past the port mode entries and the second open, and so picks out the EC request
    // itself.
    EXPECT_EQ(transcript()[5].request.value, 0x1700);
    EXPECT_EQ(Bytes(instrument.maintenance.networkRecord.begin(), instrument.maintenance.networkRecord.end()),
              kRecord);
}

// Unlike a store, a fetch sends no port mode steps: the wire holds one ED request for 20 bytes
// between open and close.
TEST_F(NetworkTest, FetchWithoutPortModeGivesEveryValueBackInItsOwnPlace) {
    sim::Instrument &instrument = bench.add(0);
    // The record is put into the instrument directly, so decoding is tested on its own and an
    // encoding mistake in the store call cannot cancel it out.
    std::copy(kRecord.begin(), kRecord.end(), instrument.maintenance.networkRecord.begin());
    Outputs out;
    EXPECT_EQ(out.fetch(0), 1);
    EXPECT_THAT(wire(), ElementsAre("open 0", "vendor ED in 20", "close"));
    EXPECT_EQ(transcript()[1].request.value, 0x1700);
    EXPECT_EQ(out.address, kAddress);
    EXPECT_EQ(out.second, kSecond);
    EXPECT_EQ(out.third, kThird);
    EXPECT_EQ(out.value16, kValue16);
    EXPECT_EQ(out.hardwareAddress, kHardwareAddress);
}

// The bytes of the arguments all differ, so a swapped byte or a field in the wrong place changes
// the result. A round trip alone would miss an error made the same way in both directions; the
// tests against kRecord cover that.
TEST_F(NetworkTest, StoreThenFetchRoundTripsDistinctBytes) {
    bench.add(0);
    const std::array<std::uint8_t, 6> mac = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    // The 16-bit argument keeps only its low half.
    EXPECT_EQ(dsoUSBModeSetIPAddr(0, 0x01020304, 0x05060708, 0x090A0B0C, 0xABCD1234, mac.data()), 1);
    Outputs out;
    EXPECT_EQ(out.fetch(0), 1);
    EXPECT_EQ(out.address, 0x01020304u);
    EXPECT_EQ(out.second, 0x05060708u);
    EXPECT_EQ(out.third, 0x090A0B0Cu);
    EXPECT_EQ(out.value16, 0x1234);
    EXPECT_EQ(out.hardwareAddress, mac);
}

// Three failures in turn: no instrument, a request the driver refuses, and a read that breaks off.
// Each uses its own Outputs, so that one case cannot hide a write made in another.
TEST_F(NetworkTest, FetchThatDidNotCompleteLeavesTheOutputs) {
    Outputs absent;
    EXPECT_EQ(absent.fetch(0), 0);
    EXPECT_TRUE(absent.untouched());

    sim::Instrument &instrument = bench.add(0);
    std::copy(kRecord.begin(), kRecord.end(), instrument.maintenance.networkRecord.begin());
    // Fault positions count from 0 among requests of the given code, so this refuses the first
    // vendor request, which for a fetch is the record itself.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlVendorRequest});
    Outputs refused;
    EXPECT_EQ(refused.fetch(0), 0);
    EXPECT_TRUE(refused.untouched());

    // The refusal has to go first, or the last case might fail for that reason and not because the
    // read broke off.
    bench.clearFaults();
    // The break comes at 10, short of the 20-byte record. The address at 0 would already have
    // arrived by then, so decoding before the transfer is known to be complete would alter the
    // outputs.
    instrument.maintenance.breakReadsAfter = 10;
    Outputs broken;
    EXPECT_EQ(broken.fetch(0), 0);
    EXPECT_TRUE(broken.untouched());
}

TEST_F(NetworkTest, RefusedStoreReportsZero) {
    EXPECT_EQ(dsoUSBModeSetIPAddr(0, kAddress, kSecond, kThird, kValue16, kHardwareAddress.data()), 0);
    // The first refused open does not end the call: a second open is tried before it returns 0.
    EXPECT_THAT(wire(), ElementsAre("open 0 refused", "open 0 refused"));
    bench.add(0);
    // Vendor requests: port mode, status, then the record.
    bench.setFaults(FaultPlan{.failIoControlAt = 2, .failIoControlCode = sim::kIoctlVendorRequest});
    // Port mode and status go through and the record at position 2 is refused, so success in the
    // earlier steps must not be reported as success of the store.
    EXPECT_EQ(dsoUSBModeSetIPAddr(0, kAddress, kSecond, kThird, kValue16, kHardwareAddress.data()), 0);
}

// Pointers are checked before the instrument is opened, hence the empty wire. One null among the
// outputs refuses the whole fetch, and the outputs that were supplied stay unwritten.
TEST_F(NetworkTest, MissingPointersAreRefusedWithNothingSent) {
    bench.add(0);
    Outputs out;
    EXPECT_EQ(dsoUSBModeSetIPAddr(0, kAddress, kSecond, kThird, kValue16, nullptr), 0);
    EXPECT_EQ(
        dsoUSBModeGetIPAddr(0, &out.address, nullptr, &out.third, &out.value16, out.hardwareAddress.data()),
        0);
    EXPECT_EQ(dsoUSBModeGetIPAddr(0, &out.address, &out.second, &out.third, &out.value16, nullptr), 0);
    EXPECT_TRUE(wire().empty());
    EXPECT_TRUE(out.untouched());
}

// --- switches and the LAN query ---

struct SwitchCase {
    const char *label;
    // A plain function pointer is enough because the lambdas in the table capture nothing; device
    // and argument are fixed inside each.
    std::uint16_t (*send)();
    Bytes packet;
};

class NetworkSwitchTest : public SimTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(NetworkSwitchTest, OneSimpleCommand) {
    const SwitchCase &c = GetParam();
    bench.add(0);
    EXPECT_EQ(c.send(), 1);
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, c.packet)));
}

TEST_P(NetworkSwitchTest, RefusedWriteOrAbsentInstrumentGivesZero) {
    const SwitchCase &c = GetParam();
    EXPECT_EQ(c.send(), 0);
    // As with the record store, a refused open is followed by one more attempt, and no command
    // goes out.
    EXPECT_THAT(wire(), ElementsAre("open 0 refused", "open 0 refused"));
    bench.add(0);
    // With the instrument now present, the first bulk write is refused, so the zero comes from the
    // write and not from the open.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    EXPECT_EQ(c.send(), 0);
}

// The LAN switch looks at the low 16 bits of its argument and treats any nonzero value there as
// on. 0x18000 leaves 0x8000 and sends 28 00; 0x10000 leaves 0 and sends 21 00.
INSTANTIATE_TEST_SUITE_P(
    Switches, NetworkSwitchTest,
    ::testing::Values(SwitchCase{"LanOn", [] { return dsoOpenLan(0, 1); }, {0x28, 0x00}},
                      SwitchCase{"LanOnAnyLowBit", [] { return dsoOpenLan(0, 0x18000); }, {0x28, 0x00}},
                      SwitchCase{"LanOff", [] { return dsoOpenLan(0, 0); }, {0x21, 0x00}},
                      SwitchCase{
                          "LanOffHighBitsIgnored", [] { return dsoOpenLan(0, 0x10000); }, {0x21, 0x00}},
                      SwitchCase{"WifiPower", [] { return dsoOpenWIFIPower(0); }, {0x29, 0x00}},
                      SwitchCase{"WifiReset", [] { return dsoResetWIFI(0); }, {0x2A, 0x00}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(NetworkTest, InstrumentFollowsTheSwitches) {
    // A reference into the live instrument, so the checks below see the state after each call
    // without fetching it again.
    const sim::MaintenanceState &m = bench.add(0).maintenance;
    dsoOpenLan(0, 1);
    EXPECT_EQ(m.lanEnabled, 1);
    dsoOpenLan(0, 0);
    EXPECT_EQ(m.lanEnabled, 0);
    dsoOpenWIFIPower(0);
    dsoResetWIFI(0);
    dsoResetWIFI(0);
    EXPECT_TRUE(m.wifiPowered);
    // Resets are counted, not just flagged, so two calls must give 2.
    EXPECT_EQ(m.wifiResets, 2u);
}

// The packet size and number of bulk reads expected at each bus speed.
struct LanQueryCase {
    BusSpeed speed;
    std::uint32_t packet;
    int reads;
};

class LanQueryTest : public SimTest, public ::testing::WithParamInterface<LanQueryCase> {};

TEST_P(LanQueryTest, LanEnableIsByteOneOfTheFirstPacket) {
    const LanQueryCase &c = GetParam();
    sim::Instrument &instrument = bench.add(0, c.speed);
    dsoOpenLan(0, 1);
    // Drops the LAN-on command from the transcript, leaving the query alone to be compared.
    clear();
    int reads = 0;
    // Byte 0 is not part of the answer, and later packets are not decoded.
    instrument.bulkInFilter = [&reads](std::uint8_t *buffer, std::uint32_t, std::uint32_t &, bool &) {
        if (reads++ == 0)
            buffer[0] = 0x80;
        else
            buffer[1] = 0x99;
    };
    EXPECT_EQ(dsoGetLANEnable(0), 1);
    EXPECT_THAT(wire(), ElementsAreArray(concat(
                            commandSteps(0, {0x27, 0x00}), probeSteps(0), std::vector<std::string>{"open 0"},
                            std::vector<std::string>(c.reads, "read " + std::to_string(c.packet)),
                            std::vector<std::string>{"close"})));

    // The filter must go before the next query. Its counter is past 0 by now, so it would write
    // 0x99 into byte 1 of that query's first packet and hide the 0xC3.
    instrument.bulkInFilter = nullptr;
    ASSERT_TRUE(instrument.setOption("lan-enabled", "0xC3"));
    // The byte comes back as it is, not reduced to 0 or 1.
    EXPECT_EQ(dsoGetLANEnable(0), 0xC3);
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead});
    EXPECT_EQ(dsoGetLANEnable(0), 0);
    EXPECT_EQ(dsoGetLANEnable(1), 0);  // absent
}

// Both speeds fetch 512 bytes in total: one packet of 512, or eight of 64.
INSTANTIATE_TEST_SUITE_P(BothSpeeds, LanQueryTest,
                         ::testing::Values(LanQueryCase{BusSpeed::High, 512, 1},
                                           LanQueryCase{BusSpeed::Full, 64, 8}),
                         [](const auto &info) {
                             return info.param.speed == BusSpeed::High ? "High" : "Full";
                         });

}  // namespace
}  // namespace morvane::testing
