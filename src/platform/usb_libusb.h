// The instrument driver on libusb-1.0, the platform's own driver on Linux when
// the build found libusb.  It gives the library the same three I/O controls
// the instrument's Windows driver gives:
//
//   open "\\.\r7150-N"   the N-th attached instrument, counting the devices
//                        whose vendor:product pair is an instrument's, ordered
//                        by bus number and then device address; interface 0
//                        is claimed
//   bulk write, pipe p   a bulk transfer out on the p-th endpoint of interface
//                        0's active setting, in descriptor order
//   bulk read, pipe p    a bulk transfer in on that endpoint
//   vendor request       a control transfer built from the 10-byte record
//   close                interface 0 released once no handle needs it
//
// What enumeration found is kept: an open of an instrument already seen
// costs no enumeration.  The bus is enumerated again after a hot-plug
// notification (where libusb has them), when the id variable changed, and
// when the remembered instrument does not open or there is no such number.
// A bulk transfer that meets a stall fails, and the endpoint's halt is
// cleared so that the next transfer works.  With MORVANE_DEBUG set (to
// anything but 0), each failing step is logged on standard error with
// libusb's name for the error; nothing is logged otherwise.
//
// Every transfer waits at most transferBound() (10 s unless changed), so an
// instrument that never answers makes the call fail instead of hanging the
// host.  A transfer succeeds only when all of its bytes moved; a read that
// fails or comes up short leaves the caller's buffer as it was.  Control data
// stages above 4096 bytes are refused before anything is sent: libusb on
// Linux takes no more in one request, and half a data stage is worse than
// none.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane_driver.h"
#include "usb_debug.h"

namespace morvane::platform::usb {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const UsbId &, const UsbId &) = default;
};

// The vendor:product pairs known to be instruments.  None is known yet, so a
// user names the instrument's pair in MORVANE_USB_IDS.
inline constexpr std::array<UsbId, 0> kKnownInstruments{};

// The environment variable that adds pairs: "vid:pid,vid:pid", hexadecimal.
inline constexpr const char *kIdsVariable = "MORVANE_USB_IDS";

// Entries of the form "vid:pid" (1 to 4 hex digits each, an optional 0x,
// blanks around entries ignored), separated by commas.  Entries that do not
// have this form are skipped; the others still count.
std::vector<UsbId> parseUsbIds(std::string_view text);

// The known pairs followed by those of MORVANE_USB_IDS, read at each open.
std::vector<UsbId> instrumentIds();

// The number N of a device path "\\.\r7150-N" (decimal, no leading zeros,
// at most 65535), or nothing.
std::optional<std::uint16_t> parseDevicePath(const char *path);

// The largest control data stage libusb moves in one request on Linux.
inline constexpr std::uint32_t kMaxControlData = 4096;

inline constexpr std::chrono::milliseconds kDefaultTransferBound{10000};
std::chrono::milliseconds transferBound();
// Tests shorten the bound so that an instrument that never answers costs
// little time.  Values below 1 ms count as 1 ms (0 would mean no bound).
void setTransferBound(std::chrono::milliseconds bound);

// The driver table.
const MorvaneDriver &libusbDriver();

// Library handles open now, and the libusb handles behind them (handles on
// one instrument share one).
std::size_t openHandleCount();
std::size_t openDeviceCount();

// How often the bus was enumerated since libusb started.
std::size_t enumerationCount();

// Why no instrument opens, with the fix, for a person to read: the id
// variable unset or without a valid pair, no device with the pairs attached,
// access denied (with the udev rule for the pair), the interface held by
// another program.  Empty when an instrument with the pairs opens.  It tries
// each matching device afresh, so it costs a few transfers' time.
std::string absenceReason();

// Ends the libusb context so that the next open starts a new one (tests that
// build a new emulated bus need this).  Refused, returning false, while any
// handle is open.
bool restartForTesting();

}  // namespace morvane::platform::usb
