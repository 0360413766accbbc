// Everything from outside that the tool reads (numbers on the command line,
// calibration tables, generator points, option strings, output names) is
// read whole and strictly: a value that once wrapped, read as octal, lost
// its sign or left text behind is refused with one line in the tool's own
// words naming what it accepts (or the line of the file), status 2, before
// the instrument is touched and with nothing written.
#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// One refused input: the arguments, the files they refer to and a piece of the expected message.
// Status, line count and the state of the directory are the same for each case, so they stand in
// the test body and not here.
struct InputCase {
    const char *name;
    std::vector<std::string> args;
    // Searched for anywhere in standard error. Some cases give only the option's name, others the
    // wording with the accepted range, and those must change together with the tool's message.
    const char *says;
    // Name and content of each file put into the work directory before the run. The default lets
    // the command line cases leave it out.
    std::vector<std::pair<const char *, std::string>> files = {};
};

// Shows a failing case by its name instead of its bytes; it has to share the namespace of
// InputCase to be found.
void PrintTo(const InputCase &c, std::ostream *out) {
    *out << c.name;
}

// The upper bound is left out: (0, 28) gives the 28 words 0 to 27, each with the value 0. Each row
// ends in a newline, so the result can be appended to header lines as it is.
std::string calibrationRows(int from, int to) {
    std::string rows;
    for (int i = from; i < to; ++i) rows += std::to_string(i) + ",0\n";
    return rows;
}

const std::string kTableComment = "# Morvane calibration table, 72 words, from the simulated instrument\n";

// The fixture gives each case an empty work directory of its own, which the exact comparison of
// the file list at the end relies on.
class StrictInputTest : public ToolTest, public ::testing::WithParamInterface<InputCase> {};

// A refusal has to come before any effect, so the test checks the message and also that no trace
// of opening the instrument and no new file appears.
TEST_P(StrictInputTest, RefusedInOneLineBeforeTheInstrumentIsTouched) {
    const InputCase &c = GetParam();
    std::vector<std::string> planted;
    for (const auto &[name, content] : c.files) {
        spit(work / name, content);
        planted.push_back(name);
    }
    // filesInWork() returns sorted names, and the vectors are compared element by element, so the
    // planted names need the same order.
    std::sort(planted.begin(), planted.end());
    // Tracing makes an opened instrument visible on standard error. Without it the check for the
    // open request would have nothing to find.
    std::vector<std::string> args{"--trace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = run(args);
    // Differs from the 1 that the stop tests expect of a failed readout. A crash cannot pass
    // either, as finish() reports death by a signal as 128 or more.
    EXPECT_EQ(result.status, 2) << result.err;
    // Counts newlines, so the message must end in one, and a usage text or trace line next to it
    // makes the count too high.
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    // rfind from position 0 matches only at the very start, so nothing may come before the tool's
    // own prefix.
    EXPECT_EQ(result.err.rfind("morvane: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("open r7150"), std::string::npos) << "the instrument was touched";
    // Compares names, not contents: the planted files are still there and no output or temporary
    // has joined them.
    EXPECT_EQ(filesInWork(), planted);
}

// The wrapping values are chosen to land on acceptable ones in 32 bits, so only a check before
// narrowing refuses them. With 2^32 = 4294967296, 4294967488 becomes 192, and so does -4294967104;
// 4294967424 becomes 128, the shortest length allowed; 4294967368 becomes 72, a valid word count.
// Keep that property when changing a number. Others sit just past a limit, such as 65536 for a
// maximum of 65535.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, StrictInputTest,
    ::testing::Values(
        // 2^32 + 200 once gave a 200 pixel wide picture.
        InputCase{"SizeThatWraps", {"capture", "--size", "4294967496x400"}, "--size: '4294967496x400'"},
        InputCase{"SizeWithASign", {"capture", "--size", "+640x480"}, "--size: '+640x480'"},
        InputCase{"SizeWithTextAfter", {"capture", "--size", "640x480px"}, "--size: '640x480px'"},
        InputCase{"AddressThatWraps",
                  {"net", "set", "--address", "4294967488.168.1.10"},
                  "--address: '4294967488.168.1.10' is not an address"},
        InputCase{"AddressNegative", {"net", "set", "--address", "-4294967104.168.1.10"}, "--address:"},
        InputCase{"AddressWithSpaceAndPlus", {"net", "set", "--second", " +1.2.3.4"}, "--second:"},
        InputCase{"AddressLeadingZero", {"net", "set", "--third", "192.168.01.10"}, "--third:"},
        InputCase{"AddressTooShort", {"net", "set", "--address", "192.168.1"}, "--address:"},
        InputCase{"HardwareAddressNegative",
                  {"net", "set", "--hardware-address", "-1:-1:-1:-1:-1:-1"},
                  "--hardware-address: '-1:-1:-1:-1:-1:-1'"},
        InputCase{"HardwareAddressSevenBytes",
                  {"net", "set", "--hardware-address", "00:11:22:33:44:55:66"},
                  "--hardware-address:"},
        // Once read as octal 8.
        InputCase{"ValueWithALeadingZero",
                  {"net", "set", "--value", "010"},
                  "--value: '010' is not a number 0..65535"},
        InputCase{"ValueTooLarge", {"net", "set", "--value", "65536"}, "--value: '65536'"},
        InputCase{"LengthNegative",
                  {"capture", "-n", "-5"},
                  "--length: '-5' is not a whole number from 128 to 1048576"},
        InputCase{"LengthThatWraps", {"capture", "-n", "4294967424"}, "--length: '4294967424'"},
        InputCase{"ChannelOutOfRange",
                  {"capture", "-c", "0,9"},
                  "--channels: '9' is not a whole number from 0 to 3"},
        InputCase{"TriggerSourceWithASign", {"capture", "-s", "+1"}, "--trigger-source: '+1'"},
        InputCase{"DeviceOutOfRange",
                  {"-d", "70000", "list"},
                  "--device: '70000' is not a whole number from 0 to 65535"},
        InputCase{"WordsThatWrap",
                  {"calibration", "read", "t.csv", "--words", "4294967368"},
                  "--words: '4294967368' is not a whole number from 1 to 4096"},
        InputCase{"CommandBitNotABit", {"gen", "--command-bit", "2"}, "--command-bit: '2'"},
        // Echoed as it is, not as "1e+291 GV/div".
        InputCase{
            "VoltsPerDivisionAbsurd", {"capture", "-v", "1e300"}, "--vdiv: 1e+300 V/div is not a range"},
        InputCase{"TimebaseNotFinite", {"capture", "-T", "inf"}, "--timebase: cannot read 'inf'"},
        InputCase{"QuantityWithASign",
                  {"capture", "--trigger-level", "+0.5"},
                  "--trigger-level: cannot read '+0.5'"},
        InputCase{"QuantityHexadecimal", {"gen", "--frequency", "0x10"}, "--frequency: cannot read '0x10'"},
        InputCase{"SimulatedOptionOctal",
                  {"--sim", "info", "--sim-option", "lan-enabled=010"},
                  "--sim-option lan-enabled: the simulated instrument does not take '010'"},
        InputCase{"SimulatedOptionSigned",
                  {"--sim", "info", "--sim-option", "hardware-version=-1"},
                  "hardware-version"},
        InputCase{
            "SimulatedSignalWithTextAfter", {"--sim", "capture", "--input1", "sine 1000x 1"}, "--input1"},
        InputCase{"OutEmpty", {"capture", "-o", ""}, "--out: '' names no file"},
        InputCase{"OutEndingInASlash", {"capture", "-o", "runs/"}, "--out: 'runs/' names no file"},
        InputCase{"OutADirectory", {"scan", "-o", "."}, "--out: '.' names no file"}),
    [](const ::testing::TestParamInfo<InputCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Files, StrictInputTest,
    ::testing::Values(
        // A header saying 72 words over 28 rows was once written as 28 words.
        InputCase{"CalibrationShorterThanItsComment",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 1: announces 72 words, but the file holds 28 (the last is on line 30)",
                  {{"table.csv", kTableComment + "word,value\n" + calibrationRows(0, 28)}}},
        InputCase{"CalibrationLongerThanItsComment",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 75: more words than the 72 line 1 announces",
                  {{"table.csv", kTableComment + "word,value\n" + calibrationRows(0, 73)}}},
        InputCase{"CalibrationValueOctal",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 3: expected 'word,value' with word 1",
                  {{"table.csv", "word,value\n0,0\n1,010\n"}}},
        InputCase{"CalibrationValueNegative",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 2: expected 'word,value' with word 0",
                  {{"table.csv", "word,value\n0,-1\n"}}},
        InputCase{"CalibrationValueTooLarge",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 2:",
                  {{"table.csv", "0,0\n1,65536\n"}}},
        InputCase{"CalibrationWordOutOfOrder",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 2: expected 'word,value' with word 1",
                  {{"table.csv", "0,0\n2,0\n"}}},
        InputCase{"CalibrationMeaningColumnsWrong",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 2: the columns after the value are not those of word 0 ('0,0,0')",
                  {{"table.csv", "word,value,channel,range,position\n0,0,3,0,0\n"}}},
        InputCase{"CalibrationHeaderAmongWords",
                  {"calibration", "write", "table.csv"},
                  "table.csv, line 2: a header line among the words",
                  {{"table.csv", "0,0\nword,value\n1,0\n"}}},
        InputCase{"PointsNotANumber",
                  {"gen", "--points", "p.csv"},
                  "p.csv, line 3: 'x' is not a number",
                  {{"p.csv", "volts\n0.5\nx\n-0.5\n"}}},
        InputCase{"PointsNotFinite",
                  {"gen", "--points", "p.csv"},
                  "p.csv, line 3: 'inf' is not a number",
                  {{"p.csv", "volts\n0.5\ninf\n-0.5\n"}}},
        InputCase{"PointsWithTextAfter",
                  {"capture", "--gen-points", "p.csv"},
                  "p.csv, line 2: '0.5V' is not a number",
                  {{"p.csv", "volts\n0.5V\n-0.5\n"}}}),
    [](const ::testing::TestParamInfo<InputCase> &info) { return std::string(info.param.name); });

}  // namespace
