// A file the tool writes: checked before the work starts, written to a
// temporary beside it, and put in place only once complete, so a failed run
// leaves whatever was there before.
//
// The tool often runs as root, so nothing at the path is trusted: the
// temporary is created exclusively under an unpredictable name (no link can
// redirect it), a symlink at the path is written where it points (the link
// stays a link), and anything that is not a regular file (a directory, FIFO,
// device or socket) is refused rather than replaced or written into.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace morvane::tool {

class OutputFile {
  public:
    // Throws ToolError naming the file when it cannot be written.  binary is
    // kept for callers' clarity: nothing is translated either way.
    explicit OutputFile(std::string path, bool binary = false);
    // A new file beside path that replaces nothing: path.backup, or the first
    // free one of path.backup.1, path.backup.2, ...; its name is known once
    // committed.
    static OutputFile besides(const std::string &path, bool binary = false);
    ~OutputFile();
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&) = delete;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::ostream &stream() { return *stream_; }
    // The name given (or, for a backup once committed, the name it took).
    const std::string &path() const { return path_; }
    // Closes the temporary and puts it in place; throws ToolError when
    // anything was not written.
    void commit();

  private:
    enum class Placing { Replace, NewBeside };
    OutputFile(std::string path, Placing placing);
    void abandon() noexcept;
    void placeBeside();

    std::string path_;    // as the user named it
    std::string target_;  // the file finally written (a symlink's destination)
    std::string temp_;
    Placing placing_ = Placing::Replace;
    int fd_ = -1;
    std::unique_ptr<std::streambuf> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

// The whole of a regular file, or ToolError naming it.
std::string readWholeFile(const std::string &path, bool binary = false);

}  // namespace morvane::tool
