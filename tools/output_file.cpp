/*
 * Writes output through a ".part" file that commit renames over the target, reads whole files into
 * memory and finds unused backup names. Failures become ToolError with the path and, where the
 * system gives one, its reason.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "errors.h"

namespace morvane::tool {

namespace {

// Only meaningful if errno was cleared before the operation that failed; the callers do so, or an
// older error would be reported.
std::string reason() {
    return errno ? std::strerror(errno) : "unknown error";
}

}  // namespace

OutputFile::OutputFile(std::string path, bool binary) : path_(std::move(path)), partPath_(path_ + ".part") {
    errno = 0;
    stream_.open(partPath_, binary ? std::ios::out | std::ios::binary | std::ios::trunc
                                   : std::ios::out | std::ios::trunc);
    if (!stream_) throw ToolError("cannot write " + path_ + ": " + reason());
}

// Without a successful commit the temporary is removed. The error_code form keeps a failed removal
// from throwing out of a destructor.
OutputFile::~OutputFile() {
    if (committed_) return;
    stream_.close();
    std::error_code ignored;
    std::filesystem::remove(partPath_, ignored);
}

void OutputFile::commit() {
    errno = 0;
    stream_.flush();
    const bool written = static_cast<bool>(stream_);
    stream_.close();
    if (!written || stream_.fail()) throw ToolError("cannot write " + path_ + ": " + reason());
    std::error_code error;
    std::filesystem::rename(partPath_, path_, error);
    if (error) throw ToolError("cannot write " + path_ + ": " + error.message());
    // Set only after the rename succeeded, so that every earlier throw still leaves the cleanup to
    // the destructor.
    committed_ = true;
}

std::string readWholeFile(const std::string &path, bool binary) {
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error))
        throw ToolError("cannot read " + path + ": not a regular file");
    errno = 0;
    std::ifstream in(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
    if (!in) throw ToolError("cannot read " + path + ": " + reason());
    std::ostringstream content;
    content << in.rdbuf();
    // Only the input is tested: inserting an empty file sets the fail bit on content, yet must
    // return an empty string.
    if (in.bad()) throw ToolError("cannot read " + path + ": " + reason());
    return content.str();
}

std::string freeBackupPath(const std::string &path) {
    std::string candidate = path + ".backup";
    for (int n = 1; std::filesystem::exists(candidate); ++n)
        candidate = path + ".backup." + std::to_string(n);
    return candidate;
}

}  // namespace morvane::tool
