// The USB tests run under umockdev's preload library, which puts the emulated
// devices in place of /sys and /dev.  Started without it, the program starts
// itself again with it (after the AddressSanitizer runtime, which must come
// first when the build uses it).
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char *kPreload = "libumockdev-preload.so.0";
constexpr const char *kRestarted = "MORVANE_USB_TEST_RESTARTED";

int findSanitizerRuntime(dl_phdr_info *info, std::size_t, void *found) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libasan.so")) {
        *static_cast<std::string *>(found) = info->dlpi_name;
        return 1;
    }
    return 0;
}

[[noreturn]] void restartUnderUmockdev(char **argv) {
    std::string sanitizer;
    dl_iterate_phdr(findSanitizerRuntime, &sanitizer);
    std::string preload = sanitizer.empty() ? kPreload : sanitizer + ":" + kPreload;
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kRestarted, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("cannot start again under umockdev");
    std::exit(1);
}

bool preloaded() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload.so");
}

}  // namespace

int main(int argc, char **argv) {
    if (!preloaded()) {
        if (std::getenv(kRestarted)) {
            std::fprintf(stderr, "%s did not load; the USB tests need it\n", kPreload);
            return 1;
        }
        restartUnderUmockdev(argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
