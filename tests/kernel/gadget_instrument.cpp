// The simulated instrument presented on a real USB bus through FunctionFS:
// one vendor-specific interface with a bulk endpoint out and then one in
// (512-byte packets at high speed, 64 at full speed), every control request
// handed to this program (so vendor requests keep their order with the bulk
// packets), and the instrument's clock running in real time.  It runs inside
// the kernel stage's guest, behind dummy_hcd, so the host side is the real
// kernel's USB stack.
//
//   gadget_instrument FFS-DIR high|full [key=value ...]
//
// The key=value pairs are options of the simulated instrument (inputs,
// serial, ...).  Once the descriptors are written it creates FFS-DIR/ready.
// A fault for the next answer is asked for by writing one word to
// /tmp/gadget-fault: "short" (half a packet), "zlp" (a zero-length packet),
// "silent" (no answer at all) or "stall" (the bulk-in endpoint halts).  Each
// is used once, on the first packet after the next command.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench.h"

namespace {

using morvane::sim::Bench;
using morvane::sim::BusSpeed;
using morvane::sim::Instrument;

constexpr const char *kFaultFile = "/tmp/gadget-fault";

struct EndpointDescriptor {
    std::uint8_t bLength, bDescriptorType, bEndpointAddress, bmAttributes;
    std::uint16_t wMaxPacketSize;
    std::uint8_t bInterval;
} __attribute__((packed));

struct InterfaceDescriptors {
    usb_interface_descriptor interface;
    EndpointDescriptor out, in;
} __attribute__((packed));

struct Descriptors {
    usb_functionfs_descs_head_v2 header;
    std::uint32_t fsCount, hsCount;
    InterfaceDescriptors fs, hs;
} __attribute__((packed));

InterfaceDescriptors interfaceWith(std::uint16_t packet) {
    InterfaceDescriptors d{};
    d.interface = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0, 0, 1};
    d.out = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, packet, 0};
    d.in = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, packet, 0};
    return d;
}

struct Strings {
    usb_functionfs_strings_head header;
    std::uint16_t language;
    char name[8];
} __attribute__((packed));

bool writeAll(int fd, const void *data, std::size_t size) {
    return write(fd, data, size) == static_cast<ssize_t>(size);
}

class Gadget {
  public:
    Gadget(std::string dir, BusSpeed speed) : dir_(std::move(dir)) {
        packet_ = speed == BusSpeed::High ? 512 : 64;
        instrument_ = &bench_.add(0, speed);
    }

    Instrument &instrument() { return *instrument_; }

    bool start() {
        ep0_ = open((dir_ + "/ep0").c_str(), O_RDWR);
        if (ep0_ < 0) return fail("open ep0");
        Descriptors d{};
        d.header.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
        d.header.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP;
        d.header.length = sizeof d;
        d.fsCount = d.hsCount = 3;
        d.fs = interfaceWith(64);
        d.hs = interfaceWith(512);
        if (!writeAll(ep0_, &d, sizeof d)) return fail("write descriptors");
        Strings s{};
        s.header.magic = FUNCTIONFS_STRINGS_MAGIC;
        s.header.length = sizeof s;
        s.header.str_count = 1;
        s.header.lang_count = 1;
        s.language = 0x0409;
        std::memcpy(s.name, "Morvane", 8);
        if (!writeAll(ep0_, &s, sizeof s)) return fail("write strings");
        out_ = open((dir_ + "/ep1").c_str(), O_RDWR);
        in_ = open((dir_ + "/ep2").c_str(), O_RDWR);
        if (out_ < 0 || in_ < 0) return fail("open ep1/ep2");
        if (syscall(SYS_io_setup, 4, &aio_) != 0) return fail("io_setup");
        std::ofstream("/tmp/gadget-ready") << "ready\n";
        return true;
    }

    void run() {
        std::thread clock([this] { runClock(); });
        std::thread commands([this] { runCommands(); });
        std::thread answers([this] { runAnswers(); });
        runControl();
        clock.join();
        commands.join();
        answers.join();
    }

  private:
    static bool fail(const char *what) {
        std::perror(what);
        return false;
    }

    void runClock() {
        auto last = std::chrono::steady_clock::now();
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            if (ms <= 0) continue;
            last += std::chrono::milliseconds(ms);
            bench_.advanceClock(static_cast<std::uint64_t>(ms));
        }
    }

    // Control requests: every one reaches this program before its data stage.
    void runControl() {
        usb_functionfs_event events[4];
        while (true) {
            const ssize_t n = read(ep0_, events, sizeof events);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i)
                if (events[i].type == FUNCTIONFS_SETUP) setup(events[i].u.setup);
        }
    }

    void setup(const usb_ctrlrequest &request) {
        morvane::sim::VendorRecord record;
        record.direction = request.bRequestType >> 7;
        record.type = (request.bRequestType >> 5) & 3;
        record.recipient = request.bRequestType & 0x1F;
        record.request = request.bRequest;
        record.value = request.wValue;
        record.index = request.wIndex;
        std::vector<std::uint8_t> data(request.wLength);
        if (record.direction == 0 && !data.empty()) {
            if (read(ep0_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return;
        }
        bool ok;
        {
            std::lock_guard<std::recursive_mutex> lock(bench_.mutex());
            ok = record.type == 2 && instrument_->onVendorRequest(record, data.data(), request.wLength);
        }
        if (record.direction == 1) {
            if (ok)
                writeAll(ep0_, data.data(), data.size());
            else
                (void)!read(ep0_, nullptr, 0);  // the wrong direction stalls the request
        } else if (data.empty()) {
            (void)!read(ep0_, nullptr, 0);  // status stage
        }
    }

    // Commands: one packet each.
    void runCommands() {
        std::vector<std::uint8_t> packet(packet_);
        while (true) {
            const ssize_t n = read(out_, packet.data(), packet.size());
            if (n < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::lock_guard<std::recursive_mutex> lock(bench_.mutex());
            // What was queued for the last exchange and not read is not this one's.
            ++generation_;
            instrument_->onBulkWrite(packet.data(), static_cast<std::uint32_t>(n));
        }
    }

    std::string takeFault() {
        std::ifstream in(kFaultFile);
        std::string fault;
        if (!(in >> fault)) return "";
        unlink(kFaultFile);
        return fault;
    }

    // Answers: the next packet is queued once the instrument has one, and
    // taken back when a command arrives before the host read it.
    void runAnswers() {
        std::vector<std::uint8_t> packet(packet_);
        unsigned long faultChecked = ~0ul;
        std::string fault;
        while (true) {
            std::uint32_t delivered = 0;
            bool ok;
            unsigned long generation;
            {
                std::lock_guard<std::recursive_mutex> lock(bench_.mutex());
                ok = instrument_->onBulkRead(packet.data(), packet_, delivered);
                generation = generation_.load();
            }
            if (!ok) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (generation != faultChecked) {
                faultChecked = generation;
                fault = takeFault();
            }
            std::uint32_t length = delivered;
            if (fault == "stall") {
                (void)!read(in_, packet.data(), 1);  // the wrong direction halts the endpoint
                fault.clear();
                continue;
            }
            if (fault == "silent") {
                // Nothing more of this answer goes out.
                while (generation_.load() == generation)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                fault.clear();
                continue;
            }
            if (fault == "short") length = delivered / 2;
            if (fault == "zlp") length = 0;
            fault.clear();
            send(packet.data(), length, generation);
        }
    }

    void send(std::uint8_t *data, std::uint32_t length, unsigned long generation) {
        iocb cb{};
        cb.aio_fildes = static_cast<std::uint32_t>(in_);
        cb.aio_lio_opcode = IOCB_CMD_PWRITE;
        cb.aio_buf = reinterpret_cast<std::uint64_t>(data);
        cb.aio_nbytes = length;
        iocb *list[1] = {&cb};
        if (syscall(SYS_io_submit, aio_, 1, list) != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        io_event event{};
        bool cancelled = false;
        while (true) {
            timespec wait{0, 2000000};
            if (syscall(SYS_io_getevents, aio_, 1, 1, &event, &wait) == 1) return;
            if (!cancelled && generation_.load() != generation) {
                syscall(SYS_io_cancel, aio_, &cb, &event);
                cancelled = true;
            }
        }
    }

    std::string dir_;
    std::uint32_t packet_;
    Bench bench_;
    Instrument *instrument_ = nullptr;
    int ep0_ = -1, out_ = -1, in_ = -1;
    aio_context_t aio_ = 0;
    std::atomic<unsigned long> generation_{0};
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FFS-DIR high|full [key=value ...]\n", argv[0]);
        return 2;
    }
    Gadget gadget(argv[1], std::string(argv[2]) == "full" ? BusSpeed::Full : BusSpeed::High);
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const auto equals = option.find('=');
        if (equals == std::string::npos ||
            !gadget.instrument().setOption(option.substr(0, equals), option.substr(equals + 1))) {
            std::fprintf(stderr, "not an option of the simulated instrument: %s\n", argv[i]);
            return 2;
        }
    }
    if (!gadget.start()) return 1;
    gadget.run();
    return 0;
}
