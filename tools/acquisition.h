// The acquisition settings as the user gives them (volts per division, time
// per division, trigger level in volts, position in percent), turned into the
// library's range steps, timebase index and codes, and applied to the
// instrument; and the road of one capture: start, wait until the record is
// complete, read it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvane.h"
#include "record.h"

namespace morvane::tool {

class Session;

struct AcquisitionOptions {
    std::vector<int> channels;
    std::vector<std::string> voltsPerDiv;  // "500mV" for every channel, or "1=200mV" for one
    std::vector<std::string> positions;    // trace position 0..255, the same two forms
    std::optional<std::string> timebase;   // time per division
    int triggerSource = 0;
    std::string triggerLevel = "0";
    std::string triggerPosition = "50";
    std::optional<std::uint32_t> length;
    std::string triggerMode = "normal";
    std::optional<std::string> timeout;
};

enum class TriggerMode { Normal, Force };

// A record's length in samples, a multiple of 128 (whole response packets at either bus speed).
inline constexpr std::uint32_t kLengthStep = 128;
inline constexpr std::uint32_t kShortestRecord = 128;
inline constexpr std::uint32_t kLongestRecord = 1u << 20;

// The readouts treat the timebase indices below 10 and from 24 on apart.
inline constexpr std::uint16_t kFirstUnmergedTimebase = 10;
inline constexpr std::uint16_t kFirstSlowTimebase = 24;
// Samples per scan call at the slow timebases.  The stream's last call of a
// record spreads its chunk over however many samples are left, so the
// instrument records one chunk more than is shown there.
inline constexpr std::uint32_t kScanChunk = 32;

struct Acquisition {
    std::array<bool, 4> on{};
    std::array<int, 4> rangeStep{7, 7, 7, 7};
    std::array<double, 4> position{128, 128, 128, 128};
    std::uint16_t timebase = 18;
    int triggerSource = 0;
    double triggerLevelV = 0.0;
    double triggerPercent = 50.0;
    std::uint32_t length = 2048;
    TriggerMode mode = TriggerMode::Normal;
    std::optional<double> timeoutS;

    std::uint16_t channelMask() const;
    double secondsPerDiv() const;
    // The trigger level as the code 0..255 of the trigger source.
    std::uint16_t triggerLevelCode() const;
};

// How a record is read, which decides the time between its samples.
enum class Readout { Record, Scan, Roll };

// The fastest timebase index each readout works at: every one for a
// capture, the units table's for a scan and a roll.
std::uint16_t fastestTimebase(Readout readout);
// "500 ps/div to 1000 s/div" and the like.
std::string timebaseRange(Readout readout);

// Checks the options and fills in the defaults; the record length, unless
// given, is what fills the screen.  Throws UsageError.
Acquisition resolveAcquisition(const AcquisitionOptions &options, const std::string &defaultTimebase,
                               Readout readout);

// The time between the samples a channel delivers.
double secondsPerSample(const Acquisition &acquisition, int channel, Readout readout);

// Sends the settings (timebase, channels and trigger, record length, buffer,
// trace positions through the calibration table, trigger level) and roll
// mode on or off.  Throws ToolError naming the export that failed.
void applyAcquisition(Session &session, const Acquisition &acquisition, Readout readout);

// The road of one capture in its steps: start collecting and arm (or force)
// the trigger; wait until the trigger came or the record is complete (or the
// time-out passes); read the record.  Each throws ToolError; the wait
// throws Interrupted once a stop is asked.  The wait shows its progress on
// standard error when the session shows progress and showProgress allows it
// (not under a live picture).
void startCapture(Session &session, const Acquisition &acquisition);
enum class Awaited { Trigger, Record };
void awaitCapture(Session &session, const Acquisition &acquisition, Awaited awaited,
                  bool showProgress = true);
Record readRecord(Session &session, const Acquisition &acquisition);
// One look at a capture under way, for a caller that waits in its own way.
enum class CaptureState { Armed, Recording, Triggered, Complete, Gone };
CaptureState pollCapture(Session &session);
// All three.
Record captureRecord(Session &session, const Acquisition &acquisition);

// The record's control block for the readouts.
AcquisitionControl controlFor(const Acquisition &acquisition);

// The channels of a readout's buffers as a record.
Record recordFromBuffers(const Acquisition &acquisition, Readout readout,
                         const std::array<std::vector<std::uint16_t>, 4> &buffers, std::size_t samples,
                         double triggerIndex);

std::string describeSettings(const Acquisition &acquisition);

// Roll mode stays on in the instrument until switched off; switched off on
// every way out.
class RollModeGuard {
  public:
    explicit RollModeGuard(Session &session) : session_(session) {}
    ~RollModeGuard() { close(); }
    // False when the instrument did not take it.
    bool close();

  private:
    Session &session_;
    bool closed_ = false;
};

}  // namespace morvane::tool
