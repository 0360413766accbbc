// Timebase: a timebase index 0..37 becomes the sample clock's divisor word
// (1 - N for a division factor N, as a signed 32-bit number) and two mode
// bits, sent in one rate packet.
#include <array>
#include <cstdint>

#include "morvane.h"
#include "settings.h"
#include "transport.h"

namespace morvane::acquisition {
namespace {

struct RateRow {
    std::uint8_t modeBits;
    std::uint32_t wordFlagClear;
    std::uint32_t wordFlagSet;  // differs only for indices 24..33
};

// Index: mode bits, divisor word with the rate flag clear, and with it set.
constexpr std::array<RateRow, 38> kRateTable = {{
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 0   N 2
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 1
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 2
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 3
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 4
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 5
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 6
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 7
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 8
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 9
    {0, 0xFFFFFFFF, 0xFFFFFFFF},  // 10  N 2
    {1, 0xFFFFFFFF, 0xFFFFFFFF},  // 11  N 2
    {2, 0xFFFFFFFC, 0xFFFFFFFC},  // 12  N 5
    {3, 0xFFFFFFF7, 0xFFFFFFF7},  // 13  N 10
    {3, 0xFFFFFFED, 0xFFFFFFED},  // 14  N 20
    {3, 0xFFFFFFCF, 0xFFFFFFCF},  // 15  N 50
    {3, 0xFFFFFF9D, 0xFFFFFF9D},  // 16  N 100
    {3, 0xFFFFFF39, 0xFFFFFF39},  // 17  N 200
    {3, 0xFFFFFE0D, 0xFFFFFE0D},  // 18  N 500
    {3, 0xFFFFFC19, 0xFFFFFC19},  // 19  N 1000
    {3, 0xFFFFF831, 0xFFFFF831},  // 20  N 2000
    {3, 0xFFFFEC79, 0xFFFFEC79},  // 21  N 5000
    {3, 0xFFFFD8F1, 0xFFFFD8F1},  // 22  N 10000
    {3, 0xFFFFB1E1, 0xFFFFB1E1},  // 23  N 20000
    {3, 0xFFFF3CB1, 0xFFFFCF2D},  // 24  N 50000 / 12500
    {3, 0xFFFE7962, 0xFFFF9E59},  // 25  N 99999 / 25000
    {3, 0xFFFCF2BF, 0xFFFF3CB1},  // 26  N 200002 / 50000
    {3, 0xFFF85EDF, 0xFFFE17BA},  // 27  N 500002 / 124999
    {3, 0xFFF0BDBA, 0xFFFC2F6F},  // 28  N 1000007 / 250002
    {3, 0xFFE17B70, 0xFFF85EDF},  // 29  N 2000017 / 500002
    {3, 0xFFB3B49C, 0xFFECED3E},  // 30  N 5000037 / 1249987
    {3, 0xFF678490, 0xFFD9DA53},  // 31  N 9993073 / 2500014
    {3, 0xFEA00000, 0xFF678490},  // 32  N 23068673 / 9993073
    {3, 0xFD07A4A0, 0xFF1FEFBE},  // 33  N 49830753 / 14684227
    {3, 0xFEA00000, 0xFEA00000},  // 34  N 23068673
    {3, 0xFD07A4A0, 0xFD07A4A0},  // 35  N 49830753
    {3, 0xFD07A4A0, 0xFD07A4A0},  // 36
    {3, 0xFD07A4A0, 0xFD07A4A0},  // 37
}};

// An index past the table is sent as its slowest row.
const RateRow &rateRow(std::uint16_t timebase) {
    return kRateTable[timebase < kRateTable.size() ? timebase : kRateTable.size() - 1];
}

}  // namespace
}  // namespace morvane::acquisition

using namespace morvane;
using namespace morvane::acquisition;

extern "C" MORVANE_API uint16_t MORVANE_CALL dsoKXSetSampleRate(uint32_t deviceIndex, uint32_t timebase,
                                                                uint32_t rateFlag) {
    const RateRow &row = rateRow(static_cast<std::uint16_t>(timebase));
    const bool flagSet = static_cast<std::uint16_t>(rateFlag) != 0;
    std::uint8_t packet[packetLength(opcode::kSetSampleRate)] = {opcode::kSetSampleRate, 0, row.modeBits, 0};
    putLe32(&packet[4], flagSet ? row.wordFlagSet : row.wordFlagClear);
    return cmdSend(toDeviceIndex(deviceIndex), packet, sizeof packet);
}
