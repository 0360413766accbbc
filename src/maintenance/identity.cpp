// Identity and versions: the hardware information block with the serial
// number inside it, and the hardware and FPGA version queries.
#include <array>
#include <cstdint>
#include <cstring>

#include "morvane.h"
#include "transfer.h"

namespace morvane::maintenance {
namespace {

constexpr std::size_t kHardInfoBytes = 68;
constexpr std::size_t kSerialOffset = 34;
constexpr std::size_t kSerialBytes = 8;
// An erased store reads back 0xFF: as byte 0, a block never written; within
// the serial number, a position never written.
constexpr std::uint8_t kErased = 0xFF;

using HardInfo = std::array<std::uint8_t, kHardInfoBytes>;

bool storeHardInfo(DeviceIndex device, const std::uint8_t *host) {
    HardInfo block;
    std::memcpy(block.data(), host, kHardInfoBytes);
    return vendorTransfer(device, request::kWriteHardInfo, value::kHardInfo, kHostToDevice, block.data(),
                          kHardInfoBytes);
}

// Fills block only when the whole block arrived.
bool fetchHardInfo(DeviceIndex device, HardInfo &block) {
    HardInfo arriving{};
    if (!vendorTransfer(device, request::kReadHardInfo, value::kHardInfo, kDeviceToHost, arriving.data(),
                        kHardInfoBytes))
        return false;
    block = arriving;
    return true;
}

// Copies the written positions of the block's serial number; false for an
// erased block, which carries none.
bool extractSerial(const HardInfo &block, std::uint8_t *serial) {
    if (block[0] == kErased) return false;
    for (std::size_t i = 0; i < kSerialBytes; ++i)
        if (block[kSerialOffset + i] != kErased) serial[i] = block[kSerialOffset + i];
    return true;
}

}  // namespace
}  // namespace morvane::maintenance

using namespace morvane;
using namespace morvane::maintenance;

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoSetHardInfo(uint32_t deviceIndex, const uint8_t *block) {
    if (!block) return 0;
    return result(storeHardInfo(toDeviceIndex(deviceIndex), block));
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoGetHardInfo(uint32_t deviceIndex, uint8_t *block) {
    if (!block) return 0;
    HardInfo fetched;
    if (!fetchHardInfo(toDeviceIndex(deviceIndex), fetched)) return 0;
    std::memcpy(block, fetched.data(), kHardInfoBytes);
    return 1;
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoGetDeviceSN(uint32_t deviceIndex, uint8_t *serial) {
    if (!serial) return 0;
    // A block that could not be fetched has no serial number in it.
    HardInfo block;
    if (!fetchHardInfo(toDeviceIndex(deviceIndex), block)) return 0;
    return result(extractSerial(block, serial));
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoGetHardVersion(uint32_t deviceIndex) {
    return cmdQuery(toDeviceIndex(deviceIndex), opcode::kGetHardVersion, QueryDecoding::Word23).value;
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoGetFPGAVersion(uint32_t deviceIndex) {
    return static_cast<uint16_t>(
        cmdQuery(toDeviceIndex(deviceIndex), opcode::kGetFpgaVersion, QueryDecoding::Word01).value);
}
