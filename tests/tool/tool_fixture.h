// What every test of the tool shares: a fresh work directory per test, the
// built tool run in it as a user runs it, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::tool_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
    long peakResidentKb = 0;  // the most memory the program held at once
};

std::string slurp(const fs::path &path);
void spit(const fs::path &path, const std::string &content);
std::size_t lines(const std::string &text);
// The last line of text, without its newline.
std::string lastLine(const std::string &text);

// A CSV file as columns of numbers; an empty cell is nullopt.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::optional<double>>> columns;

    std::vector<double> column(const std::string &name) const;
    std::size_t rows() const { return columns.empty() ? 0 : columns.front().size(); }
};
Csv readCsv(const fs::path &path);

// What a periodic signal looks like in a record: its extremes, its mean and
// its frequency from the rising crossings of its middle level.
struct Wave {
    double minimum = 0, maximum = 0, mean = 0, frequency = 0;
    double amplitude() const { return (maximum - minimum) / 2; }
};
Wave analyse(const std::vector<double> &time, const std::vector<double> &volts);

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the tool in the work directory with standard input closed.
    Result run(const std::vector<std::string> &args) const;
    // Runs the tool, waits until its standard output or error shows the
    // text, then sends it each signal in turn, a few milliseconds apart.
    Result runInterrupted(const std::vector<std::string> &args, const std::string &shown,
                          const std::vector<int> &signals) const;
    // Runs and expects success with nothing on standard error.
    Result succeed(const std::vector<std::string> &args) const;
    std::vector<std::string> filesInWork() const;

    fs::path root, work;

    // Runs another program the same way (sigrok-cli reading what the tool wrote).
    Result runProgram(const std::string &program, const std::vector<std::string> &args) const;

    // Starts the tool without waiting for it (the process id), and waits for it.
    int start(const std::vector<std::string> &args) const;
    Result finish(int pid) const;

  private:
    int startProgram(const std::string &program, const std::vector<std::string> &args) const;
};

}  // namespace morvane::tool_test
