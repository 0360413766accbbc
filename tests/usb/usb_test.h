// The fixture of the USB tests: a fresh emulated bus and a fresh libusb
// context per test, the instruments' pair named in MORVANE_USB_IDS, a short
// transfer bound, and after the test the checks that nothing was left open or
// in flight and that nothing unexpected reached a device.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "emulated_bus.h"

namespace morvane::testing::usb {

// The bound in force during a test: long enough for any answered transfer on
// a loaded machine.  Tests of an instrument that does not answer shorten it,
// so that the transfers nobody answers cost little.
inline constexpr std::chrono::milliseconds kTestBound{2000};
inline constexpr std::chrono::milliseconds kShortBound{250};

inline constexpr const char *kTestIds = "1209:0001";

class UsbTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Routes the library through the libusb driver with virtual pauses.
    void useEmulatedPauses();
    // For tests in which the instrument leaves transfers unanswered.
    static void useShortBound();
    std::vector<std::string> wire() const { return bus->wire(); }

    std::unique_ptr<EmulatedBus> bus;
    bool allowProtocolErrors = false;

  private:
    MorvaneDriver table_{};
};

}  // namespace morvane::testing::usb
