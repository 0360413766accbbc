// Every way writing one of the instrument's stores can end, told as it is:
// nothing was written (the backup could not be made), the instrument holds
// the new contents, it still holds the old ones, or it holds neither or
// nobody knows (and then where the backup is and how to put it back).  The
// simulated instrument's fault plan fails or unplugs at a chosen request.
#include <algorithm>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// 512 KiB, which is the 8192 blocks of 64 bytes that the flash messages count in.
constexpr std::size_t kFlashBytes = 524288;

struct EndingCase {
    const char *name;
    std::vector<std::string> args;  // after the fault, if any
    // Written as action=request@n, with n counted from 0 for that request. For the calibration,
    // 0xA2@0 stops the backup, 0xA2@1 the write and 0xA2@2 the reading back; for the flash,
    // 0xF0@3000 hits block 3000.
    const char *fault;              // a --sim-option, or nullptr
    int status;
    // All of these phrases have to appear, in any order.
    std::vector<const char *> says;  // on standard error (or standard output when status is 0)
    const char *backup;              // the backup file that must exist, or nullptr
    // A piece of a trace line. When set, the case also expects that no backup file is left.
    const char *neverSent;           // a request that must not reach the instrument, or nullptr
};

void PrintTo(const EndingCase &c, std::ostream *out) {
    *out << c.name;
}

// Word 0 is 321 and the other 71 are 0, so the new table differs from the simulated instrument's
// starting one in a single word. Were they equal, reading back could not tell a refused write from
// an accepted one.
std::string calibrationTable() {
    std::string table = "word,value\n";
    for (int i = 0; i < 72; ++i) table += std::to_string(i) + "," + std::to_string(i == 0 ? 321 : 0) + "\n";
    return table;
}

// Neighbouring 64-byte blocks differ in content, and the image differs from erased flash, so a
// write that stops part way leaves a mixture matching neither the new image nor the old.
std::string flashImage() {
    std::string image(kFlashBytes, '\0');
    // At i = 65 this gives (455 + 1) & 0xFF = 200, whereas byte 1 of the first block is 7.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7 + i / 64) & 0xFF);
    return image;
}

class WriteEndingTest : public ToolTest, public ::testing::WithParamInterface<EndingCase> {};

// Runs one write with its fault, then checks the verdict against the exit status, the backup on
// disk and the trace of what was sent.
TEST_P(WriteEndingTest, SaysWhichContentsTheInstrumentHolds) {
    const EndingCase &c = GetParam();
    spit(work / "table.csv", calibrationTable());
    // Both inputs are written for every case, even those for the network, so the expected list of
    // files is the same for all of them.
    spit(work / "image.bin", flashImage());
    // The trace is what shows whether a write request was sent, so neverSent could not be checked
    // without it.
    std::vector<std::string> args{"--trace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A null fault leaves the simulated instrument working normally, as the cases with status 0
    // need.
    if (c.fault) args.insert(args.end(), {"--sim-option", c.fault});
    const Result result = run(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // The trace goes to standard error too; the verdict is its last line.
    const std::string said =
        c.status == 0 ? result.out : result.err.substr(result.err.rfind("\nmorvane: ") + 1);
    // If no line began with "morvane: ", rfind would give npos and adding 1 would wrap to 0. The
    // text would then be the whole trace, and this line count would fail.
    if (c.status != 0) {
        EXPECT_EQ(lines(said), 1u) << said;
    }
    for (const char *phrase : c.says)
        EXPECT_NE(said.find(phrase), std::string::npos) << phrase << "\n" << said;
    // Only the existence of the backup is checked here, not its contents.
    if (c.backup) {
        EXPECT_TRUE(fs::is_regular_file(work / c.backup));
    }
    if (c.neverSent) {
        // Searches all of standard error and not just the verdict, because the requests are listed
        // in the trace before it.
        EXPECT_EQ(result.err.find(c.neverSent), std::string::npos) << "nothing may be written";
        EXPECT_EQ(filesInWork(), (std::vector<std::string>{"image.bin", "table.csv"})) << "no backup is left";
    }
    // Applies to every case, successful ones too: a backup has to end up under its final name or
    // not exist at all.
    for (const auto &entry : fs::directory_iterator(work))
        EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary was left: " << entry.path();
}

// Each store goes through the same endings in order: backup fails, write succeeds, write is
// refused, instrument vanishes. The flash adds a stop part way, as it is written block by block.
// The network cases expect no backup file, since their old values are printed as a command that
// restores them.
INSTANTIATE_TEST_SUITE_P(
    Stores, WriteEndingTest,
    ::testing::Values(
        EndingCase{"CalibrationBackupUnreadable",
                   {"calibration", "write", "table.csv"},
                   "fail-request=0xA2@0",
                   1,
                   {"nothing was written", "dsoKXReadCalibrationData"},
                   nullptr,
                   "write-calibration"},
        EndingCase{"CalibrationWritten",
                   {"calibration", "write", "table.csv"},
                   nullptr,
                   0,
                   {"the instrument now holds table.csv"},
                   "table.csv.backup",
                   nullptr},
        EndingCase{"CalibrationRefused",
                   {"calibration", "write", "table.csv"},
                   "fail-request=0xA2@1",
                   1,
                   {"still holds its previous calibration table, NOT table.csv", "refused the write",
                    "nothing changed"},
                   "table.csv.backup",
                   nullptr},
        EndingCase{"CalibrationGoneBeforeTheReadBack",
                   {"calibration", "write", "table.csv"},
                   "unplug-at-request=0xA2@2",
                   1,
                   {"what calibration table the instrument holds is unknown", "the write was accepted",
                    "reading it back failed",
                    "saved in table.csv.backup: restore it with morvane calibration write table.csv.backup"},
                   "table.csv.backup",
                   nullptr},
        EndingCase{"FlashBackupUnreadable",
                   {"flash", "write", "image.bin"},
                   "fail-request=0xF1@100",
                   1,
                   {"nothing was written", "dsoReadFlash"},
                   nullptr,
                   "write-flash-block"},
        EndingCase{"FlashWritten",
                   {"flash", "write", "image.bin"},
                   nullptr,
                   0,
                   {"the instrument now holds image.bin"},
                   "image.bin.backup",
                   nullptr},
        EndingCase{"FlashFirstBlockRefused",
                   {"flash", "write", "image.bin"},
                   "fail-request=0xF0@0",
                   1,
                   {"still holds its previous flash image, NOT image.bin", "refused the first block"},
                   "image.bin.backup",
                   nullptr},
        EndingCase{"FlashStoppedPartWay",
                   {"flash", "write", "image.bin"},
                   "fail-request=0xF0@3000",
                   1,
                   {"holds neither image.bin nor its previous flash image", "stopped at block 3000 of 8192",
                    "restore it with morvane flash write image.bin.backup"},
                   "image.bin.backup",
                   nullptr},
        EndingCase{"FlashUnpluggedPartWay",
                   {"flash", "write", "image.bin"},
                   "unplug-at-request=0xF0@3000",
                   1,
                   {"what flash image the instrument holds is unknown", "stopped at block 3000 of 8192",
                    "reading it back failed", "restore it with morvane flash write image.bin.backup"},
                   "image.bin.backup",
                   nullptr},
        EndingCase{"NetworkBackupUnreadable",
                   {"net", "set", "--value", "7"},
                   "fail-request=0xED@0",
                   1,
                   {"nothing was written", "dsoUSBModeGetIPAddr"},
                   nullptr,
                   "write-network"},
        EndingCase{"NetworkWritten",
                   {"net", "set", "--value", "7"},
                   nullptr,
                   0,
                   {"restore it with: morvane net set --address 0.0.0.0 --second 0.0.0.0 --third 0.0.0.0 "
                    "--value 0 --hardware-address 00:00:00:00:00:00",
                    "the instrument now holds:\n", "value:            7"},
                   nullptr,
                   nullptr},
        EndingCase{"NetworkRefused",
                   {"net", "set", "--value", "7"},
                   "fail-request=0xEC@0",
                   1,
                   {"still holds its previous network record", "refused the write", "it differs in: value"},
                   nullptr,
                   nullptr},
        EndingCase{"NetworkGoneBeforeTheReadBack",
                   {"net", "set", "--value", "7"},
                   "unplug-at-request=0xED@1",
                   1,
                   {"what network record the instrument holds is unknown", "the write was accepted",
                    "restore it with morvane net set --address 0.0.0.0 --second 0.0.0.0 --third 0.0.0.0 "
                    "--value 0 --hardware-address 00:00:00:00:00:00"},
                   nullptr,
                   nullptr}),
    [](const ::testing::TestParamInfo<EndingCase> &info) { return std::string(info.param.name); });

}  // namespace
