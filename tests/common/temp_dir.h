// A fresh directory under /tmp for one test, removed with everything in it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/usb_tester_test.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = made ? made : "/tmp";
    }
    ~TempDir() {
        std::error_code ignored;
        if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory itself.
    const std::string& root() const { return path_; }
    // A file or directory in it.
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
