#include "usb_read_ahead.h"

#include <algorithm>
#include <cstring>

#include "usb_debug.h"

namespace morvane::platform::usb {

struct ReadAhead::Slot {
    libusb_transfer *transfer = nullptr;
    std::vector<std::uint8_t> bytes;
    int done = 1;  // libusb's "completed" flag: set by onDone, read while handling events
};

ReadAhead::ReadAhead(libusb_context *context, libusb_device_handle *handle, std::uint8_t endpoint,
                     std::uint32_t length, std::uint64_t packets, std::chrono::milliseconds bound,
                     std::string place)
    : context_(context),
      handle_(handle),
      endpoint_(endpoint),
      length_(length),
      packets_(packets),
      bound_(bound),
      place_(std::move(place)) {
    const auto depth = static_cast<std::size_t>(std::min<std::uint64_t>(kDepth, packets));
    for (std::size_t i = 0; i < depth; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->transfer = libusb_alloc_transfer(0);
        if (!slot->transfer) break;
        slot->bytes.resize(length);
        slots_.push_back(std::move(slot));
    }
    if (slots_.empty()) stopped_ = true;
    fill();
}

ReadAhead::~ReadAhead() {
    cancelAll();
    for (auto &slot : slots_)
        if (slot->done) libusb_free_transfer(slot->transfer);
    // A transfer that never came back after its cancellation stays allocated:
    // freeing it would let libusb write into freed memory.
}

bool ReadAhead::serves(std::uint8_t endpoint, std::uint32_t length) const {
    return endpoint == endpoint_ && length == length_;
}

std::size_t ReadAhead::inFlight() const {
    return static_cast<std::size_t>(submitted_ - served_);
}

void LIBUSB_CALL ReadAhead::onDone(libusb_transfer *transfer) {
    static_cast<Slot *>(transfer->user_data)->done = 1;
}

// Keeps the slots busy with the next packets of the block.
void ReadAhead::fill() {
    while (!stopped_ && submitted_ < packets_ && submitted_ - served_ < slots_.size()) {
        Slot &slot = *slots_[submitted_ % slots_.size()];
        libusb_fill_bulk_transfer(slot.transfer, handle_, endpoint_, slot.bytes.data(),
                                  static_cast<int>(length_), onDone, &slot, 0);
        slot.done = 0;
        if (const int r = libusb_submit_transfer(slot.transfer); r != 0) {
            slot.done = 1;
            debugLog("read-ahead on endpoint %02x of %s: submitting: %s; the rest is read one at a time",
                     endpoint_, place_.c_str(), libusb_error_name(r));
            stopped_ = true;
            return;
        }
        ++submitted_;
    }
}

bool ReadAhead::waitFor(Slot &slot, std::chrono::steady_clock::time_point deadline) {
    while (!slot.done) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
        libusb_handle_events_timeout_completed(context_, &tv, &slot.done);
    }
    return true;
}

// Cancels what is in flight and waits until libusb has given every transfer
// back; no more is read ahead after this.
void ReadAhead::cancelAll() {
    stopped_ = true;
    for (std::uint64_t i = served_; i < submitted_; ++i) {
        Slot &slot = *slots_[i % slots_.size()];
        if (!slot.done) libusb_cancel_transfer(slot.transfer);
    }
    // A cancellation comes back as soon as the kernel has the transfer off the
    // host controller; the wait is bounded by the transfer bound all the same.
    const auto deadline = std::chrono::steady_clock::now() + bound_;
    for (std::uint64_t i = served_; i < submitted_; ++i)
        if (!waitFor(*slots_[i % slots_.size()], deadline))
            debugLog("read-ahead on endpoint %02x of %s: a cancelled transfer did not come back", endpoint_,
                     place_.c_str());
}

// The packet of a finished slot, as a synchronous read would have given it.
bool ReadAhead::take(Slot &slot, std::uint8_t *buffer) {
    const libusb_transfer &t = *slot.transfer;
    const auto arrived = static_cast<std::uint32_t>(std::max(t.actual_length, 0));
    if (t.status == LIBUSB_TRANSFER_COMPLETED && arrived == length_) {
        if (length_) std::memcpy(buffer, slot.bytes.data(), length_);
        return true;
    }
    const char *what = t.status == LIBUSB_TRANSFER_COMPLETED   ? "short packet"
                       : t.status == LIBUSB_TRANSFER_STALL     ? "LIBUSB_TRANSFER_STALL"
                       : t.status == LIBUSB_TRANSFER_OVERFLOW  ? "LIBUSB_TRANSFER_OVERFLOW"
                       : t.status == LIBUSB_TRANSFER_NO_DEVICE ? "LIBUSB_TRANSFER_NO_DEVICE"
                       : t.status == LIBUSB_TRANSFER_TIMED_OUT ? "LIBUSB_TRANSFER_TIMED_OUT"
                       : t.status == LIBUSB_TRANSFER_CANCELLED ? "LIBUSB_TRANSFER_CANCELLED"
                                                               : "LIBUSB_TRANSFER_ERROR";
    debugLog("bulk read of %u bytes on endpoint %02x of %s (read ahead): %s after %u bytes", length_,
             endpoint_, place_.c_str(), what, arrived);
    const bool stalled = t.status == LIBUSB_TRANSFER_STALL;
    cancelAll();
    // Cleared only once nothing is queued on the endpoint, so that no queued
    // transfer takes bytes meant for the next exchange.
    if (stalled) {
        const int r = libusb_clear_halt(handle_, endpoint_);
        debugLog("endpoint %02x of %s stalled; %s%s", endpoint_, place_.c_str(),
                 r == 0 ? "halt cleared" : "clearing the halt: ", r == 0 ? "" : libusb_error_name(r));
    }
    return false;
}

std::optional<bool> ReadAhead::read(std::uint8_t *buffer) {
    if (served_ == submitted_) return std::nullopt;
    Slot &slot = *slots_[served_ % slots_.size()];
    const bool answered = waitFor(slot, std::chrono::steady_clock::now() + bound_);
    if (!answered) {
        cancelAll();
        // It may have come in while being cancelled; otherwise this read timed out.
        if (slot.transfer->status == LIBUSB_TRANSFER_CANCELLED && slot.transfer->actual_length == 0) {
            debugLog(
                "bulk read of %u bytes on endpoint %02x of %s (read ahead): LIBUSB_ERROR_TIMEOUT after 0 "
                "bytes",
                length_, endpoint_, place_.c_str());
            served_ = submitted_;
            return false;
        }
    }
    if (stopped_ && slot.transfer->status == LIBUSB_TRANSFER_CANCELLED && slot.transfer->actual_length == 0) {
        // Cancelled before it reached the device: this read, and those after
        // it, go to the bus as they would have.
        served_ = submitted_;
        return std::nullopt;
    }
    ++served_;
    const bool ok = take(slot, buffer);
    if (ok) fill();
    return ok;
}

}  // namespace morvane::platform::usb
