// Every export against a simulated instrument that the fuzzer's bytes turn
// hostile.  The input picks the bus speed, the export and its arguments;
// every byte after that decides, step by step, whether an open is refused,
// whether an I/O control fails and what a read delivers in place of the
// instrument's answer.  Host buffers are exactly as large as the interface
// asks, so the sanitizers catch any access past them; after each call
// nothing may be left open and the result must fit its width.
#include <cmath>
#include <functional>
#include <memory>

#include "bench.h"
#include "fuzz_input.h"
#include "morvane.h"
#include "morvane_driver.h"
#include "platform/platform.h"

namespace morvane::fuzz {
namespace {

constexpr std::uint16_t kDevice = 0;
// Longest record the readouts are expected to accept. A greater length should be refused before
// any channel buffer is touched, which lets the harness pass small buffers for it.
constexpr std::uint32_t kCeiling = 0xFFFBFF;
// Long records only slow the search; the refusal above the ceiling stays reachable.
constexpr std::uint32_t kLongestFuzzedRecord = 8192;

// ---- The instrument: the bench, spoiled by the input ----

class FuzzedDriver {
  public:
    // Keeps the bench's own table for forwarding, then installs one whose context is this object.
    // The bench and the input are held by reference or through that table, so both must outlive
    // the driver.
    FuzzedDriver(sim::Bench &bench, FuzzInput &input) : inner_(bench.driver()), input_(input) {
        const MorvaneDriver table{this, open, ioControl, close, sleep};
        morvaneSetDriver(&table);
    }
    // Removes the table before its context pointer goes stale.
    ~FuzzedDriver() { morvaneSetDriver(nullptr); }

  private:
    static FuzzedDriver &self(void *c) { return *static_cast<FuzzedDriver *>(c); }
    // Each open uses up one input byte, and 0xFF refuses it. A refusal returns before the bench is
    // asked, so the bench has no handle to count as open.
    static std::uintptr_t open(void *c, const char *path) {
        // A refused open once the input has nothing more to say.
        if (self(c).input_.exhausted() || self(c).input_.u8() == 0xFF) return 0;
        return self(c).inner_.open(self(c).inner_.context, path);
    }
    // Closing takes no input and cannot be made to fail, so a handle still open at the end was
    // never closed by the library.
    static void close(void *c, std::uintptr_t handle) {
        self(c).inner_.close(self(c).inner_.context, handle);
    }
    static void sleep(void *c, std::uint32_t ms) { self(c).inner_.sleep(self(c).inner_.context, ms); }

    // Control byte: bit 0 replaces what a read delivers with input bytes,
    // bit 1 fails the transfer (after the instrument took or gave its data).
    static int ioControl(void *c, std::uintptr_t handle, std::uint32_t code, void *in, std::uint32_t inSize,
                         void *out, std::uint32_t outSize, std::uint32_t *returned) {
        FuzzedDriver &d = self(c);
        // With no input left every transfer fails, so a call that keeps asking gets errors instead
        // of endless answers. The bench does not see these requests.
        if (d.input_.exhausted()) return 0;
        const std::uint8_t control = d.input_.u8();
        // The bench handles the request before the control byte takes effect, so its state moves
        // on even when the library is told the transfer failed.
        int ok = d.inner_.ioControl(d.inner_.context, handle, code, in, inSize, out, outSize, returned);
        // Only reads may have their buffer replaced. A bulk write passes its own packet through
        // the same pointer, and filling that would overwrite the library's data. For a vendor
        // request the first record byte tells the direction, and inSize is checked before it is
        // read.
        const bool read =
            code == MORVANE_IOCTL_BULK_READ || (code == MORVANE_IOCTL_VENDOR_REQUEST && inSize >= 1 &&
                                                static_cast<const std::uint8_t *>(in)[0] == 1);
        if (read && out && (control & 1)) {
            const std::size_t given = d.input_.fill(out, outSize);
            // Reports the count fill gives back, not the size asked for, so the library has to
            // cope with a count that differs from its request.
            if (returned) *returned = static_cast<std::uint32_t>(given);
            // Replaced data counts as a success even where the bench itself refused the request.
            ok = 1;
        }
        // Failure wins over replacement. A control byte of 3 puts input bytes in the buffer and
        // sets the count, yet returns 0; a byte of 0 passes the bench's result through unchanged.
        return (control & 2) ? 0 : ok;
    }

    MorvaneDriver inner_;
    FuzzInput &input_;
};

// ---- Host memory exactly as large as the interface asks ----

template <typename T>
std::unique_ptr<T[]> buffer(std::size_t count) {
    // A count of zero still allocates one element, so the pointer can be dereferenced. The
    // trailing parentheses zero the memory, so the library never reads undefined values from it.
    return std::unique_ptr<T[]>(new T[count ? count : 1]());
}

// Bit n of present gives channel n a buffer, and a clear bit leaves its pointer null: 5 supplies
// channels 0 and 2 only. Each channel has its own allocation, so running past one does not quietly
// land in the next. The pointers in at are borrowed from owned and last as long as this object.
struct Channels {
    std::unique_ptr<std::uint16_t[]> owned[4];
    std::uint16_t *at[4] = {};
    Channels(std::size_t words, std::uint8_t present) {
        for (unsigned n = 0; n < 4; ++n)
            if (present & (1u << n)) {
                owned[n] = buffer<std::uint16_t>(words);
                at[n] = owned[n].get();
            }
    }
};

AcquisitionControl controlFrom(FuzzInput &in) {
    // The fields are read in a fixed order. Reordering them changes what every saved input means.
    AcquisitionControl c{};
    c.channelMask = in.u16();
    c.timebase = in.u16();
    c.triggerSource = in.u16();
    c.triggerPosition = in.u16();
    c.recordLength = in.u32();
    // Lengths up to the ceiling are folded into 0..8192, so 10000 becomes 10000 % 8193 = 1807.
    // Greater ones stay as they are, to exercise the refusal.
    if (c.recordLength <= kCeiling) c.recordLength %= kLongestFuzzedRecord + 1;
    c.readProgress = in.u32();
    c.alternateMode = in.u16();
    c.rawCopy = in.u16();
    return c;
}

using Readout = std::uint16_t(MORVANE_CALL *)(uint32_t, uint16_t *, uint16_t *, uint16_t *, uint16_t *,
                                              AcquisitionControl *);

// The room each readout's buffers need: the record, or the roll's 32 or 10240.
std::uint32_t readout(FuzzInput &in, Readout fn, std::size_t fixedWords = 0) {
    AcquisitionControl control = controlFrom(in);
    const std::uint8_t present = in.u8();
    // A roll readout's room is fixed and does not depend on recordLength, so the ceiling check
    // below applies only to the others.
    const std::size_t words = fixedWords ? fixedWords : control.recordLength;
    // Allocating the length asked for could take gigabytes for each channel. Sixteen words are
    // enough for a call that should write nothing, and a write beyond them is caught.
    if (!fixedWords && control.recordLength > kCeiling) {
        Channels small(16, present);  // refused before anything is written
        return fn(kDevice, small.at[0], small.at[1], small.at[2], small.at[3], &control);
    }
    Channels ch(words, present);
    return fn(kDevice, ch.at[0], ch.at[1], ch.at[2], ch.at[3], &control);
}

// Pairs a call with the largest result it may return. Results are widened to 32 bits first, so the
// caller can see a value that does not fit the stated width.
struct Export {
    std::uint32_t widest;
    std::function<std::uint32_t(FuzzInput &)> call;
};

// Built once and shared by all inputs. An input byte picks the entry by position, so inserting or
// moving one makes saved inputs run a different export; adding at the end still changes the
// modulo. Each lambda draws its arguments from the input and owns the host buffers until the
// export returns. Whatever input remains then steers the driver during the call.
const std::vector<Export> &exports() {
    static const std::vector<Export> table = {
        {32,
         [](FuzzInput &) {
             // The count returned cannot exceed the table's 32 entries, which is why widest is 32
             // here.
             std::uint16_t t[32];
             return std::uint32_t{dsoKXSearchDevice(t)};
         }},
        {1, [](FuzzInput &in) -> std::uint32_t { return dsoKXDeviceConnect(in.u32() & 0x10000); }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             // Zeroed first, so any byte that fill does not reach is still defined.
             ChannelTriggerSettings s{};
             in.fill(&s, sizeof s);
             return dsoKXSetCHAndTrigger(kDevice, s);
         }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             auto a = in.values<std::uint16_t>(4), b = in.values<std::uint16_t>(4),
                  c = in.values<std::uint16_t>(4), d = in.values<std::uint16_t>(4);
             return dsoKXSetCHAndTriggerVB(kDevice, a.data(), b.data(), c.data(), d.data(), in.u32(),
                                           in.u32(), in.u32());
         }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             // Range, position and channel are passed on unreduced. An index built from them that
             // leaves the 72 entries shows up as an overrun.
             auto table = in.values<std::uint16_t>(72);
             const std::uint32_t range = in.u32(), position = in.u32(), channel = in.u32();
             return dsoKXSetCHPos(kDevice, table.data(), range, position, channel);
         }},
        {1,
         [](FuzzInput &in) -> std::uint32_t { return dsoKXSetVTriggerLevel(kDevice, in.u32(), in.u32()); }},
        {1, [](FuzzInput &in) -> std::uint32_t { return dsoKXSetSampleRate(kDevice, in.u32(), in.u32()); }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             return dsoKXSetHTriggerLength(kDevice, in.u32(), in.u32(), in.u32(), in.u32());
         }},
        {1, [](FuzzInput &in) -> std::uint32_t { return dsoKXSetBufferSize(kDevice, in.u32()); }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             return dsoKXSetTriggerAndSyncOutput(kDevice, in.u32(), in.u32(), in.u32(), in.u32(), in.u32(),
                                                 in.u32(), in.u32(), in.u32());
         }},
        {1, [](FuzzInput &in) -> std::uint32_t { return dsoKXSetPeakDetect(kDevice, in.u32(), in.u32()); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXClosePeakDetect(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXOpenRollMode(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXCloseRollMode(kDevice); }},
        {1, [](FuzzInput &in) -> std::uint32_t { return dsoKXSetHardFC(kDevice, in.u32()); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXResetCnter(kDevice); }},
        {0xFFFFFFFF, [](FuzzInput &) -> std::uint32_t { return dsoKXGetHardFC(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXInitSDRam(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXStartCollectData(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXStartTrigger(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXForceTrigger(kDevice); }},
        {7, [](FuzzInput &) -> std::uint32_t { return dsoKXGetState(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXGetPackState(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXGetSDRamInit(kDevice); }},
        {1, [](FuzzInput &in) { return readout(in, dsoKXGetData); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoKXStartRoll(kDevice); }},
        {1, [](FuzzInput &in) { return readout(in, dsoKXGetScanData); }},
        {1, [](FuzzInput &in) { return readout(in, dsoKXGetRollData, 32); }},
        {1, [](FuzzInput &in) { return readout(in, dsoSDKXGetScanData); }},
        {1, [](FuzzInput &in) { return readout(in, dsoSDKXGetRollData, 10240); }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             // Follows the same sizing rule as readout, which cannot be used here because its
             // function type has no interpolation argument.
             AcquisitionControl control = controlFrom(in);
             const std::uint8_t present = in.u8();
             const std::uint32_t interpolation = in.u32();
             Channels ch(control.recordLength > kCeiling ? 16 : control.recordLength, present);
             return dsoSDGetData(kDevice, ch.at[0], ch.at[1], ch.at[2], ch.at[3], &control, interpolation);
         }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             const std::uint32_t count = in.u32();
             // Only the low 16 bits of count size the buffer, while the export receives all 32. A
             // count of 0x10004 comes with four words, so an export that used the upper half would
             // run past the end.
             auto table = buffer<std::uint16_t>(count & 0xFFFF);
             return dsoKXReadCalibrationData(kDevice, table.get(), count);
         }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             const std::uint32_t count = in.u32();
             auto table = buffer<std::uint16_t>(count & 0xFFFF);
             // Two bytes for each word, over the same low 16 bits of the count.
             in.fill(table.get(), 2 * (count & 0xFFFF));
             return dsoKXWriteCalibrationData(kDevice, table.get(), count);
         }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             auto block = in.values<std::uint8_t>(68);
             return dsoSetHardInfo(kDevice, block.data());
         }},
        {1,
         [](FuzzInput &) -> std::uint32_t {
             auto block = buffer<std::uint8_t>(68);
             return dsoGetHardInfo(kDevice, block.get());
         }},
        {1,
         [](FuzzInput &) -> std::uint32_t {
             auto serial = buffer<std::uint8_t>(8);
             return dsoGetDeviceSN(kDevice, serial.get());
         }},
        {0xFFFF, [](FuzzInput &) -> std::uint32_t { return dsoGetHardVersion(kDevice); }},
        {0xFFFF, [](FuzzInput &) -> std::uint32_t { return dsoGetFPGAVersion(kDevice); }},
        {1,
         [](FuzzInput &) -> std::uint32_t {
             // The image stays zero instead of coming from the input, which leaves the input's
             // bytes for the driver's decisions during the transfers.
             auto image = buffer<std::uint8_t>(512 * 1024);
             return dsoWriteFlash(kDevice, image.get());
         }},
        {1,
         [](FuzzInput &) -> std::uint32_t {
             auto image = buffer<std::uint8_t>(512 * 1024);
             return dsoReadFlash(kDevice, image.get());
         }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoSetUSBBus(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoSetSPIBus(kDevice); }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             auto mac = in.values<std::uint8_t>(6);
             return dsoUSBModeSetIPAddr(kDevice, in.u32(), in.u32(), in.u32(), in.u32(), mac.data());
         }},
        {1,
         [](FuzzInput &) -> std::uint32_t {
             std::uint32_t address, second, third;
             std::uint16_t value16;
             auto mac = buffer<std::uint8_t>(6);
             return dsoUSBModeGetIPAddr(kDevice, &address, &second, &third, &value16, mac.get());
         }},
        {1, [](FuzzInput &in) -> std::uint32_t { return dsoOpenLan(kDevice, in.u32()); }},
        {0xFF, [](FuzzInput &) -> std::uint32_t { return dsoGetLANEnable(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoOpenWIFIPower(kDevice); }},
        {1, [](FuzzInput &) -> std::uint32_t { return dsoResetWIFI(kDevice); }},
        {1, [](FuzzInput &in) -> std::uint32_t { return ddsSetOnOff(kDevice, in.u32()); }},
        {1, [](FuzzInput &in) -> std::uint32_t { return ddsSetSyncOut(kDevice, in.u32()); }},
        {1, [](FuzzInput &in) -> std::uint32_t { return ddsSetCmd(kDevice, in.u32()); }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             std::uint16_t points = 0, periods = 0;
             const std::uint32_t sent = ddsSetFrequency(kDevice, in.f64(), &points, &periods);
             // Checked only after success, since a failed call may leave the zeros in place. Both
             // limits are allowed: 2000 and 4096 pass, 1999 and 4097 do not.
             if (sent && (points < 2000 || points > 4096)) fault("a point count outside 2000..4096");
             return sent;
         }},
        {1,
         [](FuzzInput &in) -> std::uint32_t {
             const std::uint32_t count = in.u32();
             // The table has as many entries as the low 16 bits of count, the same rule as for the
             // calibration tables.
             std::vector<std::uint16_t> table = in.values<std::uint16_t>(count & 0xFFFF);
             return ddsDownload(kDevice, count, table.data());
         }},
    };
    return table;
}

}  // namespace
}  // namespace morvane::fuzz

// Runs one export once for each input. The leading bytes choose the bus speed, the export and the
// sample memory's settings; the call's arguments and the driver's decisions share the rest in the
// order they ask for it. The checks that follow apply whether the call succeeded or failed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace morvane;
    fuzz::FuzzInput in(data, size);
    const std::uint8_t setup = in.u8();
    const auto &exports = fuzz::exports();
    // The modulo makes any byte a valid index.
    const fuzz::Export &chosen = exports[in.u8() % exports.size()];

    // A new bench for each input keeps instrument state from carrying over. It stands outside the
    // inner block so that it outlives the driver and can still be asked about open handles.
    sim::Bench bench;
    sim::Instrument &instrument =
        bench.add(fuzz::kDevice, (setup & 1) ? sim::BusSpeed::Full : sim::BusSpeed::High);
    // Sample memory that answers at once, whatever the clock says.
    instrument.capture.fill = sim::MemoryFill::AddressPattern;
    // The length is taken unreduced, while the trigger address on the next line is cut to 24 bits.
    instrument.capture.window.length = in.u32();
    instrument.capture.triggerAddress = in.u32() & 0xFFFFFF;
    {
        // The block ends the driver's life, and so uninstalls it, before the leak checks run.
        fuzz::FuzzedDriver driver(bench, in);
        const std::uint32_t result = chosen.call(in);
        // With widest at 0xFFFF a result of 0x10000 is a fault. An entry with 0xFFFFFFFF can never
        // fail here.
        if (result > chosen.widest) fuzz::fault("a result wider than the export's");
    }
    // Holds on error paths too: an export whose transfer failed midway must still close what it
    // opened.
    if (bench.openHandleCount() != 0) fuzz::fault("a device handle was left open");
    // A worker that outlived its call could run on into the next input, after this bench is gone.
    if (platform::liveWorkers() != 0) fuzz::fault("a worker thread was left running");
    if (platform::liveEvents() != 0) fuzz::fault("an event was left open");
    return 0;
}
