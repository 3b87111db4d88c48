/*
 * Turns hexadecimal text typed by the operator into a 32-bit word, checking the characters first
 * and the width as the digits accumulate.
 */
#include "logic/board/command_word.h"

namespace command_word {

namespace {
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

ParsedWord parseTypedWord(std::string_view text) {
    // The whole text is checked before its width, so "123456789g" is an invalid character, not too
    // wide.
    for (char c : text)
        if (hexDigitValue(c) < 0) return {ParseStatus::InvalidCharacter, 0};
    if (text.empty()) return {ParseStatus::Empty, 0};

    std::uint32_t word = 0;
    int significantDigits = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        // Leading zeros are not counted: "0000000001" gives 1, and "000" is a good 0.
        if (significantDigits == 0 && digit == 0) continue;
        if (++significantDigits > 8) return {ParseStatus::TooWide, 0};
        word = (word << 4) | static_cast<std::uint32_t>(digit);
    }
    return {ParseStatus::Ok, word};
}

}  // namespace command_word
