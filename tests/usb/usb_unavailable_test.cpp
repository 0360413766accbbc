// Stands in for the emulated USB tests when the build found no umockdev.
#include <gtest/gtest.h>

TEST(UsbEmulation, NeedsUmockdev) {
    GTEST_SKIP() << "umockdev-1.0 was not found at build time (install umockdev and libumockdev-dev)";
}
