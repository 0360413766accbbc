#include "terminal.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "common/units.h"

namespace morvane::tool {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kColumnsPerDiv = 7;
constexpr int kRowsPerDiv = 2;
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (!terminal_) {
        // A log gets a line at each quarter of the way.
        const int quarter = fraction < 0 ? 0 : static_cast<int>(std::floor(std::min(fraction, 1.0) * 4));
        if (quarter <= quarters_) return;
        quarters_ = quarter;
        std::cerr << label_ << ": " << quarter * 25 << "%" << (status.empty() ? "" : " ") << status << '\n';
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < kProgressInterval && fraction < 1.0) return;
    last_ = now;
    std::ostringstream text;
    text << label_ << ':';
    if (fraction >= 0) text << ' ' << static_cast<int>(std::floor(std::min(fraction, 1.0) * 100)) << '%';
    if (!status.empty()) text << ' ' << status;
    const std::string line = text.str();
    const std::size_t pad = width_ > line.size() ? width_ - line.size() : 0;
    width_ = std::max(width_, line.size());
    std::cerr << '\r' << line << std::string(pad, ' ') << std::flush;
    shown_ = true;
}

void Progress::finish() {
    if (!enabled_ || !terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_) return;
    std::cerr << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    shown_ = false;
    width_ = 0;
}

LivePlot::LivePlot(bool enabled, std::ostream &out) : enabled_(enabled), out_(out) {}

void LivePlot::draw(const Record &record, double start, double span, const std::string &status) {
    if (!enabled_) return;
    const int columns = units::kHorizontalDivs * kColumnsPerDiv + 1;
    const int rows = units::kVerticalDivs * kRowsPerDiv + 1;
    std::vector<std::string> grid(static_cast<std::size_t>(rows),
                                  std::string(static_cast<std::size_t>(columns), ' '));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const bool vertical = c % kColumnsPerDiv == 0, horizontal = r % kRowsPerDiv == 0;
            if (vertical || horizontal)
                grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = vertical && horizontal ? '+'
                                                                                 : vertical             ? ':'
                                                                                                        : '.';
        }
    for (const ChannelRecord &channel : record.channels) {
        for (int c = 0; c < columns; ++c) {
            const double t = start + span * c / (columns - 1);
            const auto v = valueAt(channel, t);
            if (!v) continue;
            const double divs =
                *v / channel.voltsPerDiv + (channel.position - kScreenCentreCode) / units::kCodesPerDiv;
            const long r = std::lround((units::kVerticalDivs / 2.0 - divs) * kRowsPerDiv);
            if (r < 0 || r >= rows) continue;
            grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                static_cast<char>('0' + channel.channel);
        }
    }
    if (drawnLines_ > 0) out_ << "\x1b[" << drawnLines_ << 'A';
    for (const std::string &line : grid) out_ << line << "\x1b[K\n";
    out_ << status << "\x1b[K\n" << std::flush;
    drawnLines_ = rows + 1;
}

void LivePlot::finish() {
    drawnLines_ = 0;
}

}  // namespace morvane::tool
