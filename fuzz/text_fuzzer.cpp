// The tool's readers of what people and files give it: calibration tables,
// generator points, picture sizes, network and hardware addresses,
// quantities and the strict number reader under them.  Each either refuses
// (UsageError) or gives a value that holds its promise: in range, finite,
// and read back the same from what the tool would write for it.
#include <cmath>
#include <sstream>
#include <string>

#include "common/number.h"
#include "errors.h"
#include "fuzz_input.h"
#include "quantity.h"
#include "text_formats.h"

using morvane::fuzz::fault;
namespace tool = morvane::tool;
namespace number = morvane::number;

namespace {

void calibration(const std::string &text) {
    const auto table = tool::parseCalibrationTable(text, "table.csv");
    if (table.empty() || table.size() > tool::kMostCalibrationWords)
        fault("a calibration table of no or too many words");
    std::ostringstream written;
    tool::writeCalibrationTable(written, table, "fuzzer");
    if (tool::parseCalibrationTable(written.str(), "again.csv") != table)
        fault("a calibration table does not read back as written");
}

void points(const std::string &text) {
    const auto values = tool::parsePoints(text, "points.csv");
    if (values.size() < 2 || values.size() > tool::kMostFilePoints) fault("points of a wrong count");
    for (double v : values)
        if (!std::isfinite(v)) fault("a point that is not finite");
}

void size(const std::string &text) {
    int width = 0, height = 0;
    tool::parseSize(text, width, height);
    for (int side : {width, height})
        if (side < tool::kSmallestScreen || side > tool::kLargestScreen) fault("a picture size out of range");
}

// Four numbers without leading zeros: only the canonical form is taken.
void address(const std::string &text) {
    if (tool::dotted(tool::parseDotted(text, "--address")) != text) fault("an address taken in another form");
}

void hardware(const std::string &text) {
    const auto bytes = tool::parseHardwareAddress(text);
    if (tool::parseHardwareAddress(tool::hardwareText(bytes)) != bytes)
        fault("a hardware address does not read back as written");
}

void quantity(const std::string &text) {
    for (const char *unit : {"V", "s", "Hz", ""})
        if (!std::isfinite(tool::parseQuantity(text, unit, "--value")))
            fault("a quantity that is not finite");
}

// Decimal is taken only in its canonical form, so nothing wraps, loses a
// sign or reads as octal.
void whole(const std::string &text) {
    if (const auto value = number::whole<long long>(text, -1000000, 1000000))
        if (std::to_string(*value) != text) fault("a whole number taken in another form");
    if (const auto value = number::whole<unsigned>(text, 0, 65535, number::Base::DecimalOrHex)) {
        if (*value > 65535) fault("a whole number out of range");
        if (text.rfind("0x", 0) != 0 && text.rfind("0X", 0) != 0 && std::to_string(*value) != text)
            fault("a decimal number taken in another form");
    }
    if (const auto value = number::real(text))
        if (!std::isfinite(*value)) fault("a real number that is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
    if (length == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, length - 1);
    try {
        switch (data[0] % 7) {
            case 0:
                calibration(text);
                break;
            case 1:
                points(text);
                break;
            case 2:
                size(text);
                break;
            case 3:
                address(text);
                break;
            case 4:
                hardware(text);
                break;
            case 5:
                quantity(text);
                break;
            default:
                whole(text);
                break;
        }
    } catch (const tool::UsageError &) {
        // Refused: what a reader must do with anything it cannot read exactly.
    }
    return 0;
}
