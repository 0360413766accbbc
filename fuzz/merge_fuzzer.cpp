// dsoSFProcessALTData with any length, trigger position and lanes.  The lanes
// and the record are exactly as long as the length; a record merged from
// 8-bit codes holds 8-bit codes.
#include <algorithm>

#include "KXSoftDll.h"
#include "fuzz_input.h"

using morvane::fuzz::FuzzInput;

// Longer arrays only slow the search.
constexpr std::uint32_t kLongest = 16384;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint32_t length = in.u16() % kLongest;
    const std::uint16_t triggerPosition = in.u16();
    const std::uint32_t reserved = in.u32();
    const bool codes = (in.u8() & 1) != 0;  // 8-bit converter codes, as the readouts pass
    std::vector<std::uint16_t> lower = in.values<std::uint16_t>(length);
    std::vector<std::uint16_t> higher = in.values<std::uint16_t>(length);
    if (codes)
        for (auto *lane : {&lower, &higher})
            for (auto &s : *lane) s &= 0xFF;
    std::vector<std::uint16_t> record(length);
    if (!dsoSFProcessALTData(record.data(), lower.data(), higher.data(), length, triggerPosition, reserved))
        return 0;
    if (codes && std::any_of(record.begin(), record.end(), [](std::uint16_t s) { return s > 0xFF; }))
        morvane::fuzz::fault("a merged sample above the 8-bit code range");
    return 0;
}
