/*
 * Converts between text and the values the tool works with, in both directions for calibration
 * tables and network addresses and by reading only for waveform points and picture sizes. The
 * readers share no state: each parses into local variables, throws UsageError at the first thing
 * it refuses, and hands over a result only once the whole text has passed. The calibration writer
 * and parser depend on the same comment prefix and the same meaning columns, so a change to either
 * alters which files are accepted.
 */
#include "text_formats.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/number.h"
#include "errors.h"

namespace morvane::tool {

namespace {

// A line that starts with this must go on to state the word count; other lines starting with '#'
// are skipped as plain comments.
constexpr std::string_view kCalibrationComment = "# Morvane calibration table, ";

// The columns after a word's value: what the word means, or nothing past the four channels' words.
std::string meaningColumns(std::size_t word) {
    // Four channels of 18 words make 72, so words 0 to 71 have a meaning and word 72 onwards gets
    // three empty columns.
    if (word >= 4 * kWordsPerChannel) return ",,,";
    std::ostringstream columns;
    // Words come in pairs, one pair a range, the even word for position 0 and the odd one for 255.
    // Word 21 is channel 1, and its remainder 3 gives range 1 and position 255: ",1,1,255".
    columns << ',' << word / kWordsPerChannel << ',' << (word % kWordsPerChannel) / 2 << ','
            << (word % 2 ? 255 : 0);
    return columns.str();
}

// Splits text at separator into exactly count parts, each read by part;
// false when any part is refused.
template <typename Read>
bool readParts(std::string_view text, char separator, std::size_t count, Read part) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto end = text.find(separator);
        const bool last = i + 1 == count;
        // Every part but the last must be followed by a separator and the last must not be, which
        // refuses both "1.2.3" and "1.2.3.4.5" when four parts are wanted. Parts before a refused
        // one have already gone to the callback, so callers must discard what they gathered on
        // false.
        if (last != (end == std::string_view::npos)) return false;
        if (!part(i, text.substr(0, end))) return false;
        if (!last) text.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

void writeCalibrationTable(std::ostream &out, const std::vector<std::uint16_t> &table,
                           const std::string &source) {
    out << kCalibrationComment << table.size() << " words, from the " << source << '\n';
    out << "word,value,channel,range,position\n";
    for (std::size_t i = 0; i < table.size(); ++i) out << i << ',' << table[i] << meaningColumns(i) << '\n';
}

// The size of table doubles as the index the next row must carry, which rules out gaps, repeats
// and rows out of order.
std::vector<std::uint16_t> parseCalibrationTable(const std::string &text, const std::string &path) {
    std::istringstream lines(text);
    std::vector<std::uint16_t> table;
    std::optional<std::size_t> announced;
    int announcedAt = 0, lastWordAt = 0;
    std::string line;
    int number = 0;
    // Always throws, so the code after a call may rely on the condition having held, for instance
    // when it dereferences value.
    auto refuse = [&](const std::string &why) -> void {
        throw UsageError(path + ", line " + std::to_string(number) + ": " + why);
    };
    while (std::getline(lines, line)) {
        ++number;
        // Files with CRLF line ends leave a '\r' that would otherwise spoil the comparison of the
        // last column.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(kCalibrationComment, 0) == 0) {
            const std::string_view rest = std::string_view(line).substr(kCalibrationComment.size());
            announced = number::whole<std::size_t>(rest.substr(0, rest.find(' ')), 1, kMostCalibrationWords);
            // The test for a missing space must come before the substr, which would throw
            // std::out_of_range when started at npos.
            if (!announced || rest.find(' ') == std::string_view::npos ||
                rest.substr(rest.find(' ')).rfind(" words", 0) != 0)
                refuse("the comment does not say how many words (1..4096) the table holds");
            announcedAt = number;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        // Header lines are optional and pass only while no word has been read.
        if (line.rfind("word,", 0) == 0) {
            if (!table.empty()) refuse("a header line among the words");
            continue;
        }
        const std::string expected =
            "expected 'word,value' with word " + std::to_string(table.size()) + " and a value 0..65535";
        const auto comma = line.find(',');
        if (comma == std::string::npos) refuse(expected);
        // The upper bound also caps the table: once it holds 4096 words, no accepted index can
        // equal its size.
        const auto word =
            number::whole<std::size_t>(std::string_view(line).substr(0, comma), 0, kMostCalibrationWords - 1);
        const auto end = line.find(',', comma + 1);
        // Without a second comma end is npos, the length becomes huge, and substr stops at the end
        // of the line, so "5,1200" still yields "1200".
        const auto value = number::whole<std::uint16_t>(
            std::string_view(line).substr(comma + 1, end - comma - 1), 0, 0xFFFF);
        if (!word || *word != table.size() || !value) refuse(expected);
        // The tail is compared as text, leading comma included, so the extra columns must be
        // exactly what the writer produces or be absent altogether.
        if (end != std::string::npos && line.substr(end) != meaningColumns(table.size()))
            refuse("the columns after the value are not those of word " + std::to_string(table.size()) +
                   " ('" + meaningColumns(table.size()).substr(1) + "')");
        table.push_back(*value);
        lastWordAt = number;
        // Checked at each row so that the refusal names the first surplus line; the comparison
        // after the loop catches a table that is too short, or a count that came after the rows.
        if (announced && table.size() > *announced)
            refuse("more words than the " + std::to_string(*announced) + " line " +
                   std::to_string(announcedAt) + " announces");
    }
    if (table.empty()) throw UsageError(path + ": holds no calibration words");
    if (announced && table.size() != *announced)
        throw UsageError(path + ", line " + std::to_string(announcedAt) + ": announces " +
                         std::to_string(*announced) + " words, but the file holds " +
                         std::to_string(table.size()) + " (the last is on line " +
                         std::to_string(lastWordAt) + ")");
    return table;
}

void parseSize(const std::string &text, int &width, int &height) {
    const auto x = text.find_first_of("xX");
    const std::string_view whole(text);
    // Splits at the first x, so in "800x600x2" the height text is "600x2" and is refused. Without
    // any x both numbers stay empty.
    const auto w = x == std::string::npos
                       ? std::nullopt
                       : number::whole<int>(whole.substr(0, x), kSmallestScreen, kLargestScreen);
    const auto h = x == std::string::npos
                       ? std::nullopt
                       : number::whole<int>(whole.substr(x + 1), kSmallestScreen, kLargestScreen);
    // The bounds are spelled out in the message and must follow kSmallestScreen and
    // kLargestScreen. Width and height are assigned only after this test, so a refusal leaves the
    // caller's values alone.
    if (!w || !h) throw UsageError("--size: '" + text + "' is not WIDTHxHEIGHT in pixels, each 200 to 8000");
    width = *w;
    height = *h;
}

// A 32-bit address as four numbers, its highest byte first.
std::string dotted(std::uint32_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFFu, (value >> 8) & 0xFFu,
                  value & 0xFFu);
    return text;
}

std::uint32_t parseDotted(const std::string &text, const std::string &what) {
    std::uint32_t address = 0;
    const bool ok = readParts(text, '.', 4, [&](std::size_t, std::string_view part) {
        const auto byte = number::whole<std::uint32_t>(part, 0, 255);
        if (byte) address = (address << 8) | *byte;
        return byte.has_value();
    });
    if (!ok)
        throw UsageError(what + ": '" + text +
                         "' is not an address such as 192.168.1.10 (four numbers 0..255)");
    return address;
}

std::string hardwareText(const std::array<std::uint8_t, 6> &bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

std::array<std::uint8_t, 6> parseHardwareAddress(const std::string &text) {
    std::array<std::uint8_t, 6> bytes{};
    const bool ok = readParts(text, ':', 6, [&](std::size_t i, std::string_view part) {
        // The length test allows one or two digits, so "A" is read as 0x0A while "00A" is refused;
        // hardwareText writes two digits for either form.
        const auto byte = !part.empty() && part.size() <= 2
                              ? number::whole<std::uint8_t>(part, 0, 0xFF, number::Base::Hex)
                              : std::nullopt;
        if (byte) bytes[i] = *byte;
        return byte.has_value();
    });
    if (!ok)
        throw UsageError("--hardware-address: '" + text + "' is not six hex bytes such as 00:1A:2B:3C:4D:5E");
    return bytes;
}

std::vector<double> parsePoints(const std::string &text, const std::string &path) {
    std::istringstream lines(text);
    std::vector<double> points;
    std::string line;
    int number = 0;
    bool seenValue = false;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        // Takes the text after the last comma, semicolon or tab, so "0.001; 1.5" gives the value
        // 1.5 and the time column goes unread. A line that ends in a separator has an empty last
        // cell, which is not a number.
        const std::string last =
            line.substr(line.find_last_of(",;\t") == std::string::npos ? 0 : line.find_last_of(",;\t") + 1);
        // Spaces around a cell are the file's layout, not part of its number.
        const auto from = last.find_first_not_of(" \t"), to = last.find_last_not_of(" \t");
        const std::optional<double> value =
            from == std::string::npos ? std::nullopt
                                      : number::real(std::string_view(last).substr(from, to - from + 1));
        // The line count includes blank and comment lines, so the header exception covers only the
        // very first line of the file.
        if (!value) {
            // One header line before the values is fine.
            if (!seenValue && number == 1) continue;
            throw UsageError(path + ", line " + std::to_string(number) + ": '" + last + "' is not a number");
        }
        seenValue = true;
        points.push_back(*value);
        // Tested inside the loop so that an oversized file is refused at its 4097th point instead
        // of being read to the end.
        if (points.size() > kMostFilePoints)
            throw UsageError(path + ": more than " + std::to_string(kMostFilePoints) + " points");
    }
    if (points.size() < 2)
        throw UsageError(path + ": needs at least two points (one period of the waveform)");
    return points;
}

}  // namespace morvane::tool
