// Claims interface 0 of the first device with the given vendor:product pair
// and holds it until killed: "another program" for the kernel stage.
//
//   hold_interface VID PID    (hexadecimal)
#include <libusb.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const auto vendor = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 16));
    const auto product = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 16));
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0) return 1;
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(context, vendor, product);
    if (!handle || libusb_claim_interface(handle, 0) != 0) {
        std::fprintf(stderr, "hold_interface: cannot claim interface 0\n");
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    while (true) pause();
}
