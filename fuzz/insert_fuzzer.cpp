// dsoSFInsert with any record description and samples.  The source has the
// record plus the room the interface promises, the destination exactly the
// record, the scratch area its 16 bytes; an interpolation of 8-bit codes
// stays within 8-bit codes.
#include <algorithm>

#include "KXSoftDll.h"
#include "fuzz_input.h"

using morvane::fuzz::FuzzInput;

namespace {
constexpr std::uint32_t kRoom = 30720;
// Long enough for the kernel's reach at either end; longer records only slow the search.
constexpr std::uint32_t kLongestRecord = 8192;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    AcquisitionControl control{};
    control.recordLength = in.u16() % (kLongestRecord + 1);
    control.timebase = in.u16();
    control.triggerPosition = in.u16();
    control.channelMask = in.u16();
    control.triggerSource = in.u16();
    control.alternateMode = in.u16();
    control.readProgress = in.u32();
    const std::uint32_t interpolation = in.u32();
    const std::uint16_t channel = in.u16();
    const bool codes = (in.u8() & 1) != 0;
    const std::uint32_t length = control.recordLength;

    std::vector<std::uint16_t> source = in.values<std::uint16_t>(length + kRoom);
    if (codes) std::for_each(source.begin(), source.begin() + length, [](std::uint16_t &s) { s &= 0xFF; });
    std::vector<std::uint16_t> destination(length);
    std::vector<unsigned char> scratch(16);
    const AcquisitionControl before = control;
    if (!dsoSFInsert(source.data(), destination.data(), &control, interpolation, channel, scratch.data()))
        return 0;
    if (std::memcmp(&before, &control, sizeof control) != 0)
        morvane::fuzz::fault("the record description changed");
    if (codes &&
        std::any_of(destination.begin(), destination.end(), [](std::uint16_t s) { return s > 0xFF; }))
        morvane::fuzz::fault("an interpolated sample above the 8-bit code range");
    return 0;
}
