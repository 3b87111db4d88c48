/*
 * Pins down the 32-bit command words bit by bit, in both directions: composing them from arguments
 * and settings, and reading them back from typed hexadecimal text. Two tables give literal
 * expected values, so a change to the word layout or to the parser's rules shows up as a named
 * row. A seeded random round trip then covers words of every width from 1 to 32 bits.
 */
#include "logic/board/command_word.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using command_word::ParseStatus;

struct ComposeCase {
    const char* what;
    std::uint32_t word;
    std::uint32_t expected;
};

TEST(CommandWord, ComposedWords) {
    using namespace command_word;
    // The argument fills the upper 16 bits and the command the lower 16. An argument that is too
    // wide loses its top bits: 0x12345 becomes 0x2345, giving 0x23450003.
    const ComposeCase cases[] = {
        {"sync on", usbSync(true), 0x00010001},
        {"sync off", usbSync(false), 0x00000001},
        {"settings", usbDebug(settingsWord(benchTriggerSettings)), 0x0FFF00FF},
        {"level", pedestalDac(levelDacCode), 0x08FC0003},
        {"trigger", softTrigger(), 0x00000002},
        {"argument above 16 bits", pedestalDac(0x12345), 0x23450003},
        {"widest argument", usbDebug(0xFFFFFFFF), 0xFFFF00FF},
        {"every flag, field masked to 12 bits", settingsWord({true, true, true, true, 0x1ABC}), 0xFABC},
        {"sync flag alone", settingsWord({false, false, true, false, 0}), 0x2000},
        {"outer flags", settingsWord({true, false, false, true, 5}), 0x9005},
    };
    for (const ComposeCase& c : cases) EXPECT_EQ(c.word, c.expected) << c.what;
    // The "level" row above fixes levelDacCode at 0x08FC, which is 2300.
    EXPECT_EQ(pedestalMillivolts(levelDacCode), 673);
    EXPECT_EQ(pedestalMillivolts(4095), 1199);
}

struct ParseCase {
    std::string_view text;
    ParseStatus status;
    std::uint32_t word;  // only for Ok
};

// Turns a status into text so that a failed comparison prints a readable name. The "?" is reached
// only by a value outside the four enumerators.
const char* statusName(ParseStatus s) {
    switch (s) {
    case ParseStatus::Ok: return "Ok";
    case ParseStatus::Empty: return "Empty";
    case ParseStatus::InvalidCharacter: return "InvalidCharacter";
    case ParseStatus::TooWide: return "TooWide";
    }
    return "?";
}

TEST(CommandWord, ParseTable) {
    using namespace std::string_view_literals;
    // Leading zeros do not count towards the width: "0000100000000" is too wide because nine
    // digits remain after them. The sv suffix keeps the embedded null, where a plain literal would
    // end at "f" and parse as Ok.
    const ParseCase cases[] = {
        {"FF", ParseStatus::Ok, 0xff},
        {"ff", ParseStatus::Ok, 0xff},
        {"aBcDeF", ParseStatus::Ok, 0xabcdef},
        {"12345678", ParseStatus::Ok, 0x12345678},
        {"0", ParseStatus::Ok, 0},
        {"00000000000000000000ff", ParseStatus::Ok, 0xff},
        {"00000000ffffffff", ParseStatus::Ok, 0xffffffff},
        {"", ParseStatus::Empty, 0},
        {"0xff", ParseStatus::InvalidCharacter, 0},
        {" ff", ParseStatus::InvalidCharacter, 0},
        {"ff ", ParseStatus::InvalidCharacter, 0},
        {"-1", ParseStatus::InvalidCharacter, 0},
        {"R", ParseStatus::InvalidCharacter, 0},
        {"r", ParseStatus::InvalidCharacter, 0},
        {"read", ParseStatus::InvalidCharacter, 0},
        {"g", ParseStatus::InvalidCharacter, 0},
        {"\xA1", ParseStatus::InvalidCharacter, 0},
        {"f\xC3\xA9", ParseStatus::InvalidCharacter, 0},
        {"f\0f"sv, ParseStatus::InvalidCharacter, 0},
        // A bad character wins over the length.
        {"123456789x", ParseStatus::InvalidCharacter, 0},
        {"123456789", ParseStatus::TooWide, 0},
        {"fffffffffffffffff", ParseStatus::TooWide, 0},
        {"0000100000000", ParseStatus::TooWide, 0},
    };
    for (const ParseCase& c : cases) {
        const auto parsed = command_word::parseTypedWord(c.text);
        // One side is a std::string so that the characters are compared, not two pointers.
        EXPECT_EQ(statusName(parsed.status), std::string(statusName(c.status))) << '"' << c.text << '"';
        if (c.status == ParseStatus::Ok) {
            EXPECT_EQ(parsed.word, c.word) << '"' << c.text << '"';
        }
    }
}

// Every word survives being typed, in either case and with leading zeros.
TEST(CommandWord, ParseRoundTripsPrintedWords) {
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n) {
        // The shift runs from 0 to 31, so short words turn up as often as long ones; shifting by
        // 32 would be undefined.
        const std::uint32_t word = random() >> (n % 32);
        char lower[16], upperPadded[32];
        std::snprintf(lower, sizeof lower, "%x", word);
        // Twelve digits put at least four zeros before the widest word, beyond the eight digits it
        // can need.
        std::snprintf(upperPadded, sizeof upperPadded, "%012X", word);
        for (const char* text : {lower, upperPadded}) {
            const auto parsed = command_word::parseTypedWord(text);
            ASSERT_EQ(statusName(parsed.status), std::string("Ok")) << text;
            ASSERT_EQ(parsed.word, word) << text;
        }
    }
}

}  // namespace
