/*
 * Sits between the library and the driver table it would otherwise use, and keeps enough state to
 * explain the traffic. install() saves the table in force in inner_ and registers one that leads
 * back to this object; uninstall() restores the saved one. An open ties its handle to a device
 * name, and later transfers use that name to label trace lines and to find the last opcode
 * written. The maps, the refused opens and the observer are shared under mutex_; the two counters
 * are atomic.
 */
#include "tracing_driver.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/vendor_record.h"
#include "morvane_sim.h"
#include "native_driver.h"
#include "trace_decode.h"

namespace morvane::tool {

TracingDriver::~TracingDriver() {
    uninstall();
}

void TracingDriver::install(std::ostream *out) {
    // An earlier wrapper comes out first, which also writes its pending refused opens to the old
    // stream before out_ changes.
    uninstall();
    // The simulated bench's table when one is installed, else the platform's.
    innerIsPlatform_ = !morvaneSimGetDriver(&inner_);
    // The platform's own driver, as the library would use it: the tool links
    // the same driver target, since the library keeps its own out of reach.
    if (innerIsPlatform_) inner_ = platform::nativeDriver();
    out_ = out;
    const MorvaneDriver wrapper = driverTableOf(*this);
    morvaneSetDriver(&wrapper);
    installed_ = true;
}

// The installed_ flag makes a second call do nothing, so the destructor may follow an explicit
// uninstall(). The stream given to install() must still exist here, because pending refusals are
// written to it.
void TracingDriver::uninstall() {
    if (!installed_) return;
    flushTrace();
    // Putting the wrapped table back keeps an installed bench in force.
    morvaneSetDriver(innerIsPlatform_ ? nullptr : &inner_);
    installed_ = false;
}

void TracingDriver::pause(std::uint32_t milliseconds) {
    pausedMs_ += milliseconds;
    innerSleep(milliseconds);
}

void TracingDriver::setVendorObserver(std::function<void(std::uint8_t)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    vendorObserver_ = std::move(observer);
}

void TracingDriver::sleep(std::uint32_t milliseconds) {
    pausedMs_ += milliseconds;
    if (out_) line("pause " + std::to_string(milliseconds) + " ms");
    innerSleep(milliseconds);
}

void TracingDriver::innerSleep(std::uint32_t milliseconds) {
    if (inner_.sleep)
        inner_.sleep(inner_.context, milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Pending refusals go out first, which keeps the trace in order. It takes mutex_, which is not
// recursive, so callers must not hold it.
void TracingDriver::line(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeRefusedOpens();
    if (out_) *out_ << "trace: " << text << '\n' << std::flush;
}

void TracingDriver::flushTrace() {
    std::lock_guard<std::mutex> lock(mutex_);
    writeRefusedOpens();
}

// One refusal of A gives "trace: open A refused"; five from A to E give "trace: open A .. E
// refused (5 opens)".
void TracingDriver::writeRefusedOpens() {
    if (refusedOpens_ == 0 || !out_) return;
    *out_ << "trace: open " << firstRefused_;
    if (refusedOpens_ > 1) *out_ << " .. " << lastRefused_;
    *out_ << " refused";
    if (refusedOpens_ > 1) *out_ << " (" << refusedOpens_ << " opens)";
    *out_ << '\n' << std::flush;
    refusedOpens_ = 0;
}

std::string TracingDriver::deviceOf(std::uintptr_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = handleDevice_.find(handle);
    return found == handleDevice_.end() ? std::string("?") : found->second;
}

std::uintptr_t TracingDriver::open(const char *path) {
    const std::uintptr_t handle = inner_.open ? inner_.open(inner_.context, path) : 0;
    if (!handle) ++failures_;
    std::string name = path ? path : "";
    const auto slash = name.find_last_of('\\');
    // Only the part after the last backslash is kept: \\.\Bench0 becomes Bench0.
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        handleDevice_[handle] = name;
    }
    if (out_ && !handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (refusedOpens_++ == 0) firstRefused_ = name;
        lastRefused_ = name;
    } else if (out_) {
        char text[32];
        std::snprintf(text, sizeof text, "#%lx", static_cast<unsigned long>(handle));
        line("open " + name + " -> " + text);
    }
    return handle;
}

int TracingDriver::ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                             void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    const int ok = inner_.ioControl ? inner_.ioControl(inner_.context, handle, code, inBuffer, inSize,
                                                       outBuffer, outSize, bytesReturned)
                                    : 0;
    if (!ok) ++failures_;
    const auto *data = static_cast<const std::uint8_t *>(outBuffer);
    const std::string device = deviceOf(handle);
    const auto record =
        code == MORVANE_IOCTL_VENDOR_REQUEST ? readVendorRecord(inBuffer, inSize) : std::nullopt;
    const std::uint8_t request = record ? record->request : 0;
    // A bulk read does not carry the opcode it answers, so the first byte of the last write is
    // kept per device, even with tracing off. Without an earlier write the read is decoded with
    // opcode 0.
    if (code == MORVANE_IOCTL_BULK_WRITE && data && outSize > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastOpcode_[device] = data[0];
    }
    if (out_) {
        std::string text;
        if (code == MORVANE_IOCTL_BULK_WRITE) {
            text = describeCommand(data, outSize);
        } else if (code == MORVANE_IOCTL_BULK_READ) {
            std::uint8_t opcode = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                opcode = lastOpcode_[device];
            }
            text =
                ok ? describeResponse(opcode, data, outSize) : "read " + std::to_string(outSize) + " bytes";
        } else if (code == MORVANE_IOCTL_VENDOR_REQUEST) {
            const bool in = record && record->toHost();
            // A request to the host shows what arrived; a failed one nothing.
            text = describeVendorRequest(static_cast<const std::uint8_t *>(inBuffer), inSize,
                                         in && !ok ? nullptr : data, outSize);
        } else {
            char hexCode[32];
            std::snprintf(hexCode, sizeof hexCode, "0x%X", code);
            text = std::string("I/O control ") + hexCode;
        }
        line(device + " " + text + (ok ? "" : " FAILED"));
    }
    if (code == MORVANE_IOCTL_VENDOR_REQUEST) {
        // The observer is copied under the lock and called without it, so it may call
        // setVendorObserver() or flushTrace() without a deadlock. It also hears of failed
        // requests, and gets 0 when the record could not be read.
        std::function<void(std::uint8_t)> observer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            observer = vendorObserver_;
        }
        if (observer) observer(request);
    }
    return ok;
}

void TracingDriver::close(std::uintptr_t handle) {
    if (out_) line("close " + deviceOf(handle));
    {
        // The name goes before the handle is closed: once closed, its value could be handed out
        // again, and a late erase would drop the new entry.
        std::lock_guard<std::mutex> lock(mutex_);
        handleDevice_.erase(handle);
    }
    if (inner_.close) inner_.close(inner_.context, handle);
}

}  // namespace morvane::tool
