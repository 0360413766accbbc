// What the tool does with whatever already stands where it writes: a symlink
// is written through and stays a link, anything that is not a regular file is
// refused and left as it was, and names planted beside the file (a
// temporary's, a backup's) never redirect a write.  The tool often runs as
// root, so none of this may rest on permissions: every case holds for root
// as for anyone.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tool_fixture.h"

namespace {

using namespace morvane::tool_test;

// The name is relative, so it doubles as the text of a symlink: a link holding it resolves in the
// link's own directory, which is the work directory in these cases.
constexpr const char *kVictim = "victim.txt";
// The text lacks the calibration heading, so holdsCalibration on the victim is false until the
// tool has written a table through to it.
constexpr const char *kVictimText = "not the tool's to touch\n";

// plant runs before the tool and check after it, both on the same work directory. The args name
// files relative to that directory, as a user standing in it would.
struct PlacedCase {
    const char *name;
    std::function<void(const fs::path &work)> plant;
    std::vector<std::string> args;
    const char *refusal;  // nullptr: the tool succeeds
    std::function<void(const fs::path &work)> check;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const PlacedCase &c, std::ostream *out) {
    *out << c.name;
}

// symlink_status looks at the link itself, and it goes first because read_symlink throws on
// something that is not a link. The comparison is with the stored text, not the resolved path, so
// target must be spelled as it was planted.
bool isLinkTo(const fs::path &link, const char *target) {
    return fs::is_symlink(fs::symlink_status(link)) && fs::read_symlink(link) == target;
}

// A symlink to a good table gives false here, so a true result also shows that the name itself is
// a regular file. The type is tested before slurp, so a FIFO, a directory or a missing file is not
// opened. rfind from position 0 is a prefix test.
bool holdsCalibration(const fs::path &file) {
    return fs::is_regular_file(fs::symlink_status(file)) &&
           slurp(file).rfind("# Morvane calibration table", 0) == 0;
}

void plantVictim(const fs::path &work) {
    spit(work / kVictim, kVictimText);
}

// Comparing the whole text catches truncation and appending as well as replacement.
void victimUntouched(const fs::path &work) {
    EXPECT_EQ(slurp(work / kVictim), kVictimText);
}

// Nothing but what was planted: no temporary left behind.
void onlyNames(const fs::path &work, std::vector<std::string> names) {
    // Directory order is unspecified, so both lists are sorted before they are compared; names
    // comes by value for that reason. The iterator does not descend: a file in a subdirectory
    // needs a call of its own, as DanglingSymlink makes for sub.
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(work)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
}

class PlacedFileTest : public ToolTest, public ::testing::WithParamInterface<PlacedCase> {};

// A case with a refusal expects status 1 and one line on standard error containing that text; a
// case without expects status 0. The check runs either way, because a refusal must also leave what
// was planted as it was.
TEST_P(PlacedFileTest, NothingButARegularFileIsEverReplaced) {
    const PlacedCase &c = GetParam();
    // A fatal assertion inside plant, as in the Fifo case, returns from the lambda and not from
    // this test.
    c.plant(work);
    const Result result = run(c.args);
    if (c.refusal) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(lines(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
    }
    c.check(work);
}

// The last argument makes the case's name part of the test's name, so the names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, PlacedFileTest,
    ::testing::Values(
        PlacedCase{"SymlinkToAFile",
                   [](const fs::path &w) {
                       plantVictim(w);
                       fs::create_symlink(kVictim, w / "out.csv");
                   },
                   {"calibration", "read", "out.csv"},
                   nullptr,
                   [](const fs::path &w) {
                       // A tool that wrote a temporary and renamed it over out.csv would put a
                       // regular file here and fail this.
                       EXPECT_TRUE(isLinkTo(w / "out.csv", kVictim)) << "the link stays a link";
                       EXPECT_TRUE(holdsCalibration(w / kVictim)) << "written where the link points";
                       onlyNames(w, {"out.csv", kVictim});
                   }},
        PlacedCase{"DanglingSymlink",
                   [](const fs::path &w) {
                       // The directory exists and just the file is missing, so the link dangles
                       // but its target can be created.
                       fs::create_directories(w / "sub");
                       fs::create_symlink("sub/new.csv", w / "out.csv");
                   },
                   {"calibration", "read", "out.csv"},
                   nullptr,
                   [](const fs::path &w) {
                       EXPECT_TRUE(isLinkTo(w / "out.csv", "sub/new.csv"));
                       EXPECT_TRUE(holdsCalibration(w / "sub/new.csv"));
                       // Looks where the target was created, since a temporary made beside the
                       // target would be left in sub and not beside the link.
                       onlyNames(w / "sub", {"new.csv"});
                   }},
        PlacedCase{"Fifo",
                   [](const fs::path &w) { ASSERT_EQ(mkfifo((w / "out.csv").c_str(), 0600), 0); },
                   {"calibration", "read", "out.csv"},
                   "cannot write out.csv: it is a FIFO",
                   [](const fs::path &w) {
                       // symlink_status reports the type without opening the FIFO, which could
                       // block with no process at the other end.
                       EXPECT_TRUE(fs::is_fifo(fs::symlink_status(w / "out.csv")));
                       onlyNames(w, {"out.csv"});
                   }},
        // A link to the system's null device reaches a device node as any
        // user may, and nothing here can replace the device itself.
        PlacedCase{"DeviceThroughALink",
                   [](const fs::path &w) { fs::create_symlink("/dev/null", w / "flash.bin"); },
                   {"flash", "read", "flash.bin"},
                   "cannot write flash.bin: it is a device",
                   [](const fs::path &w) {
                       EXPECT_TRUE(isLinkTo(w / "flash.bin", "/dev/null"));
                       EXPECT_TRUE(fs::is_character_file("/dev/null"));
                       onlyNames(w, {"flash.bin"});
                   }},
        PlacedCase{"Directory",
                   [](const fs::path &w) { fs::create_directories(w / "out.csv"); },
                   {"calibration", "read", "out.csv"},
                   "cannot write out.csv: it is a directory",
                   [](const fs::path &w) {
                       EXPECT_TRUE(fs::is_directory(w / "out.csv"));
                       // An empty directory shows that the tool did not put its file inside it
                       // under some other name.
                       EXPECT_TRUE(fs::is_empty(w / "out.csv"));
                       onlyNames(w, {"out.csv"});
                   }},
        PlacedCase{"PlantedTemporaryLink",
                   [](const fs::path &w) {
                       plantVictim(w);
                       // This occupies the temporary's name. Opening it plainly for writing would
                       // follow the link and overwrite the victim.
                       fs::create_symlink(kVictim, w / "out.csv.part");
                   },
                   {"calibration", "read", "out.csv"},
                   nullptr,
                   [](const fs::path &w) {
                       victimUntouched(w);
                       EXPECT_TRUE(isLinkTo(w / "out.csv.part", kVictim));
                       EXPECT_TRUE(holdsCalibration(w / "out.csv"));
                       onlyNames(w, {"out.csv", "out.csv.part", kVictim});
                   }},
        // A dangling link where the backup would go: following it would
        // create a file of the planter's choosing, replacing it would lose it.
        PlacedCase{"PlantedBackupLink",
                   [](const fs::path &w) {
                       // The table has a header and 72 rows, from "0,0" to "71,0".
                       std::string table = "word,value\n";
                       for (int i = 0; i < 72; ++i) table += std::to_string(i) + ",0\n";
                       spit(w / "table.csv", table);
                       fs::create_symlink("planted.txt", w / "table.csv.backup");
                   },
                   {"calibration", "write", "table.csv"},
                   nullptr,
                   [](const fs::path &w) {
                       // The backup has to move on to the name ending in .1. A check that follows
                       // links, as fs::exists does, would call the first name free because its
                       // target is missing.
                       EXPECT_TRUE(isLinkTo(w / "table.csv.backup", "planted.txt"));
                       EXPECT_FALSE(fs::exists(w / "planted.txt"));
                       EXPECT_TRUE(holdsCalibration(w / "table.csv.backup.1"));
                       onlyNames(w, {"table.csv", "table.csv.backup", "table.csv.backup.1"});
                   }},
        PlacedCase{"PlantedBackupLinkToAFile",
                   [](const fs::path &w) {
                       plantVictim(w);
                       // The image is 512 KiB of 0x5A while the backup is expected to be 0xFF
                       // throughout, so a backup holding the new image instead of the earlier
                       // contents would fail.
                       std::string image(524288, '\x5A');
                       spit(w / "image.bin", image);
                       fs::create_symlink(kVictim, w / "image.bin.backup");
                   },
                   {"flash", "write", "image.bin"},
                   nullptr,
                   [](const fs::path &w) {
                       victimUntouched(w);
                       EXPECT_TRUE(isLinkTo(w / "image.bin.backup", kVictim));
                       EXPECT_EQ(slurp(w / "image.bin.backup.1"), std::string(524288, '\xFF'));
                       onlyNames(w, {"image.bin", "image.bin.backup", "image.bin.backup.1", kVictim});
                   }}),
    [](const ::testing::TestParamInfo<PlacedCase> &info) { return std::string(info.param.name); });

// A file written in place of another keeps the permissions it had.
TEST_F(ToolTest, AReplacedFileKeepsItsPermissions) {
    // The old text has no calibration heading, so the check after the run proves that the contents
    // really changed.
    spit(work / "out.csv", "old\n");
    // This is mode 0640. A file newly created under the common umask 022 would get 0644 and one
    // from mkstemp 0600, so neither would pass by accident.
    fs::permissions(work / "out.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    succeed({"calibration", "read", "out.csv"});
    EXPECT_TRUE(holdsCalibration(work / "out.csv"));
    EXPECT_EQ(fs::status(work / "out.csv").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
