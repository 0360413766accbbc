// Sample memory access: the read window (start and length) and the block read
// that splits the instrument's four-byte sample groups into four lane arrays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport.h"

namespace morvane {

// One converter code widened without sign: 0..255, high byte 0.
using SampleWord = std::uint16_t;

inline constexpr unsigned kLaneCount = 4;
inline constexpr std::uint32_t kGroupBytes = 4;
// The longest record the instrument holds; every size the readouts derive
// from a record length fits in 32 bits up to here.
inline constexpr std::uint32_t kRecordLengthCeiling = 0xFFFBFF;
// Read addresses are aligned to this many groups.
inline constexpr std::uint32_t kReadAlignment = 512;

// The start command carries address - 1 (32-bit wrap); 1 when it was taken.
std::uint32_t cmdSetReadStart(DeviceIndex device, std::uint32_t address);
// The length counts two-byte units; 1 when it was taken.
std::uint32_t cmdSetReadLength(DeviceIndex device, std::uint32_t length);

struct BlockRead {
    std::uint16_t result = 0;        // 1 when the last transfer of the call succeeded
    bool complete = false;           // the read command and every packet were accepted
    std::uint32_t groupsFilled = 0;  // lane elements 0 .. groupsFilled - 1 hold new codes
};

// Reads byteCount / packet-size whole packets; element k of each lane array
// comes from the k-th group.  Elements the read did not reach are untouched.
BlockRead cmdReadSamples(DeviceIndex device, SampleWord *lane1, SampleWord *lane2, SampleWord *lane3,
                         SampleWord *lane4, std::uint32_t byteCount);

// Which groups of a block are kept, and where: group g lands in element
// g - first of each lane's array while first <= g < first + count.  A lane
// without an array is read but not kept.
struct LaneWindow {
    std::array<SampleWord *, kLaneCount> lanes{};
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// The same exchange, each packet decoded straight to where its kept groups
// belong.  groupsFilled still counts the block's groups, kept or not.
BlockRead cmdReadSamples(DeviceIndex device, const LaneWindow &window, std::uint32_t byteCount);

// Four lane-sized arrays in one allocation, released with the object.
class LaneStorage {
  public:
    // False when the size does not fit or memory is short; nothing is kept then.
    bool allocate(std::size_t wordsPerLane, bool zeroFill);
    SampleWord *lane(unsigned n) const { return words_.get() + n * perLane_; }
    std::size_t wordsPerLane() const { return perLane_; }

  private:
    std::unique_ptr<SampleWord[]> words_;
    std::size_t perLane_ = 0;
};

}  // namespace morvane
