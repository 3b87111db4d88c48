#include "logic/formats/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace text_files {

namespace {

// 0666: the umask, not the program, decides who else may write the file.
constexpr mode_t createMode = 0666;

int createFile(const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode); }

// Returns 0 or the errno of the failed write.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return 0;
}

}  // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name)), buffer_(new char[capacity]) {
    fd_ = createFile(name_.c_str());
    if (fd_ < 0) error_ = errno;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close();
}

void OutputFile::flush() {
    if (fd_ >= 0 && error_ == 0 && used_ > 0) error_ = writeAll(fd_, buffer_.get(), used_);
    used_ = 0;
}

void OutputFile::writeThrough(std::string_view text) {
    if (fd_ >= 0 && error_ == 0) error_ = writeAll(fd_, text.data(), text.size());
}

bool OutputFile::close() {
    if (fd_ < 0) return error_ == 0;
    flush();
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
}

std::string OutputFile::failureMessage() const { return "Cannot write " + name_ + ": " + std::strerror(error_) + "\n"; }

// Rewritten in place and cut to length rather than truncated first: on ext4 a
// file truncated to zero and rewritten is forced to disk at close, which made
// every readout wait for the previous one's write.
bool replaceFile(const char* name, std::string_view contents) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, createMode);
    if (fd < 0) return false;
    int error = writeAll(fd, contents.data(), contents.size());
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) error = errno;
    return ::close(fd) == 0 && error == 0;
}

std::string WholeFileWrite::failureMessage() const {
    return "Cannot write " + name + ": " + std::strerror(error) + "\n";
}

// Renaming over an existing file makes ext4 push the new file's blocks to
// disk first, which on a busy disk took tens of milliseconds; exchanging the
// two names is as atomic for a reader and does not. The old contents, then
// under the temporary name, are removed.
WholeFileWrite writeWholeFile(const char* name, std::string_view contents) {
    WholeFileWrite result{name};
    const std::string temporary = result.name + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    int error = writeAll(fd, contents.data(), contents.size());
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) {
        struct stat existing {};
        const bool regular = ::lstat(name, &existing) == 0 && S_ISREG(existing.st_mode);
        if (regular && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name, RENAME_EXCHANGE) == 0) {
            ::unlink(temporary.c_str());
            return result;
        }
        if (std::rename(temporary.c_str(), name) != 0) error = errno;
    }
    if (error != 0) ::unlink(temporary.c_str());
    result.error = error;
    return result;
}

}  // namespace text_files
