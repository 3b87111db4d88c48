// Reading a file whose size the tester does not control: only a regular file
// is opened (a device, fifo or directory is refused without being read or
// waited on), and no reader holds more than a bound it sets, whatever the
// file holds. The reading side of output_file.h.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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
    bool notRegular_ = false;
    std::string failure_;
};

// A whole file that may hold at most maxBytes.
struct BoundedRead {
    bool opened = false;
    bool notRegular = false;
    bool tooLarge = false;
    std::string failure;  // why it was not opened or could not be read
    std::string text;
    bool ok() const { return opened && failure.empty() && !tooLarge; }
};
BoundedRead readBoundedFile(const char* name, std::size_t maxBytes);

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
