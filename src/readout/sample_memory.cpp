// The read window and the block read of sample memory.
#include "sample_memory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace morvane {

namespace {

// Both window commands: the value in bytes 2-5, its low byte again in 6.
std::uint32_t sendWindowCommand(DeviceIndex device, std::uint8_t op, std::uint32_t value, std::uint8_t last) {
    const std::uint8_t packet[8] = {op,
                                    packetMarker(op),
                                    static_cast<std::uint8_t>(value),
                                    static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value >> 16),
                                    static_cast<std::uint8_t>(value >> 24),
                                    static_cast<std::uint8_t>(value),
                                    last};
    return cmdSend(device, packet, sizeof packet);
}

constexpr std::uint8_t kReadStartMarker = 0x80;

// One packet's groups into the four lanes: a plain de-interleave the compiler
// can vectorise.
void splitGroups(const std::uint8_t *packet, std::uint32_t groups, SampleWord *lane1, SampleWord *lane2,
                 SampleWord *lane3, SampleWord *lane4) {
    for (std::uint32_t j = 0; j < groups; ++j) {
        lane1[j] = packet[4 * j];
        lane2[j] = packet[4 * j + 1];
        lane3[j] = packet[4 * j + 2];
        lane4[j] = packet[4 * j + 3];
    }
}

}  // namespace

std::uint32_t cmdSetReadStart(DeviceIndex device, std::uint32_t address) {
    return sendWindowCommand(device, opcode::kSetReadStart, address - 1u, kReadStartMarker);
}

std::uint32_t cmdSetReadLength(DeviceIndex device, std::uint32_t length) {
    return sendWindowCommand(device, opcode::kSetReadLength, length, 0);
}

BlockRead cmdReadSamples(DeviceIndex device, SampleWord *lane1, SampleWord *lane2, SampleWord *lane3,
                         SampleWord *lane4, std::uint32_t byteCount) {
    const std::uint8_t command[2] = {opcode::kReadSamples, packetMarker(opcode::kReadSamples)};
    ResponseChannel channel = cmdSendForResponse(device, command, sizeof command);
    BlockRead read;
    if (!channel.handle) return read;

    std::array<std::uint8_t, kHighSpeedPacket> packet{};
    const std::uint32_t packetSize = std::min<std::uint32_t>(channel.packetSize, kHighSpeedPacket);
    const std::uint32_t packets = byteCount / packetSize;
    const std::uint32_t groups = packetSize / kGroupBytes;

    bool last = channel.commandAccepted;
    bool complete = channel.commandAccepted;
    for (std::uint32_t i = 0; i < packets; ++i) {
        last = usbBulkRead(channel.handle.get(), packet.data(), packetSize) != 0;
        if (!last) {
            complete = false;
            break;
        }
        const std::uint32_t k = i * groups;
        splitGroups(packet.data(), groups, lane1 + k, lane2 + k, lane3 + k, lane4 + k);
        read.groupsFilled = k + groups;
    }
    read.result = last ? 1 : 0;
    read.complete = complete;
    return read;
}

bool LaneStorage::allocate(std::size_t wordsPerLane, bool zeroFill) {
    words_.reset();
    perLane_ = 0;
    if (wordsPerLane > std::numeric_limits<std::size_t>::max() / sizeof(SampleWord) / kLaneCount)
        return false;
    const std::size_t total = wordsPerLane * kLaneCount;
    SampleWord *words =
        zeroFill ? new (std::nothrow) SampleWord[total]() : new (std::nothrow) SampleWord[total];
    if (!words) return false;
    words_.reset(words);
    perLane_ = wordsPerLane;
    return true;
}

void LaneStorage::clearFrom(std::size_t from) {
    if (from >= perLane_) return;
    for (unsigned n = 0; n < kLaneCount; ++n) std::fill(lane(n) + from, lane(n) + perLane_, SampleWord{0});
}

}  // namespace morvane
