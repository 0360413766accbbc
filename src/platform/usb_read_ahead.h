// Read-ahead for a block the instrument is known to send: several
// packet-sized bulk transfers in flight at once (libusb's asynchronous
// interface), served to the library's one-packet reads in order.
//
// The library reads a block one packet per call, and each synchronous
// transfer pays a whole round trip through the kernel and the host
// controller.  With transfers queued ahead, the bus is busy while the library
// takes each packet.  Each read gets exactly what a synchronous read would:
// the next packet's bytes, or a failure for a short, stalled, oversized or
// unanswered transfer (waited for at most the transfer bound), after which
// nothing more is read ahead.  Nothing is read past the block: the number of
// packets is given, and what is still in flight when the reader goes away is
// cancelled, never handed to a later exchange.
#pragma once

#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::platform::usb {

class ReadAhead {
  public:
    // packets of length bytes each are coming on endpoint; at most kDepth in
    // flight, each read waiting at most bound.
    ReadAhead(libusb_context *context, libusb_device_handle *handle, std::uint8_t endpoint,
              std::uint32_t length, std::uint64_t packets, std::chrono::milliseconds bound,
              std::string place);
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead();

    static constexpr std::size_t kDepth = 32;

    // Whether a read of length bytes on endpoint is the next of this block.
    bool serves(std::uint8_t endpoint, std::uint32_t length) const;
    // The next packet into buffer: true when all of it came, false when its
    // transfer failed; nothing when this read must go to the bus itself (the
    // block is over, or read-ahead stopped before this packet was asked for).
    std::optional<bool> read(std::uint8_t *buffer);
    // Transfers submitted and not yet reaped.
    std::size_t inFlight() const;

  private:
    struct Slot;
    static void LIBUSB_CALL onDone(libusb_transfer *transfer);
    void fill();
    bool waitFor(Slot &slot, std::chrono::steady_clock::time_point deadline);
    void cancelAll();
    bool take(Slot &slot, std::uint8_t *buffer);

    libusb_context *context_;
    libusb_device_handle *handle_;
    std::uint8_t endpoint_;
    std::uint32_t length_;
    std::uint64_t packets_;
    std::chrono::milliseconds bound_;
    std::string place_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::uint64_t submitted_ = 0;
    std::uint64_t served_ = 0;
    bool stopped_ = false;
};

}  // namespace morvane::platform::usb
