// The readout figure of the kernel stage: one block of sample memory read by
// the library (packet by packet, with read-ahead) and the same block read in
// one large bulk transfer straight through libusb, each timed; both must
// bring the same bytes.
//
//   block_readout VID PID READ-LENGTH    (hexadecimal pair, decimal length)
#include <libusb.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "readout/sample_memory.h"
#include "transport.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool announce(std::uint32_t readLength) {
    return morvane::cmdSetReadStart(0, 0) && morvane::cmdSetReadLength(0, readLength);
}

// The address of interface 0's bulk endpoint in.
int bulkIn(libusb_device_handle *handle) {
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0) return -1;
    int found = -1;
    const libusb_interface_descriptor &setting = config->interface[0].altsetting[0];
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor &ep = setting.endpoint[e];
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) && (ep.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK)
            found = ep.bEndpointAddress;
    }
    libusb_free_config_descriptor(config);
    return found;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    const auto vendor = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 16));
    const auto product = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 16));
    const auto readLength = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const std::uint32_t bytes = 2 * readLength;

    std::array<std::vector<morvane::SampleWord>, 4> lanes;
    for (auto &lane : lanes) lane.assign(bytes / 4, 0);
    if (!announce(readLength)) return 1;
    auto start = std::chrono::steady_clock::now();
    const morvane::BlockRead block =
        morvane::cmdReadSamples(0, lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data(), bytes);
    const double library = secondsSince(start);
    if (!block.complete) {
        std::fprintf(stderr, "block_readout: the library's read failed\n");
        return 1;
    }

    // The same block again, the read command through the library, the
    // answer in one transfer.
    if (!announce(readLength)) return 1;
    const std::uint8_t command[2] = {morvane::opcode::kReadSamples, 0};
    if (!morvane::cmdSend(0, command, sizeof command)) return 1;
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0) return 1;
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(context, vendor, product);
    if (!handle || libusb_claim_interface(handle, 0) != 0) return 1;
    const int endpoint = bulkIn(handle);
    std::vector<std::uint8_t> raw(bytes);
    int moved = 0;
    start = std::chrono::steady_clock::now();
    const int r = libusb_bulk_transfer(handle, static_cast<unsigned char>(endpoint), raw.data(),
                                       static_cast<int>(bytes), &moved, 120000);
    const double oneTransfer = secondsSince(start);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
    if (r != 0 || moved != static_cast<int>(bytes)) {
        std::fprintf(stderr, "block_readout: one transfer: %s, %d of %u bytes\n", libusb_error_name(r), moved,
                     bytes);
        return 1;
    }
    for (std::uint32_t k = 0; k < bytes / 4; ++k)
        for (unsigned n = 0; n < 4; ++n)
            if (lanes[n][k] != raw[4 * k + n]) {
                std::fprintf(stderr, "block_readout: group %u lane %u differs\n", k, n);
                return 1;
            }
    std::printf("%u bytes: %.2f s by the library, %.2f s in one transfer (%.1f x)\n", bytes, library,
                oneTransfer, library / oneTransfer);
    return 0;
}
