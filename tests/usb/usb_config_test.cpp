// The libusb driver's configuration: which vendor:product pairs are
// instruments, which device paths name an instrument, and the transfer bound.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/usb_libusb.h"

namespace morvane::platform::usb {
namespace {

// One row of the parser table. The vectors are compared whole, so order and duplicates count; an
// empty list means the parser kept no entry.
struct IdsCase {
    const char *text;
    std::vector<UsbId> ids;
};

class UsbIdsTest : public ::testing::TestWithParam<IdsCase> {};

TEST_P(UsbIdsTest, ParsesTheEntriesThatAreWellFormedAndSkipsTheRest) {
    EXPECT_EQ(parseUsbIds(GetParam().text), GetParam().ids) << '"' << GetParam().text << '"';
}

// Blanks around an entry or its colon are dropped, but one inside a half spoils the entry. Short
// halves are filled with zeros on the left: "ef" gives 0x00EF.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbIdsTest,
    ::testing::Values(IdsCase{"", {}}, IdsCase{"1209:0001", {{0x1209, 0x0001}}},
                      IdsCase{"1209:0001,04b4:8613", {{0x1209, 0x0001}, {0x04B4, 0x8613}}},
                      IdsCase{" 1:2 ,\tABCD:ef ", {{0x0001, 0x0002}, {0xABCD, 0x00EF}}},
                      IdsCase{"0x1209:0X0001", {{0x1209, 0x0001}}},
                      // Too many digits, not hexadecimal, missing halves or separators.
                      IdsCase{"12345:0001", {}}, IdsCase{"1209:00001", {}}, IdsCase{"12g9:0001", {}},
                      IdsCase{"1209", {}}, IdsCase{":0001", {}}, IdsCase{"1209:", {}},
                      IdsCase{"1209:1:2", {}}, IdsCase{"1209 0001", {}}, IdsCase{"0x:1", {}},
                      IdsCase{"-1:1", {}}, IdsCase{"12 09:0001", {}},
                      // A bad entry costs only itself.
                      IdsCase{"bad,,1209:0001,ffff:ffff,", {{0x1209, 0x0001}, {0xFFFF, 0xFFFF}}}));

// The variable belongs to the whole process, so it is cleared first to get the bare count and
// again at the end for later tests. The second call must see the new value, so the list cannot be
// fixed at the first call.
TEST(UsbIdsTest, KnownPairsComeFirstThenTheVariable) {
    unsetenv(kIdsVariable);
    EXPECT_EQ(instrumentIds().size(), kKnownInstruments.size());
    setenv(kIdsVariable, "1209:0001", 1);
    const std::vector<UsbId> ids = instrumentIds();
    ASSERT_EQ(ids.size(), kKnownInstruments.size() + 1);
    EXPECT_EQ(ids.back(), (UsbId{0x1209, 0x0001}));
    unsetenv(kIdsVariable);
}

// Numbers run from 0 to 65535. A leading zero is refused, so "012" is no second name for
// instrument 12.
TEST(UsbDevicePathTest, OnlyTheDriversOwnNamesInDecimal) {
    EXPECT_EQ(parseDevicePath("\\\\.\\r7150-0"), 0);
    EXPECT_EQ(parseDevicePath("\\\\.\\r7150-12"), 12);
    EXPECT_EQ(parseDevicePath("\\\\.\\r7150-65535"), 65535);
    for (const char *bad : {"\\\\.\\r7150-65536", "\\\\.\\r7150-012", "\\\\.\\r7150-", "\\\\.\\r7150--1",
                            "\\\\.\\r7150-1a", "\\\\.\\r7150-999999", "r7150-1", "\\\\.\\r7151-1", ""})
        EXPECT_EQ(parseDevicePath(bad), std::nullopt) << bad;
    EXPECT_EQ(parseDevicePath(nullptr), std::nullopt);
}

TEST(UsbTransferBoundTest, GenerousByDefaultAndNeverUnbounded) {
    EXPECT_EQ(transferBound(), kDefaultTransferBound);
    // libusb takes a timeout of 0 as no limit, so zero and negative bounds are raised to 1 ms.
    setTransferBound(std::chrono::milliseconds(0));
    EXPECT_EQ(transferBound(), std::chrono::milliseconds(1));
    setTransferBound(std::chrono::milliseconds(-5));
    EXPECT_EQ(transferBound(), std::chrono::milliseconds(1));
    // The bound outlives the test; later transfers need the default back.
    setTransferBound(kDefaultTransferBound);
}

TEST(UsbWithoutInstrumentsTest, NothingIsFoundAndNothingStaysOpen) {
    // Whatever this machine has on its buses, no device carries the pair.
    setenv(kIdsVariable, "0000:0000", 1);
    const MorvaneDriver &driver = libusbDriver();
    // Handle 0 means the open failed; the two counts then show that the failed search kept no
    // handle or device.
    EXPECT_EQ(driver.open(driver.context, "\\\\.\\r7150-0"), 0u);
    EXPECT_EQ(openHandleCount(), 0u);
    EXPECT_EQ(openDeviceCount(), 0u);
    unsetenv(kIdsVariable);
}

}  // namespace
}  // namespace morvane::platform::usb
