// An emulated USB bus for the libusb driver: umockdev puts each device into
// sysfs and /dev, and the usbfs I/O controls that libusb issues on a device
// node (interface claims, URB submission, reaping and discarding) are answered
// here from the simulated instruments of sim/, the same model the tests behind
// the driver seam use.  What each device sees is kept in order, in the words
// of the bus:
//
//   "0 claim"                                interface 0 claimed (other interfaces: "claim N")
//   "0 release"
//   "0 out 40 B3 0000 0000 : 0F 03 ..."      control transfer to the device: request type,
//                                            request, value, index, data stage
//   "0 in C0 B2 0000 0000 10"                control transfer from the device, data length
//   "0 bulk out 02 : 06 00"                  bulk transfer to endpoint 02
//   "0 bulk in 86 512"                       bulk transfer from endpoint 86, length asked
//   "pause 10"                               a pause the library asked for
//   "0 clear halt 86"                        the host cleared endpoint 86's halt
//   "0 bulk in 86 HALTED"                    a bulk transfer on a halted endpoint
//
// The number in front is the instrument's label.  A transfer the instrument
// refused ends in " STALL", a read answered with more than it asked for in
// " OVERFLOW", a read it had no answer for in " NO ANSWER" (that
// read stays pending until libusb gives up on it), a claim of an interface
// another program holds in " BUSY".  A bulk endpoint that stalled stays
// halted, failing every transfer at once, until the host clears it, as on a
// real bus.
//
// The process must run under the umockdev preload library (see usb_main.cpp),
// and every device must be added before the driver starts libusb.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench.h"
#include "common/driver_table.h"
#include "morvane_driver.h"

namespace morvane::testing::usb {

using Bytes = std::vector<std::uint8_t>;

// The vendor:product pair the emulated instruments carry; the tests name it
// in MORVANE_USB_IDS.
inline constexpr std::uint16_t kTestVendor = 0x1209;
inline constexpr std::uint16_t kTestProduct = 0x0001;

struct Endpoints {
    std::uint8_t out = 0x02;
    std::uint8_t in = 0x86;
};

// The configuration descriptor of an instrument: one interface, a bulk
// endpoint out and one in, 512-byte packets at high speed and 64 at full.
Bytes instrumentConfiguration(sim::BusSpeed speed, Endpoints endpoints = {});

class EmulatedBus {
  public:
    EmulatedBus();
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus &) = delete;
    EmulatedBus &operator=(const EmulatedBus &) = delete;

    // An instrument at a bus number and device address; label names it in
    // the wire log and is its index on the simulated bench.
    sim::Instrument &addInstrument(int label, int busNumber, int address, sim::BusSpeed speed,
                                   Endpoints endpoints = {});
    // The same with a configuration descriptor of any shape.
    sim::Instrument &addInstrument(int label, int busNumber, int address, sim::BusSpeed speed,
                                   Endpoints endpoints, const Bytes &configuration);
    // Another USB device that is no instrument; the driver must leave it alone.
    void addOtherDevice(int busNumber, int address, std::uint16_t vendor, std::uint16_t product);

    // From now on (or after this many more URBs) every I/O control on the
    // instrument fails with ENODEV, as on a device that was pulled out.
    void unplug(int label, long afterUrbs = 0);
    // While held, claiming the instrument's interface fails with EBUSY, as
    // when another program has claimed it.
    void holdInterface(int label, bool held = true);
    // From now on the instrument answers no transfer at all: every URB stays
    // pending until libusb gives up on it.
    void silence(int label);

    std::vector<std::string> wire() const;
    void clearWire();
    // I/O controls nobody expected (unknown codes, foreign devices, bad URBs).
    std::vector<std::string> surprises() const;
    // URBs libusb gave up on (discarded) and URBs still submitted and unreaped.
    int discarded() const;
    int inFlight() const;
    // The most URBs one device had submitted and unreaped at once.
    int mostInFlight() const;

    // A driver table that reaches the instruments through the platform's
    // libusb driver and turns pauses into wire entries on the bench's virtual
    // clock, so the tests stay fast.
    MorvaneDriver driver();

    sim::Bench bench;

  private:
    struct Device;
    struct Urb;
    static int onIoctl(void *handler, void *client, void *self);
    bool handle(void *client);
    void submit(Device &device, void *client, void *arg);
    void reap(Device &device, void *client, void *arg);
    void discard(Device &device, void *client, void *arg);
    void noteInFlight(const Device &device);
    void leavePending(Device &device, void *client, std::unique_ptr<Urb> urb, const std::string &entry);
    void log(std::string entry);
    void addDevice(const std::string &devnode, int busNumber, int address, sim::BusSpeed speed,
                   std::uint16_t vendor, std::uint16_t product, const Bytes &configuration);

    // The driver table's callbacks: the libusb driver's, with pauses on the bench's clock.
    friend struct DriverThunks<EmulatedBus>;
    std::uintptr_t open(const char *path);
    int ioControl(std::uintptr_t handle, std::uint32_t code, void *inBuffer, std::uint32_t inSize,
                  void *outBuffer, std::uint32_t outSize, std::uint32_t *bytesReturned);
    void close(std::uintptr_t handle);
    void sleep(std::uint32_t milliseconds);

    mutable std::mutex mutex_;
    void *testbed_ = nullptr;
    void *handler_ = nullptr;
    std::map<std::string, std::unique_ptr<Device>> devices_;
    std::vector<std::string> wire_;
    std::vector<std::string> surprises_;
    int discarded_ = 0;
    int mostInFlight_ = 0;
};

// Expected wire entries, for instrument label n.
std::vector<std::string> portModeWire(int n, std::uint8_t request = 0xB3, std::uint8_t m = 3);
std::vector<std::string> commandWire(int n, const Bytes &packet, Endpoints endpoints = {});
std::vector<std::string> probeWire(int n);
// A query: the command, the probe, then reads of the packet size until 512
// bytes have come.
std::vector<std::string> queryWire(int n, std::uint8_t opcode, std::uint32_t packetSize,
                                   Endpoints endpoints = {});

std::string hex(const Bytes &bytes);

template <typename... T>
std::vector<std::string> concat(const T &...parts) {
    std::vector<std::string> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

}  // namespace morvane::testing::usb
