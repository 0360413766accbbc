#include "output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "errors.h"

namespace morvane::tool {

namespace {

constexpr int kMostLinks = 40;      // as the kernel's own limit on a path's links
constexpr int kMostBackups = 1000;  // path.backup.999 is the last one tried
constexpr int kNameTries = 100;

std::string reason(int error) {
    return error ? std::strerror(error) : "unknown error";
}

[[noreturn]] void cannotWrite(const std::string &path, const std::string &why) {
    throw ToolError("cannot write " + path + ": " + why);
}

std::string folderOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a non-regular file is, for the refusal.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The file that writing path reaches: path itself, or the end of the chain
// of symlinks it starts (which need not exist yet).
std::string followLinks(const std::string &path) {
    std::string current = path;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) cannotWrite(path, reason(errno));
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : folderOf(current) + "/" + target;
    }
    cannotWrite(path, reason(ELOOP));
}

// Refuses anything at target that is not a regular file; true when a
// regular file is there (its mode and owner in info).
bool existingRegular(const std::string &path, const std::string &target, struct stat &info) {
    if (lstat(target.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        cannotWrite(path, reason(errno));
    }
    if (!S_ISREG(info.st_mode))
        cannotWrite(path, "it is " + kindOf(info.st_mode) + "; the tool writes only regular files");
    return true;
}

// A new file in folder with an unpredictable name, created exclusively and
// never through a link.  Returns its descriptor; name receives its path.
int createTemporary(const std::string &path, const std::string &folder, const std::string &base,
                    std::string &name) {
    std::random_device entropy;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%08x%08x", entropy(), entropy());
        name = folder + "/." + base + "." + suffix + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) cannotWrite(path, reason(errno));
    }
    cannotWrite(path, "no free temporary name beside it");
}

// Puts temp at wanted unless something (even a dangling link) is there.
bool placeWithoutReplacing(const std::string &temp, const std::string &wanted, int &error) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, wanted.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link is as exclusive.
    if (link(temp.c_str(), wanted.c_str()) != 0) {
        error = errno;
        return false;
    }
    unlink(temp.c_str());
    return true;
}

// The stream's bytes straight to a descriptor; the first error stays.
class DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        const char *from = pbase();
        while (!error_ && from < pptr()) {
            const ssize_t written = write(fd_, from, static_cast<std::size_t>(pptr() - from));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0)
                error_ = written < 0 ? errno : EIO;
            else
                from += written;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return !error_;
    }

    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

}  // namespace

OutputFile::OutputFile(std::string path, bool) : OutputFile(std::move(path), Placing::Replace) {}

OutputFile OutputFile::besides(const std::string &path, bool) {
    return OutputFile(path, Placing::NewBeside);
}

OutputFile::OutputFile(std::string path, Placing placing) : path_(std::move(path)), placing_(placing) {
    if (path_.empty()) cannotWrite("''", "an empty name names no file");
    struct stat existing {};
    bool replacing = false;
    if (placing_ == Placing::Replace) {
        target_ = followLinks(path_);
        replacing = existingRegular(path_, target_, existing);
    } else {
        target_ = path_ + ".backup";
    }
    fd_ = createTemporary(path_, folderOf(target_), nameOf(target_), temp_);
    // A replaced file keeps its permissions (and, where the tool may, its owner).
    if (replacing) {
        if (geteuid() == 0 && fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
            // Owned by root then; the contents are what matters.
        }
        fchmod(fd_, existing.st_mode & 07777);
    }
    buffer_ = std::make_unique<DescriptorBuffer>(fd_);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      placing_(other.placing_),
      fd_(other.fd_),
      buffer_(std::move(other.buffer_)),
      stream_(std::move(other.stream_)) {
    other.fd_ = -1;
    other.temp_.clear();
}

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::abandon() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

void OutputFile::commit() {
    stream_->flush();
    int error = static_cast<DescriptorBuffer *>(buffer_.get())->error();
    if (!error && !*stream_) error = EIO;
    if (!error && fsync(fd_) != 0) error = errno;
    if (close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    if (error) {
        abandon();
        cannotWrite(path_, reason(error));
    }
    if (placing_ == Placing::NewBeside) return placeBeside();
    // What is at the path now may not be what was checked at the start.
    struct stat info;
    try {
        existingRegular(path_, target_, info);
    } catch (...) {
        abandon();
        throw;
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        error = errno;
        abandon();
        cannotWrite(path_, reason(error));
    }
    temp_.clear();
}

void OutputFile::placeBeside() {
    int error = 0;
    for (int n = 0; n < kMostBackups; ++n) {
        std::string wanted = target_;
        if (n) wanted.append(".").append(std::to_string(n));
        if (placeWithoutReplacing(temp_, wanted, error)) {
            temp_.clear();
            path_ = wanted;
            return;
        }
        if (error != EEXIST) break;
    }
    abandon();
    cannotWrite(target_, error == EEXIST ? std::string("every name up to .backup.") +
                                               std::to_string(kMostBackups - 1) + " is taken"
                                         : reason(error));
}

std::string readWholeFile(const std::string &path, bool binary) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw ToolError("cannot read " + path + ": it is " + kindOf(info.st_mode) +
                        "; the tool reads only regular files");
    errno = 0;
    std::ifstream in(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
    if (!in) throw ToolError("cannot read " + path + ": " + reason(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw ToolError("cannot read " + path + ": " + reason(errno));
    return content.str();
}

}  // namespace morvane::tool
