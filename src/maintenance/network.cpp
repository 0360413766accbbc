// Network settings: the 20-byte network record moved by vendor request, and
// the LAN and WiFi switches and the LAN query as command packets.
#include <array>
#include <cstdint>

#include "morvane.h"
#include "transfer.h"

namespace morvane::maintenance {
namespace {

// Converts between separate network values and a fixed byte record, and moves that record in one
// vendor request each way. A store runs from the exported setter through encode to a handle from
// cmdOpen; a fetch comes back through vendorTransfer and decode before the exported getter touches
// its outputs. encode and decode must stay exact mirrors, since they share the same offsets and
// byte orders. Switches and the LAN query bypass the record. Nothing is kept here between calls.
constexpr std::uint32_t kNetworkRecordBytes = 20;
constexpr std::size_t kHardwareAddressBytes = 6;

using NetworkRecord = std::array<std::uint8_t, kNetworkRecordBytes>;

// Where each field lives in the record.  The second and third values are
// stored in the opposite order from the one they are passed in.
constexpr std::size_t kAddressAt = 0;
constexpr std::size_t kThirdAt = 4;
constexpr std::size_t kSecondAt = 8;
constexpr std::size_t kValue16At = 12;
// Six bytes from 14 end at 19, so the fields fill the 20-byte record without a gap; widening one
// means moving its neighbours.
constexpr std::size_t kHardwareAddressAt = 14;

// A 32-bit value as two 16-bit halves, high half first, each low byte first.
void putHalfSwapped(std::uint8_t *at, std::uint32_t v) {
    // For 0xC0A80102 the bytes stored are A8 C0 02 01: first the half 0xC0A8, then 0x0102, each
    // with its low byte in front.
    at[0] = static_cast<std::uint8_t>(v >> 16);
    at[1] = static_cast<std::uint8_t>(v >> 24);
    at[2] = static_cast<std::uint8_t>(v);
    at[3] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t getHalfSwapped(const std::uint8_t *at) {
    // Undoes putHalfSwapped, so A8 C0 02 01 gives 0xC0A80102 again. The shifted bytes are widened
    // to 32 unsigned bits first, because a byte promoted to int and shifted by 24 could run into
    // the sign bit.
    return (std::uint32_t{at[0]} << 16) | (std::uint32_t{at[1]} << 24) | at[2] | (std::uint32_t{at[3]} << 8);
}

// The values in host form, with the hardware address in the caller's byte order.
// dsoUSBModeSetIPAddr fills this struct by position, so the order of the fields matters.
struct NetworkSettings {
    std::uint32_t address;
    std::uint32_t second;
    std::uint32_t third;
    std::uint16_t value16;
    std::array<std::uint8_t, kHardwareAddressBytes> hardwareAddress;
};

NetworkRecord encode(const NetworkSettings &s) {
    NetworkRecord r{};
    putHalfSwapped(&r[kAddressAt], s.address);
    putHalfSwapped(&r[kThirdAt], s.third);
    putHalfSwapped(&r[kSecondAt], s.second);
    // Plain low byte first, unlike the 32-bit values: 0x1F90 is stored as 90 1F.
    r[kValue16At] = static_cast<std::uint8_t>(s.value16);
    r[kValue16At + 1] = static_cast<std::uint8_t>(s.value16 >> 8);
    // The hardware address travels with its bytes swapped in pairs.
    for (std::size_t i = 0; i < kHardwareAddressBytes; ++i)
        r[kHardwareAddressAt + (i ^ 1)] = s.hardwareAddress[i];
    return r;
}

NetworkSettings decode(const NetworkRecord &r) {
    NetworkSettings s{};
    s.address = getHalfSwapped(&r[kAddressAt]);
    s.third = getHalfSwapped(&r[kThirdAt]);
    s.second = getHalfSwapped(&r[kSecondAt]);
    s.value16 = static_cast<std::uint16_t>(r[kValue16At] | (r[kValue16At + 1] << 8));
    // i ^ 1 pairs 0 with 1, 2 with 3 and 4 with 5, so address byte 0 comes from record byte 15 and
    // byte 1 from byte 14. The swap is its own inverse, which is why encode uses the same index.
    for (std::size_t i = 0; i < kHardwareAddressBytes; ++i)
        s.hardwareAddress[i] = r[kHardwareAddressAt + (i ^ 1)];
    return s;
}

// The store is preceded by a port-mode request, the fetch is not.
bool storeNetwork(DeviceIndex device, const NetworkSettings &settings) {
    // vendorTransfer would open a handle of its own without the port-mode request, so the record
    // is sent directly on the handle obtained here.
    DeviceHandle handle = cmdOpen(device);
    if (!handle) return false;
    NetworkRecord record = encode(settings);
    return usbVendorRequest(handle.get(), request::kWriteNetwork, value::kNetwork, kHostToDevice,
                            record.data(), kNetworkRecordBytes) != 0;
}

bool fetchNetwork(DeviceIndex device, NetworkSettings &settings) {
    NetworkRecord record{};
    if (!vendorTransfer(device, request::kReadNetwork, value::kNetwork, kDeviceToHost, record.data(),
                        kNetworkRecordBytes))
        return false;
    settings = decode(record);
    return true;
}

// Hands back cmdSend's own 16-bit result, not the 0 or 1 that result() makes.
std::uint16_t sendSwitch(DeviceIndex device, std::uint8_t op) {
    const std::uint8_t packet[2] = {op, 0};
    return cmdSend(device, packet, sizeof packet);
}

}  // namespace
}  // namespace morvane::maintenance

using namespace morvane;
using namespace morvane::maintenance;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoUSBModeSetIPAddr(uint32_t deviceIndex, uint32_t address,
                                                                 uint32_t second, uint32_t third,
                                                                 uint32_t value16,
                                                                 const uint8_t *hardwareAddress) {
    if (!hardwareAddress) return 0;
    // Only the low 16 bits of value16 are kept: 0x10050 is stored as 0x0050.
    NetworkSettings settings{address, second, third, static_cast<std::uint16_t>(value16), {}};
    for (std::size_t i = 0; i < kHardwareAddressBytes; ++i) settings.hardwareAddress[i] = hardwareAddress[i];
    return static_cast<uint16_t>(result(storeNetwork(toDeviceIndex(deviceIndex), settings)));
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoUSBModeGetIPAddr(uint32_t deviceIndex, uint32_t *address,
                                                                 uint32_t *second, uint32_t *third,
                                                                 uint16_t *value16,
                                                                 uint8_t *hardwareAddress) {
    // One null output refuses the whole call before the device is opened.
    if (!address || !second || !third || !value16 || !hardwareAddress) return 0;
    NetworkSettings settings{};
    // The outputs change only once the whole record has arrived.
    if (!fetchNetwork(toDeviceIndex(deviceIndex), settings)) return 0;
    *address = settings.address;
    *second = settings.second;
    *third = settings.third;
    *value16 = settings.value16;
    for (std::size_t i = 0; i < kHardwareAddressBytes; ++i) hardwareAddress[i] = settings.hardwareAddress[i];
    return 1;
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoOpenLan(uint32_t deviceIndex, uint32_t on) {
    // Only the low 16 bits decide, so 0x10000 switches off and 0x10001 switches on.
    const bool switchOn = static_cast<std::uint16_t>(on) != 0;
    return sendSwitch(toDeviceIndex(deviceIndex), switchOn ? opcode::kLanOn : opcode::kLanOff);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoGetLANEnable(uint32_t deviceIndex) {
    return static_cast<uint16_t>(
        cmdQuery(toDeviceIndex(deviceIndex), opcode::kGetLanEnable, QueryDecoding::Byte1).value);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoOpenWIFIPower(uint32_t deviceIndex) {
    return sendSwitch(toDeviceIndex(deviceIndex), opcode::kWifiPower);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoResetWIFI(uint32_t deviceIndex) {
    return sendSwitch(toDeviceIndex(deviceIndex), opcode::kWifiReset);
}
