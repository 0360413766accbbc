// Peak detect, roll mode and the hardware frequency counter: small switches
// set outside the main acquisition setup, each one packet, and the counter's
// reading, a query.
#include <array>
#include <cstdint>

#include "morvane.h"
#include "settings.h"
#include "transport.h"

namespace morvane::acquisition {
namespace {

// Peak-detect word per timebase index 0..34, each 0x10000001 - M.
constexpr std::array<std::uint32_t, 35> kPeakDetectWords = {
    0x0FFFFFFF,  // 0   M 2
    0x0FFFFFFF,  // 1
    0x0FFFFFFF,  // 2
    0x0FFFFFFF,  // 3
    0x0FFFFFFF,  // 4
    0x0FFFFFFF,  // 5
    0x0FFFFFFF,  // 6
    0x0FFFFFFF,  // 7
    0x0FFFFFFF,  // 8
    0x0FFFFFFF,  // 9
    0x0FFFFFFF,  // 10
    0x0FFFFFFF,  // 11
    0x0FFFFFFF,  // 12  M 2
    0x0FFFFFED,  // 13  M 20
    0x0FFFFFD9,  // 14  M 40
    0x0FFFFF9D,  // 15  M 100
    0x0FFFFF39,  // 16  M 200
    0x0FFFFE71,  // 17  M 400
    0x0FFFFC19,  // 18  M 1000
    0x0FFFF831,  // 19  M 2000
    0x0FFFF061,  // 20  M 4000
    0x0FFFD8F1,  // 21  M 10000
    0x0FFFB1E1,  // 22  M 20000
    0x0FFF63C1,  // 23  M 40000
    0x0FFF9E59,  // 24  M 25000
    0x0FFF3CB1,  // 25  M 50000
    0x0FFE7961,  // 26  M 100000
    0x0FFC2F71,  // 27  M 250000
    0x0FF85EE1,  // 28  M 500000
    0x0FF0BDC1,  // 29  M 1000000
    0x0FD9DA61,  // 30  M 2500000
    0x0FB3B4C1,  // 31  M 5000000
    0x0F676981,  // 32  M 10000000
    0x0E8287C1,  // 33  M 25000000
    0x0D050F81,  // 34  M 50000000
};

// An index past the table is sent as its last entry.
std::uint32_t peakDetectWord(std::uint16_t timebase) {
    return kPeakDetectWords[timebase < kPeakDetectWords.size() ? timebase : kPeakDetectWords.size() - 1];
}

std::uint8_t sendPeakDetect(DeviceIndex device, std::uint32_t word, bool on) {
    std::uint8_t packet[packetLength(opcode::kSetPeakDetect)] = {opcode::kSetPeakDetect, 0};
    putLe32(&packet[2], word);
    packet[6] = on ? 1 : 0;
    return cmdSend(device, packet, sizeof packet);
}

std::uint8_t sendRollMode(DeviceIndex device, bool on) {
    const std::uint8_t packet[packetLength(opcode::kSetRollMode)] = {
        opcode::kSetRollMode, 0, static_cast<std::uint8_t>(on ? 1 : 0), 0};
    return cmdSend(device, packet, sizeof packet);
}

std::uint8_t sendCounterControl(DeviceIndex device, std::uint8_t control) {
    const std::uint8_t packet[packetLength(opcode::kSetCounterControl)] = {opcode::kSetCounterControl, 0,
                                                                           control, 0};
    return cmdSend(device, packet, sizeof packet);
}

// The reset: control byte 3, then 1.
constexpr std::uint8_t kCounterResetStart = 3;
constexpr std::uint8_t kCounterResetRelease = 1;

}  // namespace
}  // namespace morvane::acquisition

using namespace morvane;
using namespace morvane::acquisition;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetPeakDetect(uint32_t deviceIndex, uint32_t timebase,
                                                                uint32_t /*unused*/) {
    return sendPeakDetect(toDeviceIndex(deviceIndex), peakDetectWord(static_cast<std::uint16_t>(timebase)),
                          true);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXClosePeakDetect(uint32_t deviceIndex) {
    return sendPeakDetect(toDeviceIndex(deviceIndex), 0, false);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXOpenRollMode(uint32_t deviceIndex) {
    return sendRollMode(toDeviceIndex(deviceIndex), true);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXCloseRollMode(uint32_t deviceIndex) {
    return sendRollMode(toDeviceIndex(deviceIndex), false);
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetHardFC(uint32_t deviceIndex, uint32_t control) {
    return sendCounterControl(toDeviceIndex(deviceIndex), static_cast<std::uint8_t>(control));
}

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXResetCnter(uint32_t deviceIndex) {
    const DeviceIndex device = toDeviceIndex(deviceIndex);
    // Both packets always go out; the reset only counts as done when both were taken.
    const bool started = sendCounterControl(device, kCounterResetStart) != 0;
    const bool released = sendCounterControl(device, kCounterResetRelease) != 0;
    return started && released ? 1 : 0;
}

extern "C" MORVANE_API uint32_t MORVANE_CALL dsoKXGetHardFC(uint32_t deviceIndex) {
    return cmdQuery(toDeviceIndex(deviceIndex), opcode::kGetCounter, QueryDecoding::DoubledCounter).value;
}
