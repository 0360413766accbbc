// What the tool reports when it cannot do what it was asked: one line for the
// user, naming what failed.  main() prints it and exits non-zero.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane::tool {

// Something failed while working: the instrument, a file, a transfer.  Exit status 1.
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The command line asks for something that cannot be done.  Exit status 2.
class UsageError : public ToolError {
  public:
    using ToolError::ToolError;
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace morvane::tool
