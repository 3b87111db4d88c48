// A data file written through one buffer and checked at the end: the first
// failure of create, write or close is kept so the run can report it.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logic/formats/loaded.h"
#include "logic/formats/number_format.h"

namespace text_files {

class OutputFile {
public:
    // Creates or truncates the file in the working directory, with the mode a
    // file stream gives (0666 less the umask), so a group-shared bench account
    // can overwrite it.
    explicit OutputFile(std::string name);
    ~OutputFile();  // closes quietly; call close() to learn the outcome
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Inline and without reallocation: a run writes hundreds of thousands of lines.
    void write(std::string_view text) {
        if (used_ + text.size() > capacity) {
            flush();
            if (text.size() > capacity) return writeThrough(text);
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    // Each returns the line written, for a caller that writes it to a second file too.
    std::string_view writeFloatLine(float value) {
        char* start = room();
        return commit(start, number_format::writeFloatLine(start, value));
    }
    std::string_view writeDifferenceLine(std::int32_t minuend, std::int32_t subtrahend) {
        char* start = room();
        return commit(start, number_format::writeDifferenceLine(start, minuend, subtrahend));
    }

    // Hands what is buffered to the system: a run calls it after each whole
    // event, so a killed program leaves no part of an event behind.
    void flush();
    // Writes what is buffered and closes; false when anything failed since the create.
    bool close();
    bool failed() const { return error_ != 0; }
    // Bytes the file holds: what reached the system, not what is buffered.
    std::uint64_t size() const { return size_; }
    // Drops what is buffered and cuts the file back to `size` bytes (a size
    // it held earlier), so that after a failed write it keeps whole records
    // only. The failure stays recorded. False when it cannot be cut.
    bool cutTo(std::uint64_t size);
    const std::string& name() const { return name_; }
    // "Cannot write NAME: reason\n"
    std::string failureMessage() const;

private:
    static constexpr std::size_t capacity = 1 << 16;
    char* room() {
        if (used_ + number_format::lineRoom > capacity) flush();
        return buffer_.get() + used_;
    }
    std::string_view commit(char* start, char* end) {
        used_ = static_cast<std::size_t>(end - buffer_.get());
        return std::string_view(start, static_cast<std::size_t>(end - start));
    }
    void writeThrough(std::string_view text);

    std::string name_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t size_ = 0;
};

// Replaces the whole file with contents in one write; false on any failure.
bool replaceFile(const char* name, std::string_view contents);

// A file that others read, written whole: the contents go to a temporary
// file beside it with a name of its own (NAME.XXXXXX), which is then renamed
// over NAME, so a reader (or a crash) meets the old file or the new one,
// never part of one, and two testers in one directory do not take each
// other's temporary files. On failure NAME is left as it was and the
// temporary file removed: the outcome's reason is then cannotWrite, its
// error "Cannot write NAME: cause" (failureMessage() the same as a line).
Written writeWholeFile(const char* name, std::string_view contents);

// Files that belong together (a page and its data): each goes to its own
// temporary file first, and the names are replaced only once every one is
// whole. On failure every temporary file is removed and every NAME keeps its
// old contents; the result names the file that failed.
struct FileContents {
    const char* name;
    std::string_view contents;
};
Written writeWholeFiles(const std::vector<FileContents>& files);

// Removes the temporary files of writes in progress. Safe in a signal
// handler: a program that ends from one calls it first.
void removeTemporaryFiles();

// Puts a temporary file that a writer of its own makes (a recording) among
// those removeTemporaryFiles removes, for as long as this object lives.
class TemporaryRegistration {
public:
    explicit TemporaryRegistration(const std::string& path);
    ~TemporaryRegistration();
    TemporaryRegistration(const TemporaryRegistration&) = delete;
    TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;
    // False when the path could not be kept (too long, or too many temporaries at once).
    bool registered() const { return slot_ >= 0; }

private:
    int slot_;
};

// For tests: called with a temporary file's path once its contents are
// written, before it takes the target's place.
extern void (*afterTemporaryWritten)(const char* path);

}  // namespace text_files
