// A file the tool writes: opened (and so checked) before the work starts,
// written to a temporary beside it, and put in place only once complete, so
// a failed run leaves whatever was there before.
#pragma once

#include <fstream>
#include <string>

namespace morvane::tool {

class OutputFile {
  public:
    // Throws ToolError naming the file when it cannot be written.
    explicit OutputFile(std::string path, bool binary = false);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::ostream &stream() { return stream_; }
    const std::string &path() const { return path_; }
    // Closes the temporary and moves it to the path; throws ToolError when
    // anything was not written.
    void commit();

  private:
    std::string path_;
    std::string partPath_;
    std::ofstream stream_;
    bool committed_ = false;
};

// The whole of a file, or ToolError naming it.
std::string readWholeFile(const std::string &path, bool binary = false);

// A path beside path that does not exist yet: path.backup, path.backup.1, ...
std::string freeBackupPath(const std::string &path);

}  // namespace morvane::tool
