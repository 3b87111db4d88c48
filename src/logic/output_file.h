// A data file written through one buffer and checked at the end: the first
// failure of create, write or close is kept so the run can report it.
#pragma once
#include <string>
#include <string_view>

#include "logic/number_format.h"

class OutputFile {
public:
    // Creates or truncates the file in the working directory.
    explicit OutputFile(std::string name);
    ~OutputFile();  // closes quietly; call close() to learn the outcome
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view text) {
        if (buffer_.size() + text.size() > flushThreshold) flush();
        buffer_.append(text);
    }
    void writeFloatLine(float value) {
        char text[number_format::maxChars + 1];
        char* end = number_format::writeFloat(text, value);
        *end++ = '\n';
        write(std::string_view(text, static_cast<std::size_t>(end - text)));
    }

    // Hands what is buffered to the system: a run calls it after each whole
    // event, so a killed program leaves no part of an event behind.
    void flush();
    // Writes what is buffered and closes; false when anything failed since the create.
    bool close();
    bool failed() const { return error_ != 0; }
    const std::string& name() const { return name_; }
    // "Cannot write NAME: reason\n"
    std::string failureMessage() const;

private:
    static constexpr std::size_t flushThreshold = 1 << 16;

    std::string name_;
    std::string buffer_;
    int fd_ = -1;
    int error_ = 0;
};

// Replaces the whole file with contents in one write; false on any failure.
bool replaceFile(const char* name, std::string_view contents);
