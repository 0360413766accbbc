// The instrument driver on libusb-1.0 (see usb_libusb.h for what it does).
//
// Handles are small numbers that name an entry of a table, so a stale or
// made-up handle fails its call instead of touching freed memory.  All handles
// on one instrument share one libusb handle: the kernel lets only one file
// descriptor claim an interface, and the library opens a second handle on an
// instrument while a first is still open.  The interface is claimed when the
// first handle opens and released when the last one closes (or, should a
// transfer still be running on another thread, when that transfer is over).
#if defined(MORVANE_HAVE_LIBUSB)

#include "usb_libusb.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

namespace morvane::platform::usb {

namespace {

// Carries out the driver table's open, I/O control and close on libusb, and parses device paths
// and USB id lists. driverOpen turns a path into an instrument number, finds that instrument in a
// sorted list and files a shared Device under a new handle number. driverIoControl looks the
// number up and dispatches on the control code; driverClose removes the entry. The mutex in State
// guards the handle table and the libusb context, but is not held while a transfer runs.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes one to four hex digits in either case, with an optional 0x. The prefix is dropped only
// when something follows it, so a bare "0x" fails at its x.
std::optional<std::uint16_t> parseHex16(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // Four digits cannot exceed 0xFFFF, so the final cast loses nothing.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// Blanks around the entry are accepted, but blanks beside the colon are not, because the halves
// are not trimmed. A second colon makes the product half fail.
std::optional<UsbId> parseEntry(std::string_view entry) {
    entry = trim(entry);
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto vendor = parseHex16(entry.substr(0, colon));
    const auto product = parseHex16(entry.substr(colon + 1));
    if (!vendor || !product) return std::nullopt;
    return UsbId{*vendor, *product};
}

}  // namespace

std::vector<UsbId> parseUsbIds(std::string_view text) {
    std::vector<UsbId> ids;
    while (true) {
        const std::size_t comma = text.find(',');
        // A malformed or empty entry is skipped without affecting the others: "1234:5678,,zz"
        // yields one id. Without a comma, substr takes all the remaining text.
        if (auto id = parseEntry(text.substr(0, comma))) ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ids;
}

// findInstrument calls this on each search, so a change to the variable counts from the next open.
// Duplicates do no harm, as the list is only tested for membership.
std::vector<UsbId> instrumentIds() {
    std::vector<UsbId> ids(kKnownInstruments.begin(), kKnownInstruments.end());
    if (const char *extra = std::getenv(kIdsVariable)) {
        const std::vector<UsbId> more = parseUsbIds(extra);
        ids.insert(ids.end(), more.begin(), more.end());
    }
    return ids;
}

std::optional<std::uint16_t> parseDevicePath(const char *path) {
    static constexpr std::string_view prefix = "\\\\.\\r7150-";
    if (!path) return std::nullopt;
    const std::string_view text(path);
    // A text shorter than the prefix fails here too, which keeps the next substr from throwing.
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = text.substr(prefix.size());
    // Five digits reach at most 99999, so the sum cannot overflow before the range check. Refusing
    // leading zeros gives each number one spelling: "7" passes, "07" does not.
    if (digits.empty() || digits.size() > 5 || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

namespace {

std::atomic<long long> boundMs{kDefaultTransferBound.count()};
std::atomic<std::size_t> liveDevices{0};

unsigned int timeoutMs() {
    return static_cast<unsigned int>(boundMs.load());
}

// One endpoint of interface 0's active setting.
struct Pipe {
    std::uint8_t address = 0;
    std::uint8_t type = 0;  // LIBUSB_TRANSFER_TYPE_*
};

// An instrument opened through libusb, with interface 0 claimed.
class Device {
  public:
    // Takes over an open handle whose interface 0 is already claimed; the destructor gives both
    // back.
    Device(libusb_device *device, libusb_device_handle *handle, std::vector<Pipe> pipes)
        : device_(device), handle_(handle), pipes_(std::move(pipes)) {
        liveDevices.fetch_add(1);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    // Runs on whichever thread drops the last reference. The interface is released first because
    // that needs the handle still open.
    ~Device() {
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);
        liveDevices.fetch_sub(1);
    }

    libusb_device *device() const { return device_; }
    libusb_device_handle *handle() const { return handle_; }

    // The endpoint address of pipe n when it is a bulk endpoint of the
    // wanted direction.
    std::optional<std::uint8_t> bulkEndpoint(std::uint32_t pipe, bool in) const {
        // A pipe number is a position in the endpoint list, not an endpoint address. If the list
        // holds 0x81 and 0x02, pipe 1 is endpoint 0x02 and serves writes only, since bit 7 of the
        // address marks the direction to the host.
        if (pipe >= pipes_.size()) return std::nullopt;
        const Pipe &p = pipes_[pipe];
        const bool isIn = (p.address & LIBUSB_ENDPOINT_IN) != 0;
        if (p.type != LIBUSB_TRANSFER_TYPE_BULK || isIn != in) return std::nullopt;
        return p.address;
    }

  private:
    libusb_device *device_;  // valid while handle_ is open
    libusb_device_handle *handle_;
    std::vector<Pipe> pipes_;
};

struct State {
    std::mutex mutex;
    libusb_context *context = nullptr;
    bool started = false;
    std::map<std::uintptr_t, std::shared_ptr<Device>> handles;
    // Starts at 1 because 0 reports a failed open, and counts up instead of reusing the numbers of
    // closed handles.
    std::uintptr_t nextHandle = 1;

    ~State() {
        // The devices must close while their context still exists. Left to member destruction, the
        // map would be emptied only after libusb_exit.
        handles.clear();
        if (context) libusb_exit(context);
    }
};

State &state() {
    static State s;
    return s;
}

// Started on first use; a machine without USB gives no context and so no
// instrument.
libusb_context *contextLocked(State &s) {
    // The caller holds the mutex. The flag is set before the attempt, so a failed start is not
    // retried until restartForTesting clears it.
    if (!s.started) {
        s.started = true;
        if (libusb_init(&s.context) != 0) s.context = nullptr;
    }
    return s.context;
}

class DeviceList {
  public:
    explicit DeviceList(libusb_context *context) : count_(libusb_get_device_list(context, &list_)) {}
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;
    ~DeviceList() {
        // The 1 also drops the list's reference on each device, so a device needed later must be
        // referenced separately.
        if (count_ >= 0) libusb_free_device_list(list_, 1);
    }
    // A negative count is a libusb error, so a failed listing looks like an empty one.
    std::size_t size() const { return count_ > 0 ? static_cast<std::size_t>(count_) : 0; }
    libusb_device *operator[](std::size_t i) const { return list_[i]; }

  private:
    // Must be declared before count_: members are initialised in this order, and the call that
    // sets count_ also fills this pointer. The other way round, the nullptr would overwrite the
    // list.
    libusb_device **list_ = nullptr;
    ssize_t count_;
};

bool isInstrument(libusb_device *device, const std::vector<UsbId> &ids) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;
    const UsbId id{descriptor.idVendor, descriptor.idProduct};
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The number-th instrument by bus number, then device address; referenced.
libusb_device *findInstrument(libusb_context *context, std::uint16_t number) {
    const std::vector<UsbId> ids = instrumentIds();
    if (ids.empty()) return nullptr;
    DeviceList list(context);
    std::vector<libusb_device *> found;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (isInstrument(list[i], ids)) found.push_back(list[i]);
    // Numbers count from 0: with two instruments found, 0 and 1 are valid and 2 gives null.
    if (number >= found.size()) return nullptr;
    auto place = [](libusb_device *d) {
        return std::pair(libusb_get_bus_number(d), libusb_get_device_address(d));
    };
    // Makes the numbering independent of the order in which libusb lists the devices: bus 1
    // address 9 comes before bus 2 address 3.
    std::sort(found.begin(), found.end(),
              [&](libusb_device *a, libusb_device *b) { return place(a) < place(b); });
    // Takes a reference before the list's destructor drops its own; driverOpen gives it back.
    return libusb_ref_device(found[number]);
}

// The endpoints of interface 0's active setting in descriptor order.  Nothing
// here selects another setting, so the active one is setting 0.
std::optional<std::vector<Pipe>> pipesOf(libusb_device *device) {
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return std::nullopt;
    // Stays empty when no setting matches, which makes the open fail. A matching setting without
    // endpoints gives an empty vector instead, and that is not a failure.
    std::optional<std::vector<Pipe>> pipes;
    for (int i = 0; i < config->bNumInterfaces && !pipes; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &setting = interface.altsetting[a];
            if (setting.bInterfaceNumber != 0 || setting.bAlternateSetting != 0) continue;
            pipes.emplace();
            // Endpoints of every type are kept, so that pipe numbers match descriptor positions;
            // bulkEndpoint rejects the wrong types later. The low two bits of bmAttributes are the
            // transfer type.
            for (int e = 0; e < setting.bNumEndpoints; ++e)
                pipes->push_back(Pipe{setting.endpoint[e].bEndpointAddress,
                                      static_cast<std::uint8_t>(setting.endpoint[e].bmAttributes & 0x03)});
            break;
        }
    }
    libusb_free_config_descriptor(config);
    return pipes;
}

std::shared_ptr<Device> openInstrument(libusb_device *device) {
    // Read before the device is opened, so a failure here leaves nothing to undo.
    auto pipes = pipesOf(device);
    if (!pipes) return nullptr;
    libusb_device_handle *handle = nullptr;
    if (libusb_open(device, &handle) != 0) return nullptr;
    if (libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        return nullptr;
    }
    try {
        return std::make_shared<Device>(device, handle, std::move(*pipes));
    } catch (const std::bad_alloc &) {
        // The allocation failed before a Device took ownership, so the claim and the handle are
        // given back here.
        libusb_release_interface(handle, 0);
        libusb_close(handle);
        return nullptr;
    }
}

// Needs the mutex held by the caller. Comparing pointers is enough: an open libusb handle keeps
// its device referenced, so the address cannot pass to another instrument meanwhile.
std::shared_ptr<Device> sharedWith(const State &s, libusb_device *device) {
    for (const auto &[id, open] : s.handles)
        if (open->device() == device) return open;
    return nullptr;
}

std::uintptr_t driverOpen(void *, const char *path) {
    const auto number = parseDevicePath(path);
    if (!number) return 0;
    State &s = state();
    try {
        // Held across search, claim and insertion. Otherwise two threads opening one instrument
        // could both find it unshared, and the second claim would fail.
        std::lock_guard<std::mutex> lock(s.mutex);
        libusb_context *context = contextLocked(s);
        if (!context) return 0;
        libusb_device *found = findInstrument(context, *number);
        if (!found) return 0;
        std::shared_ptr<Device> device = sharedWith(s, found);
        if (!device) device = openInstrument(found);
        // The search's reference can go now, because an open libusb handle holds one of its own.
        libusb_unref_device(found);
        if (!device) return 0;
        const std::uintptr_t handle = s.nextHandle++;
        s.handles.emplace(handle, std::move(device));
        return handle;
    } catch (const std::exception &) {
        // No exception may cross the driver table.
        return 0;
    }
}

std::shared_ptr<Device> lookup(std::uintptr_t handle) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.handles.find(handle);
    // Returns a shared copy, so a driverClose on another thread cannot destroy the Device while
    // the caller is using it.
    return it == s.handles.end() ? nullptr : it->second;
}

std::optional<std::uint32_t> pipeSelector(const void *in, std::uint32_t inSize) {
    if (!in || inSize != 4) return std::nullopt;
    const auto *b = static_cast<const std::uint8_t *>(in);
    // Low byte first: 02 00 00 00 selects pipe 2. The top byte is made unsigned before its shift,
    // which could otherwise reach the sign bit of an int.
    return static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) |
                                      (static_cast<std::uint32_t>(b[3]) << 24));
}

// Reads land in a buffer of our own and reach the caller's only when the
// whole length arrived.
class Bounce {
  public:
    // Sizes up to kMaxControlData use the array inside the object, larger ones the heap. If that
    // allocation fails, data() is null, which bulkRead checks; vendorRequest limits its length so
    // that the array always suffices.
    explicit Bounce(std::uint32_t size) {
        if (size > sizeof small_) {
            large_.reset(new (std::nothrow) std::uint8_t[size]);
            data_ = large_.get();
        }
    }
    std::uint8_t *data() const { return data_; }

  private:
    std::uint8_t small_[kMaxControlData];
    std::unique_ptr<std::uint8_t[]> large_;
    std::uint8_t *data_ = small_;
};

bool bulkWrite(const Device &device, std::uint32_t pipe, void *bytes, std::uint32_t length,
               std::uint32_t &moved) {
    const auto endpoint = device.bulkEndpoint(pipe, false);
    // libusb takes the length as an int, hence the upper limit. A null buffer is allowed only for
    // an empty transfer.
    if (!endpoint || length > INT_MAX || (length && !bytes)) return false;
    int transferred = 0;
    const int r = libusb_bulk_transfer(device.handle(), *endpoint, static_cast<unsigned char *>(bytes),
                                       static_cast<int>(length), &transferred, timeoutMs());
    // Set on failure too, so a write that timed out halfway still reports how many bytes went out.
    moved = transferred > 0 ? static_cast<std::uint32_t>(transferred) : 0;
    return r == 0 && moved == length;
}

bool bulkRead(const Device &device, std::uint32_t pipe, void *buffer, std::uint32_t length,
              std::uint32_t &moved) {
    const auto endpoint = device.bulkEndpoint(pipe, true);
    if (!endpoint || length > INT_MAX || (length && !buffer)) return false;
    Bounce bounce(length);
    if (!bounce.data()) return false;
    int transferred = 0;
    const int r = libusb_bulk_transfer(device.handle(), *endpoint, bounce.data(), static_cast<int>(length),
                                       &transferred, timeoutMs());
    // A short read fails even when libusb reports success: with 512 bytes asked and 100 arrived,
    // buffer and moved stay untouched.
    if (r != 0 || transferred != static_cast<int>(length)) return false;
    if (length) std::memcpy(buffer, bounce.data(), length);
    moved = length;
    return true;
}

// The 10-byte record: direction, request type, recipient, reserved bits,
// request, (alignment), value, index.
bool vendorRequest(const Device &device, const void *in, std::uint32_t inSize, void *data,
                   std::uint32_t length, std::uint32_t &moved) {
    if (!in || inSize != 10) return false;
    const auto *r = static_cast<const std::uint8_t *>(in);
    const std::uint8_t direction = r[0], type = r[1], recipient = r[2], reserved = r[3], request = r[4];
    // Byte 5 is the alignment gap and is not read. Value and index are low byte first, so 34 12
    // means 0x1234.
    const auto value = static_cast<std::uint16_t>(r[6] | (r[7] << 8));
    const auto index = static_cast<std::uint16_t>(r[8] | (r[9] << 8));
    // Type 3 is reserved in USB, recipients stop at 3 ("other").
    if (direction > 1 || type > 2 || recipient > 3 || reserved != 0) return false;
    if (length > kMaxControlData || (length && !data)) return false;
    // Bit 7 is the direction, bits 5 and 6 the type, the low bits the recipient. Direction 1, type
    // 2 and recipient 0 give 0x80 | 0x40 | 0 = 0xC0.
    const auto requestType = static_cast<std::uint8_t>(
        (direction ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT) | (type << 5) | recipient);
    const auto wLength = static_cast<std::uint16_t>(length);
    if (direction == 0) {
        const int n = libusb_control_transfer(device.handle(), requestType, request, value, index,
                                              static_cast<unsigned char *>(data), wLength, timeoutMs());
        // A negative n is a libusb error code and is reported as no bytes moved.
        moved = n > 0 ? static_cast<std::uint32_t>(n) : 0;
        return n == static_cast<int>(length);
    }
    Bounce bounce(length);
    const int n = libusb_control_transfer(device.handle(), requestType, request, value, index, bounce.data(),
                                          wLength, timeoutMs());
    // One comparison catches both errors, which are negative, and short reads.
    if (n != static_cast<int>(length)) return false;
    if (length) std::memcpy(data, bounce.data(), length);
    moved = length;
    return true;
}

int driverIoControl(void *, std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                    void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    // Cleared first, so the early returns for an unknown handle also report 0 bytes.
    if (bytesReturned) *bytesReturned = 0;
    std::shared_ptr<Device> device;
    try {
        // Locking the mutex may throw, and the exception must not leave through the driver table.
        device = lookup(handle);
    } catch (const std::system_error &) {
        return 0;
    }
    if (!device) return 0;
    std::uint32_t moved = 0;
    bool ok = false;
    // An unknown code or a selector of the wrong size leaves ok false and moved 0.
    switch (code) {
        case MORVANE_IOCTL_BULK_WRITE:
            if (const auto pipe = pipeSelector(inBuffer, inSize))
                ok = bulkWrite(*device, *pipe, outBuffer, outSize, moved);
            break;
        case MORVANE_IOCTL_BULK_READ:
            if (const auto pipe = pipeSelector(inBuffer, inSize))
                ok = bulkRead(*device, *pipe, outBuffer, outSize, moved);
            break;
        case MORVANE_IOCTL_VENDOR_REQUEST:
            ok = vendorRequest(*device, inBuffer, inSize, outBuffer, outSize, moved);
            break;
        default:
            break;
    }
    if (bytesReturned) *bytesReturned = moved;
    return ok ? 1 : 0;
}

void driverClose(void *, std::uintptr_t handle) {
    // Declared outside the try block so that it outlives the lock taken there.
    std::shared_ptr<Device> device;
    State &s = state();
    try {
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto it = s.handles.find(handle);
        // An unknown or already closed handle is ignored, so a second close does nothing.
        if (it == s.handles.end()) return;
        device = std::move(it->second);
        s.handles.erase(it);
    } catch (const std::system_error &) {
        return;
    }
    // The last reference releases the interface, outside the lock.
}

}  // namespace

std::chrono::milliseconds transferBound() {
    return std::chrono::milliseconds(boundMs.load());
}

void setTransferBound(std::chrono::milliseconds bound) {
    // At least 1 ms, because libusb takes a timeout of 0 as no limit; at most UINT_MAX, so the
    // cast in timeoutMs keeps the value. A transfer reads the bound when it starts, so one already
    // running keeps the old bound.
    boundMs.store(std::clamp<long long>(bound.count(), 1, UINT_MAX));
}

const MorvaneDriver &libusbDriver() {
    static const MorvaneDriver driver{nullptr, driverOpen, driverIoControl, driverClose, nullptr};
    return driver;
}

std::size_t openHandleCount() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.handles.size();
}

// Can differ from openHandleCount: two handles on one instrument count once here, and a Device
// still in a transfer after its last close counts although it has no handle.
std::size_t openDeviceCount() {
    return liveDevices.load();
}

bool restartForTesting() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The handle table alone is not enough to check: a transfer still running after its handle was
    // closed keeps a Device, which needs the context.
    if (!s.handles.empty() || liveDevices.load() != 0) return false;
    if (s.context) libusb_exit(s.context);
    s.context = nullptr;
    // Lets contextLocked start libusb afresh at the next open.
    s.started = false;
    return true;
}

}  // namespace morvane::platform::usb

#endif  // MORVANE_HAVE_LIBUSB
