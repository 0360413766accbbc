// Stands in for the emulated USB tests when the build cannot run them.
#include <gtest/gtest.h>

TEST(UsbEmulation, NeedsLibusbAndUmockdev) {
    GTEST_SKIP() << MORVANE_USB_SKIP_REASON;
}
