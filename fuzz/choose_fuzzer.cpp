// dsoSFChooseData with any counts, mode and samples.  Each array is exactly
// as long as its count, so a read or write past either end is caught; every
// sample delivered must be one the source holds.
#include <bitset>

#include "KXSoftDll.h"
#include "fuzz_input.h"

using morvane::fuzz::FuzzInput;

// Longer arrays only slow the search.
constexpr std::uint32_t kLongest = 16384;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint32_t sourceCount = in.u16() % kLongest;
    const std::uint32_t destinationCount = in.u16() % kLongest;
    const std::uint32_t mode = in.u32();
    std::vector<std::uint16_t> source = in.values<std::uint16_t>(sourceCount);
    std::vector<std::uint16_t> destination(destinationCount);
    const std::int32_t done =
        dsoSFChooseData(source.data(), sourceCount, mode, destination.data(), destinationCount);
    if (done == 0) return 0;
    static std::bitset<65536> held;
    held.reset();
    for (std::uint16_t s : source) held.set(s);
    for (std::uint16_t d : destination)
        if (!held.test(d)) morvane::fuzz::fault("a chosen sample the source does not hold");
    return 0;
}
