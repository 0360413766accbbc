// The transport against the simulated instrument: device naming, discovery,
// the vendor-request worker, the command and query sequences on the wire.
#include <thread>

#include "morvane.h"
#include "platform/platform.h"
#include "sim_test.h"
#include "transport.h"

namespace morvane::testing {
namespace {

using sim::BusSpeed;
using sim::FaultPlan;
using ::testing::ElementsAreArray;

// Adds nothing to SimTest; bench, wire(), transcript() and clear() are all reached through that
// base.
class TransportTest : public SimTest {};

TEST_F(TransportTest, DeviceNamesAreDecimalWithoutLeadingZeros) {
    DeviceName name;
    usbFormatDeviceName(12, name);
    EXPECT_STREQ(name.text, "r7150-12");
    usbFormatDeviceName(0, name);
    EXPECT_STREQ(name.text, "r7150-0");
    usbFormatDeviceName(65535, name);
    EXPECT_STREQ(name.text, "r7150-65535");

    // The formatted name holds no path prefix, so the instrument is opened once to show that the
    // path on the wire gains "\\.\" in front of it.
    bench.add(12);
    usbFormatDeviceName(12, name);
    platform::Handle handle = usbOpenDevice(name);
    EXPECT_NE(handle, 0u);
    usbCloseDevice(handle);
    ASSERT_FALSE(transcript().empty());
    EXPECT_EQ(transcript().front().path, "\\\\.\\r7150-12");
}

TEST_F(TransportTest, SearchFindsInstrumentsAtZeroAndThreeByOpeningOnly) {
    bench.add(0);
    bench.add(3, BusSpeed::Full);
    std::uint16_t table[32];
    // The filler is neither 0 (present) nor 0xFFFF (absent), so an entry the search forgot to
    // write shows up in the loop below.
    std::fill(std::begin(table), std::end(table), 0x1234);
    EXPECT_EQ(dsoKXSearchDevice(table), 2);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(table[i], (i == 0 || i == 3) ? 0 : 0xFFFF) << "entry " << i;

    // Every index from 0 to 31 is opened once, in order. An open that succeeds is closed before
    // the next one, and a refused one has nothing to close, which makes 32 opens and 2 closes. No
    // I/O control may appear.
    std::vector<std::string> expected;
    for (int i = 0; i < 32; ++i) {
        expected.push_back("open " + std::to_string(i) + ((i == 0 || i == 3) ? "" : " refused"));
        if (i == 0 || i == 3) expected.push_back("close");
    }
    EXPECT_THAT(wire(), ElementsAreArray(expected));
}

TEST_F(TransportTest, SearchWithNoInstrumentMarksEveryEntryAbsent) {
    // Zero is the mark for a present instrument, so an entry left unwritten would read as found
    // and fail the loop.
    std::uint16_t table[32] = {};
    EXPECT_EQ(dsoKXSearchDevice(table), 0);
    for (std::uint16_t entry : table) EXPECT_EQ(entry, 0xFFFF);
}

TEST_F(TransportTest, ConnectUsesOnlyTheLowSixteenBitsOfTheIndex) {
    bench.add(3);
    // 65539 is 0x10003, whose low sixteen bits are 3, so this call and the next one open the same
    // instrument. The closes in the expected steps show that a connect keeps no handle.
    EXPECT_EQ(dsoKXDeviceConnect(65539), 1);
    EXPECT_EQ(dsoKXDeviceConnect(3), 1);
    EXPECT_EQ(dsoKXDeviceConnect(4), 0);
    EXPECT_THAT(wire(), ElementsAreArray({"open 3", "close", "open 3", "close", "open 4 refused"}));
    EXPECT_EQ(transcript()[0].path, "\\\\.\\r7150-3");
}

TEST_F(TransportTest, CommandIsPortModeThenOneWriteOnItsOwnHandle) {
    bench.add(0);
    const Bytes packet = {0x18, 0x00};
    EXPECT_EQ(cmdSend(0, packet.data(), 2), 1);
    // The port mode steps and the write do not share a handle; commandSteps spells out both open
    // and close pairs.
    EXPECT_THAT(wire(), ElementsAreArray(commandSteps(0, packet)));
}

TEST_F(TransportTest, CommandToAbsentInstrumentOnlyTriesToOpen) {
    const Bytes packet = {0x18, 0x00};
    EXPECT_EQ(cmdSend(toDeviceIndex(65539), packet.data(), 2), 0);
    // Port mode and command each open the device for themselves, so a missing instrument is
    // refused twice. The index 65539 has become 3 here too.
    EXPECT_THAT(wire(), ElementsAreArray({"open 3 refused", "open 3 refused"}));
    EXPECT_EQ(cmdQuery(7, opcode::kGetState, QueryDecoding::Byte0).value, 0u);
}

TEST_F(TransportTest, RefusedWriteIsReportedAsFailure) {
    bench.add(0);
    // The fault index counts from zero among the requests of the given code, so 0 hits the first
    // bulk write and leaves the port mode requests before it alone.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    const Bytes packet = {0x03, 0x00};
    EXPECT_EQ(cmdSend(0, packet.data(), 2), 0);
}

struct QuerySpeedCase {
    BusSpeed speed;
    std::uint32_t packet;
    // Times the packet size this must give the 512 bytes of a full answer: 1 x 512 or 8 x 64.
    int reads;
};

class QuerySequenceTest : public SimTest, public ::testing::WithParamInterface<QuerySpeedCase> {};

TEST_P(QuerySequenceTest, QueryReadsFiveHundredTwelveBytesInPacketsOfTheBusSpeed) {
    const QuerySpeedCase c = GetParam();
    bench.add(0, c.speed).capture.stateByte = 0x1D;
    QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, 0x1Du);

    std::vector<std::string> reads(c.reads, "read " + std::to_string(c.packet));
    // The command and the probe each use handles of their own, while all the reads share a single
    // open. The pause belongs to the probe and so falls before the reads.
    EXPECT_THAT(wire(), ElementsAreArray(concat(commandSteps(0, {0x06, 0x00}), probeSteps(0),
                                                std::vector<std::string>{"open 0"}, reads,
                                                std::vector<std::string>{"close"})));
}

INSTANTIATE_TEST_SUITE_P(BothSpeeds, QuerySequenceTest,
                         ::testing::Values(QuerySpeedCase{BusSpeed::High, 512, 1},
                                           QuerySpeedCase{BusSpeed::Full, 64, 8}));

TEST_F(TransportTest, ReadFailingPartWayStillDecodesTheFirstPacket) {
    bench.add(0, BusSpeed::Full).capture.stateByte = 0x42;
    // Index 2 is the third bulk read. Two packets of 64 bytes have arrived by then, and the answer
    // is decoded from the first, so the query still succeeds.
    bench.setFaults(FaultPlan{.failIoControlAt = 2, .failIoControlCode = sim::kIoctlBulkRead});
    QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, 0x42u);
    auto steps = wire();
    // The comparison is with the whole step, so "read 64 FAILED" is not counted here. Two good
    // reads and one failed one mean that the remaining five of the eight are not tried, and the
    // handle is still closed.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "read 64"), 2);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "read 64 FAILED"), 1);
    EXPECT_EQ(steps.back(), "close");
}

TEST_F(TransportTest, FailedFirstReadGivesZero) {
    bench.add(0).capture.stateByte = 0x42;
    // At high speed the whole answer is one read, so failing it leaves nothing to decode.
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkRead});
    QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, 0u);
}

TEST_F(TransportTest, QueryWhoseCommandWasRefusedDrainsButReportsZero) {
    bench.add(0, BusSpeed::Full).capture.stateByte = 0x42;
    bench.setFaults(FaultPlan{.failIoControlAt = 0, .failIoControlCode = sim::kIoctlBulkWrite});
    QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, 0u);
    // The reads are still issued as the sequence lays them out.
    auto steps = wire();
    // The prefix test counts failed reads as well as good ones. A full answer takes eight reads at
    // this speed, so a count of one means the sequence ended after the first.
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                            [](const std::string &s) { return s.rfind("read", 0) == 0; }),
              1);
}

TEST_F(TransportTest, SecondOpenOfAQueryFailingGivesZero) {
    bench.add(0);
    // Opens: port mode, command, probe, reads.
    bench.setFaults(FaultPlan{.refuseOpenAt = 3});
    EXPECT_EQ(cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0).value, 0u);
    // A refused open is the last step because there is no handle to read from or to close.
    EXPECT_EQ(wire().back(), "open 0 refused");
}

TEST(QueryDecodingTest, RulesTakeTheirBytesFromTheFirstPacket) {
    const std::uint8_t address[4] = {0x34, 0x12, 0x05, 0x77};
    // Three bytes, lowest first: 0x34, 0x12 and 0x05 give 0x051234, and the fourth byte, 0x77,
    // must not leak into the result.
    EXPECT_EQ(decodeQueryAnswer(QueryDecoding::Address24, address), 0x051234u);
    const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decodeQueryAnswer(QueryDecoding::Address24, ones), 0xFFFFFFu);
    const std::uint8_t counter[4] = {0x01, 0x00, 0x00, 0x80};  // 2^31 + 1
    // The doubling wraps at 32 bits: 2 x (2^31 + 1) is 2^32 + 2, which leaves 2.
    EXPECT_EQ(decodeQueryAnswer(QueryDecoding::DoubledCounter, counter), 2u);
    const std::uint8_t version[4] = {0xAA, 0xBB, 0x34, 0x12};
    // Words are put together low byte first, so bytes 2 and 3, 0x34 and 0x12, give 0x1234.
    EXPECT_EQ(decodeQueryAnswer(QueryDecoding::Word23, version), 0x1234u);
    EXPECT_EQ(decodeQueryAnswer(QueryDecoding::Word01, version), 0xBBAAu);
    EXPECT_EQ(decodeQueryAnswer(QueryDecoding::Byte1, version), 0xBBu);
    EXPECT_EQ(decodeQueryAnswer(QueryDecoding::Byte0, version), 0xAAu);
}

struct PortModeCase {
    std::uint16_t mode;
    std::uint8_t request;
    std::uint8_t m;
};

class PortModeTest : public SimTest, public ::testing::WithParamInterface<PortModeCase> {};

TEST_P(PortModeTest, ModeMapsToItsRequestAndDataByte) {
    const PortModeCase c = GetParam();
    bench.add(0);
    EXPECT_EQ(usbSetPortMode(0, c.mode), 1);  // byte 0 of the high-speed status answer
    EXPECT_THAT(wire(), ElementsAreArray(portModeSteps(0, c.request, c.m)));
    // Checks what the instrument took from the request, beyond what was seen on the wire.
    EXPECT_EQ(bench.at(0).transport.portMode, c.m);
}

// Modes 1 to 6 go out as request 0xB3, each with its own data byte. Values on either side of that
// range, 0, 7 and 0xFFFF, fall back to request 0xB4 with data byte 3.
INSTANTIATE_TEST_SUITE_P(Table, PortModeTest,
                         ::testing::Values(PortModeCase{1, 0xB3, 3}, PortModeCase{2, 0xB3, 0x0A},
                                           PortModeCase{3, 0xB3, 9}, PortModeCase{4, 0xB3, 1},
                                           PortModeCase{5, 0xB3, 2}, PortModeCase{6, 0xB3, 8},
                                           PortModeCase{0, 0xB4, 3}, PortModeCase{7, 0xB4, 3},
                                           PortModeCase{0xFFFF, 0xB4, 3}));

TEST_F(TransportTest, PortModeReturnsTheDataByteWhenTheStatusRequestFails) {
    bench.add(0);
    // Without a code the index counts every I/O control, so 1 is the status request that follows
    // the port mode request. The expected 0x0F is the first byte of the block sent out, not an
    // answer from the instrument.
    bench.setFaults(FaultPlan{.failIoControlAt = 1});
    EXPECT_EQ(usbSetPortMode(0, 1), 0x0F);
    EXPECT_EQ(usbSetPortMode(5, 1), 0);  // absent: nothing sent
}

TEST_F(TransportTest, PacketSizeProbe) {
    bench.add(0);
    bench.add(1, BusSpeed::Full);
    EXPECT_EQ(usbGetPacketSize(0), 512u);
    EXPECT_EQ(usbGetPacketSize(1), 64u);
    // Drops the steps of the two probes above, so that only the probe of the absent index 2 is
    // compared.
    clear();
    EXPECT_EQ(usbGetPacketSize(2), 64u);
    EXPECT_THAT(wire(), ElementsAreArray({"open 2 refused"}));  // no pause for an absent instrument
    bench.setFaults(FaultPlan{.failIoControlAt = 0});
    EXPECT_EQ(usbGetPacketSize(0), 64u);  // a failed probe counts as full speed
}

TEST_F(TransportTest, VendorRequestsRunOnAWorkerAndBulkTransfersOnTheCaller) {
    bench.add(0);
    cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    const auto caller = std::this_thread::get_id();
    int vendor = 0, bulk = 0;
    // Opens, closes and pauses also land in the second branch and must run on the calling thread,
    // though only bulk transfers are counted there.
    for (const auto &entry : transcript()) {
        if (entry.isVendor()) {
            ++vendor;
            EXPECT_NE(entry.thread, caller);
        } else {
            EXPECT_EQ(entry.thread, caller) << describe(entry);
            if (entry.isBulkRead() || entry.isBulkWrite()) ++bulk;
        }
    }
    // Port mode sends two vendor requests and the probe one. The two bulk transfers are the
    // command write and, at high speed, a single read.
    EXPECT_EQ(vendor, 3);
    EXPECT_EQ(bulk, 2);
}

TEST_F(TransportTest, VendorRequestOnHandleZeroStartsNothing) {
    std::uint8_t data[10] = {};
    EXPECT_EQ(usbVendorRequest(0, 0xB2, 0, 1, data, sizeof data), 0);
    EXPECT_TRUE(transcript().empty());
}

TEST_F(TransportTest, VendorRequestWithoutEventOrWorkerIssuesNothing) {
    bench.add(0);
    DeviceName name;
    usbFormatDeviceName(0, name);
    DeviceHandle handle(name);
    std::uint8_t data[10] = {};
    // Each of these calls makes only the next attempt fail, so the two requests fail for different
    // reasons on the same open handle.
    platform::failNextEventCreation();
    EXPECT_EQ(usbVendorRequest(handle.get(), 0xB2, 0, 1, data, sizeof data), 0);
    platform::failNextWorkerStart();
    EXPECT_EQ(usbVendorRequest(handle.get(), 0xB2, 0, 1, data, sizeof data), 0);
    // Closed by hand so that the close is already on the wire when the steps are compared.
    handle.close();
    EXPECT_THAT(wire(), ElementsAreArray({"open 0", "close"}));
    expectNothingLeftOpen();
}

TEST_F(TransportTest, VendorRequestRecordLayout) {
    bench.add(0);
    DeviceName name;
    usbFormatDeviceName(0, name);
    DeviceHandle handle(name);
    std::uint8_t data[10] = {};
    EXPECT_EQ(usbVendorRequest(handle.get(), 0xB2, 0, 1, data, sizeof data), 1);
    handle.close();
    // Entry 0 is the open and entry 2 the close, so the request sits between them.
    const auto entry = transcript()[1];
    EXPECT_EQ(entry.code, 0x222059u);
    // The record is ten bytes long, with the request code 0xB2 in byte 4.
    EXPECT_EQ(entry.inRecord, (Bytes{1, 2, 0, 0, 0xB2, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace morvane::testing
