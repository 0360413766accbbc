/*
 * Draws what the tool shows while it works: a progress line on standard error and a character
 * picture of the traces on a given stream. A Progress decides once, at construction, between
 * redrawing one line in place and writing a line per quarter, and it keeps the widest text so far
 * so that later output can blank it. LivePlot repaints by moving the cursor up over the lines it
 * drew last, so other output between two draws would upset the picture unless finish is called
 * first.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "common/units.h"

namespace morvane::tool {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kMostColumnsPerDiv = 7;
constexpr int kFewestColumnsPerDiv = 2;
constexpr int kRowsPerDiv = 2;
constexpr int kColumnsWhenUnknown = 80;
constexpr double kScreenCentreCode = 128.0;

}  // namespace

bool stdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}
bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

Progress::Progress(bool enabled, std::string label)
    : enabled_(enabled), terminal_(stderrIsTerminal()), label_(std::move(label)) {}

Progress::~Progress() {
    finish();
}

void Progress::show(double fraction, const std::string &status) {
    if (!enabled_) return;
    // Held through the write to std::cerr as well, so two threads cannot mix their lines or
    // disturb width_ and last_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!terminal_) {
        // A log gets a line at each quarter of the way.
        const int quarter = fraction < 0 ? 0 : static_cast<int>(std::floor(std::min(fraction, 1.0) * 4));
        // Prints only when a higher quarter is reached, so 0.1, 0.2 and 0.6 give 0% and 50%. A
        // negative fraction counts as quarter 0 and prints "0%" at most once, since quarters_
        // starts at -1.
        if (quarter <= quarters_) return;
        quarters_ = quarter;
        std::cerr << label_ << ": " << quarter * 25 << "%" << (status.empty() ? "" : " ") << status << '\n';
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Drops updates that come within 100 ms of the last drawn one, but lets a fraction of 1.0
    // through so the final state is not lost.
    if (shown_ && now - last_ < kProgressInterval && fraction < 1.0) return;
    last_ = now;
    std::ostringstream text;
    text << label_ << ':';
    if (fraction >= 0) text << ' ' << static_cast<int>(std::floor(std::min(fraction, 1.0) * 100)) << '%';
    if (!status.empty()) text << ' ' << status;
    const std::string line = text.str();
    // A carriage return erases nothing, so a shorter line is padded over the old one: 15
    // characters after 20 get 5 spaces.
    const std::size_t pad = width_ > line.size() ? width_ - line.size() : 0;
    width_ = std::max(width_, line.size());
    std::cerr << '\r' << line << std::string(pad, ' ') << std::flush;
    shown_ = true;
}

void Progress::finish() {
    // Both flags are set only in the constructor, so they can be read before taking the lock. A
    // second call, such as the destructor's, stops at shown_.
    if (!enabled_ || !terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_) return;
    std::cerr << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    shown_ = false;
    width_ = 0;
}

int outputColumns() {
    winsize size{};
    if (stdoutIsTerminal() && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    // Elsewhere the width the shell says, as programs that draw for a terminal take it.
    if (const char *columns = std::getenv("COLUMNS")) {
        char *end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        // The whole variable must be a number from 1 to 9999; "80x", an empty value or an
        // overflowing one falls through to the default.
        if (end != columns && *end == '\0' && value > 0 && value < 10000) return static_cast<int>(value);
    }
    return kColumnsWhenUnknown;
}

LivePlot::LivePlot(bool enabled, std::ostream &out) : enabled_(enabled), out_(out) {}

void LivePlot::draw(const Record &record, double start, double span, const std::string &status) {
    if (!enabled_) return;
    // The grid narrows to the terminal, down to two columns a division.
    const int width = outputColumns();
    // One column is kept back for the closing grid line: width 80 gives 79 / 10 = 7 columns a
    // division and a grid 71 wide.
    const int columnsPerDiv = std::min(kMostColumnsPerDiv, (width - 1) / units::kHorizontalDivs);
    // Cut to the width because a wrapped status would take two screen lines and make drawnLines_
    // too small for the next move up.
    const std::string shownStatus = status.substr(0, static_cast<std::size_t>(std::max(width, 1)));
    if (drawnLines_ > 0) out_ << "\x1b[" << drawnLines_ << 'A';
    if (columnsPerDiv < kFewestColumnsPerDiv) {
        const std::string note =
            "(needs " + std::to_string(units::kHorizontalDivs * kFewestColumnsPerDiv + 1) + " columns)";
        out_ << note.substr(0, static_cast<std::size_t>(std::max(width, 1))) << "\x1b[K\n"
             << shownStatus << "\x1b[K\n"
             << std::flush;
        drawnLines_ = 2;
        return;
    }
    const int columns = units::kHorizontalDivs * columnsPerDiv + 1;
    const int rows = units::kVerticalDivs * kRowsPerDiv + 1;
    std::vector<std::string> grid(static_cast<std::size_t>(rows),
                                  std::string(static_cast<std::size_t>(columns), ' '));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const bool vertical = c % columnsPerDiv == 0, horizontal = r % kRowsPerDiv == 0;
            if (vertical || horizontal)
                grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = vertical && horizontal ? '+'
                                                                                 : vertical             ? ':'
                                                                                                        : '.';
        }
    for (const ChannelRecord &channel : record.channels) {
        for (int c = 0; c < columns; ++c) {
            // Dividing by columns - 1 puts the first column at start and the last exactly at start
            // + span.
            const double t = start + span * c / (columns - 1);
            const auto v = valueAt(channel, t);
            if (!v) continue;
            const double divs =
                *v / channel.voltsPerDiv + (channel.position - kScreenCentreCode) / units::kCodesPerDiv;
            // Row 0 is the top, so larger values give smaller rows: with eight divisions, 0 lands
            // on row 8 of 17, +1 on row 6 and +4 on row 0. Points off the grid are skipped, not
            // clamped to its edge, and a later channel overwrites an earlier one in the same cell.
            const long r = std::lround((units::kVerticalDivs / 2.0 - divs) * kRowsPerDiv);
            if (r < 0 || r >= rows) continue;
            grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                static_cast<char>('0' + channel.channel);
        }
    }
    for (const std::string &line : grid) out_ << line << "\x1b[K\n";
    out_ << shownStatus << "\x1b[K\n" << std::flush;
    drawnLines_ = rows + 1;
}

void LivePlot::finish() {
    // Erases nothing; the next draw starts below the finished picture instead of over it.
    drawnLines_ = 0;
}

}  // namespace morvane::tool
