// The read window and the block read of sample memory.
#include "sample_memory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define MORVANE_SAMPLE_SSE2 1
#else
#define MORVANE_SAMPLE_SSE2 0
#endif

namespace morvane {

namespace {

// Both window commands: the value in bytes 2-5, its low byte again in 6.
static_assert(packetLength(opcode::kSetReadStart) == 8 && packetLength(opcode::kSetReadLength) == 8);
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

// One lane of consecutive groups, widened without sign: out[j] is byte
// `lane` of group j.  Eight groups at a time where SSE2 is there; every
// 64-bit x86 has it.
void extractLane(const std::uint8_t *groups, unsigned lane, std::uint32_t count, SampleWord *out) {
    std::uint32_t j = 0;
#if MORVANE_SAMPLE_SSE2
    const __m128i low = _mm_set1_epi32(0xFF);
    const int shift = static_cast<int>(8 * lane);
    for (; j + 8 <= count; j += 8) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(groups + 4 * j));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(groups + 4 * j + 16));
        // Each 32-bit group shifted so the lane's byte is lowest, then cut to
        // it; the codes (0..255) pack to 16 bits without saturating.
        const __m128i a = _mm_and_si128(_mm_srl_epi32(first, _mm_cvtsi32_si128(shift)), low);
        const __m128i b = _mm_and_si128(_mm_srl_epi32(second, _mm_cvtsi32_si128(shift)), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_packs_epi32(a, b));
    }
#endif
    for (; j < count; ++j) out[j] = groups[4 * j + lane];
}

// All four lanes of consecutive groups at once: each load serves every lane.
void extractAllLanes(const std::uint8_t *groups, std::uint32_t count, SampleWord *const *out) {
    std::uint32_t j = 0;
#if MORVANE_SAMPLE_SSE2
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; j + 8 <= count; j += 8) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(groups + 4 * j));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(groups + 4 * j + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out[0] + j),
                         _mm_packs_epi32(_mm_and_si128(first, low), _mm_and_si128(second, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out[1] + j),
                         _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(first, 8), low),
                                         _mm_and_si128(_mm_srli_epi32(second, 8), low)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out[2] + j),
                         _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(first, 16), low),
                                         _mm_and_si128(_mm_srli_epi32(second, 16), low)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out[3] + j),
                         _mm_packs_epi32(_mm_srli_epi32(first, 24), _mm_srli_epi32(second, 24)));
    }
#endif
    for (; j < count; ++j)
        for (unsigned n = 0; n < kLaneCount; ++n) out[n][j] = groups[4 * j + n];
}

// The kept groups of one packet, whose first group is group `base` of the block.
void splitPacket(const std::uint8_t *packet, std::uint64_t base, std::uint32_t groups,
                 const LaneWindow &window) {
    const std::uint64_t windowEnd = std::uint64_t{window.first} + window.count;
    const std::uint64_t from = std::max<std::uint64_t>(base, window.first);
    const std::uint64_t to = std::min<std::uint64_t>(base + groups, windowEnd);
    if (from >= to) return;
    const auto count = static_cast<std::uint32_t>(to - from);
    const std::uint8_t *kept = packet + kGroupBytes * (from - base);
    const std::uint64_t at = from - window.first;
    const auto &lanes = window.lanes;
    if (lanes[0] && lanes[1] && lanes[2] && lanes[3]) {
        SampleWord *const out[kLaneCount] = {lanes[0] + at, lanes[1] + at, lanes[2] + at, lanes[3] + at};
        extractAllLanes(kept, count, out);
        return;
    }
    for (unsigned n = 0; n < kLaneCount; ++n)
        if (lanes[n]) extractLane(kept, n, count, lanes[n] + at);
}

// Long records span tens of thousands of pages, each faulted in on first
// touch; large pages cut that to a few dozen.  Only whole large pages inside
// the block are marked, and only where the system offers them.
void preferLargePages(void *block, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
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
    // Every group of the block is kept; the caller has room for all of them.
    return cmdReadSamples(device, LaneWindow{{lane1, lane2, lane3, lane4}, 0, byteCount / kGroupBytes},
                          byteCount);
}

BlockRead cmdReadSamples(DeviceIndex device, const LaneWindow &window, std::uint32_t byteCount) {
    const std::uint8_t command[packetLength(opcode::kReadSamples)] = {opcode::kReadSamples,
                                                                      packetMarker(opcode::kReadSamples)};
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
        splitPacket(packet.data(), k, groups, window);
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
    SampleWord *words = new (std::nothrow) SampleWord[total];
    if (!words) return false;
    preferLargePages(words, total * sizeof(SampleWord));
    if (zeroFill) std::fill(words, words + total, SampleWord{0});
    words_.reset(words);
    perLane_ = wordsPerLane;
    return true;
}

}  // namespace morvane
