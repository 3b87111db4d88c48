// Reading a file whose size the tester does not control: only a regular file
// is opened (a device, fifo or directory is refused without being read or
// waited on), and no reader holds more than a bound it sets, whatever the
// file holds. The reading side of output_file.h.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "logic/formats/loaded.h"

namespace text_files {

class InputFile {
public:
    // Looks at NAME, opens it (read only, close-on-exec) and looks again at
    // what was opened, so a file replaced in between is judged as opened.
    explicit InputFile(const char* name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool opened() const { return fd_ >= 0; }
    // There is no such name (a dangling link is there, and does not open).
    bool missing() const { return missing_; }
    // It is there but is not a regular file.
    bool notRegular() const { return notRegular_; }
    // Why it was not opened ("No such file or directory", "Is a directory",
    // "not a regular file"), or why the last read failed.
    const std::string& failure() const { return failure_; }

    // Up to `size` bytes into `into`: the count, 0 at the end of the file, or
    // -1 when the read failed (failure() says why).
    long read(char* into, std::size_t size);

private:
    int fd_ = -1;
    bool missing_ = false;
    bool notRegular_ = false;
    std::string failure_;
};

// Why a file did not open, as a reader's outcome: missing, not regular or
// not opened, the error "NAME: cannot open (cause)".
Outcome<> openFailure(const char* name, const InputFile& file);

// A whole file that may hold at most maxBytes. The error is "NAME: cannot
// open (cause)", "NAME: cause" for a failed read, or "NAME: larger than
// maxBytes bytes"; the text is empty unless ok().
Loaded<std::string> readBoundedFile(const char* name, std::size_t maxBytes);

// A file one line at a time, no line longer than `longest` characters.
class LineReader {
public:
    enum class Result { line, end, tooLong, failed };

    LineReader(InputFile& file, std::size_t longest);

    // The next line without its line feed, valid until the next call.
    Result next(std::string_view& line);

private:
    InputFile& file_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

}  // namespace text_files
