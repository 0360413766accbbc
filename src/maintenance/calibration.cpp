// The calibration table: moved between the instrument's non-volatile store
// and the host's word array, low byte first, neither checked nor interpreted.
#include <array>
#include <cstdint>

#include "morvane.h"
#include "transfer.h"

namespace morvane::maintenance {
namespace {

// One transfer moves at most this many words; a larger count is refused
// rather than split, because the store holds no more.
constexpr std::uint32_t kMaxCalibrationWords = 4096;
using TransferBuffer = std::array<std::uint8_t, 2 * kMaxCalibrationWords>;

// Only the low 16 bits of the host's count take effect.
bool acceptable(std::uint16_t count, const void *table) {
    return count <= kMaxCalibrationWords && (count == 0 || table != nullptr);
}

bool readCalibration(DeviceIndex device, std::uint16_t *table, std::uint16_t count) {
    TransferBuffer buffer{};
    if (!vendorTransfer(device, request::kCalibration, value::kCalibration, kDeviceToHost, buffer.data(),
                        2u * count))
        return false;
    // The host's table changes only once the whole data stage has arrived.
    for (std::uint32_t i = 0; i < count; ++i)
        table[i] = static_cast<std::uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    return true;
}

bool writeCalibration(DeviceIndex device, const std::uint16_t *table, std::uint16_t count) {
    TransferBuffer buffer{};
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[2 * i] = static_cast<std::uint8_t>(table[i]);
        buffer[2 * i + 1] = static_cast<std::uint8_t>(table[i] >> 8);
    }
    return vendorTransfer(device, request::kCalibration, value::kCalibration, kHostToDevice, buffer.data(),
                          2u * count);
}

}  // namespace
}  // namespace morvane::maintenance

using namespace morvane;
using namespace morvane::maintenance;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXReadCalibrationData(uint32_t deviceIndex, uint16_t *table,
                                                                      uint32_t wordCount) {
    const auto count = static_cast<std::uint16_t>(wordCount);
    if (!acceptable(count, table)) return 0;
    return static_cast<uint16_t>(result(readCalibration(toDeviceIndex(deviceIndex), table, count)));
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXWriteCalibrationData(uint32_t deviceIndex,
                                                                       const uint16_t *table,
                                                                       uint32_t wordCount) {
    const auto count = static_cast<std::uint16_t>(wordCount);
    if (!acceptable(count, table)) return 0;
    return static_cast<uint16_t>(result(writeCalibration(toDeviceIndex(deviceIndex), table, count)));
}
