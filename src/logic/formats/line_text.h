// The small pieces of reading a line of the tester's text files, and of
// saying what was wrong with it.
#pragma once
#include <string>
#include <string_view>

namespace line_text {

// What separates words within a line: space and tab, and the carriage
// return, vertical tab and form feed an editor elsewhere may leave.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The text without blanks at either end.
inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A word as a message shows it: quoted, and cut short when long, so that a
// stray binary file gives a message of a line.
inline std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 32;
    if (text.size() <= shown) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, shown)) + "...\"";
}

}  // namespace line_text
