/*
 * Answers libusb's usbfs requests from simulated instruments. umockdev raises a signal for a
 * request, onIoctl passes it to handle, and handle finds the device by its node path. submit runs
 * a transfer at once and queues the result for its client, or parks the URB as pending when there
 * is no answer; reap hands results back, and discard or an unplug moves pending URBs into the
 * result queues. One mutex guards the devices, the log and the counters, since requests and test
 * calls may come from different threads; submit takes the bench's lock inside it.
 */
#include "emulated_bus.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <set>
#include <stdexcept>

#include "platform/usb_libusb.h"

namespace morvane::testing::usb {

namespace {

// The mask keeps the result at two digits whatever comes in: an unreadable endpoint number of ~0u
// prints as "FF".
std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

// USB sends 16-bit fields low byte first, so descriptors write lo before hi: 512 becomes 00 02.
std::uint8_t lo(unsigned v) {
    return static_cast<std::uint8_t>(v);
}
std::uint8_t hi(unsigned v) {
    return static_cast<std::uint8_t>(v >> 8);
}

// The device descriptor, then the configuration.
Bytes descriptors(std::uint16_t vendor, std::uint16_t product, const Bytes &configuration) {
    // The standard 18-byte device descriptor: USB 2.00, 64-byte packets on endpoint 0, no string
    // descriptors, one configuration. Vendor 0x1209 ends up as 09 12.
    Bytes all{18,         1,           0x00,        0x02, 0x00, 0x00, 0x00, 64, lo(vendor),
              hi(vendor), lo(product), hi(product), 0x00, 0x01, 0,    0,    0,  1};
    all.insert(all.end(), configuration.begin(), configuration.end());
    return all;
}

}  // namespace

Bytes instrumentConfiguration(sim::BusSpeed speed, Endpoints endpoints) {
    const std::uint16_t packet = speed == sim::BusSpeed::High ? 512 : 64;
    // The total length 32 and the endpoint count 2 are written by hand, so a descriptor added here
    // means changing both. The 0x02 after each endpoint address marks it as bulk.
    return {// configuration: 9 + 9 + 7 + 7 bytes
            9, 2, 32, 0, 1, 1, 0, 0x80, 50,
            // interface 0, setting 0, two endpoints, vendor class
            9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
            // endpoints
            7, 5, endpoints.out, 0x02, lo(packet), hi(packet), 0, 7, 5, endpoints.in, 0x02, lo(packet),
            hi(packet), 0};
}

namespace {

// Only the bytes a device sent reach libusb's buffer; the rest of the local
// copy goes back to what libusb had there.
void keepOnlyWhatArrived(std::uint8_t *data, const Bytes &before, int arrived) {
    // For a 64-byte read of which 10 bytes arrived, bytes 10 to 63 are restored. A negative count
    // is taken as nothing arrived, which restores the whole buffer.
    const std::size_t n = static_cast<std::size_t>(std::max(arrived, 0));
    if (n < before.size()) std::copy(before.begin() + static_cast<std::ptrdiff_t>(n), before.end(), data + n);
}

}  // namespace

std::string hex(const Bytes &bytes) {
    std::string out;
    char text[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The first byte has no leading space, so the entries compare equal to text such as "06
        // 00". The longest piece is three characters and the terminator, which just fills the
        // buffer.
        std::snprintf(text, sizeof text, i ? " %02X" : "%02X", bytes[i]);
        out += text;
    }
    return out;
}

// One URB from submission to reaping.
struct EmulatedBus::Urb {
    UMockdevIoctlData *data = nullptr;    // the URB as umockdev copied it
    UMockdevIoctlData *buffer = nullptr;  // its transfer buffer
    unsigned long clientAddress = 0;      // where the URB lives in libusb's memory
    // The client that submitted the URB. It selects the queue in Device::done, so a result goes
    // back to the file descriptor it came from even when another client's request moves it.
    void *client = nullptr;
    // The outcome is kept here and copied into the usbdevfs_urb only by reap, as the host learns a
    // transfer's result at reaping and not at submission.
    int status = 0;
    int actualLength = 0;
    // Drops the references got from umockdev_ioctl_data_resolve. Because an Urb is held by
    // unique_ptr, the early error returns in submit release them too.
    ~Urb() {
        if (buffer) g_object_unref(buffer);
        if (data) g_object_unref(data);
    }
};

// The state of one device node, guarded by the bus's mutex. An accepted URB sits either in pending
// (no answer yet) or in one client's done queue (result waiting), and leaves through reap. With
// label -1 the instrument pointer stays null, and handle turns requests away before anything uses
// it.
struct EmulatedBus::Device {
    int label = -1;  // -1: not an instrument
    sim::Instrument *instrument = nullptr;
    Endpoints endpoints;
    bool unplugged = false;
    bool silent = false;
    bool held = false;              // another program holds interface 0
    std::set<std::uint8_t> halted;  // bulk endpoints that stalled and were not cleared
    long urbsLeft = -1;             // URBs before the unplug, -1 for no unplug planned
    // URBs the instrument did not answer. They leave when libusb discards them or, after an
    // unplug, at the next reap request.
    std::vector<std::unique_ptr<Urb>> pending;
    std::map<void *, std::deque<std::unique_ptr<Urb>>> done;  // per client (file descriptor)
};

EmulatedBus::EmulatedBus() {
    testbed_ = umockdev_testbed_new();
    handler_ = umockdev_ioctl_base_new();
    // The signal carries this object's address as user data, which onIoctl casts back, so the bus
    // must stay where it was built; the deleted copy operations see to that.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(onIoctl), this);
}

EmulatedBus::~EmulatedBus() {
    g_object_unref(testbed_);
    g_object_unref(handler_);
}

void EmulatedBus::addDevice(const std::string &devnode, int busNumber, int address, sim::BusSpeed speed,
                            std::uint16_t vendor, std::uint16_t product, const Bytes &configuration) {
    GError *error = nullptr;
    // The handler is attached before the device is added to the testbed, so a node that can be
    // discovered already has its I/O controls answered.
    if (!umockdev_testbed_attach_ioctl(static_cast<UMockdevTestbed *>(testbed_), devnode.c_str(),
                                       static_cast<UMockdevIoctlBase *>(handler_), &error)) {
        const std::string what = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot emulate " + devnode + ": " + what);
    }
    // The node path and the E: properties use three digits, while the sysfs attributes use plain
    // numbers: bus 1, address 5 gives BUSNUM=001 but busnum 1.
    char bus[8], dev[8];
    std::snprintf(bus, sizeof bus, "%03d", busNumber);
    std::snprintf(dev, sizeof dev, "%03d", address);
    const std::string sysname = std::to_string(busNumber) + "-" + std::to_string(address);
    // Attribute values end in a newline, as the kernel writes them.
    const std::string record = "P: /devices/morvane-usb-test/usb" + std::to_string(busNumber) + "/" +
                               sysname +
                               "\n"
                               "N: bus/usb/" +
                               bus + "/" + dev +
                               "\n"
                               "E: SUBSYSTEM=usb\n"
                               "E: DEVTYPE=usb_device\n"
                               "E: DRIVER=usb\n"
                               "E: BUSNUM=" +
                               bus + "\nE: DEVNUM=" + dev + "\nE: DEVNAME=" + devnode +
                               "\n"
                               "A: busnum=" +
                               std::to_string(busNumber) + "\\n\nA: devnum=" + std::to_string(address) +
                               "\\n\nA: speed=" + (speed == sim::BusSpeed::High ? "480" : "12") +
                               "\\n\n"
                               "A: bConfigurationValue=1\\n\n"
                               "H: descriptors=" +
                               [&] {
                                   // The H: line of a umockdev record holds a binary attribute as
                                   // unbroken hex digits. libusb reads this one to learn the
                                   // vendor, product and endpoints without asking the device.
                                   std::string h;
                                   for (std::uint8_t b : descriptors(vendor, product, configuration)) {
                                       char two[3];
                                       std::snprintf(two, sizeof two, "%02x", b);
                                       h += two;
                                   }
                                   return h;
                               }() +
                               "\n";
    // A failure here throws, as the attach above does, so a test stops at setup instead of running
    // with a device absent.
    if (!umockdev_testbed_add_from_string(static_cast<UMockdevTestbed *>(testbed_), record.c_str(), &error)) {
        const std::string what = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot add " + devnode + ": " + what);
    }
}

sim::Instrument &EmulatedBus::addInstrument(int label, int busNumber, int address, sim::BusSpeed speed,
                                            Endpoints endpoints) {
    return addInstrument(label, busNumber, address, speed, endpoints,
                         instrumentConfiguration(speed, endpoints));
}

sim::Instrument &EmulatedBus::addInstrument(int label, int busNumber, int address, sim::BusSpeed speed,
                                            Endpoints endpoints, const Bytes &configuration) {
    char devnode[32];
    // Must have the form umockdev reports for the client, since handle looks devices up by this
    // string: bus 1, address 5 gives /dev/bus/usb/001/005.
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/%03d/%03d", busNumber, address);
    auto device = std::make_unique<Device>();
    device->label = label;
    // The label doubles as the bench index and is narrowed to 16 bits. It must not be negative,
    // because handle treats negative labels as devices that are no instrument.
    device->instrument = &bench.add(static_cast<std::uint16_t>(label), speed);
    device->endpoints = endpoints;
    // Taken now because the Device is moved into the map below, which leaves the local pointer
    // empty.
    sim::Instrument &instrument = *device->instrument;
    {
        // The device is in the map before addDevice makes it visible, so an early request finds
        // it. The lock ends with this block and is not held across the calls into umockdev.
        std::lock_guard<std::mutex> lock(mutex_);
        devices_[devnode] = std::move(device);
    }
    addDevice(devnode, busNumber, address, speed, kTestVendor, kTestProduct, configuration);
    return instrument;
}

void EmulatedBus::addOtherDevice(int busNumber, int address, std::uint16_t vendor, std::uint16_t product) {
    char devnode[32];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/%03d/%03d", busNumber, address);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A default Device keeps label -1. The driver may see it in sysfs, but an I/O control on
        // its node is recorded as a surprise and fails with ENODEV.
        devices_[devnode] = std::make_unique<Device>();
    }
    addDevice(devnode, busNumber, address, sim::BusSpeed::High, vendor, product,
              instrumentConfiguration(sim::BusSpeed::High, Endpoints{}));
}

void EmulatedBus::unplug(int label, long afterUrbs) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[node, device] : devices_) {
        if (device->label != label) continue;
        // With afterUrbs 2, two submissions go through (2, 1, 0) and the third finds 0 and marks
        // the device unplugged. Until that third submission other requests still work. With 0 the
        // device is gone at once.
        device->urbsLeft = afterUrbs;
        if (afterUrbs == 0) device->unplugged = true;
    }
}

// Affects later claims only: a claim already granted is not revoked, and a release still succeeds
// while the interface is held.
void EmulatedBus::holdInterface(int label, bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[node, device] : devices_)
        if (device->label == label) device->held = held;
}

// Stays in force for the life of the bus. Results already queued can still be reaped, and a halted
// endpoint goes on failing with a stall, since submit checks the halt first.
void EmulatedBus::silence(int label) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[node, device] : devices_)
        if (device->label == label) device->silent = true;
}

// Returns a copy made under the lock, so a test can compare it while requests are still being
// answered.
std::vector<std::string> EmulatedBus::wire() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wire_;
}

// Empties the log only; surprises and the counters run on, so a test that checks them after this
// call sees the whole run.
void EmulatedBus::clearWire() {
    std::lock_guard<std::mutex> lock(mutex_);
    wire_.clear();
}

std::vector<std::string> EmulatedBus::surprises() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return surprises_;
}

int EmulatedBus::discarded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discarded_;
}

int EmulatedBus::mostInFlight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostInFlight_;
}

// Sums over the devices both URBs without an answer and results nobody has reaped. mostInFlight
// counts the same two kinds, but for one device at a time.
int EmulatedBus::inFlight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const auto &[node, device] : devices_) {
        count += device->pending.size();
        for (const auto &[client, queue] : device->done) count += queue.size();
    }
    return static_cast<int>(count);
}

// The caller must hold mutex_. It is not recursive, so locking here would deadlock the paths that
// log from within handle.
void EmulatedBus::log(std::string entry) {
    wire_.push_back(std::move(entry));
}

// A plain function for the C signal, which cannot call a member. TRUE tells umockdev that the
// request has been dealt with.
int EmulatedBus::onIoctl(void *, void *client, void *self) {
    return static_cast<EmulatedBus *>(self)->handle(client) ? TRUE : FALSE;
}

// Each path completes the client's request exactly once, here or in submit, reap, discard or
// leavePending, and returns true. A new case must do the same, or libusb is left waiting in its
// ioctl.
bool EmulatedBus::handle(void *clientPointer) {
    auto *client = static_cast<UMockdevIoctlClient *>(clientPointer);
    const std::string devnode = umockdev_ioctl_client_get_devnode(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);

    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = devices_.find(devnode);
    if (it == devices_.end() || it->second->label < 0) {
        surprises_.push_back("I/O control " + std::to_string(request) + " on " + devnode);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    Device &device = *it->second;
    if (device.unplugged) {
        // As the kernel does, URBs submitted before the unplug can still be
        // reaped (those still waiting end in ESHUTDOWN); nothing else works.
        if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
            // The waiting URBs go to the queues of their own clients, which need not be the one
            // asking now. Results from before the unplug are already queued ahead of them and keep
            // their status.
            for (auto &urb : device.pending) {
                urb->status = -ESHUTDOWN;
                urb->actualLength = 0;
                device.done[urb->client].push_back(std::move(urb));
            }
            device.pending.clear();
            // When this client has nothing left, the request falls through to ENODEV, which tells
            // libusb that the device is gone and there is nothing more to reap.
            if (!device.done[client].empty()) {
                reap(device, client, arg);
                return true;
            }
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    const std::string label = std::to_string(device.label);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // A null result means the argument could not be read from the client's memory; the
            // request then fails with EFAULT and nothing is written.
            UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
            if (caps) {
                *reinterpret_cast<std::uint32_t *>(caps->data) =
                    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                g_object_unref(caps);
            }
            umockdev_ioctl_client_complete(client, caps ? 0 : -1, caps ? 0 : EFAULT);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData *number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            // An unreadable number becomes ~0u, which is not interface 0 and so ends in ENOENT
            // below.
            const unsigned interface = number ? *reinterpret_cast<unsigned int *>(number->data) : ~0u;
            if (number) g_object_unref(number);
            std::string entry = label + (request == USBDEVFS_CLAIMINTERFACE ? " claim" : " release");
            if (interface != 0) entry += " " + std::to_string(interface);
            if (request == USBDEVFS_CLAIMINTERFACE && device.held) {
                log(entry + " BUSY");
                umockdev_ioctl_client_complete(client, -1, EBUSY);
                return true;
            }
            log(entry);
            // The device has interface 0 only.
            umockdev_ioctl_client_complete(client, interface == 0 ? 0 : -1, interface == 0 ? 0 : ENOENT);
            return true;
        }
        case USBDEVFS_SUBMITURB:
            submit(device, client, arg);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(device, client, arg);
            return true;
        case USBDEVFS_DISCARDURB:
            discard(device, client, arg);
            return true;
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData *number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            const unsigned endpoint = number ? *reinterpret_cast<unsigned int *>(number->data) : ~0u;
            if (number) g_object_unref(number);
            log(label + " clear halt " + hex2(endpoint));
            // Clearing an endpoint that is not halted also succeeds, and is logged all the same.
            // From here on submit passes transfers on this endpoint to the instrument again.
            device.halted.erase(static_cast<std::uint8_t>(endpoint));
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        default:
            surprises_.push_back("unexpected I/O control " + std::to_string(request) + " on " + devnode);
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

// Runs one URB against the instrument while the ioctl waits. Malformed URBs fail the ioctl itself
// and count as surprises. A stall or overflow is a result: the ioctl succeeds and the error shows
// at reaping. handle holds mutex_ throughout.
void EmulatedBus::submit(Device &device, void *clientPointer, void *argPointer) {
    auto *client = static_cast<UMockdevIoctlClient *>(clientPointer);
    auto *arg = static_cast<UMockdevIoctlData *>(argPointer);
    if (device.urbsLeft == 0) {
        device.unplugged = true;
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // Counted before the URB is checked, so a malformed one uses up the budget too. The value -1,
    // no unplug planned, passes both tests unchanged.
    if (device.urbsLeft > 0) --device.urbsLeft;

    auto urb = std::make_unique<Urb>();
    urb->client = client;
    urb->data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb->data) {
        surprises_.push_back("unreadable URB");
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // discard is given only the URB's address in libusb's memory, so it is kept for finding this
    // URB again.
    urb->clientAddress = urb->data->client_addr;
    auto *u = reinterpret_cast<usbdevfs_urb *>(urb->data->data);
    // A negative length is taken as zero. A zero-length transfer has no buffer to resolve, and
    // bytes stays null without being an error.
    const std::uint32_t length = u->buffer_length > 0 ? static_cast<std::uint32_t>(u->buffer_length) : 0;
    if (length)
        urb->buffer = umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer), length, nullptr);
    std::uint8_t *bytes = urb->buffer ? urb->buffer->data : nullptr;
    if (length && !bytes) {
        surprises_.push_back("unreadable URB buffer");
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }

    const std::string label = std::to_string(device.label);
    sim::Instrument &instrument = *device.instrument;
    // Taken after mutex_, which handle already holds. Code that needs both locks must keep this
    // order, or two threads can deadlock.
    std::lock_guard<std::recursive_mutex> simLock(bench.mutex());
    // The instrument keeps some state per handle; here a file descriptor is one.
    instrument.currentHandle = reinterpret_cast<std::uintptr_t>(client);

    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        // usbfs puts the 8-byte setup packet at the front of a control URB's buffer, with the data
        // stage behind it. This check also keeps length - 8 below from wrapping around.
        if (length < 8) {
            surprises_.push_back("control URB without a setup packet");
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        const std::uint8_t requestType = bytes[0];
        sim::VendorRecord record;
        // Request type C0 splits into direction 1 (to the host), type 2 (vendor) and recipient 0
        // (device); 40 is the same with direction 0.
        record.direction = requestType >> 7;
        record.type = (requestType >> 5) & 3;
        record.recipient = requestType & 0x1F;
        record.request = bytes[1];
        record.value = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
        record.index = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
        const std::uint32_t dataLength = static_cast<std::uint32_t>(bytes[6] | (bytes[7] << 8));
        if (dataLength > length - 8) {
            surprises_.push_back("control URB shorter than its data stage");
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        std::uint8_t *data = bytes + 8;
        std::string entry = label + (record.direction ? " in " : " out ") + hex2(requestType) + " " +
                            hex2(record.request) + " " + hex4(record.value) + " " + hex4(record.index);
        if (record.direction)
            entry += " " + std::to_string(dataLength);
        else if (dataLength)
            entry += " : " + hex(Bytes(data, data + dataLength));
        if (device.silent) return leavePending(device, client, std::move(urb), entry);
        // The instrument writes straight into umockdev's copy of the buffer, so the earlier
        // content is saved for putting back whatever a short or refused answer did not cover.
        const Bytes before(data, data + dataLength);
        // Requests that are not of vendor type stall without reaching the instrument. A control
        // stall does not halt anything, unlike the bulk stalls below.
        const bool ok = record.type == 2 && instrument.onVendorRequest(record, data, dataLength);
        urb->status = ok ? 0 : -EPIPE;
        urb->actualLength = ok ? static_cast<int>(dataLength) : 0;
        if (record.direction) keepOnlyWhatArrived(data, before, urb->actualLength);
        log(entry + (ok ? "" : " STALL"));
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && device.halted.count(u->endpoint)) {
        // A halted endpoint answers every packet with a stall until the host clears it.
        urb->status = -EPIPE;
        urb->actualLength = 0;
        log(label + " bulk " + ((u->endpoint & 0x80) ? "in " : "out ") + hex2(u->endpoint) + " HALTED");
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == device.endpoints.out) {
        const std::string entry =
            label + " bulk out " + hex2(u->endpoint) + " : " + hex(Bytes(bytes, bytes + length));
        if (device.silent) return leavePending(device, client, std::move(urb), entry);
        const bool ok = instrument.onBulkWrite(bytes, length);
        urb->status = ok ? 0 : -EPIPE;
        urb->actualLength = ok ? static_cast<int>(length) : 0;
        // Later transfers on this endpoint fail in the branch above until USBDEVFS_CLEAR_HALT
        // removes it from the set.
        if (!ok) device.halted.insert(u->endpoint);
        log(entry + (ok ? "" : " STALL"));
    } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == device.endpoints.in) {
        if (device.silent)
            return leavePending(device, client, std::move(urb),
                                label + " bulk in " + hex2(u->endpoint) + " " + std::to_string(length));
        const Bytes before(bytes, bytes + length);
        std::uint32_t delivered = 0;
        bool ok = instrument.onBulkRead(bytes, length, delivered);
        // Runs before the overflow, empty and stall cases below are told apart, so a filter sees
        // the instrument's raw outcome.
        if (instrument.bulkInFilter) instrument.bulkInFilter(bytes, length, delivered, ok);
        std::string entry = label + " bulk in " + hex2(u->endpoint) + " " + std::to_string(length);
        // Must be tested before delivered is cut down to length below, which would hide the
        // excess. For a 64-byte read answered with 100 bytes, the URB reports 64 bytes and
        // EOVERFLOW.
        if (ok && delivered > length) {
            // More than the transfer has room for: the host controller stops at its end.
            urb->status = -EOVERFLOW;
            urb->actualLength = static_cast<int>(length);
            log(entry + " OVERFLOW");
            device.done[client].push_back(std::move(urb));
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        delivered = std::min(delivered, length);
        if (ok) {
            urb->actualLength = static_cast<int>(delivered);
        } else if (delivered == 0) {
            // Nothing to send.
            keepOnlyWhatArrived(bytes, before, 0);
            // Refused with no bytes at all means no answer yet rather than a stall: the URB stays
            // pending and the endpoint is not halted.
            return leavePending(device, client, std::move(urb), entry);
        } else {
            // Part of an answer, then the endpoint stalls.
            urb->status = -EPIPE;
            urb->actualLength = static_cast<int>(delivered);
            device.halted.insert(u->endpoint);
            entry += " STALL";
        }
        // Needs actualLength, so it comes after the outcome is settled. libusb then finds its own
        // old bytes behind a short answer, as with a real device.
        keepOnlyWhatArrived(bytes, before, urb->actualLength);
        log(entry);
    } else {
        surprises_.push_back("URB of type " + std::to_string(u->type) + " for endpoint " + hex2(u->endpoint));
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return;
    }

    device.done[client].push_back(std::move(urb));
    // After the push, so that the URB just finished counts towards the peak.
    noteInFlight(device);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedBus::noteInFlight(const Device &device) {
    std::size_t count = device.pending.size();
    for (const auto &[client, queue] : device.done) count += queue.size();
    mostInFlight_ = std::max(mostInFlight_, static_cast<int>(count));
}

// Takes over the URB and completes the ioctl with success: for the host the submission worked, and
// only the result fails to come. The caller must return right after, as the request is already
// answered.
void EmulatedBus::leavePending(Device &device, void *client, std::unique_ptr<Urb> urb,
                               const std::string &entry) {
    // The URB waits until libusb gives up on it and discards it.
    log(entry + " NO ANSWER");
    device.pending.push_back(std::move(urb));
    noteInFlight(device);
    umockdev_ioctl_client_complete(static_cast<UMockdevIoctlClient *>(client), 0, 0);
}

void EmulatedBus::reap(Device &device, void *clientPointer, void *argPointer) {
    auto *client = static_cast<UMockdevIoctlClient *>(clientPointer);
    auto *arg = static_cast<UMockdevIoctlData *>(argPointer);
    auto &queue = device.done[client];
    // Both reap requests end here at once with EAGAIN when nothing is ready; waiting inside would
    // keep mutex_ locked and block the submission or discard that could produce a result.
    if (queue.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // Results are handed out in the order they were queued. Taking the URB out of the queue keeps
    // its data alive until the request is completed, and it is freed on return.
    std::unique_ptr<Urb> urb = std::move(queue.front());
    queue.pop_front();
    auto *u = reinterpret_cast<usbdevfs_urb *>(urb->data->data);
    u->status = urb->status;
    u->actual_length = urb->actualLength;
    // The reaped URB's address goes into libusb's pointer; umockdev writes the
    // URB and its buffer back into libusb's memory on completion.
    UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
    if (!slot) {
        surprises_.push_back("unwritable reap pointer");
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
    g_object_unref(slot);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedBus::discard(Device &device, void *clientPointer, void *argPointer) {
    auto *client = static_cast<UMockdevIoctlClient *>(clientPointer);
    auto *arg = static_cast<UMockdevIoctlData *>(argPointer);
    // The argument is the URB's address itself.
    const unsigned long address = *reinterpret_cast<const unsigned long *>(arg->data);
    const auto it = std::find_if(device.pending.begin(), device.pending.end(),
                                 [&](const auto &urb) { return urb->clientAddress == address; });
    // A URB that already has its result is in done, not in pending, so discarding it gives EINVAL
    // and the result stays there to be reaped.
    if (it == device.pending.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    std::unique_ptr<Urb> urb = std::move(*it);
    device.pending.erase(it);
    // A discarded URB still has to be reaped, as in the kernel, so it moves to its client's queue
    // with ENOENT, the status usbfs gives a cancelled transfer.
    urb->status = -ENOENT;
    urb->actualLength = 0;
    device.done[urb->client].push_back(std::move(urb));
    ++discarded_;
    umockdev_ioctl_client_complete(client, 0, 0);
}

MorvaneDriver EmulatedBus::driver() {
    return driverTableOf(*this);
}

// Goes through the real libusb driver, whose usbfs requests come back to handle. mutex_ must not
// be held here, nor in ioControl and close, or those requests would block on it.
std::uintptr_t EmulatedBus::open(const char *path) {
    const MorvaneDriver &usb = platform::usb::libusbDriver();
    return usb.open(usb.context, path);
}

int EmulatedBus::ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                           void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned) {
    const MorvaneDriver &usb = platform::usb::libusbDriver();
    return usb.ioControl(usb.context, handle, code, inBuffer, inSize, outBuffer, outSize, bytesReturned);
}

void EmulatedBus::close(std::uintptr_t handle) {
    const MorvaneDriver &usb = platform::usb::libusbDriver();
    usb.close(usb.context, handle);
}

void EmulatedBus::sleep(std::uint32_t milliseconds) {
    // The bench's clock moves before mutex_ is taken, so this path does not hold the bus lock
    // while bench code runs. No real time passes.
    bench.advanceClock(milliseconds);
    std::lock_guard<std::mutex> lock(mutex_);
    log("pause " + std::to_string(milliseconds));
}

// The write carries ten data bytes, 0F, the value m three times and six zeros, and a ten-byte read
// follows under the same claim. The defaults give "out 40 B3 0000 0000 : 0F 03 03 03 00 00 00 00
// 00 00".
std::vector<std::string> portModeWire(int n, std::uint8_t request, std::uint8_t m) {
    const std::string l = std::to_string(n);
    return {l + " claim",
            l + " out 40 " + hex2(request) + " 0000 0000 : " + hex({0x0F, m, m, m, 0, 0, 0, 0, 0, 0}),
            l + " in C0 B2 0000 0000 10", l + " release"};
}

// A command is expected to set the port mode first and then claim the interface again, so the log
// shows two claim and release pairs.
std::vector<std::string> commandWire(int n, const Bytes &packet, Endpoints endpoints) {
    const std::string l = std::to_string(n);
    return concat(
        portModeWire(n),
        std::vector<std::string>{l + " claim", l + " bulk out " + hex2(endpoints.out) + " : " + hex(packet),
                                 l + " release"});
}

std::vector<std::string> probeWire(int n) {
    const std::string l = std::to_string(n);
    return {l + " claim", l + " in C0 B2 0000 0000 10", l + " release", "pause 10"};
}

std::vector<std::string> queryWire(int n, std::uint8_t opcode, std::uint32_t packetSize,
                                   Endpoints endpoints) {
    const std::string l = std::to_string(n);
    // The reads add up to 512 bytes: a packet size of 64 expects eight of them, 512 expects one.
    // The size must not be zero, and above 512 the list would be empty.
    std::vector<std::string> reads(512 / packetSize,
                                   l + " bulk in " + hex2(endpoints.in) + " " + std::to_string(packetSize));
    return concat(commandWire(n, {opcode, 0x00}, endpoints), probeWire(n),
                  std::vector<std::string>{l + " claim"}, reads, std::vector<std::string>{l + " release"});
}

}  // namespace morvane::testing::usb
