// End-to-end scenarios of a host: each runs twice, natively through the
// driver seam and under Wine in the Windows test host (through the DLL,
// CreateFileA and DeviceIoControl and the test driver), against benches
// prepared alike.  The two runs must leave the same transcript and hand the
// host the same results.
//
// This file is shared by both sides, so it knows nothing of the bench: what
// a scenario expects from the instrument is spelled out in the constants
// and pattern functions below, which the bench preparation uses too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morvane.h"
#include "morvane_driver.h"

namespace morvane::scenarios {

// Every export of the library, in the order of the public headers.
#define MORVANE_SCENARIO_EXPORTS(X) \
    X(dsoKXSearchDevice)            \
    X(dsoKXDeviceConnect)           \
    X(dsoKXSetCHAndTrigger)         \
    X(dsoKXSetCHAndTriggerVB)       \
    X(dsoKXSetCHPos)                \
    X(dsoKXSetVTriggerLevel)        \
    X(dsoKXSetSampleRate)           \
    X(dsoKXSetHTriggerLength)       \
    X(dsoKXSetBufferSize)           \
    X(dsoKXSetTriggerAndSyncOutput) \
    X(dsoKXSetPeakDetect)           \
    X(dsoKXClosePeakDetect)         \
    X(dsoKXOpenRollMode)            \
    X(dsoKXCloseRollMode)           \
    X(dsoKXSetHardFC)               \
    X(dsoKXResetCnter)              \
    X(dsoKXGetHardFC)               \
    X(dsoKXInitSDRam)               \
    X(dsoKXStartCollectData)        \
    X(dsoKXStartTrigger)            \
    X(dsoKXForceTrigger)            \
    X(dsoKXGetState)                \
    X(dsoKXGetPackState)            \
    X(dsoKXGetSDRamInit)            \
    X(dsoKXGetData)                 \
    X(dsoKXStartRoll)               \
    X(dsoKXGetScanData)             \
    X(dsoKXGetRollData)             \
    X(dsoSDKXGetScanData)           \
    X(dsoSDKXGetRollData)           \
    X(dsoSDGetData)                 \
    X(dsoKXReadCalibrationData)     \
    X(dsoKXWriteCalibrationData)    \
    X(dsoSetHardInfo)               \
    X(dsoGetHardInfo)               \
    X(dsoGetDeviceSN)               \
    X(dsoGetHardVersion)            \
    X(dsoGetFPGAVersion)            \
    X(dsoWriteFlash)                \
    X(dsoReadFlash)                 \
    X(dsoSetUSBBus)                 \
    X(dsoSetSPIBus)                 \
    X(dsoUSBModeSetIPAddr)          \
    X(dsoUSBModeGetIPAddr)          \
    X(dsoOpenLan)                   \
    X(dsoGetLANEnable)              \
    X(dsoOpenWIFIPower)             \
    X(dsoResetWIFI)                 \
    X(ddsSetOnOff)                  \
    X(ddsSetSyncOut)                \
    X(ddsSetCmd)                    \
    X(ddsSetFrequency)              \
    X(ddsDownload)                  \
    X(morvaneSetDriver)

// The exports as a host holds them: function pointers of the declared types.
struct Exports {
#define MORVANE_SCENARIO_POINTER(name) decltype(&::name) name = nullptr;
    MORVANE_SCENARIO_EXPORTS(MORVANE_SCENARIO_POINTER)
#undef MORVANE_SCENARIO_POINTER
};

// What a scenario saw: what the host got back (compared between the two
// runs) and its own checks of it.
class Report {
  public:
    void result(const std::string &line) { results.push_back(line); }
    void check(bool ok, const std::string &what);

    std::vector<std::string> results;
    std::vector<std::string> failures;
    int passed = 0;
    int failed = 0;
};

struct Scenario {
    const char *name;
    void (*run)(const Exports &, Report &);
};
const std::vector<Scenario> &all();
const Scenario *find(const std::string &name);

// ---- What the prepared benches hold, known to both sides

// "search" and "command-and-query": a high-speed instrument at 0 and a
// full-speed one at 3, both reporting this state byte.
inline constexpr std::uint16_t kHighSpeedDevice = 0;
inline constexpr std::uint16_t kFullSpeedDevice = 3;
inline constexpr std::uint8_t kStateByte = 0x1D;

// "triggered-record": sample memory filled with the address pattern, the
// trigger address of each instrument.
inline constexpr std::uint32_t kHighSpeedTriggerAddress = 100000;
inline constexpr std::uint32_t kFullSpeedTriggerAddress = 1000;
// The code of sample lane 1..4 in the group at address: lanes 1-3 hold the
// address's bytes 0-2, lane 4 the complement of byte 0.
std::uint16_t patternCode(std::uint32_t address, unsigned lane);

// The tables a scenario writes and expects to read back.
std::vector<std::uint16_t> calibrationTable(std::size_t words);
std::vector<std::uint8_t> hardInfoBlock();
std::vector<std::uint8_t> flashImage();
std::vector<std::uint16_t> waveformTable(std::uint16_t points);

// A short fingerprint of a buffer for the result lines (FNV-1a, 32 bits).
std::string fingerprint(const void *data, std::size_t bytes);

}  // namespace morvane::scenarios
