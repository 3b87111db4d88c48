/*
 * Opens regular files only and reads them in bounded memory, whole or line by line. The
 * constructor of InputFile leaves either a descriptor or the flags and text that openFailure turns
 * into an error. readBoundedFile and LineReader both draw their bytes through InputFile::read and
 * loop, since one read may give fewer bytes than asked. LineReader borrows the InputFile, which
 * must outlive it, and reads ahead, so the file's position runs past the line last returned.
 */
#include "logic/formats/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace text_files {

InputFile::InputFile(const char* name) {
    // Looked at before it is opened: opening a device can already act on it.
    struct stat status {};
    if (::stat(name, &status) != 0) {
        const int error = errno;
        failure_ = std::strerror(error);
        // stat follows links, so ENOENT may also mean a dangling link; lstat fails too only when
        // the name itself is absent. It overwrites errno, hence the saved copy.
        missing_ = error == ENOENT && ::lstat(name, &status) != 0 && errno == ENOENT;
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        notRegular_ = true;
        failure_ = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return;
    }
    // Without O_NONBLOCK, a fifo put in place since the stat would hold the open until a writer
    // came.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        failure_ = std::strerror(errno);
        return;
    }
    // Replaced between the look and the open: judge what was opened.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        notRegular_ = true;
        failure_ = "not a regular file";
        return;
    }
    fd_ = fd;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

long InputFile::read(char* into, std::size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t got = ::read(fd_, into, size);
        if (got >= 0) return static_cast<long>(got);
        // A read interrupted by a signal before any byte arrived is simply repeated.
        if (errno != EINTR) {
            failure_ = std::strerror(errno);
            return -1;
        }
    }
}

Outcome<> openFailure(const char* name, const InputFile& file) {
    Outcome<> outcome;
    const Reason why = file.missing() ? Reason::missing : file.notRegular() ? Reason::notRegular : Reason::cannotOpen;
    return outcome.fail(why, std::string(name) + ": cannot open (" + file.failure() + ")", file.failure());
}

Loaded<std::string> readBoundedFile(const char* name, std::size_t maxBytes) {
    Loaded<std::string> result;
    InputFile file(name);
    if (!file.opened()) return result.failAs(openFailure(name, file));
    // One byte more than allowed tells a file at the bound from a larger one.
    std::string& text = result.value;
    text.resize(maxBytes + 1);
    std::size_t used = 0;
    while (used < text.size()) {
        const long got = file.read(&text[used], text.size() - used);
        if (got < 0) {
            text.clear();
            return result.fail(Reason::cannotRead, std::string(name) + ": " + file.failure(), file.failure());
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    if (used > maxBytes) {
        text.clear();
        return result.fail(Reason::tooLarge,
                           std::string(name) + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
    text.resize(used);
    return result;
}

// The extra byte is for the line feed: with longest 4, "abcd" and its feed fill the 5 bytes
// exactly. capacity_ must stay declared before buffer_, whose size it gives.
LineReader::LineReader(InputFile& file, std::size_t longest)
    : file_(file), capacity_(longest + 1), buffer_(new char[capacity_]) {}

LineReader::Result LineReader::next(std::string_view& line) {
    for (;;) {
        const char* first = buffer_.get() + start_;
        const std::size_t held = end_ - start_;
        if (const void* feed = std::memchr(first, '\n', held)) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - first);
            line = std::string_view(first, length);
            start_ += length + 1;
            return Result::line;
        }
        // A last line without a feed still counts; "a\nb" gives "a", "b", then end.
        if (atEnd_) {
            if (held == 0) return Result::end;
            line = std::string_view(first, held);
            start_ = end_;
            return Result::line;
        }
        // A full buffer without a feed holds longest + 1 characters of one line. Reading on would
        // ask for 0 bytes, and the 0 returned would pass for the end of the file.
        if (held >= capacity_) return Result::tooLong;
        // Moving the unfinished line to the front makes room for the rest, and overwrites what the
        // previous view pointed at.
        std::memmove(buffer_.get(), first, held);
        start_ = 0;
        end_ = held;
        const long got = file_.read(buffer_.get() + end_, capacity_ - end_);
        if (got < 0) return Result::failed;
        if (got == 0) atEnd_ = true;
        end_ += static_cast<std::size_t>(got);
    }
}

}  // namespace text_files
