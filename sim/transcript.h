// What the simulated instrument saw, in order: every open, close, I/O control
// and pause, with the thread each came from.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/vendor_record.h"

namespace morvane::sim {

inline constexpr std::uint32_t kIoctlBulkWrite = 0x222051;
inline constexpr std::uint32_t kIoctlBulkRead = 0x22204E;
inline constexpr std::uint32_t kIoctlVendorRequest = 0x222059;

// The 10-byte vendor-request record, as every reader of it decodes it.
using VendorRecord = morvane::VendorRecord;

struct TranscriptEntry {
    enum class Kind { Open, Close, IoControl, Pause };
    Kind kind = Kind::Open;
    std::thread::id thread;
    std::string path;           // Open: the path asked for
    std::uintptr_t handle = 0;  // Open: the handle given (0 = refused); Close, IoControl: the handle used
    int device = -1;            // the instrument's DeviceIndex, -1 when none
    std::uint32_t code = 0;     // IoControl
    std::uint32_t pipe = 0;     // bulk transfers
    VendorRecord request;       // vendor requests
    std::vector<std::uint8_t> inRecord;  // the raw input buffer (pipe selector or request record)
    std::uint32_t size = 0;              // the data size the host passed
    std::vector<std::uint8_t> data;      // bytes sent (writes, vendor out) or delivered (reads, vendor in)
    bool ok = false;                     // what the driver reported
    std::uint32_t milliseconds = 0;      // Pause

    bool isOpen() const { return kind == Kind::Open; }
    bool isClose() const { return kind == Kind::Close; }
    bool isPause() const { return kind == Kind::Pause; }
    bool isBulkWrite() const { return kind == Kind::IoControl && code == kIoctlBulkWrite; }
    bool isBulkRead() const { return kind == Kind::IoControl && code == kIoctlBulkRead; }
    bool isVendor() const { return kind == Kind::IoControl && code == kIoctlVendorRequest; }
    // Opcode of a bulk write, -1 otherwise.
    int opcode() const { return isBulkWrite() && !data.empty() ? data[0] : -1; }
};

using Transcript = std::vector<TranscriptEntry>;

// One line per entry, for failure messages and --trace style dumps.
std::string describe(const TranscriptEntry &entry);
std::string describe(const Transcript &transcript);

}  // namespace morvane::sim
