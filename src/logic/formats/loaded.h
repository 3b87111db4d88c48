// What a reader loaded from a file: the value, whether the file was there,
// whether it opened, and why it was not read whole. One shape for every
// loader in formats/, so that callers judge a load the same way everywhere.
#pragma once
#include <string>

namespace text_files {

// For a reader that fills a table its caller owns and returns no value.
struct NoValue {};

template <typename T = NoValue>
struct Loaded {
    bool present = true;  // false: there is no such file
    bool opened = false;  // the file opened (it may still have been refused)
    // Empty when the whole file was read; else "NAME: cannot open (reason)",
    // "NAME: reason" for the file as a whole or "NAME:LINE: reason".
    std::string error;
    T value{};  // what was read; whole only when ok()
    bool ok() const { return opened && error.empty(); }
};

}  // namespace text_files
