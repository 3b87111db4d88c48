#include "logic/formats/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace text_files {

namespace {

// 0666: the umask, not the program, decides who else may write the file.
constexpr mode_t createMode = 0666;

int createFile(const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode); }

// Returns 0 or the errno of the failed write; `written` counts what reached the file.
int writeAll(int fd, const char* data, std::size_t size, std::uint64_t* written = nullptr) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        if (written != nullptr) *written += static_cast<std::uint64_t>(done);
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
    if (fd_ >= 0 && error_ == 0 && used_ > 0) error_ = writeAll(fd_, buffer_.get(), used_, &size_);
    used_ = 0;
}

void OutputFile::writeThrough(std::string_view text) {
    if (fd_ >= 0 && error_ == 0) error_ = writeAll(fd_, text.data(), text.size(), &size_);
}

bool OutputFile::cutTo(std::uint64_t size) {
    used_ = 0;
    if (fd_ < 0 || size > size_) return false;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
    size_ = size;
    return ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) >= 0;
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
    if (::close(fd) != 0 && error == 0) error = errno;
    errno = error;  // the reason, for the caller's message
    return error == 0;
}

namespace {

// Paths of the temporary files in existence, kept where a signal handler can
// reach them without allocating.
constexpr int temporarySlots = 8;
constexpr std::size_t temporaryPathRoom = 4096;
char temporaryPaths[temporarySlots][temporaryPathRoom];
volatile std::sig_atomic_t temporaryInUse[temporarySlots];

int rememberTemporary(const std::string& path) {
    if (path.size() >= temporaryPathRoom) return -1;
    for (int slot = 0; slot < temporarySlots; ++slot) {
        if (temporaryInUse[slot]) continue;
        std::memcpy(temporaryPaths[slot], path.c_str(), path.size() + 1);
        temporaryInUse[slot] = 1;
        return slot;
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0) temporaryInUse[slot] = 0;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file beside its target under a name of its own, removed when it goes out
// of scope unless it was moved into the target's place.
class TemporaryFile {
public:
    explicit TemporaryFile(const char* target) : target_(target), path_(target_ + ".XXXXXX") {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            path_.clear();
            return;
        }
        slot_ = rememberTemporary(path_);
        // mkstemp makes it 0600; the file gets the mode a plain create would.
        if (::fchmod(fd_, createMode & ~currentUmask()) != 0) error_ = errno;
    }
    ~TemporaryFile() {
        closeFile();
        if (!path_.empty()) ::unlink(path_.c_str());
        forgetTemporary(slot_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Writes the contents and closes the file: 0, or the errno of the first failure.
    int write(std::string_view contents) {
        if (error_ == 0) error_ = writeAll(fd_, contents.data(), contents.size());
        closeFile();
        if (error_ == 0 && afterTemporaryWritten != nullptr) afterTemporaryWritten(path_.c_str());
        return error_;
    }

    // Moves the file into the target's place: 0, or the errno. Renaming over
    // an existing file makes ext4 push the new file's blocks to disk first,
    // which on a busy disk took tens of milliseconds; exchanging the two names
    // is as atomic for a reader and does not. The old contents, then under the
    // temporary name, go with this object.
    int install() {
        struct stat existing {};
        const bool regular = ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        if (regular && ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
            exchanged_ = true;
            return 0;
        }
        if (std::rename(path_.c_str(), target_.c_str()) != 0) return errno;
        path_.clear();
        createdTarget_ = true;
        return 0;
    }
    // Undoes install, for a group of files one of which could not be installed.
    void putBack() {
        if (exchanged_)
            ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
        else if (createdTarget_)
            ::unlink(target_.c_str());
        exchanged_ = createdTarget_ = false;
    }

private:
    void closeFile() {
        if (fd_ < 0) return;
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }

    std::string target_;
    std::string path_;  // empty when there is nothing left to remove
    int fd_ = -1;
    int error_ = 0;
    int slot_ = -1;
    bool exchanged_ = false;
    bool createdTarget_ = false;
};

}  // namespace

void (*afterTemporaryWritten)(const char* path) = nullptr;

void removeTemporaryFiles() {
    for (int slot = 0; slot < temporarySlots; ++slot)
        if (temporaryInUse[slot]) ::unlink(temporaryPaths[slot]);
}

TemporaryRegistration::TemporaryRegistration(const std::string& path) : slot_(rememberTemporary(path)) {}

TemporaryRegistration::~TemporaryRegistration() { forgetTemporary(slot_); }

Written writeWholeFile(const char* name, std::string_view contents) { return writeWholeFiles({{name, contents}}); }

Written writeWholeFiles(const std::vector<FileContents>& files) {
    Written outcome;
    const auto failed = [&outcome](const char* name, int error) {
        const std::string cause = std::strerror(error);
        return outcome.fail(Reason::cannotWrite, "Cannot write " + std::string(name) + ": " + cause, cause);
    };
    std::vector<std::unique_ptr<TemporaryFile>> written;
    for (const FileContents& file : files) {
        written.push_back(std::make_unique<TemporaryFile>(file.name));
        if (const int error = written.back()->write(file.contents)) return failed(file.name, error);
    }
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (const int error = written[n]->install()) {
            for (std::size_t back = n; back > 0; --back) written[back - 1]->putBack();
            return failed(files[n].name, error);
        }
    }
    return outcome;
}

}  // namespace text_files
