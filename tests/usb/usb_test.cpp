/*
 * Gives each USB test a fresh emulated bus and libusb context, and checks on the way out that
 * nothing leaked. SetUp restarts libusb, builds the bus, then installs the driver table the bus
 * supplies. TearDown reads the leak counters first, while the bus still exists, and undoes the
 * setup afterwards.
 */
#include "usb_test.h"

#include <umockdev.h>

#include <cstdlib>

#include "morvane_driver.h"
#include "platform/platform.h"
#include "platform/usb_libusb.h"

namespace morvane::testing::usb {

void UsbTest::SetUp() {
    // Devices must be in place before libusb starts, so each test starts it
    // afresh on its own bus.
    ASSERT_TRUE(platform::usb::restartForTesting()) << "a handle from an earlier test is still open";
    setenv(platform::usb::kIdsVariable, kTestIds, 1);
    platform::usb::setTransferBound(kTestBound);
    bus = std::make_unique<EmulatedBus>();
    ASSERT_TRUE(umockdev_in_mock_environment()) << "the umockdev preload library is not active";
    useEmulatedPauses();
}

void UsbTest::useEmulatedPauses() {
    table_ = bus->driver();
    morvaneSetDriver(&table_);
}

void UsbTest::useShortBound() {
    platform::usb::setTransferBound(kShortBound);
}

void UsbTest::TearDown() {
    EXPECT_EQ(platform::usb::openHandleCount(), 0u) << "a handle was left open";
    EXPECT_EQ(platform::usb::openDeviceCount(), 0u) << "an interface was left claimed";
    EXPECT_EQ(platform::liveWorkers(), 0) << "a worker thread was left running";
    EXPECT_EQ(platform::liveEvents(), 0) << "an event was left open";
    EXPECT_EQ(bus->inFlight(), 0) << "a URB was left unreaped";
    EXPECT_THAT(bus->surprises(), ::testing::IsEmpty());
    if (!allowProtocolErrors) {
        EXPECT_THAT(bus->bench.protocolErrors(), ::testing::IsEmpty());
    }
    // The table came from the bus, so the library lets go of it before the bus is destroyed.
    morvaneSetDriver(nullptr);
    EXPECT_TRUE(platform::usb::restartForTesting());
    bus.reset();
    // The bound and the variable outlive the fixture, so both are put back for later tests.
    platform::usb::setTransferBound(platform::usb::kDefaultTransferBound);
    unsetenv(platform::usb::kIdsVariable);
}

}  // namespace morvane::testing::usb
