// The instrument side of maintenance: versions, the stores reached by vendor
// requests, the bus selection and the network switches.
#include <algorithm>
#include <cstring>

#include "instrument.h"
#include "options.h"

namespace morvane::sim {

namespace {

// These are the value fields that the store requests must carry. A request with a different one is
// refused before any byte of a store moves.
constexpr std::uint16_t kCalibrationValue = 0x1900;
constexpr std::uint16_t kHardInfoValue = 0x1800;
constexpr std::uint16_t kNetworkValue = 0x1700;
constexpr std::uint16_t kFlashValue = 0x1E00;
constexpr std::uint8_t kGarbage = 0xA5;

// The version sits in bytes 2 and 3, low byte first, behind two zeros: 0x0123 is sent as 00 00 23
// 01.
void hardVersionQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint16_t v = instrument.maintenance.hardwareVersion;
    const std::uint8_t bytes[4] = {0, 0, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    instrument.answer(bytes, sizeof bytes);
}

// Unlike the hardware version, this one starts at byte 0: 0x0123 is sent as 23 01.
void fpgaVersionQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    const std::uint16_t v = instrument.maintenance.fpgaVersion;
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    instrument.answer(bytes, sizeof bytes);
}

void lanEnableQuery(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    // The state travels in byte 1. It is reported as stored, so a value such as 7 set through the
    // "lan-enabled" option comes back as 7, although the commands below store only 0 or 1.
    const std::uint8_t bytes[2] = {0, instrument.maintenance.lanEnabled};
    instrument.answer(bytes, sizeof bytes);
}

void lanOff(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    instrument.maintenance.lanEnabled = 0;
}
void lanOn(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    instrument.maintenance.lanEnabled = 1;
}
void wifiPower(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    instrument.maintenance.wifiPowered = true;
}
void wifiReset(Instrument &instrument, const std::uint8_t *, std::uint32_t) {
    ++instrument.maintenance.wifiResets;
}

// Checks the fixed parts of a store request; a mismatch is a protocol error.
bool wellFormed(Instrument &instrument, const VendorRecord &record, std::uint16_t value,
                const std::uint8_t *data, std::uint32_t length, std::uint32_t expectedLength) {
    // Only the first mismatch is reported, in the order value, length, data. Callers expect a
    // non-zero length, so once this returns true, data is not null and holds exactly
    // expectedLength bytes, which their fixed-size copies depend on.
    const char *what = nullptr;
    if (record.value != value)
        what = "wrong value field";
    else if (length != expectedLength)
        what = "wrong data stage length";
    else if (length != 0 && !data)
        what = "no data stage";
    if (!what) return true;
    instrument.protocolError("vendor request " + std::to_string(record.request) + ": " + what + " (value " +
                             std::to_string(record.value) + ", length " + std::to_string(length) + ")");
    return false;
}

bool wrongDirection(Instrument &instrument, const VendorRecord &record, std::uint8_t expected) {
    // True means refused, the opposite sense of wellFormed(). Callers test this first and stop
    // there, so a request that fails both checks records one error. Direction 1 is a read by the
    // host, 0 a write.
    if (record.direction == expected) return false;
    instrument.protocolError("vendor request " + std::to_string(record.request) + ": wrong direction");
    return true;
}

// A read the hostile instrument breaks off: some garbage arrives, then the request fails.
bool breaksRead(const Instrument &instrument, std::uint8_t *data, std::uint32_t length) {
    const long after = instrument.maintenance.breakReadsAfter;
    // A negative setting turns the fault off, while 0 still fails the read but delivers no
    // garbage.
    if (after < 0) return false;
    // The garbage never runs past the data stage: a setting of 100 on a 68-byte read writes 68
    // bytes. No protocol error is recorded, because the host did nothing wrong.
    std::memset(data, kGarbage, std::min<std::uint32_t>(length, static_cast<std::uint32_t>(after)));
    return true;
}

bool calibration(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                 std::uint32_t length) {
    // Any whole number of words the store holds may be moved.
    if (record.value != kCalibrationValue || length % 2 != 0 || length > 2 * kCalibrationWords ||
        (length && !data)) {
        instrument.protocolError("calibration request: value " + std::to_string(record.value) + ", length " +
                                 std::to_string(length));
        return false;
    }
    auto &words = instrument.maintenance.calibration;
    // Transfers start at word 0, as the request has no offset: 6 bytes move words 0 to 2, and a
    // write leaves the later words as they were.
    const std::uint32_t count = length / 2;
    // One request number serves both ways, so the direction selects the branch instead of being
    // checked; anything but 1 is a write.
    if (record.direction == 1) {
        if (breaksRead(instrument, data, length)) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Splitting each word by hand fixes the order on the wire whatever the byte order of
            // the machine: 0x1234 goes out as 34 12.
            data[2 * i] = static_cast<std::uint8_t>(words[i]);
            data[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i)
            words[i] = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return true;
}

bool writeHardInfo(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                   std::uint32_t length) {
    if (wrongDirection(instrument, record, 0) ||
        !wellFormed(instrument, record, kHardInfoValue, data, length, kHardInfoBytes))
        return false;
    // The block is replaced as a whole, serial number included, so a host that wants to change one
    // field has to send the other bytes back too.
    std::memcpy(instrument.maintenance.hardInfo.data(), data, kHardInfoBytes);
    return true;
}

bool readHardInfo(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                  std::uint32_t length) {
    if (wrongDirection(instrument, record, 1) ||
        !wellFormed(instrument, record, kHardInfoValue, data, length, kHardInfoBytes))
        return false;
    // This comes after the checks, so a malformed request is recorded as a protocol error even
    // while reads are set to break.
    if (breaksRead(instrument, data, length)) return false;
    std::memcpy(data, instrument.maintenance.hardInfo.data(), kHardInfoBytes);
    return true;
}

// The block the next flash request moves: the position starts again at 0
// on a new handle and wraps after the last block.
std::size_t nextFlashBlock(Instrument &instrument) {
    auto &m = instrument.maintenance;
    // Only the last handle is remembered, so going from one handle to another and back also starts
    // again at block 0.
    if (instrument.currentHandle != m.flashHandle) {
        m.flashHandle = instrument.currentHandle;
        m.flashBlock = 0;
    }
    const std::size_t block = m.flashBlock;
    // Reads and writes share this position: after three writes on a handle, a read on the same
    // handle returns block 3, not block 0. Block 8191 is followed by block 0.
    m.flashBlock = (m.flashBlock + 1) % kFlashBlocks;
    ++m.flashRequests;
    return block;
}

bool writeFlash(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                std::uint32_t length) {
    if (wrongDirection(instrument, record, 0) ||
        !wellFormed(instrument, record, kFlashValue, data, length, kFlashBlockBytes))
        return false;
    // The position is taken only after the checks, so a refused request does not shift the blocks
    // that follow.
    const std::size_t block = nextFlashBlock(instrument);
    std::memcpy(instrument.maintenance.flash.data() + block * kFlashBlockBytes, data, kFlashBlockBytes);
    return true;
}

bool readFlash(Instrument &instrument, const VendorRecord &record, std::uint8_t *data, std::uint32_t length) {
    if (wrongDirection(instrument, record, 1) ||
        !wellFormed(instrument, record, kFlashValue, data, length, kFlashBlockBytes))
        return false;
    // The block is taken before the read can break, so a broken read still uses it up and a retry
    // on the same handle gets the next block.
    const std::size_t block = nextFlashBlock(instrument);
    if (breaksRead(instrument, data, length)) return false;
    std::memcpy(data, instrument.maintenance.flash.data() + block * kFlashBlockBytes, kFlashBlockBytes);
    return true;
}

bool selectBus(Instrument &instrument, const VendorRecord &record, std::uint8_t *data, std::uint32_t length,
               Bus bus) {
    if (wrongDirection(instrument, record, 0) ||
        !wellFormed(instrument, record, 0, data, length, kBusSelectBytes))
        return false;
    // wellFormed() has already ensured that data holds kBusSelectBytes bytes, so the scan needs no
    // null test.
    if (std::any_of(data, data + length, [](std::uint8_t b) { return b != 0; })) {
        instrument.protocolError("bus selection: data stage is not zero");
        return false;
    }
    instrument.maintenance.bus = bus;
    // Counts accepted requests, not changes: selecting the current bus again adds one as well.
    ++instrument.maintenance.busSelections;
    return true;
}

bool selectUsbBus(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                  std::uint32_t length) {
    return selectBus(instrument, record, data, length, Bus::Usb);
}

bool selectSpiBus(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                  std::uint32_t length) {
    return selectBus(instrument, record, data, length, Bus::Spi);
}

bool writeNetwork(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                  std::uint32_t length) {
    if (wrongDirection(instrument, record, 0) ||
        !wellFormed(instrument, record, kNetworkValue, data, length, kNetworkRecordBytes))
        return false;
    // The bytes are stored without being interpreted, so readNetwork() gives back exactly what was
    // written here.
    std::memcpy(instrument.maintenance.networkRecord.data(), data, kNetworkRecordBytes);
    return true;
}

bool readNetwork(Instrument &instrument, const VendorRecord &record, std::uint8_t *data,
                 std::uint32_t length) {
    if (wrongDirection(instrument, record, 1) ||
        !wellFormed(instrument, record, kNetworkValue, data, length, kNetworkRecordBytes))
        return false;
    if (breaksRead(instrument, data, length)) return false;
    std::memcpy(data, instrument.maintenance.networkRecord.data(), kNetworkRecordBytes);
    return true;
}

}  // namespace

void presetSerial(MaintenanceState &state, const std::string &serial) {
    // Clearing to 0 is what makes the block look written; an erased one is all 0xFF.
    state.hardInfo.fill(0);
    // With "AB12", bytes 34 to 37 take the characters and 38 to 41 become 0xFF. Characters past
    // the eighth are ignored here, and an empty serial leaves all eight positions at 0xFF.
    for (std::size_t i = 0; i < kSerialBytes; ++i)
        state.hardInfo[kSerialOffset + i] = i < serial.size() ? static_cast<std::uint8_t>(serial[i]) : 0xFF;
}

void registerMaintenanceHandlers(Handlers &h) {
    h.commands[9] = hardVersionQuery;
    h.commands[43] = fpgaVersionQuery;
    h.commands[39] = lanEnableQuery;
    h.commands[33] = lanOff;
    h.commands[40] = lanOn;
    h.commands[41] = wifiPower;
    h.commands[42] = wifiReset;

    // Calibration has a single entry for both directions; the other stores have separate numbers
    // for writing and reading.
    h.vendor[0xA2] = calibration;
    h.vendor[0xE0] = writeHardInfo;
    h.vendor[0xE3] = readHardInfo;
    h.vendor[0xE5] = selectSpiBus;
    h.vendor[0xEA] = selectUsbBus;
    h.vendor[0xEC] = writeNetwork;
    h.vendor[0xED] = readNetwork;
    h.vendor[0xF0] = writeFlash;
    h.vendor[0xF1] = readFlash;
}

// Keys: "serial" (up to 8 characters, presets a written information block),
// "hardware-version" and "fpga-version" (0..65535), "lan-enabled" (0..255).
OptionResult applyMaintenanceOption(Instrument &instrument, const std::string &key,
                                    const std::string &value) {
    auto &m = instrument.maintenance;
    std::uint32_t number = 0;
    if (key == "serial") {
        if (value.size() > kSerialBytes) return OptionResult::BadValue;
        presetSerial(m, value);
        return OptionResult::Taken;
    }
    if (key == "hardware-version" || key == "fpga-version") {
        if (!parseOptionNumber(value, 0xFFFF, number)) return OptionResult::BadValue;
        (key == "hardware-version" ? m.hardwareVersion : m.fpgaVersion) = static_cast<std::uint16_t>(number);
        return OptionResult::Taken;
    }
    if (key == "lan-enabled") {
        if (!parseOptionNumber(value, 0xFF, number)) return OptionResult::BadValue;
        m.lanEnabled = static_cast<std::uint8_t>(number);
        return OptionResult::Taken;
    }
    return OptionResult::UnknownKey;
}

}  // namespace morvane::sim
