// What the tool shows on the terminal while it works: a progress line on
// standard error for long operations, and for scan and roll a small live
// picture of the traces on standard output.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

#include "record.h"

namespace morvane::tool {

class Progress {
  public:
    // Shows nothing unless enabled.
    Progress(bool enabled, std::string label);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // fraction 0..1, or negative for "no idea how far"; may be called from any thread.
    void show(double fraction, const std::string &status = "");
    // Clears the line.
    void finish();

  private:
    bool enabled_;
    bool terminal_;  // redraws one line in place; elsewhere a line per quarter
    int quarters_ = -1;
    std::string label_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
    std::size_t width_ = 0;
    bool shown_ = false;
};

// The traces as characters: a grid of ten by eight divisions, each channel
// drawn with its number.  Redrawn in place on a terminal.
class LivePlot {
  public:
    LivePlot(bool enabled, std::ostream &out);
    // Draws the channels from start to start + span seconds (times as the
    // record gives them), with a status line under the grid.
    void draw(const Record &record, double start, double span, const std::string &status);
    void finish();
    bool enabled() const { return enabled_; }

  private:
    bool enabled_;
    std::ostream &out_;
    int drawnLines_ = 0;
};

// Whether standard output / standard error is a terminal.
bool stdoutIsTerminal();
bool stderrIsTerminal();

}  // namespace morvane::tool
