// Small text helpers shared by the test programs: whole files (read, written,
// there or not), lines, and what a piece of code writes to standard output.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace test_text {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file with exactly `text`; a failure to write it fails the test.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The names in a directory, sorted, without "." and "..": what a run left behind.
inline std::vector<std::string> fileNames(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Split at '\n'; a final line feed ends the last line rather than starting an empty one.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines of a file that start with prefix, in order.
inline std::vector<std::string> linesStartingWith(const std::string& path, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(readFile(path)))
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

// After `ped`, the board's health follows the run's done line: a line per
// channel ("CH0: ..." to "CH3: ...") and the defective cells. The lines
// before them, as a run without the checks would end.
constexpr std::size_t boardCheckLines = 5;
inline bool endsWithBoardChecks(const std::vector<std::string>& lines) {
    if (lines.size() < boardCheckLines) return false;
    const std::size_t first = lines.size() - boardCheckLines;
    for (std::size_t c = 0; c + 1 < boardCheckLines; ++c)
        if (lines[first + c].rfind("CH" + std::to_string(c) + ": pedestal median ", 0) != 0) return false;
    return lines.back().rfind("Defective cells: ", 0) == 0;
}
inline std::vector<std::string> withoutBoardChecks(std::vector<std::string> lines) {
    if (endsWithBoardChecks(lines)) lines.resize(lines.size() - boardCheckLines);
    return lines;
}

// printf's formatting, for an expected line built from a pattern.
inline std::string formatted(const char* format, int value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

inline std::string stdoutOf(const std::function<void()>& run) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    run();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace test_text
