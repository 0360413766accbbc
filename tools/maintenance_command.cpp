// morvane list, info, calibration read|write and flash read|write: the
// instrument's identity and its two stores.  Writing a store first saves what
// the instrument holds beside the input file, then writes, then reads back and
// compares, and says plainly whether the instrument now holds the file.
#include <array>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "command.h"
#include "commands.h"
#include "common/number.h"
#include "errors.h"
#include "morvane.h"
#include "output_file.h"
#include "store_write.h"
#include "terminal.h"
#include "text_formats.h"
#include "transport/protocol.h"

namespace morvane::tool {

namespace {

constexpr std::size_t kSerialBytes = 8;
constexpr std::size_t kHardInfoBytes = 68;
constexpr std::size_t kFlashBytes = 524288;
constexpr std::size_t kFlashBlocks = 8192;

// The serial number as text: printable characters, others as \xNN, up to the first NUL.
std::string serialText(const std::array<std::uint8_t, kSerialBytes> &serial) {
    // Stops at the array's end when there is no NUL, so a serial number of full length needs no
    // terminator.
    std::string text;
    for (std::uint8_t byte : serial) {
        if (byte == 0) break;
        // Lets through 0x20 to 0x7E; anything else is spelled out, so a byte 0x1B prints as \x1B
        // and cannot act as a control character on the terminal.
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

void checkWords(int words) {
    if (words < 1 || words > static_cast<int>(kMostCalibrationWords))
        throw UsageError("--words: " + std::to_string(words) + " is not between 1 and 4096");
}

constexpr const char *kCalibrationReadFailed =
    "reading the calibration table failed (dsoKXReadCalibrationData)";

std::optional<std::vector<std::uint16_t>> tryReadCalibration(Session &session, std::size_t words) {
    std::vector<std::uint16_t> table(words, 0);
    if (!dsoKXReadCalibrationData(session.device(), table.data(), static_cast<std::uint32_t>(words)))
        return std::nullopt;
    return table;
}

std::vector<std::uint16_t> readCalibration(Session &session, int words) {
    auto table = tryReadCalibration(session, static_cast<std::size_t>(words));
    if (!table) throw ToolError(kCalibrationReadFailed);
    return *table;
}

// Where two tables first differ and how many words do, for the report.
std::string differences(const std::vector<std::uint16_t> &want, const std::vector<std::uint16_t> &got) {
    // count++ == 0 holds only at the first mismatch, so first is set once while count goes on.
    // Call this only for tables that differ, with got at least as long as want; for equal tables
    // it would still name word 0.
    std::size_t count = 0, first = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && count++ == 0) first = i;
    return std::to_string(count) + " of " + std::to_string(want.size()) +
           " words differ, the first is word " + std::to_string(first) + ": " + std::to_string(got[first]) +
           " in the instrument, " + std::to_string(want[first]) + " in the file";
}

// A whole flash image moved with progress counted from its block requests.
std::optional<std::vector<std::uint8_t>> tryReadFlash(Session &session, const std::string &label) {
    std::vector<std::uint8_t> image(kFlashBytes, 0);
    Progress progress(session.showProgress(), label);
    std::size_t blocks = 0;
    session.driver().setVendorObserver([&](std::uint8_t code) {
        if (code == request::kReadFlash) progress.show(static_cast<double>(++blocks) / kFlashBlocks);
    });
    const std::uint32_t ok = dsoReadFlash(session.device(), image.data());
    session.driver().setVendorObserver(nullptr);
    progress.finish();
    if (!ok) return std::nullopt;
    return image;
}

std::vector<std::uint8_t> readFlash(Session &session, const std::string &label) {
    auto image = tryReadFlash(session, label);
    if (!image) throw ToolError(label + " failed (dsoReadFlash)");
    return *image;
}

// Returns "" when the instrument took every block, else where it stopped.
std::string writeFlash(Session &session, const std::vector<std::uint8_t> &image) {
    Progress progress(session.showProgress(), "writing the flash");
    std::size_t blocks = 0;
    session.driver().setVendorObserver([&](std::uint8_t code) {
        if (code == request::kWriteFlash) progress.show(static_cast<double>(++blocks) / kFlashBlocks);
    });
    const std::uint32_t ok = dsoWriteFlash(session.device(), image.data());
    session.driver().setVendorObserver(nullptr);
    progress.finish();
    if (ok) return "";
    // The block that failed was the last one sent; those before it were taken.
    if (blocks <= 1) return "the instrument refused the first block of the write (dsoWriteFlash)";
    return "the write stopped at block " + std::to_string(blocks - 1) + " of " +
           std::to_string(kFlashBlocks) + " (dsoWriteFlash)";
}

// The byte counterpart of differences, with the same need for images that differ and are equally
// long. Offset 130 is reported as block 2.
std::string firstDifference(const std::vector<std::uint8_t> &want, const std::vector<std::uint8_t> &got) {
    std::size_t count = 0, first = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && count++ == 0) first = i;
    return std::to_string(count) + " bytes differ, the first at offset " + std::to_string(first) +
           " (block " + std::to_string(first / 64) + ")";
}

}  // namespace

// Shows the low 16 bits only: 0x12345 comes out as 0x2345.
std::string hex16(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

// Tells two cases apart: "(not set)" when the driver call fails, "(empty)" when it succeeds but
// the first byte is NUL. Neither ends the program, so runList can still show the other columns.
std::string serialOf(std::uint32_t device) {
    std::array<std::uint8_t, kSerialBytes> serial{};
    if (!dsoGetDeviceSN(device, serial.data())) return "(not set)";
    const std::string text = serialText(serial);
    return text.empty() ? "(empty)" : text;
}

int runList(const GlobalOptions &global) {
    Session session(global, captureBench());
    std::cout << "DeviceIndex  serial      hardware  FPGA\n";
    for (std::uint16_t index : session.found()) {
        // The widths 13, 12 and 10 match the column starts in the heading above. setw applies to
        // the next item only and so is repeated, while left stays in force.
        std::cout << std::left << std::setw(13) << index << std::setw(12) << serialOf(index) << std::setw(10)
                  << hex16(dsoGetHardVersion(index)) << std::setw(8) << hex16(dsoGetFPGAVersion(index))
                  << (session.simulated() ? "simulated" : "") << '\n';
    }
    return 0;
}

// The exports answer 0 both for a value of 0 and for a read that failed; the
// transfers behind the read tell the two apart.
template <typename Read>
auto readOrFail(Session &session, const char *what, Read read) {
    const std::uint64_t before = session.driver().failures();
    auto value = read();
    if (session.driver().failures() != before)
        throw ToolError(std::string("the ") + what + " could not be read from the " + session.description() +
                        " (a transfer failed)");
    return value;
}

int runInfo(const GlobalOptions &global) {
    Session session(global, captureBench());
    const std::uint32_t device = session.device();
    std::array<std::uint8_t, kHardInfoBytes> block{};
    if (!dsoGetHardInfo(device, block.data()))
        throw ToolError("reading the information block failed (dsoGetHardInfo)");
    const std::vector<std::uint16_t> calibration = readCalibration(session, 4 * kWordsPerChannel);
    bool calibrated = false;
    for (std::size_t i = 0; i + 1 < calibration.size(); i += 2)
        calibrated = calibrated || calibration[i] != calibration[i + 1];
    const std::string serial = readOrFail(session, "serial number", [&] { return serialOf(device); });
    const std::uint32_t hardware =
        readOrFail(session, "hardware version", [&] { return dsoGetHardVersion(device); });
    const std::uint32_t fpga = readOrFail(session, "FPGA version", [&] { return dsoGetFPGAVersion(device); });
    const bool lan = readOrFail(session, "LAN setting", [&] { return dsoGetLANEnable(device) != 0; });
    const auto counter = readOrFail(session, "frequency counter", [&] { return dsoKXGetHardFC(device); });

    std::cout << "instrument:        " << session.description() << '\n';
    std::cout << "serial number:     " << serial << '\n';
    std::cout << "hardware version:  " << hex16(hardware) << '\n';
    std::cout << "FPGA version:      " << hex16(fpga) << '\n';
    std::cout << "LAN enabled:       " << (lan ? "yes" : "no") << '\n';
    std::cout << "frequency counter: " << counter << '\n';
    std::cout << "calibration:       "
              << (calibrated ? "present"
                             : "none (every pair alike; trace positions use the full level range)")
              << '\n';
    std::cout << "information block:" << (block[0] == 0xFF ? " (never written)" : "") << '\n';
    for (std::size_t row = 0; row < block.size(); row += 17) {
        std::cout << "  ";
        for (std::size_t i = row; i < row + 17 && i < block.size(); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X", block[i]);
            std::cout << (i == row ? "" : " ") << byte;
        }
        std::cout << '\n';
    }
    return 0;
}

int runCalibrationRead(const GlobalOptions &global, const StoreOptions &options) {
    checkWords(options.words);
    OutputFile file(options.file);
    Session session(global, captureBench());
    const std::vector<std::uint16_t> table = readCalibration(session, options.words);
    writeCalibrationTable(file.stream(), table, session.description());
    file.commit();
    std::cout << "wrote " << table.size() << " calibration words from the " << session.description() << " to "
              << file.path() << '\n';
    return 0;
}

int runCalibrationWrite(const GlobalOptions &global, const StoreOptions &options) {
    const std::vector<std::uint16_t> wanted =
        parseCalibrationTable(readWholeFile(options.file), options.file);
    const auto words = static_cast<std::uint32_t>(wanted.size());
    OutputFile backup = OutputFile::besides(options.file);
    Session session(global, captureBench());

    const auto before = tryReadCalibration(session, words);
    if (!before) nothingWritten("calibration table", kCalibrationReadFailed);
    writeCalibrationTable(backup.stream(), *before, session.description());
    try {
        backup.commit();
    } catch (const ToolError &error) {
        nothingWritten("calibration table", error.what());
    }
    std::cout << "saved the " << words << " words the instrument held to " << backup.path() << '\n';

    const StoreWrite write{"calibration table", options.file, "in " + backup.path(),
                           "morvane calibration write " + backup.path(),
                           dsoKXWriteCalibrationData(session.device(), wanted.data(), words)
                               ? ""
                               : "the instrument refused the write (dsoKXWriteCalibrationData)"};
    settle<std::vector<std::uint16_t>>(write, wanted, *before, tryReadCalibration(session, words),
                                       "dsoKXReadCalibrationData", differences);
    std::cout << "the instrument now holds " << options.file << ": " << words
              << " words written and read back identical\n";
    return 0;
}

// Reads the whole image into memory before writing any of it, so a transfer that fails throws
// before commit is reached.
int runFlashRead(const GlobalOptions &global, const StoreOptions &options) {
    OutputFile file(options.file, true);
    Session session(global, captureBench());
    const std::vector<std::uint8_t> image = readFlash(session, "reading the flash");
    file.stream().write(reinterpret_cast<const char *>(image.data()),
                        static_cast<std::streamsize>(image.size()));
    file.commit();
    std::cout << "wrote the " << image.size() << "-byte flash image of the " << session.description()
              << " to " << file.path() << '\n';
    return 0;
}

int runFlashWrite(const GlobalOptions &global, const StoreOptions &options) {
    const std::string content = readWholeFile(options.file, true);
    if (content.size() != kFlashBytes)
        throw UsageError(options.file + " holds " + std::to_string(content.size()) +
                         " bytes; a flash image is exactly " + std::to_string(kFlashBytes));
    const std::vector<std::uint8_t> wanted(content.begin(), content.end());
    OutputFile backup = OutputFile::besides(options.file, true);
    Session session(global, captureBench());

    const auto before = tryReadFlash(session, "saving the flash");
    if (!before) nothingWritten("flash image", "reading the flash failed (dsoReadFlash)");
    backup.stream().write(reinterpret_cast<const char *>(before->data()),
                          static_cast<std::streamsize>(before->size()));
    try {
        backup.commit();
    } catch (const ToolError &error) {
        nothingWritten("flash image", error.what());
    }
    std::cout << "saved the image the instrument held to " << backup.path() << '\n';

    const StoreWrite write{"flash image", options.file, "in " + backup.path(),
                           "morvane flash write " + backup.path(), writeFlash(session, wanted)};
    settle<std::vector<std::uint8_t>>(write, wanted, *before, tryReadFlash(session, "verifying the flash"),
                                      "dsoReadFlash", firstDifference);
    std::cout << "the instrument now holds " << options.file << ": " << kFlashBytes
              << " bytes written and read back identical\n";
    return 0;
}

namespace {

using StoreRun = int (*)(const GlobalOptions &, const StoreOptions &);

// A store command's FILE argument, and what runs the command with it.
CommandRunner declareStoreFile(CLI::App &command, const std::shared_ptr<StoreOptions> &options,
                               const std::string &fileHelp, StoreRun run) {
    command.add_option("FILE", options->file, fileHelp)->required();
    return [options, run](const GlobalOptions &global) { return run(global, *options); };
}

}  // namespace

Command listCommand() {
    return {"list", "List the instruments found, with serial number and hardware and FPGA versions",
            [](CLI::App &) { return CommandRunner(runList); }};
}

Command infoCommand() {
    return {"info", "Show the identity, versions, calibration and information block of the instrument",
            [](CLI::App &) { return CommandRunner(runInfo); }};
}

Command calibrationCommand() {
    Command read{"read", "Save the calibration table to FILE", [](CLI::App &command) {
                     auto options = std::make_shared<StoreOptions>();
                     command
                         .add_option(
                             "--words", options->words,
                             "Words to read, 1..4096 (1..2048 from an instrument on Linux) (default: 72)")
                         ->check(wholeNumber(1, kMostCalibrationWords));
                     return declareStoreFile(command, options, "CSV file to write", runCalibrationRead);
                 }};
    Command write{"write",
                  "Write FILE to the calibration table (saves the old table beside FILE, then verifies)",
                  [](CLI::App &command) {
                      return declareStoreFile(command, std::make_shared<StoreOptions>(),
                                              "CSV file as calibration read writes it", runCalibrationWrite);
                  }};
    return {"calibration", "Read or write the calibration table", {}, {read, write}};
}

Command flashCommand() {
    Command read{"read", "Save the flash image to FILE", [](CLI::App &command) {
                     return declareStoreFile(command, std::make_shared<StoreOptions>(), "File to write",
                                             runFlashRead);
                 }};
    Command write{"write", "Write FILE to the flash (saves the old image beside FILE, then verifies)",
                  [](CLI::App &command) {
                      return declareStoreFile(command, std::make_shared<StoreOptions>(),
                                              "A 524288-byte image", runFlashWrite);
                  }};
    return {"flash", "Read or write the 512 KiB flash image", {}, {read, write}};
}

}  // namespace morvane::tool
