// A fresh directory under /tmp made the working directory for as long as the
// object lives: the tester writes its files by fixed names in the working
// directory. The previous one is restored and the scratch one removed after.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class ScratchWorkingDirectory {
public:
    explicit ScratchWorkingDirectory(const char* prefix = "usb_tester_test") {
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = pattern;
        char* cwd = ::getcwd(nullptr, 0);
        previous_ = cwd != nullptr ? cwd : "/tmp";
        std::free(cwd);
        if (::chdir(path_.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path_;
    }
    ~ScratchWorkingDirectory() {
        if (path_.empty()) return;
        if (::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
    ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};
