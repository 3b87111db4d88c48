/*
 * Checks how blank-separated numbers in a text or a file land in a caller's array: the readers
 * return how many entries they set, stop at the first item that is not a number in range, and
 * leave the later entries as they were. The tests therefore prefill the array with a known value,
 * read, then compare both the count and the whole array. Two tables cover syntax and range; the
 * tests after them cover layout, texts shorter than the array and the limit on an item's length,
 * the last one also through a file rewritten before each read.
 */
#include "logic/formats/table_readers.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "test_text.h"

namespace {

using test_text::writeText;

// Entries not set by the text keep this: a recognisable previous value.
constexpr std::int32_t previousInt = -77;
// The fraction .25 is exact in binary, so an untouched entry compares equal with ==.
constexpr float previousFloat = -77.25f;

// One text with the count the reader must return and the whole array afterwards, untouched entries
// included.
struct IntegerCase {
    const char* text;
    int read;
    std::array<std::int32_t, 4> entries;
};

// A number ends at the first character that cannot continue it, and no blank is needed before the
// next: "1-2" gives 1 and -2. In "12abc 5" the 12 is stored, then "abc" stops the reading with a
// count of 1, so the 5 is not reached. Values outside 32 bits stop it too, rather than being
// clamped. In the second row "junk" does no harm because four entries are already full.
TEST(ReadIntegers, Table) {
    constexpr std::int32_t p = previousInt;
    const IntegerCase cases[] = {
        {"1 2 3 4", 4, {1, 2, 3, 4}},
        {"\n\t 1\r\n2\v3\f4 5 junk", 4, {1, 2, 3, 4}},
        {"+5 -6 007 -0", 4, {5, -6, 7, 0}},
        {"-2147483648 2147483647", 2, {INT32_MIN, INT32_MAX, p, p}},
        {"1 2147483648 3", 1, {1, p, p, p}},
        {"-2147483649 3", 0, {p, p, p, p}},
        {"99999999999999999999999 3", 0, {p, p, p, p}},
        {"1 x 3", 1, {1, p, p, p}},
        {"1.5 2", 1, {1, p, p, p}},
        {"12abc 5", 1, {12, p, p, p}},
        {"0x10 5", 1, {0, p, p, p}},
        {"1-2", 2, {1, -2, p, p}},
        {"+ 5", 0, {p, p, p, p}},
        {"--5", 0, {p, p, p, p}},
        {"7 -", 1, {7, p, p, p}},
        {"", 0, {p, p, p, p}},
        {" \n ", 0, {p, p, p, p}},
    };
    for (const IntegerCase& c : cases) {
        std::array<std::int32_t, 4> entries;
        // Refilled for each case, or values left by the row before could hide a missing or an
        // extra write.
        entries.fill(p);
        EXPECT_EQ(table_readers::readIntegers(c.text, entries.data(), 4), c.read) << '"' << c.text << '"';
        // The whole array is compared, so a write beyond the returned count shows up as well.
        EXPECT_EQ(entries, c.entries) << '"' << c.text << '"';
    }
}

// Entries are compared with ==, for which -0.0f equals 0.0f: the sign of a zero result is not
// checked.
struct FloatCase {
    const char* text;
    int read;
    std::array<float, 4> entries;
};

// Range is treated unevenly: 1e39 is beyond the largest float and stops the reading, while 1e-50
// becomes zero and the reading goes on. An exponent mark without digits spoils the whole item, so
// "2.5E+ 2" gives 0 entries, whereas "0x1p3 5" still yields the 0 before the x.
TEST(ReadFloats, Table) {
    constexpr float p = previousFloat;
    const FloatCase cases[] = {
        {"1.5 -2 +3e2 .5", 4, {1.5f, -2.0f, 300.0f, 0.5f}},
        {"3e-2\n-1.25E+1\t-.5 5.", 4, {0.03f, -12.5f, -0.5f, 5.0f}},
        {"3.4028235e38 -1e-3", 2, {3.4028235e38f, -0.001f, p, p}},
        {"1 1e39 2", 1, {1.0f, p, p, p}},
        {"-1e39", 0, {p, p, p, p}},
        {"inf 1", 0, {p, p, p, p}},
        {"1 nan", 1, {1.0f, p, p, p}},
        {"-infinity", 0, {p, p, p, p}},
        {"0x1p3 5", 1, {0.0f, p, p, p}},
        {"1,5 2", 1, {1.0f, p, p, p}},
        // Too small for single precision: the nearest value, and reading goes on.
        {"1e-50 -1e-50 1e-40 2", 4, {0.0f, -0.0f, 1e-40f, 2.0f}},
        {"1e-400 3", 2, {0.0f, 3.0f, p, p}},
        // An exponent without digits: not a number.
        {"1 1e 2", 1, {1.0f, p, p, p}},
        {"2.5E+ 2", 0, {p, p, p, p}},
        {"3e- 2", 0, {p, p, p, p}},
        {"4ex", 0, {p, p, p, p}},
        // A whole exponent followed by another mark: the number counts, the mark stops.
        {"1.5e5e 2", 1, {150000.0f, p, p, p}},
        {". 1", 0, {p, p, p, p}},
        {"+-1", 0, {p, p, p, p}},
        {"", 0, {p, p, p, p}},
    };
    for (const FloatCase& c : cases) {
        std::array<float, 4> entries;
        entries.fill(p);
        EXPECT_EQ(table_readers::readFloats(c.text, entries.data(), 4), c.read) << '"' << c.text << '"';
        EXPECT_EQ(entries, c.entries) << '"' << c.text << '"';
    }
}

// A pedestal file and a DNL table written one per line or all on one line
// load the same; a short one sets only its first entries.
TEST(Readers, LayoutDoesNotMatterAndShortTextsSetTheirPrefix) {
    std::string intLines, intOneLine, floatLines, floatOneLine;
    for (int k = 0; k < 1024; ++k) {
        // Runs from -9000 at k = 0 to 28851 at k = 1023, so both signs occur.
        const std::string v = std::to_string(k * 37 - 9000);
        intLines += v + "\n";
        intOneLine += v + " ";
    }
    for (int k = 0; k < 8192; ++k) {
        const std::string v = std::to_string(k) + ".25e-1";
        floatLines += v + "\n";
        // Every third separator is a tab, the others are blanks.
        floatOneLine += v + (k % 3 ? " " : "\t");
    }

    std::vector<std::int32_t> fromLines(1024, previousInt), fromOneLine(1024, previousInt);
    EXPECT_EQ(table_readers::readIntegers(intLines, fromLines.data(), 1024), 1024);
    EXPECT_EQ(table_readers::readIntegers(intOneLine, fromOneLine.data(), 1024), 1024);
    EXPECT_EQ(fromLines, fromOneLine);
    // Two equal arrays could be wrong in the same way, so one entry is also checked against the
    // formula.
    EXPECT_EQ(fromLines[1023], 1023 * 37 - 9000);

    std::vector<float> lutLines(8192, previousFloat), lutOneLine(8192, previousFloat);
    EXPECT_EQ(table_readers::readFloats(floatLines, lutLines.data(), 8192), 8192);
    EXPECT_EQ(table_readers::readFloats(floatOneLine, lutOneLine.data(), 8192), 8192);
    EXPECT_EQ(lutLines, lutOneLine);
    // The last item is "8191.25e-1", that is 819.125, which a float holds exactly.
    EXPECT_EQ(lutLines[8191], 819.125f);

    std::string shortText;
    for (int k = 0; k < 700; ++k) shortText += std::to_string(k) + "\n";
    std::vector<std::int32_t> pedestals(1024, previousInt);
    EXPECT_EQ(table_readers::readIntegers(shortText, pedestals.data(), 1024), 700);
    // ASSERT ends the test at the first wrong entry instead of reporting up to 1024 of them.
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(pedestals[k], k < 700 ? k : previousInt) << k;
}

// The longest item the readers take is read as its number, in a text and in a
// file, also where the file's read window ends inside it; one character more
// is not a number and stops the reading there.
TEST(Readers, ItemOfTheLongestLengthIsReadAndOneCharacterMoreIsNot) {
    constexpr int longest = 4096;  // the number itself: a test that took the constant would pass any value
    // Three digits after length - 3 zeros make exactly length characters, and the value stays 123
    // at any length.
    const auto leadingZeros = [](int length) { return std::string(length - 3, '0') + "123"; };
    const auto longFraction = [](int length) { return "1." + std::string(length - 2, '0'); };
    // Blanks that put the item across the end of the file reader's first window.
    const std::string acrossWindow(64 * 1024 - 100, ' ');
    struct Case {
        std::string before;
        int length;
        bool taken;
    };
    // With 65436 blanks in front, an item of 4096 characters has its first 100 before offset 65536
    // and the other 3996 after it.
    const Case cases[] = {
        {"", longest, true},
        {"", longest + 1, false},
        {acrossWindow, longest, true},
        {acrossWindow, longest + 1, false},
    };
    TempDir dir;
    const std::string file = dir.path("table.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " characters after " + std::to_string(c.before.size()) + " blanks");
        const std::string integerText = c.before + leadingZeros(c.length) + " 7";
        const std::string floatText = c.before + longFraction(c.length) + " 7";
        // Guards the case itself: the 2 stands for the " 7" that follows the item, so a slip in
        // the builders cannot shift the tested length.
        ASSERT_EQ(integerText.size(), c.before.size() + c.length + 2);
        ASSERT_EQ(floatText.size(), c.before.size() + c.length + 2);
        // A refused first item gives 0, not 1, because the 7 behind it is not reached.
        const int expectedRead = c.taken ? 2 : 0;
        const std::array<std::int32_t, 3> integersAfter =
            c.taken ? std::array<std::int32_t, 3>{123, 7, previousInt}
                    : std::array<std::int32_t, 3>{previousInt, previousInt, previousInt};
        const std::array<float, 3> floatsAfter =
            c.taken ? std::array<float, 3>{1.0f, 7.0f, previousFloat}
                    : std::array<float, 3>{previousFloat, previousFloat, previousFloat};

        std::array<std::int32_t, 3> integers;
        integers.fill(previousInt);
        EXPECT_EQ(table_readers::readIntegers(integerText, integers.data(), 3), expectedRead);
        EXPECT_EQ(integers, integersAfter);
        std::array<float, 3> floats;
        floats.fill(previousFloat);
        EXPECT_EQ(table_readers::readFloats(floatText, floats.data(), 3), expectedRead);
        EXPECT_EQ(floats, floatsAfter);

        writeText(file, integerText);
        // Without this the values from the text read above would satisfy the check on the file
        // read.
        integers.fill(previousInt);
        const text_files::Loaded<int> integerRead = table_readers::readIntegerFile(file.c_str(), integers.data(), 3);
        // A refused item does not count as a failure to open: it shows only in the count.
        EXPECT_TRUE(integerRead.opened());
        EXPECT_EQ(integerRead.value, expectedRead);
        EXPECT_EQ(integers, integersAfter);
        writeText(file, floatText);
        floats.fill(previousFloat);
        const text_files::Loaded<int> floatRead = table_readers::readFloatFile(file.c_str(), floats.data(), 3);
        EXPECT_TRUE(floatRead.opened());
        EXPECT_EQ(floatRead.value, expectedRead);
        EXPECT_EQ(floats, floatsAfter);
    }
}

}  // namespace
