// A full disk on demand: a tmpfs of a few pages mounted on a directory of
// its own, in a mount namespace of this process where it can have one, so a
// crashed test leaves no mount behind. Mounting needs root (the tests run as
// root in CI); where it is refused the test says so and is skipped.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

class SmallFileSystem {
public:
    SmallFileSystem(std::string where, std::size_t bytes) : path_(std::move(where)) {
        static const bool privateMounts =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)privateMounts;
        if (::mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST) {
            refusal_ = "mkdir " + path_ + ": " + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            refusal_ = "cannot mount a tmpfs (" + std::string(std::strerror(errno)) + "): run the tests as root";
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (!mounted_) return;
        if (::umount2(path_.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << path_;
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& refusal() const { return refusal_; }
    const std::string& path() const { return path_; }
    // The file that fill() leaves behind to take the space.
    static constexpr const char* fillerName = "filler";

    // Takes all the space but about `bytesFree` (whole pages) with a filler file.
    void fill(std::size_t bytesFree) {
        const std::string filler = path_ + "/" + fillerName;
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << filler << ": " << std::strerror(errno);
        const std::string page(4096, 'f');
        std::size_t size = 0;
        for (;;) {
            const ssize_t done = ::write(fd, page.data(), page.size());
            if (done <= 0) break;
            size += static_cast<std::size_t>(done);
        }
        const std::size_t freed = (bytesFree + 4095) / 4096 * 4096;
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size > freed ? size - freed : 0)), 0);
        ::close(fd);
    }

private:
    std::string path_;
    std::string refusal_;
    bool mounted_ = false;
};

// In a test or SetUp: skips it, saying why, when the file system is not there.
#define SKIP_UNLESS_MOUNTED(disk)                                \
    do {                                                         \
        if (!(disk).mounted()) GTEST_SKIP() << (disk).refusal(); \
    } while (false)
