/*
 * Reads whole files and parses the numbers in their text into tables supplied by the caller. The
 * text from readWholeFile goes to readIntegers or readFloats, which stop at the first thing that
 * is not an acceptable number and return how many entries they stored, leaving later entries
 * untouched. That count and the FileText then go to shortfallMessage, which words what is missing.
 */
#include "logic/table_readers.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace table_readers {

namespace {

// A fixed set of characters, so the result does not depend on the locale.
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips blanks and an optional sign; returns false at the end of the text.
// from_chars takes a minus but no plus, so a plus is consumed here.
bool startNumber(const char*& p, const char* end, bool& negative) {
    while (p != end && isSpace(*p)) ++p;
    if (p == end) return false;
    negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    return true;
}

}  // namespace

int readIntegers(std::string_view text, std::int32_t* entries, int count) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (int n = 0; n < count; ++n) {
        bool negative;
        // Requiring a digit straight after the sign rejects "+-5" and "- 5".
        if (!startNumber(p, end, negative) || p == end || !isDigit(*p)) return n;
        std::uint64_t magnitude = 0;
        auto [next, ec] = std::from_chars(p, end, magnitude);
        // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
        const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
        if (ec != std::errc() || magnitude > limit) return n;
        // Negated in 64 bits, because a magnitude of 2147483648 does not fit in 32 signed bits.
        entries[n] = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                              : static_cast<std::int32_t>(magnitude);
        // The next number may follow without a blank: "12-7" gives 12 and -7, while "3.5" gives 3
        // and then stops at the point.
        p = next;
    }
    return count;
}

int readFloats(std::string_view text, float* entries, int count) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (int n = 0; n < count; ++n) {
        bool negative;
        if (!startNumber(p, end, negative) || p == end) return n;
        // Decimal numbers only: no inf, nan or hexadecimal forms.
        if (!isDigit(*p) && !(*p == '.' && p + 1 != end && isDigit(p[1]))) return n;
        float value = 0.0f;
        auto [next, ec] = std::from_chars(p, end, value, std::chars_format::general);
        // A number outside the range of float, such as 1e50, ends the reading like malformed text.
        if (ec != std::errc()) return n;
        entries[n] = negative ? -value : value;
        p = next;
    }
    return count;
}

// If opening fails, opened stays false and error holds the reason. If a later read fails, opened
// is true and text holds what came before.
FileText readWholeFile(const char* name) {
    FileText file;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    file.opened = true;
    char chunk[65536];
    for (;;) {
        // A read may return less than a full chunk, so only 0 marks the end. A call interrupted by
        // a signal is repeated.
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            file.text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            file.error = errno;  // keep what was read: a directory or I/O error ends the data
            break;
        }
    }
    ::close(fd);
    return file;
}

std::string shortfallMessage(const char* name, const FileText& file, int valuesRead, int valuesWanted,
                             const char* whatUnchanged) {
    if (!file.opened)
        return std::string(name) + ": cannot open (" + std::strerror(file.error) + "); " + whatUnchanged +
               " unchanged\n";
    // An empty string means nothing is missing. A read error after opening shows here only as a
    // lower count, such as 10 of 256.
    if (valuesRead >= valuesWanted) return std::string();
    return std::string(name) + ": " + std::to_string(valuesRead) + " of " + std::to_string(valuesWanted) +
           " values read; the rest unchanged\n";
}

}  // namespace table_readers
