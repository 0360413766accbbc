// What the libusb driver does with a bus that misbehaves: an endpoint that
// stalls (and stays halted until cleared), descriptors of odd shapes, answers
// too long for their transfer, an interface another program holds; what it
// logs under MORVANE_DEBUG; how it explains that no instrument opens; and
// that it remembers what enumeration found.
#include <cstdlib>
#include <string>

#include "morvane.h"
#include "platform/usb_libusb.h"
#include "transport.h"
#include "usb_test.h"

namespace morvane::testing::usb {
namespace {

using sim::BusSpeed;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// ---- A stall clears ----

class UsbStallTest : public UsbTest {
  protected:
    // The state byte 0x1D is what a working state query must return, so the tests can tell a real
    // answer from the 0 of a failed one.
    sim::Instrument &attach() {
        sim::Instrument &instrument = bus->addInstrument(0, 1, 4, BusSpeed::High);
        instrument.capture.stateByte = 0x1D;
        return instrument;
    }
};

TEST_F(UsbStallTest, StalledReadFailsAndTheNextQueryWorks) {
    sim::Instrument &instrument = attach();
    int reads = 0;
    // Only the first bulk read is altered, because the counter has moved on by the second. Later
    // reads pass through unchanged, so the stall happens exactly once without the filter being
    // removed.
    instrument.bulkInFilter = [&reads](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &ok) {
        if (reads++ == 0) {
            delivered = 1;  // part of a packet, then the stall
            ok = false;
        }
    };
    const QueryResult stalled = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_FALSE(stalled.ok);
    // The one byte delivered before the stall must not surface as a value: a failed query reports
    // 0.
    EXPECT_EQ(stalled.value, 0u);
    const auto first = wire();
    // The halt has to be cleared on the endpoint that stalled, here 86. Otherwise it would stay
    // halted and the query below would fail too.
    EXPECT_THAT(first, Contains("0 bulk in 86 512 STALL"));
    EXPECT_THAT(first, Contains("0 clear halt 86"));

    // Emptying the record lets the exact match below cover the second exchange alone. A leftover
    // or repeated clear halt would then show up as an extra entry.
    bus->clearWire();
    const QueryResult next = cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0);
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.value, 0x1Du);
    EXPECT_THAT(wire(), ElementsAreArray(queryWire(0, opcode::kGetState, 512)));
}

TEST_F(UsbStallTest, StalledCommandFailsAndTheNextCommandGoesOut) {
    attach();
    // The instrument stalls a command it does not know.
    allowProtocolErrors = true;
    // The temporary Bytes lives until the end of the full expression, so the pointer from data()
    // stays valid for the whole call.
    EXPECT_EQ(cmdSend(0, Bytes{0x7F, 0x00}.data(), 2), 0);
    const auto first = wire();
    EXPECT_THAT(first, Contains("0 bulk out 02 : 7F 00 STALL"));
    EXPECT_THAT(first, Contains("0 clear halt 02"));

    // As for reads, the next command must produce the normal sequence and nothing more, which
    // shows that recovery finished within the failed call.
    bus->clearWire();
    EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), 1);
    EXPECT_THAT(wire(), ElementsAreArray(commandWire(0, {0x18, 0x00})));
}

// ---- Descriptors of any shape ----

struct ShapeCase {
    const char *name;
    // Raw descriptor bytes: a 9-byte configuration header, then 9 bytes for an interface and 7 for
    // an endpoint. Bytes 2 and 3 hold the total length, low byte first, so one interface with two
    // endpoints gives 9 + 9 + 7 + 7 = 32.
    Bytes configuration;
    // Opening needs only interface 0. Missing or unsuitable endpoints show up later, when a
    // transfer wants one.
    bool opens;
    bool commands;  // there is a bulk endpoint out
    // Text that must occur somewhere in the combined log of the connect, the command and the
    // query.
    const char *logged;
};

class UsbDescriptorShapeTest : public UsbTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(UsbDescriptorShapeTest, NoCallSucceedsAndTheLogSaysWhy) {
    const ShapeCase &c = GetParam();
    bus->addInstrument(0, 1, 4, BusSpeed::High, Endpoints{}, c.configuration).capture.stateByte = 0x1D;
    // The variable must be set before the first driver call, since for some shapes the connect
    // itself is the step that fails and logs.
    setenv(platform::usb::kDebugVariable, "1", 1);
    ::testing::internal::CaptureStderr();
    // These checks are EXPECT, not ASSERT: leaving the test here would skip GetCapturedStderr and
    // leave the capture active, and only one may exist at a time.
    EXPECT_EQ(dsoKXDeviceConnect(0), c.opens ? 1 : 0);
    EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), c.commands ? 1 : 0);
    EXPECT_FALSE(cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0).ok);
    const std::string log = ::testing::internal::GetCapturedStderr();
    unsetenv(platform::usb::kDebugVariable);
    EXPECT_THAT(log, HasSubstr(c.logged));
    // The query must give up before any read is submitted, even for OneEndpointOut, where the
    // command half of the exchange can be sent.
    for (const std::string &entry : wire()) EXPECT_THAT(entry, Not(HasSubstr("bulk in"))) << entry;
}

// InBeforeOut fails although it has one bulk endpoint each way, so the order of the endpoints
// counts, not just their presence. InterruptEndpoints keeps the usual addresses and order but
// changes the transfer type from 2 (bulk) to 3, which is enough to be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbDescriptorShapeTest,
    ::testing::Values(
        ShapeCase{"NoInterface", {9, 2, 9, 0, 0, 1, 0, 0x80, 50}, false, false, "has no interface 0"},
        ShapeCase{"OnlyInterfaceOne",
                  {9, 2, 32, 0, 1,    1,    0,    0x80, 50, 9, 4, 1,    0,    2,    0xFF, 0,
                   0, 0, 7,  5, 0x02, 0x02, 0x00, 0x02, 0,  7, 5, 0x86, 0x02, 0x00, 0x02, 0},
                  false,
                  false,
                  "has no interface 0"},
        ShapeCase{"NoEndpoints",
                  {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0},
                  true,
                  false,
                  "no such bulk endpoint out"},
        ShapeCase{
            "OneEndpointOut",
            {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x02, 0x02, 0x00, 0x02, 0},
            true,
            true,
            "no such bulk endpoint in"},
        ShapeCase{"InBeforeOut",
                  {9, 2, 32, 0, 1,    1,    0,    0x80, 50, 9, 4, 0,    0,    2,    0xFF, 0,
                   0, 0, 7,  5, 0x86, 0x02, 0x00, 0x02, 0,  7, 5, 0x02, 0x02, 0x00, 0x02, 0},
                  true,
                  false,
                  "no such bulk endpoint out"},
        ShapeCase{"InterruptEndpoints",
                  {9, 2, 32, 0, 1,    1,    0,    0x80, 50, 9, 4, 0,    0,    2,    0xFF, 0,
                   0, 0, 7,  5, 0x02, 0x03, 0x40, 0x00, 1,  7, 5, 0x86, 0x03, 0x40, 0x00, 1},
                  true,
                  false,
                  "no such bulk endpoint out"},
        // The configuration ends inside its first endpoint: libusb keeps the
        // interface's count of two but gives no endpoints.
        ShapeCase{"Truncated",
                  {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 0, 7, 5},
                  true,
                  false,
                  "no such bulk endpoint out"}),
    [](const auto &info) { return std::string(info.param.name); });

// Odd packet sizes do not matter to the driver: the library asks for what it asks for.
TEST_F(UsbTest, OddPacketSizesStillCarryTheExchange) {
    // The offsets follow from the layout: the first endpoint starts at 9 + 9 = 18 and the second
    // at 25, and the packet size sits 4 bytes into each, low byte first. Bytes FF 03 therefore
    // read as 0x03FF = 1023.
    Bytes configuration = instrumentConfiguration(BusSpeed::High);
    configuration[22] = 0xFF;  // 1023-byte packets out
    configuration[23] = 0x03;
    configuration[29] = 0x08;  // 8-byte packets in
    configuration[30] = 0x00;
    bus->addInstrument(0, 1, 4, BusSpeed::High, Endpoints{}, configuration).capture.stateByte = 0x1D;
    EXPECT_EQ(cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0).value, 0x1Du);
}

// ---- The debug log ----

struct LogCase {
    const char *name;
    const char *logged;
};

class UsbDebugLogTest : public UsbTest, public ::testing::WithParamInterface<LogCase> {
  protected:
    // Makes the named fault happen on the next query.
    void arrange(const std::string &fault) {
        // The instrument is healthy until one branch below spoils it. A name that matches no
        // branch leaves it working, so the query would succeed and the test would fail rather than
        // pass unnoticed.
        sim::Instrument &instrument = bus->addInstrument(0, 1, 4, BusSpeed::High);
        instrument.capture.stateByte = 0x1D;
        // With ok false, the byte count decides the fault: some bytes delivered mean a stall, none
        // mean the endpoint never answers and the transfer runs into its time bound. That is why
        // NoAnswer also shortens the bound.
        if (fault == "Stall")
            instrument.bulkInFilter = [](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &ok) {
                delivered = 4;
                ok = false;
            };
        if (fault == "NoAnswer") {
            instrument.bulkInFilter = [](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &ok) {
                delivered = 0;
                ok = false;
            };
            useShortBound();
        }
        // ok stays true, so libusb reports success. The driver has to notice for itself that 100
        // bytes are fewer than it asked for.
        if (fault == "ShortPacket")
            instrument.bulkInFilter = [](std::uint8_t *, std::uint32_t, std::uint32_t &delivered, bool &) {
                delivered = 100;
            };
        // One byte more than the transfer has room for: a 512-byte read is offered 513.
        if (fault == "Oversized")
            instrument.bulkInFilter = [](std::uint8_t *, std::uint32_t length, std::uint32_t &delivered,
                                         bool &) { delivered = length + 1; };
        // A query uses four URBs before its first read, so the device vanishes just as the answer
        // is due, not when it is opened.
        if (fault == "Unplugged") bus->unplug(0, 4);
        if (fault == "Held") bus->holdInterface(0);
    }
};

TEST_P(UsbDebugLogTest, EachFailingStepIsLoggedWithLibusbsErrorName) {
    arrange(GetParam().name);
    setenv(platform::usb::kDebugVariable, "1", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0).ok);
    const std::string log = ::testing::internal::GetCapturedStderr();
    unsetenv(platform::usb::kDebugVariable);
    EXPECT_THAT(log, HasSubstr(GetParam().logged));
    // Whatever the fault, the log must also say which device it concerns, by bus position and by
    // vendor:product pair.
    EXPECT_THAT(log, HasSubstr("bus 1 device 4 (1209:0001)"));
}

TEST_P(UsbDebugLogTest, NothingIsLoggedWithoutTheVariable) {
    arrange(GetParam().name);
    // Clears a value that may have come from the environment the tests were started in, which
    // would make the driver log here.
    unsetenv(platform::usb::kDebugVariable);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cmdQuery(0, opcode::kGetState, QueryDecoding::Byte0).ok);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
}

// The names must match the strings compared in arrange(). Both tests above run over this table, so
// each fault is checked with and without logging.
INSTANTIATE_TEST_SUITE_P(Table, UsbDebugLogTest,
                         ::testing::Values(LogCase{"Stall", "LIBUSB_ERROR_PIPE"},
                                           LogCase{"NoAnswer", "LIBUSB_ERROR_TIMEOUT"},
                                           LogCase{"ShortPacket", "only 100 bytes moved"},
                                           LogCase{"Oversized", "LIBUSB_ERROR_OVERFLOW"},
                                           LogCase{"Unplugged", "LIBUSB_ERROR_NO_DEVICE"},
                                           LogCase{"Held", "LIBUSB_ERROR_BUSY"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Why no instrument opens ----

struct AbsenceCase {
    const char *name;
    const char *ids;  // nullptr: unset
    bool attach;
    bool held;
    const char *says;
};

class UsbAbsenceTest : public UsbTest, public ::testing::WithParamInterface<AbsenceCase> {};

TEST_P(UsbAbsenceTest, ExplanationNamesTheCauseAndTheFix) {
    const AbsenceCase &c = GetParam();
    if (c.attach) bus->addInstrument(0, 1, 4, BusSpeed::High);
    if (c.held) bus->holdInterface(0);
    // setenv needs a real string, so the unset case takes its own branch. It also differs from a
    // blank value, which has its own row in the table.
    if (c.ids)
        setenv(platform::usb::kIdsVariable, c.ids, 1);
    else
        unsetenv(platform::usb::kIdsVariable);
    EXPECT_EQ(dsoKXDeviceConnect(0), 0);
    const std::string reason = platform::usb::absenceReason();
    EXPECT_THAT(reason, HasSubstr(c.says));
    // Neither the failed connect nor the search for a reason may leave a device open.
    EXPECT_EQ(platform::usb::openDeviceCount(), 0u);
}

// Entries are separated by commas and quoted without surrounding blanks, so "1209-0001, zz:1" is
// reported as '1209-0001' and 'zz:1'. A bad entry is still named when another entry is well formed
// but matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbAbsenceTest,
    ::testing::Values(
        AbsenceCase{"VariableUnset", nullptr, true, false, "MORVANE_USB_IDS is not set"},
        AbsenceCase{"VariableEmpty", " ", true, false, "export MORVANE_USB_IDS=1234:abcd"},
        AbsenceCase{"VariableMalformed", "1209-0001, zz:1", true, false,
                    "names no vendor:product pair ('1209-0001', 'zz:1'"},
        AbsenceCase{"NoSuchDevice", "abcd:0001", true, false, "no USB device with the pair abcd:0001"},
        AbsenceCase{"NoSuchDeviceAndABadEntry", "abcd:0001,x", false, false, "'x' in MORVANE_USB_IDS"},
        AbsenceCase{"InterfaceHeld", "1209:0001", true, true,
                    "interface 0 of bus 1 device 4 (1209:0001) is held by another program"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UsbTest, NoExplanationWhenTheInstrumentOpens) {
    bus->addInstrument(0, 1, 4, BusSpeed::High);
    EXPECT_EQ(platform::usb::absenceReason(), "");
    // No connect came first, so this claim and release belong to absenceReason() itself: it finds
    // out by trying the interface and gives it back afterwards.
    EXPECT_THAT(wire(), ElementsAreArray({"0 claim", "0 release"}));
}

TEST_F(UsbTest, DescriptorsWithoutTwoBulkEndpointsAreExplained) {
    // These are the bytes of the NoEndpoints shape, which dsoKXDeviceConnect() accepts. The
    // explanation is stricter, because such a device opens but cannot carry an exchange.
    bus->addInstrument(0, 1, 4, BusSpeed::High, Endpoints{},
                       {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0});
    EXPECT_THAT(platform::usb::absenceReason(), HasSubstr("is MORVANE_USB_IDS right?"));
}

// ---- Enumeration is remembered ----

TEST_F(UsbTest, OpensOfAnInstrumentAlreadySeenDoNotEnumerate) {
    bus->addInstrument(0, 1, 4, BusSpeed::High);
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
    // The counter is compared with this baseline, so the test does not depend on how many
    // enumerations the first connect took.
    const std::size_t once = platform::usb::enumerationCount();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cmdSend(0, Bytes{0x18, 0x00}.data(), 2), 1);
    EXPECT_EQ(platform::usb::enumerationCount(), once);
    // A number beyond what was found looks again; a changed id variable too.
    EXPECT_EQ(dsoKXDeviceConnect(1), 0);
    // Asking for an instrument that is not there costs exactly one new look, not repeated ones.
    EXPECT_EQ(platform::usb::enumerationCount(), once + 1);
    // The added pair matches no attached device, but the changed text alone must make the
    // remembered result stale, even for instrument 0, which was already known.
    setenv(platform::usb::kIdsVariable, "1209:0001,1209:0002", 1);
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
    EXPECT_EQ(platform::usb::enumerationCount(), once + 2);
}

TEST_F(UsbTest, InstrumentPluggedInLaterIsFound) {
    bus->addInstrument(0, 1, 4, BusSpeed::High);
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
    // The remembered list holds one instrument, so number 1 lies beyond it and triggers the fresh
    // look that finds this one. Number 0 must still open afterwards.
    bus->addInstrument(1, 1, 5, BusSpeed::Full);
    EXPECT_EQ(dsoKXDeviceConnect(1), 1);
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
}

TEST_F(UsbTest, OpenThatFailsEnumeratesAgain) {
    bus->addInstrument(0, 1, 4, BusSpeed::High);
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
    const std::size_t once = platform::usb::enumerationCount();
    bus->holdInterface(0);
    EXPECT_EQ(dsoKXDeviceConnect(0), 0);
    // The remembered device no longer opens, so the driver looks once more in case the list is out
    // of date, and fails only after that.
    EXPECT_EQ(platform::usb::enumerationCount(), once + 1);
    bus->holdInterface(0, false);
    // The failure itself is not remembered: once the interface is free, the same number opens
    // again.
    EXPECT_EQ(dsoKXDeviceConnect(0), 1);
}

}  // namespace
}  // namespace morvane::testing::usb
