// The generator's frequency and waveform: the clock divider with the point
// and period counts the host's table must follow, and the table's download
// in 64-byte blocks closed by its length.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "morvane.h"
#include "transport.h"

namespace morvane::generator {
namespace {

constexpr double kClockHz = 1e8;      // points per second are this over the divider
constexpr double kUndividedHz = 2e8;  // points per second with divider 0
// 1e8 / 2048: the slow regime's divider puts 2048 to 4095 points in a period.
constexpr double kDividerPerSecond = 48828.125;
constexpr double kSlowRegimeUpTo = 100000.0;
// At least two points per period at the undivided rate.
constexpr double kHighestFrequency = 1e8;
constexpr std::uint32_t kMaxPoints = 4096;

struct FrequencyPlan {
    std::uint16_t divider;
    std::uint16_t points;
    std::uint16_t periods;
};

// Empty for a frequency the generator cannot produce: -1 Hz or below, or
// above the highest.  Anything smaller in magnitude than 1 Hz, and a value
// that is not a number, counts as 1 Hz.
std::optional<FrequencyPlan> planFrequency(double frequency) {
    double f = frequency;
    if (std::isnan(f) || std::fabs(f) < 1.0) f = 1.0;
    if (f <= -1.0 || f > kHighestFrequency) return std::nullopt;
    const double period = 1.0 / f;

    std::uint32_t divider = 0;
    std::uint32_t points = 0;
    std::uint32_t periods = 1;
    if (f > kSlowRegimeUpTo) {
        // As many whole periods as fit in the table at the undivided rate.
        const double perPeriod = kUndividedHz / f;
        std::uint32_t k = 2;
        while (static_cast<double>(k) * perPeriod <= kMaxPoints) ++k;
        periods = k - 1;
        points = static_cast<std::uint32_t>(static_cast<double>(periods) * perPeriod);
    } else {
        divider = static_cast<std::uint32_t>(period * kDividerPerSecond);
        points = divider != 0 ? static_cast<std::uint32_t>((period * kClockHz) / static_cast<double>(divider))
                              : static_cast<std::uint32_t>(period * kUndividedHz);
    }
    if (points > kMaxPoints) points = kMaxPoints;
    return FrequencyPlan{static_cast<std::uint16_t>(divider), static_cast<std::uint16_t>(points),
                         static_cast<std::uint16_t>(periods)};
}

std::uint32_t sendDivider(DeviceIndex device, std::uint16_t divider) {
    const std::uint8_t packet[packetLength(opcode::kGeneratorDivider)] = {
        opcode::kGeneratorDivider, 0, static_cast<std::uint8_t>(divider),
        static_cast<std::uint8_t>(divider >> 8)};
    return cmdSend(device, packet, sizeof packet);
}

constexpr std::uint32_t kDataPacketBytes = packetLength(opcode::kWaveformData);
constexpr std::uint32_t kPointsPerBlock = 31;
// The block count is reckoned in thirties although a block carries 31
// points, so a table usually closes with one or more empty blocks.
constexpr std::uint32_t kBlockReckoning = 30;
// 0x20: a data packet's length in 16-bit words.
constexpr std::uint8_t kAnnouncement[4] = {opcode::kWaveformAnnounce, 0, 0x20, 0};

// A short table still travels in one block; without it the instrument
// would get a length and no points.
std::uint32_t blockCount(std::uint16_t points) {
    const std::uint32_t q = points / kBlockReckoning;
    if (q != 0) return q + 1;
    return points != 0 ? 1 : 0;
}

// Every packet goes out on one handle, whatever the fate of the one before;
// the download counts as done only when the instrument accepted all of them.
bool download(DeviceIndex device, std::uint16_t points, const std::uint16_t *table) {
    DeviceHandle handle = cmdOpen(device);
    if (!handle) return false;
    bool allAccepted = true;
    std::uint8_t data[kDataPacketBytes];
    std::uint32_t next = 0;
    const std::uint32_t blocks = blockCount(points);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        allAccepted &= usbBulkWrite(handle.get(), kAnnouncement, sizeof kAnnouncement) != 0;
        std::memset(data, 0, sizeof data);
        data[0] = opcode::kWaveformData;
        for (std::uint32_t slot = 0; slot < kPointsPerBlock && next < points; ++slot, ++next) {
            data[2 + 2 * slot] = static_cast<std::uint8_t>(table[next]);
            data[3 + 2 * slot] = static_cast<std::uint8_t>(table[next] >> 8);
        }
        allAccepted &= usbBulkWrite(handle.get(), data, sizeof data) != 0;
    }
    const std::uint8_t closing[4] = {opcode::kWaveformLength, 0, static_cast<std::uint8_t>(points),
                                     static_cast<std::uint8_t>(points >> 8)};
    allAccepted &= usbBulkWrite(handle.get(), closing, sizeof closing) != 0;
    return allAccepted;
}

}  // namespace
}  // namespace morvane::generator

using namespace morvane;
using namespace morvane::generator;

extern "C" MORVANE_API uint32_t MORVANE_CALL ddsSetFrequency(uint32_t deviceIndex, double frequency,
                                                             uint16_t *pointCount, uint16_t *periodCount) {
    if (!pointCount || !periodCount) return 0;
    const std::optional<FrequencyPlan> plan = planFrequency(frequency);
    if (!plan) return 0;
    // The counts are the host's even when the instrument is absent.
    *pointCount = plan->points;
    *periodCount = plan->periods;
    return sendDivider(toDeviceIndex(deviceIndex), plan->divider);
}

extern "C" MORVANE_API uint32_t MORVANE_CALL ddsDownload(uint32_t deviceIndex, uint32_t pointCount,
                                                         const uint16_t *table) {
    const auto points = static_cast<std::uint16_t>(pointCount);
    if (points != 0 && !table) return 0;
    return download(toDeviceIndex(deviceIndex), points, table) ? 1 : 0;
}
