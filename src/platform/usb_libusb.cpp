// The instrument driver on libusb-1.0 (see usb_libusb.h for what it does).
//
// Handles are small numbers that name an entry of a table, so a stale or
// made-up handle fails its call instead of touching freed memory.  All handles
// on one instrument share one libusb handle: the kernel lets only one file
// descriptor claim an interface, and the library opens a second handle on an
// instrument while a first is still open.  The interface is claimed when the
// first handle opens and released when the last one closes (or, should a
// transfer still be running on another thread, when that transfer is over).
#include "usb_libusb.h"

#include "common/device_path.h"
#include "transport/protocol.h"
#include "usb_debug.h"
#include "usb_read_ahead.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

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
    return readDevicePath(path);
}

namespace {

std::atomic<long long> boundMs{kDefaultTransferBound.count()};
std::atomic<std::size_t> liveDevices{0};

unsigned int timeoutMs() {
    return static_cast<unsigned int>(boundMs.load());
}

const char *errorName(int code) {
    return libusb_error_name(code);
}

// "bus 1 device 4 (1209:0001)", how the log and the explanations name a device.
std::string placeOf(libusb_device *device) {
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    char text[64];
    std::snprintf(text, sizeof text, "bus %u device %u (%04x:%04x)", libusb_get_bus_number(device),
                  libusb_get_device_address(device), descriptor.idVendor, descriptor.idProduct);
    return text;
}

std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// What the commands sent to an instrument say it will send next: after the
// read-samples command, a block of twice the last read length in bytes, the
// amount the library then reads packet by packet.  Kept per instrument, since
// the command and the reads go through different handles.
class BlockNotice {
  public:
    void sawCommand(const std::uint8_t *packet, std::uint32_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        coming_ = 0;
        if (length == packetLength(opcode::kSetReadLength) && packet[0] == opcode::kSetReadLength)
            readLength_ = le32(packet + 2);
        else if (length == packetLength(opcode::kReadSamples) && packet[0] == opcode::kReadSamples &&
                 readLength_)
            coming_ = 2 * std::uint64_t{*readLength_};
    }
    void sawFailedCommand() {
        std::lock_guard<std::mutex> lock(mutex_);
        coming_ = 0;
        readLength_.reset();
    }
    // The bytes announced and not yet taken by a reader; taking them clears them.
    std::uint64_t take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(coming_, 0);
    }

  private:
    std::mutex mutex_;
    std::optional<std::uint32_t> readLength_;
    std::uint64_t coming_ = 0;
};

// One endpoint of interface 0's active setting.
struct Pipe {
    std::uint8_t address = 0;
    std::uint8_t type = 0;  // LIBUSB_TRANSFER_TYPE_*
};

// An instrument opened through libusb, with interface 0 claimed.
class Device {
  public:
    Device(libusb_context *context, libusb_device *device, libusb_device_handle *handle,
           std::vector<Pipe> pipes, std::shared_ptr<BlockNotice> notice)
        : context_(context),
          device_(device),
          handle_(handle),
          pipes_(std::move(pipes)),
          place_(placeOf(device)),
          notice_(std::move(notice)) {
        liveDevices.fetch_add(1);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    ~Device() {
        if (const int r = libusb_release_interface(handle_, 0); r != 0)
            debugLog("releasing interface 0 of %s: %s", place_.c_str(), errorName(r));
        libusb_close(handle_);
        liveDevices.fetch_sub(1);
    }

    libusb_context *context() const { return context_; }
    libusb_device *device() const { return device_; }
    BlockNotice &notice() const { return *notice_; }
    libusb_device_handle *handle() const { return handle_; }
    const char *place() const { return place_.c_str(); }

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
    libusb_context *context_;
    libusb_device *device_;  // valid while handle_ is open
    libusb_device_handle *handle_;
    std::vector<Pipe> pipes_;
    std::string place_;
    std::shared_ptr<BlockNotice> notice_;
};

// A handle of the library: the instrument it opened, and the read-ahead of the
// block it is reading, which goes (cancelled) before the instrument does.
struct OpenHandle {
    explicit OpenHandle(std::shared_ptr<Device> d) : device(std::move(d)) {}
    std::shared_ptr<Device> device;
    std::mutex reading;  // one read at a time per handle
    std::unique_ptr<ReadAhead> ahead;
};

// An instrument the last enumeration found, referenced until it is forgotten.
struct KnownInstrument {
    libusb_device *device = nullptr;
    std::optional<std::vector<Pipe>> pipes;  // read at the first open
    std::shared_ptr<BlockNotice> notice;
};

struct State {
    std::mutex mutex;
    libusb_context *context = nullptr;
    bool started = false;
    std::map<std::uintptr_t, std::shared_ptr<OpenHandle>> handles;
    // Starts at 1 because 0 reports a failed open, and counts up instead of reusing the numbers of
    // closed handles.
    std::uintptr_t nextHandle = 1;

    // What the last enumeration found, in instrument order, and the id
    // variable's text it was made under.
    std::vector<KnownInstrument> known;
    bool enumerated = false;
    std::string idsText;
    std::size_t enumerations = 0;
    // Hot-plug notification, where libusb has it: any arrival or departure
    // makes the next open enumerate again.
    bool hotplug = false;
    libusb_hotplug_callback_handle hotplugHandle{};
    std::atomic<bool> busChanged{false};

    void forgetInstruments() {
        for (KnownInstrument &k : known) libusb_unref_device(k.device);
        known.clear();
        enumerated = false;
    }
    void stop() {
        handles.clear();
        forgetInstruments();
        if (hotplug) libusb_hotplug_deregister_callback(context, hotplugHandle);
        hotplug = false;
        if (context) libusb_exit(context);
        context = nullptr;
        started = false;
        enumerations = 0;
    }
    ~State() { stop(); }
};

State &state() {
    static State s;
    return s;
}

int onBusChange(libusb_context *, libusb_device *, libusb_hotplug_event, void *user) {
    static_cast<State *>(user)->busChanged.store(true);
    return 0;  // stay registered
}

void watchBus(State &s) {
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        debugLog("no hot-plug notification here: the bus is enumerated again when an open fails");
        return;
    }
    const int r = libusb_hotplug_register_callback(
        s.context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onBusChange, &s,
        &s.hotplugHandle);
    s.hotplug = r == 0;
    if (r != 0) debugLog("libusb_hotplug_register_callback: %s", errorName(r));
}

// Started on first use; a machine without USB gives no context and so no
// instrument.
libusb_context *contextLocked(State &s) {
    if (!s.started) {
        s.started = true;
        if (const int r = libusb_init(&s.context); r != 0) {
            debugLog("libusb_init: %s", errorName(r));
            s.context = nullptr;
        } else {
            watchBus(s);
        }
    }
    return s.context;
}

// Delivers the hot-plug notifications that have come in, without waiting.
void takeBusNews(State &s) {
    if (!s.hotplug) return;
    timeval now{0, 0};
    libusb_handle_events_timeout_completed(s.context, &now, nullptr);
}

class DeviceList {
  public:
    explicit DeviceList(libusb_context *context) : count_(libusb_get_device_list(context, &list_)) {
        if (count_ < 0) debugLog("libusb_get_device_list: %s", errorName(static_cast<int>(count_)));
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;
    ~DeviceList() {
        if (count_ >= 0) libusb_free_device_list(list_, 1);
    }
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
    if (const int r = libusb_get_device_descriptor(device, &descriptor); r != 0) {
        debugLog("libusb_get_device_descriptor: %s", errorName(r));
        return false;
    }
    const UsbId id{descriptor.idVendor, descriptor.idProduct};
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The attached instruments by bus number, then device address; referenced.
std::vector<libusb_device *> listInstruments(libusb_context *context, const std::vector<UsbId> &ids) {
    std::vector<libusb_device *> found;
    if (ids.empty()) return found;
    DeviceList list(context);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (isInstrument(list[i], ids)) found.push_back(list[i]);
    auto place = [](libusb_device *d) {
        return std::pair(libusb_get_bus_number(d), libusb_get_device_address(d));
    };
    std::sort(found.begin(), found.end(),
              [&](libusb_device *a, libusb_device *b) { return place(a) < place(b); });
    for (libusb_device *d : found) libusb_ref_device(d);
    return found;
}

std::string idsText() {
    const char *text = std::getenv(kIdsVariable);
    return text ? text : "";
}

void enumerate(State &s) {
    // An instrument found again keeps what its commands announced.
    std::map<libusb_device *, std::shared_ptr<BlockNotice>> notices;
    for (const KnownInstrument &k : s.known) notices[k.device] = k.notice;
    s.forgetInstruments();
    s.idsText = idsText();
    for (libusb_device *d : listInstruments(s.context, instrumentIds())) {
        std::shared_ptr<BlockNotice> &notice = notices[d];
        if (!notice) notice = std::make_shared<BlockNotice>();
        s.known.push_back({d, std::nullopt, notice});
    }
    s.enumerated = true;
    ++s.enumerations;
}

// The endpoints of interface 0's active setting in descriptor order.  Nothing
// here selects another setting, so the active one is setting 0.
std::optional<std::vector<Pipe>> pipesOf(libusb_device *device) {
    libusb_config_descriptor *config = nullptr;
    if (const int r = libusb_get_active_config_descriptor(device, &config); r != 0) {
        debugLog("reading the configuration of %s: %s", placeOf(device).c_str(), errorName(r));
        return std::nullopt;
    }
    std::optional<std::vector<Pipe>> pipes;
    // A descriptor cut short can leave counts without the arrays they count.
    const int interfaces = config->interface ? config->bNumInterfaces : 0;
    for (int i = 0; i < interfaces && !pipes; ++i) {
        const libusb_interface &interface = config->interface[i];
        const int settings = interface.altsetting ? interface.num_altsetting : 0;
        for (int a = 0; a < settings; ++a) {
            const libusb_interface_descriptor &setting = interface.altsetting[a];
            if (setting.bInterfaceNumber != 0 || setting.bAlternateSetting != 0) continue;
            pipes.emplace();
            const int endpoints = setting.endpoint ? setting.bNumEndpoints : 0;
            for (int e = 0; e < endpoints; ++e)
                pipes->push_back(Pipe{setting.endpoint[e].bEndpointAddress,
                                      static_cast<std::uint8_t>(setting.endpoint[e].bmAttributes & 0x03)});
            break;
        }
    }
    libusb_free_config_descriptor(config);
    if (!pipes) debugLog("%s has no interface 0", placeOf(device).c_str());
    return pipes;
}

std::shared_ptr<Device> openInstrument(libusb_context *context, KnownInstrument &known) {
    if (!known.pipes) known.pipes = pipesOf(known.device);
    if (!known.pipes) return nullptr;
    libusb_device_handle *handle = nullptr;
    if (const int r = libusb_open(known.device, &handle); r != 0) {
        debugLog("opening %s: %s", placeOf(known.device).c_str(), errorName(r));
        return nullptr;
    }
    if (const int r = libusb_claim_interface(handle, 0); r != 0) {
        debugLog("claiming interface 0 of %s: %s", placeOf(known.device).c_str(), errorName(r));
        libusb_close(handle);
        return nullptr;
    }
    try {
        return std::make_shared<Device>(context, known.device, handle, *known.pipes, known.notice);
    } catch (const std::bad_alloc &) {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
        return nullptr;
    }
}

std::shared_ptr<Device> sharedWith(const State &s, libusb_device *device) {
    for (const auto &[id, open] : s.handles)
        if (open->device->device() == device) return open->device;
    return nullptr;
}

// The number-th instrument, open.  What the last enumeration found serves
// while it holds; the bus is enumerated again when it may be out of date (a
// hot-plug notification, a changed id variable) or when it does not serve (no
// such instrument, an open that failed).
std::shared_ptr<Device> openNumber(State &s, std::uint16_t number) {
    takeBusNews(s);
    bool fresh = false;
    if (!s.enumerated || s.busChanged.exchange(false) || s.idsText != idsText()) {
        enumerate(s);
        fresh = true;
    }
    while (true) {
        if (number < s.known.size()) {
            KnownInstrument &known = s.known[number];
            if (auto shared = sharedWith(s, known.device)) return shared;
            if (auto opened = openInstrument(s.context, known)) return opened;
        }
        if (fresh) {
            if (number >= s.known.size())
                debugLog("no instrument %u: %zu found with the pairs of %s", number, s.known.size(),
                         kIdsVariable);
            return nullptr;
        }
        enumerate(s);
        fresh = true;
    }
}

std::uintptr_t driverOpen(void *, const char *path) {
    const auto number = parseDevicePath(path);
    if (!number) {
        debugLog("open: \"%s\" names no instrument", path ? path : "(null)");
        return 0;
    }
    State &s = state();
    try {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!contextLocked(s)) return 0;
        std::shared_ptr<Device> device = openNumber(s, *number);
        if (!device) return 0;
        const std::uintptr_t handle = s.nextHandle++;
        s.handles.emplace(handle, std::make_shared<OpenHandle>(std::move(device)));
        return handle;
    } catch (const std::exception &) {
        // No exception may cross the driver table.
        return 0;
    }
}

std::shared_ptr<OpenHandle> lookup(std::uintptr_t handle) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.handles.find(handle);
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

// A bulk endpoint stays halted after a stall until the host clears it; the
// transfer that met the stall still fails, the next one finds it working.
void clearStall(const Device &device, std::uint8_t endpoint) {
    const int r = libusb_clear_halt(device.handle(), endpoint);
    if (r == 0)
        debugLog("endpoint %02x of %s stalled; halt cleared", endpoint, device.place());
    else
        debugLog("endpoint %02x of %s stalled; clearing the halt: %s", endpoint, device.place(),
                 errorName(r));
}

// One synchronous bulk transfer; true when all of its bytes moved.
bool bulkTransfer(const Device &device, std::uint8_t endpoint, std::uint8_t *bytes, std::uint32_t length,
                  std::uint32_t &moved) {
    int transferred = 0;
    const int r = libusb_bulk_transfer(device.handle(), endpoint, bytes, static_cast<int>(length),
                                       &transferred, timeoutMs());
    moved = transferred > 0 ? static_cast<std::uint32_t>(transferred) : 0;
    const char *direction = (endpoint & LIBUSB_ENDPOINT_IN) ? "read" : "write";
    if (r == LIBUSB_ERROR_PIPE) clearStall(device, endpoint);
    if (r != 0) {
        debugLog("bulk %s of %u bytes on endpoint %02x of %s: %s after %u bytes", direction, length, endpoint,
                 device.place(), errorName(r), moved);
        return false;
    }
    if (moved != length) {
        debugLog("bulk %s of %u bytes on endpoint %02x of %s: only %u bytes moved", direction, length,
                 endpoint, device.place(), moved);
        return false;
    }
    return true;
}

bool bulkWrite(const Device &device, std::uint32_t pipe, void *bytes, std::uint32_t length,
               std::uint32_t &moved) {
    const auto endpoint = device.bulkEndpoint(pipe, false);
    if (!endpoint || length > INT_MAX || (length && !bytes)) {
        debugLog("bulk write on pipe %u of %s refused: no such bulk endpoint out, or a bad buffer", pipe,
                 device.place());
        return false;
    }
    const auto *packet = static_cast<std::uint8_t *>(bytes);
    const bool ok = bulkTransfer(device, *endpoint, static_cast<std::uint8_t *>(bytes), length, moved);
    if (pipe == kPipeCommands) {
        if (ok)
            device.notice().sawCommand(packet, length);
        else
            device.notice().sawFailedCommand();
    }
    return ok;
}

// The read-ahead that serves this read: the one under way, or one for a block
// of at least two packets that the instrument's commands announced.
ReadAhead *readAheadFor(OpenHandle &open, std::uint32_t pipe, std::uint8_t endpoint, std::uint32_t length) {
    if (pipe != kPipeResponses || length == 0) return nullptr;
    if (open.ahead && !open.ahead->serves(endpoint, length)) {
        debugLog("read of %u bytes on endpoint %02x of %s during a block read ahead: read-ahead stops",
                 length, endpoint, open.device->place());
        open.ahead.reset();
    }
    if (open.ahead) return open.ahead.get();
    const std::uint64_t packets = open.device->notice().take() / length;
    if (packets < 2) return nullptr;
    open.ahead = std::make_unique<ReadAhead>(open.device->context(), open.device->handle(), endpoint, length,
                                             packets, transferBound(), open.device->place());
    return open.ahead.get();
}

bool bulkRead(OpenHandle &open, std::uint32_t pipe, void *buffer, std::uint32_t length,
              std::uint32_t &moved) {
    const Device &device = *open.device;
    const auto endpoint = device.bulkEndpoint(pipe, true);
    if (!endpoint || length > INT_MAX || (length && !buffer)) {
        debugLog("bulk read on pipe %u of %s refused: no such bulk endpoint in, or a bad buffer", pipe,
                 device.place());
        return false;
    }
    Bounce bounce(length);
    if (!bounce.data()) return false;
    std::lock_guard<std::mutex> lock(open.reading);
    if (ReadAhead *ahead = readAheadFor(open, pipe, *endpoint, length)) {
        if (const auto served = ahead->read(bounce.data())) {
            if (!*served) return false;
            if (length) std::memcpy(buffer, bounce.data(), length);
            moved = length;
            return true;
        }
    }
    std::uint32_t arrived = 0;
    if (!bulkTransfer(device, *endpoint, bounce.data(), length, arrived)) return false;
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
    const auto value = static_cast<std::uint16_t>(r[6] | (r[7] << 8));
    const auto index = static_cast<std::uint16_t>(r[8] | (r[9] << 8));
    // Type 3 is reserved in USB, recipients stop at 3 ("other").
    if (direction > 1 || type > 2 || recipient > 3 || reserved != 0) return false;
    if (length > kMaxControlData || (length && !data)) {
        debugLog("vendor request %02x with %u data bytes refused: libusb carries at most %u", request, length,
                 kMaxControlData);
        return false;
    }
    const auto requestType = static_cast<std::uint8_t>(
        (direction ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT) | (type << 5) | recipient);
    const auto wLength = static_cast<std::uint16_t>(length);
    Bounce bounce(direction ? length : 0);
    unsigned char *stage = direction ? bounce.data() : static_cast<unsigned char *>(data);
    const int n = libusb_control_transfer(device.handle(), requestType, request, value, index, stage, wLength,
                                          timeoutMs());
    if (n < 0) {
        debugLog("vendor request %02x (%s, %u bytes) to %s: %s", request, direction ? "in" : "out", length,
                 device.place(), errorName(n));
        return false;
    }
    if (n != static_cast<int>(length)) {
        debugLog("vendor request %02x (%s, %u bytes) to %s: only %d bytes moved", request,
                 direction ? "in" : "out", length, device.place(), n);
        if (!direction) moved = static_cast<std::uint32_t>(n);
        return false;
    }
    if (direction && length) std::memcpy(data, bounce.data(), length);
    moved = length;
    return true;
}

int driverIoControl(void *, std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                    void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    std::shared_ptr<OpenHandle> open;
    try {
        open = lookup(handle);
    } catch (const std::system_error &) {
        return 0;
    }
    if (!open) return 0;
    const Device &device = *open->device;
    std::uint32_t moved = 0;
    bool ok = false;
    switch (code) {
        case MORVANE_IOCTL_BULK_WRITE:
            if (const auto pipe = pipeSelector(inBuffer, inSize))
                ok = bulkWrite(device, *pipe, outBuffer, outSize, moved);
            break;
        case MORVANE_IOCTL_BULK_READ:
            if (const auto pipe = pipeSelector(inBuffer, inSize))
                ok = bulkRead(*open, *pipe, outBuffer, outSize, moved);
            break;
        case MORVANE_IOCTL_VENDOR_REQUEST:
            ok = vendorRequest(device, inBuffer, inSize, outBuffer, outSize, moved);
            break;
        default:
            break;
    }
    if (bytesReturned) *bytesReturned = moved;
    return ok ? 1 : 0;
}

void driverClose(void *, std::uintptr_t handle) {
    std::shared_ptr<OpenHandle> open;
    State &s = state();
    try {
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto it = s.handles.find(handle);
        if (it == s.handles.end()) return;
        open = std::move(it->second);
        s.handles.erase(it);
    } catch (const std::system_error &) {
        return;
    }
    // The last reference cancels what is read ahead and releases the
    // interface, outside the lock.
}

// ---- Why no instrument opens ----

std::string pairText(const UsbId &id) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    return text;
}

std::string udevRule(libusb_device *device) {
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(device, &d);
    char rule[160];
    std::snprintf(rule, sizeof rule,
                  "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                  "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"",
                  d.idVendor, d.idProduct);
    return rule;
}

std::string nodeOf(libusb_device *device) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return node;
}

// Why this device, whose pair is an instrument's, does not open; empty when it does.
std::string whyNotOpen(libusb_device *device) {
    const std::string place = placeOf(device);
    const auto pipes = pipesOf(device);
    if (!pipes || pipes->size() < 2)
        return place +
               " has no interface 0 with a bulk endpoint out and one in, so it is no instrument: is " +
               kIdsVariable + " right?";
    libusb_device_handle *handle = nullptr;
    int r = libusb_open(device, &handle);
    if (r == LIBUSB_ERROR_ACCESS)
        return "access to " + place + " is denied: put the udev rule '" + udevRule(device) +
               "' in /etc/udev/rules.d/60-morvane.rules, then run sudo udevadm control --reload-rules && "
               "sudo "
               "udevadm trigger";
    if (r != 0) return place + " cannot be opened: " + errorName(r);
    r = libusb_claim_interface(handle, 0);
    if (r == 0) libusb_release_interface(handle, 0);
    libusb_close(handle);
    if (r == LIBUSB_ERROR_BUSY)
        return "interface 0 of " + place + " is held by another program: close it and try again (fuser -v " +
               nodeOf(device) + " names it)";
    if (r != 0) return "interface 0 of " + place + " cannot be claimed: " + errorName(r);
    return "";
}

std::string malformedEntries(std::string_view text) {
    std::string bad;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trim(text.substr(0, comma));
        if (!parseUsbIds(entry).size() && !entry.empty())
            bad += (bad.empty() ? "'" : ", '") + std::string(entry) + "'";
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return bad;
}

}  // namespace

std::string absenceReason() {
    const std::string text = idsText();
    const std::string fix =
        std::string("set ") + kIdsVariable +
        " to the instrument's vendor:product pair as lsusb shows it, for example export " + kIdsVariable +
        "=1234:abcd";
    if (kKnownInstruments.empty() && trim(text).empty())
        return std::string(kIdsVariable) + " is not set, so no USB device is taken for an instrument: " + fix;
    const std::vector<UsbId> ids = instrumentIds();
    const std::string bad = malformedEntries(text);
    if (ids.empty())
        return std::string(kIdsVariable) + "=\"" + text + "\" names no vendor:product pair (" + bad +
               " not of the form vid:pid in hexadecimal): " + fix;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!contextLocked(s)) return "libusb cannot start on this machine (no USB?)";
    std::string pairs;
    for (const UsbId &id : ids) pairs += (pairs.empty() ? "" : ", ") + pairText(id);
    std::string reasons;
    const std::vector<libusb_device *> found = listInstruments(s.context, ids);
    for (libusb_device *device : found) {
        if (!sharedWith(s, device)) {
            const std::string why = whyNotOpen(device);
            if (!why.empty()) reasons += (reasons.empty() ? "" : "; ") + why;
        }
        libusb_unref_device(device);
    }
    if (!reasons.empty() || !found.empty()) return reasons;
    std::string reason = "no USB device with the pair " + pairs + " (" + kIdsVariable + ") is attached";
    if (!bad.empty()) reason += "; " + bad + " in " + kIdsVariable + " is not of the form vid:pid";
    return reason;
}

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

std::size_t enumerationCount() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.enumerations;
}

bool restartForTesting() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.handles.empty() || liveDevices.load() != 0) return false;
    s.stop();
    return true;
}

}  // namespace morvane::platform::usb
