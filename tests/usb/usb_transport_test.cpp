// The transport through the libusb driver to emulated instruments: what the
// device sees for commands, queries and probes at both bus speeds, how
// instruments are numbered, handles that share one claim, and what the host
// gets back when an instrument is refused, pulled out, silent or short.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "morvane.h"
#include "morvane_driver.h"
#include "platform/platform.h"
#include "platform/usb_libusb.h"
#include "transport.h"
#include "usb_test.h"

namespace morvane::testing::usb {
namespace {

using sim::BusSpeed;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The packet size and endpoint pair are used twice in each test: they set up or check the emulated
// instrument, and they also build the expected transcript. A new speed therefore needs just a new
// row in kSpeeds.
struct SpeedCase {
    const char *name;
    BusSpeed speed;
    std::uint32_t packet;
    Endpoints endpoints;
};

// The endpoint numbers differ between the two so that the pipes are seen to
// come from the descriptors.
const SpeedCase kSpeeds[] = {{"HighSpeed", BusSpeed::High, 512, {0x02, 0x86}},
                             {"FullSpeed", BusSpeed::Full, 64, {0x01, 0x82}}};

class UsbSpeedTest : public UsbTest, public ::testing::WithParamInterface<SpeedCase> {
  protected:
    // Bench index 0 sits on bus 1 at address 4. The reference is returned so that a test can set
    // the capture state before its first query.
    sim::Instrument &attach() {
        const SpeedCase &c = GetParam();
        return bus->addInstrument(0, 1, 4, c.speed, c.endpoints);
    }
};

// cmdSend sets the port mode itself before the command, so the test also checks that the
// instrument ended up in mode 3, not merely that the bytes passed by.
TEST_P(UsbSpeedTest, CommandIsTwoControlTransfersThenOneBulkTransferOut) {
    const SpeedCase &c = GetParam();
    attach();
    EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), 1);
    EXPECT_THAT(wire(), ElementsAreArray(commandWire(0, {0x18, 0x00}, c.endpoints)));
    EXPECT_EQ(bus->bench.at(0).transport.portMode, 3);
}

TEST_P(UsbSpeedTest, QueryAnswerArrivesInPacketsOfTheBusSpeed) {
    const SpeedCase &c = GetParam();
    attach().capture.stateByte = 0x1D;
    const QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, 0x1Du);
    EXPECT_THAT(wire(), ElementsAreArray(queryWire(0, opcode::kGetState, c.packet, c.endpoints)));
}

// probeWire takes neither speed nor endpoints: the same steps are expected at both speeds and just
// the answer differs. The 512 case matters most for the value, since 64 is also what
// usbGetPacketSize returns for an instrument that is gone.
TEST_P(UsbSpeedTest, ProbeLearnsThePacketSizeFromTheStatusAnswer) {
    const SpeedCase &c = GetParam();
    attach();
    EXPECT_EQ(usbGetPacketSize(0), c.packet);
    EXPECT_THAT(wire(), ElementsAreArray(probeWire(0)));
}

TEST_P(UsbSpeedTest, ReadThatNeverGetsAnAnswerFailsOnceTheBoundRunsOut) {
    const SpeedCase &c = GetParam();
    attach().capture.stateByte = 0x1D;
    // Zero bytes with ok false stands for no answer at all; some bytes with ok false would be a
    // stall. The filter touches bulk reads alone, so the port mode, the command and the probe
    // before them still succeed.
    bus->bench.at(0).bulkInFilter = [](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &ok) {
        delivered = 0;
        ok = false;
    };
    // Must come before the query: the unanswered read then costs 250 ms instead of the 2000 ms of
    // kTestBound.
    useShortBound();
    const QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, 0u);
    // The first read is given up on and the query stops there.
    const std::string read = "0 bulk in " + hex(Bytes{c.endpoints.in}) + " " + std::to_string(c.packet);
    EXPECT_THAT(wire(), ElementsAreArray(
                            concat(commandWire(0, {0x06, 0x00}, c.endpoints), probeWire(0),
                                   std::vector<std::string>{"0 claim", read + " NO ANSWER", "0 release"})));
    // The read that ran out of time has to be withdrawn from the bus, or it would still be in
    // flight when the test ends.
    EXPECT_EQ(bus->discarded(), 1);
}

// The last argument names each instance after its row, as in
// BothSpeeds/UsbSpeedTest.<test>/HighSpeed. GoogleTest wants these names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothSpeeds, UsbSpeedTest, ::testing::ValuesIn(kSpeeds),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Which devices are instruments, and their numbers ----

class UsbNumberingTest : public UsbTest {};

// Sorted by bus and then address, the instruments are 1/4, 1/9 and 2/3, which must become 0, 1 and
// 2. The first argument of addInstrument is that expected number.
TEST_F(UsbNumberingTest, InstrumentsAreNumberedByBusThenAddressAndOtherDevicesAreLeftAlone) {
    // Added out of order, with devices that are no instruments in between.
    bus->addInstrument(2, 2, 3, BusSpeed::High);
    bus->addOtherDevice(1, 2, 0x1D6B, 0x0002);
    bus->addInstrument(1, 1, 9, BusSpeed::Full);
    // Shares the vendor but not the product, so a match on half the pair would show. At address 7
    // it lies between 4 and 9: counted by mistake, it would take number 1 and push the next
    // instrument to 2.
    bus->addOtherDevice(1, 7, kTestVendor, 0x0002);
    bus->addInstrument(0, 1, 4, BusSpeed::High);

    std::uint16_t table[32];
    // The filler is neither 0 nor 0xFFFF, so an entry the search did not write fails the check
    // below.
    std::fill(std::begin(table), std::end(table), 0x1234);
    EXPECT_EQ(dsoKXSearchDevice(table), 3);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(table[i], i < 3 ? 0 : 0xFFFF) << "entry " << i;
    // The search claims and releases each instrument once, in number order, and never claims the
    // other devices.
    EXPECT_THAT(wire(),
                ElementsAreArray({"0 claim", "0 release", "1 claim", "1 release", "2 claim", "2 release"}));

    bus->clearWire();
    EXPECT_EQ(cmdSend(1, Bytes{0x03, 0x00}.data(), 2), 1);
    // 65538 is 0x10002. Its low 16 bits are 2, so the command is expected at instrument 2.
    EXPECT_EQ(cmdSend(toDeviceIndex(65538), Bytes{0x04, 0x00}.data(), 2), 1);
    EXPECT_THAT(wire(), ElementsAreArray(concat(commandWire(1, {0x03, 0x00}), commandWire(2, {0x04, 0x00}))));
}

TEST_F(UsbNumberingTest, WithoutTheIdVariableNoDeviceIsAnInstrument) {
    bus->addInstrument(0, 1, 4, BusSpeed::High);
    // The driver is not installed again after either change of the variable, so the calls below
    // also show that the list is read afresh and not kept from an earlier call.
    unsetenv(platform::usb::kIdsVariable);
    std::uint16_t table[32];
    EXPECT_EQ(dsoKXSearchDevice(table), 0);
    EXPECT_EQ(dsoKXDeviceConnect(0), 0);
    // The first entry is not a valid pair. It must be passed over without spoiling the valid one
    // after it, and the blank after the comma must not matter.
    setenv(platform::usb::kIdsVariable, "zz:1, 1209:0001", 1);
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
    EXPECT_THAT(wire(), ElementsAreArray({"0 claim", "0 release"}));
}

TEST_F(UsbNumberingTest, LibusbDriverIsThePlatformsOwn) {
    bus->addInstrument(0, 1, 4, BusSpeed::High);
    // With no driver set, the library falls back to the platform's own, which must reach the same
    // emulated bus.
    morvaneSetDriver(nullptr);
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
    EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), 1);
    EXPECT_EQ(dsoKXDeviceConnect(1), 0);
    EXPECT_THAT(wire(), ElementsAreArray(concat(std::vector<std::string>{"0 claim", "0 release"},
                                                commandWire(0, {0x18, 0x00}))));
}

// ---- Handles ----

class UsbHandleTest : public UsbTest {
  protected:
    // The base class goes first because it creates the bus that the next line uses.
    void SetUp() override {
        UsbTest::SetUp();
        bus->addInstrument(0, 1, 4, BusSpeed::High);
    }
    // Goes through the device name, as the library does. The result is 0 when the open fails;
    // otherwise the test must close it, since the fixture checks that nothing stays open.
    static platform::Handle open(DeviceIndex device) {
        DeviceName name;
        usbFormatDeviceName(device, name);
        return usbOpenDevice(name);
    }
};

TEST_F(UsbHandleTest, SecondHandleOnAnInstrumentSharesTheClaimOfTheFirst) {
    const platform::Handle first = open(0);
    ASSERT_NE(first, 0u);
    // The port mode opens, uses and closes a handle of its own meanwhile.
    EXPECT_EQ(usbSetPortMode(0, 4), 1);
    // Works only if closing the inner handle left the claim in place. The release belongs to the
    // last close, which is why the transcript holds a single claim and a single release.
    EXPECT_EQ(usbBulkWrite(first, Bytes{0x18, 0x00}.data(), 2), 1);
    usbCloseDevice(first);
    EXPECT_THAT(wire(), ElementsAreArray({"0 claim", "0 out 40 B3 0000 0000 : 0F 01 01 01 00 00 00 00 00 00",
                                          "0 in C0 B2 0000 0000 10", "0 bulk out 02 : 18 00", "0 release"}));
}

TEST_F(UsbHandleTest, ClosedOrUnknownHandlesReachNothing) {
    const platform::Handle handle = open(0);
    usbCloseDevice(handle);
    // Drops the claim and release of the open above, so that the empty transcript at the end
    // speaks for the calls below alone.
    bus->clearWire();
    EXPECT_EQ(usbBulkWrite(handle, Bytes{0x18, 0x00}.data(), 2), 0);
    EXPECT_EQ(usbBulkWrite(handle + 1000, Bytes{0x18, 0x00}.data(), 2), 0);
    std::uint8_t status[10] = {};
    EXPECT_EQ(usbVendorRequest(handle, 0xB2, 0, 1, status, sizeof status), 0);
    usbCloseDevice(handle);  // a second close does nothing
    EXPECT_THAT(wire(), IsEmpty());
}

// The driver is called directly because usbOpenDevice is normally given well-formed names.
// Instrument 0 is attached, so a lax parser would find it: "-00" and "-0x" would pass as 0, and
// 65536 would wrap to 0 in 16 bits. Index 1 is well formed but has no instrument behind it.
TEST_F(UsbHandleTest, PathsThatNameNoInstrumentOpenNothing) {
    const MorvaneDriver &driver = platform::usb::libusbDriver();
    for (const char *path : {"\\\\.\\r7150-1", "\\\\.\\r7150-00", "\\\\.\\r7150-", "\\\\.\\r7150-0x",
                             "\\\\.\\r7150-65536", "r7150-0", "\\\\.\\R7150-0", ""})
        EXPECT_EQ(driver.open(driver.context, path), 0u) << path;
    EXPECT_EQ(driver.open(driver.context, nullptr), 0u);
    EXPECT_THAT(wire(), IsEmpty());
}

// Malformed requests fail before anything reaches the bus.
struct BadRequestCase {
    const char *name;
    std::uint32_t code;
    // For the bulk codes this is a four-byte pipe selector, 0 for out and 1 for in. For vendor
    // requests it is a ten-byte record: direction, type, recipient, reserved bits and request in
    // bytes 0 to 4 with byte 3 reserved, and the value low byte first in bytes 6 and 7.
    Bytes in;
    // Length of the data buffer: the room for a read, or the bytes to send for a write.
    std::uint32_t size;
};

class UsbBadRequestTest : public UsbHandleTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(UsbBadRequestTest, FailsWithoutTouchingTheBusOrTheBuffer) {
    const BadRequestCase &c = GetParam();
    const platform::Handle handle = open(0);
    ASSERT_NE(handle, 0u);
    Bytes buffer(c.size, 0xEE);
    Bytes in = c.in;
    // Starts at a value other than 0, so the check below proves that the failing call wrote the
    // count.
    std::uint32_t returned = 77;
    // Calls the I/O control layer itself, since the usb functions build the selector or record on
    // their own and could not send these.
    EXPECT_EQ(platform::ioControl(handle, c.code, in.empty() ? nullptr : in.data(),
                                  static_cast<std::uint32_t>(in.size()), buffer.data(), c.size, &returned),
              0);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer, Bytes(c.size, 0xEE));
    usbCloseDevice(handle);
    EXPECT_THAT(wire(), ElementsAreArray({"0 claim", "0 release"}));
}

constexpr std::uint32_t kWrite = MORVANE_IOCTL_BULK_WRITE, kRead = MORVANE_IOCTL_BULK_READ,
                        kVendor = MORVANE_IOCTL_VENDOR_REQUEST;

// Each row breaks one rule and keeps the rest valid. {1, 0, 0, 1} would pass as pipe 1 if just its
// low byte were read, the short record has 9 of its 10 bytes, and 4098 is one 16-bit word above
// the 4096-byte limit on a data stage.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbBadRequestTest,
    ::testing::Values(
        BadRequestCase{"WriteOnTheInPipe", kWrite, {1, 0, 0, 0}, 2},
        BadRequestCase{"ReadOnTheOutPipe", kRead, {0, 0, 0, 0}, 512},
        BadRequestCase{"PipeBeyondTheEndpoints", kRead, {2, 0, 0, 0}, 512},
        BadRequestCase{"PipeSelectorHighBytes", kRead, {1, 0, 0, 1}, 512},
        BadRequestCase{"ShortPipeSelector", kWrite, {0, 0, 0}, 2},
        BadRequestCase{"NoPipeSelector", kRead, {}, 512},
        BadRequestCase{"UnknownCode", 0x222055, {1, 0, 0, 0}, 512},
        BadRequestCase{"ShortRequestRecord", kVendor, {1, 2, 0, 0, 0xB2, 0, 0, 0, 0}, 10},
        BadRequestCase{"DirectionBeyondOne", kVendor, {2, 2, 0, 0, 0xB2, 0, 0, 0, 0, 0}, 10},
        BadRequestCase{"ReservedRequestType", kVendor, {1, 3, 0, 0, 0xB2, 0, 0, 0, 0, 0}, 10},
        BadRequestCase{"RecipientBeyondOther", kVendor, {1, 2, 4, 0, 0xB2, 0, 0, 0, 0, 0}, 10},
        BadRequestCase{"ReservedBitsSet", kVendor, {1, 2, 0, 1, 0xB2, 0, 0, 0, 0, 0}, 10},
        BadRequestCase{
            "DataStageAboveTheControlLimitIn", kVendor, {1, 2, 0, 0, 0xA2, 0, 0, 0x19, 0, 0}, 8192},
        BadRequestCase{
            "DataStageAboveTheControlLimitOut", kVendor, {0, 2, 0, 0, 0xA2, 0, 0, 0x19, 0, 0}, 4098}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UsbHandleTest, DataStageAtTheControlLimitGoesThroughWhole) {
    auto &words = bus->bench.at(0).maintenance.calibration;
    // Each word carries its own position, so lost, repeated or shifted data shows up. Word 5 is
    // 0x0105 and arrives as the bytes 05 01.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(0x0100 + i);
    const platform::Handle handle = open(0);
    Bytes data(platform::usb::kMaxControlData, 0xEE);
    EXPECT_EQ(usbVendorRequest(handle, 0xA2, 0x1900, 1, data.data(), static_cast<std::uint32_t>(data.size())),
              1);
    usbCloseDevice(handle);
    for (std::size_t i = 0; i < data.size() / 2; ++i)
        ASSERT_EQ(data[2 * i] | (data[2 * i + 1] << 8), (0x0100 + static_cast<int>(i)) & 0xFFFF)
            << "word " << i;
    // The 4096 bytes go as one control transfer and are not split.
    EXPECT_THAT(wire(), ElementsAreArray({"0 claim", "0 in C0 A2 1900 0000 4096", "0 release"}));
}

// A read succeeds only with all its bytes; otherwise the buffer keeps what it held.
struct PartialReadCase {
    const char *name;
    // Bytes that arrive for a read of 512.
    std::uint32_t delivered;
    bool ok;
    const char *suffix;
    // Set for the stall alone: a halted endpoint has to be cleared before it can carry transfers
    // again.
    bool clearsHalt;
};

class UsbPartialReadTest : public UsbHandleTest, public ::testing::WithParamInterface<PartialReadCase> {};

TEST_P(UsbPartialReadTest, FailsAndLeavesTheBufferAsItWas) {
    const PartialReadCase &c = GetParam();
    sim::Instrument &instrument = bus->bench.at(0);
    // Gives the read something to return. 0x5A differs from the 0xEE in the buffer, so partial
    // data copied out to the caller would be seen.
    instrument.stream([](std::uint8_t *destination, std::uint32_t count) {
        std::memset(destination, 0x5A, count);
        return true;
    });
    instrument.bulkInFilter = [&c](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &ok) {
        delivered = c.delivered;
        ok = c.ok;
    };
    const platform::Handle handle = open(0);
    Bytes buffer(512, 0xEE);
    // Just the case without an answer waits for the bound; the others complete by themselves and
    // keep the long one.
    if (c.delivered == 0) useShortBound();
    EXPECT_EQ(usbBulkRead(handle, buffer.data(), 512), 0);
    usbCloseDevice(handle);
    EXPECT_EQ(buffer, Bytes(512, 0xEE));
    std::vector<std::string> expected{"0 claim", std::string("0 bulk in 86 512") + c.suffix};
    // The halt is cleared while the claim is still held, hence before the release.
    if (c.clearsHalt) expected.push_back("0 clear halt 86");
    expected.push_back("0 release");
    EXPECT_THAT(wire(), ElementsAreArray(expected));
}

// A short packet fails although the transfer itself was fine, because 100 bytes are not the 512
// asked for. 600 bytes do not fit the request and end as an overflow.
INSTANTIATE_TEST_SUITE_P(Table, UsbPartialReadTest,
                         ::testing::Values(PartialReadCase{"ShortPacket", 100, true, "", false},
                                           PartialReadCase{"StallAfterPartOfThePacket", 100, false, " STALL",
                                                           true},
                                           PartialReadCase{"Oversized", 600, true, " OVERFLOW", false},
                                           PartialReadCase{"NoAnswer", 0, false, " NO ANSWER", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UsbHandleTest, RefusedTransfersAreFailures) {
    // The instrument stalls a command it does not know and a request it does not serve.
    allowProtocolErrors = true;
    EXPECT_EQ(cmdSend(0, Bytes{0x7F, 0x00}.data(), 2), 0);
    const platform::Handle handle = open(0);
    Bytes data(10, 0xEE);
    EXPECT_EQ(usbVendorRequest(handle, 0xC7, 0, 1, data.data(), 10), 0);
    usbCloseDevice(handle);
    EXPECT_EQ(data, Bytes(10, 0xEE));
    const auto steps = wire();
    // Looks for the refused steps alone and leaves the rest of the transcript open.
    EXPECT_THAT(steps, ::testing::Contains("0 bulk out 02 : 7F 00 STALL"));
    EXPECT_THAT(steps, ::testing::Contains("0 in C0 C7 0000 0000 10 STALL"));
}

// ---- Instruments that go away or fall silent ----

class UsbFailureTest : public UsbTest {};

TEST_F(UsbFailureTest, UnpluggedInstrumentFailsEveryCallAndLeavesNothingOpen) {
    bus->addInstrument(0, 1, 4, BusSpeed::High).capture.stateByte = 0x1D;
    // Shows that the instrument worked, so the failures below come from the unplugging.
    EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), 1);
    bus->unplug(0);
    bus->clearWire();
    EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), 0);
    const QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, 0u);
    // 64 is the packet size assumed when the probe gets no answer.
    EXPECT_EQ(usbGetPacketSize(0), 64u);
    EXPECT_EQ(dsoKXDeviceConnect(0), 0);
    // The opens already fail, so not even a claim is recorded.
    EXPECT_THAT(wire(), IsEmpty());
}

// A full-speed query: port mode (2 URBs), command (1), probe (1), then eight reads.
struct UnplugCase {
    const char *name;
    // Transfers that still complete before the instrument disappears.
    long urbsBefore;
    bool ok;
    std::uint32_t value;
    long reads;
};

class UsbUnplugTest : public UsbTest, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(UsbUnplugTest, QueryPulledOutPartWayKeepsOnlyWhatArrived) {
    const UnplugCase &c = GetParam();
    bus->addInstrument(0, 1, 4, BusSpeed::Full).capture.stateByte = 0x1D;
    bus->unplug(0, c.urbsBefore);
    const QueryResult result = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.value, c.value);
    const auto steps = wire();
    // Compares whole lines, so a read recorded with a failure suffix is not counted.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "0 bulk in 86 64"), c.reads);
    EXPECT_EQ(dsoKXDeviceConnect(0), 0);
}

// Two transfers cover the port mode, so the command fails. Four add the command and the probe, so
// the first read fails. Seven leave 7 - 4 = 3 good reads, and the query succeeds with 0x1D
// although the later reads are lost.
INSTANTIATE_TEST_SUITE_P(Table, UsbUnplugTest,
                         ::testing::Values(UnplugCase{"BeforeTheCommand", 2, false, 0, 0},
                                           UnplugCase{"BeforeTheFirstRead", 4, false, 0, 0},
                                           // The first packet decides the answer.
                                           UnplugCase{"AfterThreeReads", 7, true, 0x1D, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// A failed port mode does not stop cmdSend: the status read and the command are still tried. The
// call thus lasts about three bounds, some 750 ms here, and its result is that of the command.
TEST_F(UsbFailureTest, SilentInstrumentCannotHangACommand) {
    bus->addInstrument(0, 1, 4, BusSpeed::High);
    bus->silence(0);
    useShortBound();
    EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), 0);
    // Each transfer is given up on in turn.
    EXPECT_THAT(wire(), ElementsAreArray({"0 claim",
                                          "0 out 40 B3 0000 0000 : 0F 03 03 03 00 00 00 00 00 00 NO ANSWER",
                                          "0 in C0 B2 0000 0000 10 NO ANSWER", "0 release", "0 claim",
                                          "0 bulk out 02 : 18 00 NO ANSWER", "0 release"}));
    // The control transfer out, the control transfer in and the bulk write are each withdrawn.
    EXPECT_EQ(bus->discarded(), 3);
}

}  // namespace
}  // namespace morvane::testing::usb
