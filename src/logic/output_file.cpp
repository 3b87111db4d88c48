/*
 * Gathers text in memory and hands it to a POSIX descriptor when the buffer fills, on flush or on
 * close. The first errno is kept in error_, and once it is set later flushes drop their data
 * instead of writing after a gap. The outcome is known only after close, since the last data may
 * fail there.
 */
#include "logic/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int createFile(const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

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

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {
    buffer_.reserve(flushThreshold + 64);
    fd_ = createFile(name_.c_str());
    if (fd_ < 0) error_ = errno;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close();
}

void OutputFile::flush() {
    if (fd_ >= 0 && error_ == 0 && !buffer_.empty()) error_ = writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

bool OutputFile::close() {
    if (fd_ < 0) return error_ == 0;
    flush();
    // An earlier write error outlives a close error. The descriptor is given up either way, so a
    // second call only repeats the outcome.
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
}

std::string OutputFile::failureMessage() const {
    return "Cannot write " + name_ + ": " + std::strerror(error_) + "\n";
}

bool replaceFile(const char* name, std::string_view contents) {
    const int fd = createFile(name);
    if (fd < 0) return false;
    const int error = writeAll(fd, contents.data(), contents.size());
    // The close stands first in the condition so that the descriptor is released after a failed
    // write too.
    return ::close(fd) == 0 && error == 0;
}
