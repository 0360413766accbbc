// What every test of the tool shares: a fresh work directory per test, the
// built tool run in it as a user runs it, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::tool_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path &path);
void spit(const fs::path &path, const std::string &content);
std::size_t lines(const std::string &text);

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the tool in the work directory with standard input closed.
    Result run(const std::vector<std::string> &args) const;
    // Runs and expects success with nothing on standard error.
    Result succeed(const std::vector<std::string> &args) const;
    std::vector<std::string> filesInWork() const;

    fs::path root, work;
};

}  // namespace morvane::tool_test
