// The instrument's stores and identity: the calibration store, the hardware
// information block, the flash image, the bus selection, the network record
// and the LAN and WiFi switches, and the version numbers it reports.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::sim {

inline constexpr std::size_t kCalibrationWords = 4096;
inline constexpr std::size_t kHardInfoBytes = 68;
inline constexpr std::size_t kSerialOffset = 34;
inline constexpr std::size_t kSerialBytes = 8;
inline constexpr std::size_t kFlashBlockBytes = 64;
inline constexpr std::size_t kFlashBlocks = 8192;
inline constexpr std::size_t kFlashBytes = kFlashBlockBytes * kFlashBlocks;  // 512 KiB
inline constexpr std::size_t kNetworkRecordBytes = 20;
inline constexpr std::size_t kBusSelectBytes = 10;

enum class Bus { Usb, Spi };

struct MaintenanceState {
    std::uint16_t hardwareVersion = 0;
    std::uint16_t fpgaVersion = 0;
    std::uint8_t lanEnabled = 0;

    // Non-volatile calibration words, moved low byte first.
    std::array<std::uint16_t, kCalibrationWords> calibration{};
    // Erased (all 0xFF) until the host writes it.
    std::array<std::uint8_t, kHardInfoBytes> hardInfo = erasedHardInfo();
    // The flash image, erased; requests carry no block number, so the
    // instrument keeps its own position, back at block 0 whenever a transfer
    // starts on a handle other than the last one.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashBytes, 0xFF);
    std::size_t flashBlock = 0;
    std::uintptr_t flashHandle = 0;
    unsigned flashRequests = 0;

    Bus bus = Bus::Usb;
    unsigned busSelections = 0;

    // Stored as it arrives; the layout is the host's business.
    std::array<std::uint8_t, kNetworkRecordBytes> networkRecord{};

    bool wifiPowered = false;
    unsigned wifiResets = 0;

    // A hostile instrument: when non-negative, every store read (calibration,
    // information block, network record, flash block) delivers this many
    // bytes of garbage into the data stage and then fails.
    long breakReadsAfter = -1;

    static std::array<std::uint8_t, kHardInfoBytes> erasedHardInfo() {
        std::array<std::uint8_t, kHardInfoBytes> block;
        block.fill(0xFF);
        return block;
    }
};

// Presets a written information block carrying this serial number (up to
// eight characters; positions past its end stay unwritten, 0xFF).  The
// other bytes of the block become 0.
void presetSerial(MaintenanceState &state, const std::string &serial);

}  // namespace morvane::sim
