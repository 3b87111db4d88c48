/*
 * Compares the number writers' texts character for character, with printf as the reference
 * wherever it applies. The sweeps and the random patterns send each float through snprintf's
 * "%.6g" and then through the buffer writer and the line writer, and all three texts must agree.
 * Small tables hold the cases worth reading one by one, and the difference, integer, fixed-point
 * and shortest forms have tests of their own. The helpers turn a bad length or a lost line feed
 * into a marked text, so that it fails as an ordinary mismatch.
 */
#include "logic/formats/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct FloatCase {
    float value;
    const char* text;
};

const FloatCase floatCases[] = {
    {12.0f, "12"},
    {-3.5f, "-3.5"},
    {1.0f / 3.0f, "0.333333"},
    {1024.0039f, "1024"},
    {1.5e6f, "1.5e+06"},
    {2.5e-7f, "2.5e-07"},
    {127.49609375f, "127.496"},
    {127.5f, "127.5"},
    {-128.5f, "-128.5"},
    {0.0f, "0"},
    {-0.0f, "-0"},
    // Where the exponent form starts, at both ends.
    {0.0001f, "0.0001"},
    {1e-05f, "1e-05"},
    {999999.4f, "999999"},
    {999999.6f, "1e+06"},
    {-999999.6f, "-1e+06"},
    {std::numeric_limits<float>::max(), "3.40282e+38"},
    {-std::numeric_limits<float>::min(), "-1.17549e-38"},
    {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
    {std::numeric_limits<float>::infinity(), "inf"},
    {-std::numeric_limits<float>::infinity(), "-inf"},
};

TEST(NumberFormat, FloatTable) {
    for (const FloatCase& c : floatCases)
        EXPECT_EQ(number_format::formatFloat(c.value), c.text) << "value " << static_cast<double>(c.value);
}

std::string viaPrintf(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
    return text;
}

// Formats into a guarded buffer: the writer must stay within maxChars.
std::string viaWriter(float value) {
    // The 8 spare characters keep a slight overrun inside the array, where the returned end gives
    // it away.
    char text[number_format::maxChars + 8];
    // No number's text contains '#', so a character that is counted but never written shows up as
    // a mismatch.
    std::memset(text, '#', sizeof text);
    char* end = number_format::writeFloat(text, value);
    const auto length = end - text;
    // Checked before the string is built, because an end outside these bounds would not give a
    // valid range.
    if (length < 0 || length > number_format::maxChars) return "<length " + std::to_string(length) + ">";
    return std::string(text, end);
}

// The line writer copies whole table entries: it must stay within lineRoom.
std::string viaLineWriter(float value) {
    char text[number_format::lineRoom + number_format::maxChars + 8];
    std::memset(text, '#', sizeof text);
    char* end = number_format::writeFloatLine(text, value);
    const auto length = end - text;
    // At least 1, since end[-1] is read below; the one extra character allowed is the line feed.
    if (length < 1 || length > number_format::maxChars + 1) return "<length " + std::to_string(length) + ">";
    // The line feed is taken off so that both writers can be held against the same expected text.
    return std::string(text, end - 1) + (end[-1] == '\n' ? "" : "<no line feed>");
}

// Checks every value against C's "%.6g" (this process stays in the C locale),
// through both writers, and reports the first few differences.
void expectSameAsPrintf(const std::vector<float>& values, const char* what) {
    int mismatches = 0;
    for (float v : values) {
        const std::string expected = viaPrintf(v);
        std::string actual = viaWriter(v);
        // The line writer is tried only once the first writer agrees, so a value counts as one
        // mismatch at most and the message shows the text that went wrong first.
        if (actual == expected) actual = viaLineWriter(v);
        // The count goes on past ten, only the messages stop; the final check therefore fails with
        // the full number.
        if (expected != actual && ++mismatches <= 10)
            ADD_FAILURE() << what << ": " << std::hexfloat << v << " gives \"" << actual << "\", %.6g gives \""
                          << expected << "\"";
    }
    EXPECT_EQ(mismatches, 0) << what << ": " << values.size() << " values checked";
}

TEST(NumberFormat, IntegersAndHalvesMatchPrintf) {
    std::vector<float> integers, halves;
    // Even the longest halves, such as 70000.5, have just six significant digits and are exact
    // floats, so no rounding enters here.
    for (int k = -70000; k <= 70000; ++k) {
        integers.push_back(static_cast<float>(k));
        halves.push_back(static_cast<float>(k) + 0.5f);
    }
    expectSameAsPrintf(integers, "integers");
    expectSameAsPrintf(halves, "halves");
}

// The neighbourhoods where the notation or a shortcut changes.
TEST(NumberFormat, BoundaryNeighbourhoodsMatchPrintf) {
    std::vector<float> values;
    // 16777216 is 2^24, above which a float no longer holds every integer, and 2147483648 is 2^31,
    // one more than the largest int32.
    for (float centre : {1e-5f, 1e-4f, 1e5f, 1e6f, 1e7f, 16777216.0f, 2147483648.0f}) {
        for (float sign : {1.0f, -1.0f}) {
            float up = sign * centre, down = sign * centre;
            // Each step moves to the adjacent float. Around 1e6 these lie 0.0625 apart, so 2000
            // steps reach about 125 to either side.
            for (int step = 0; step < 2000; ++step) {
                values.push_back(up);
                values.push_back(down);
                up = std::nextafter(up, std::numeric_limits<float>::infinity());
                down = std::nextafter(down, -std::numeric_limits<float>::infinity());
            }
        }
    }
    // From 100000 on a half is a seventh digit and an exact tie, which goes to the even neighbour:
    // 100000.5 gives "100000", 100001.5 gives "100002".
    for (int k = 99990; k <= 100010; ++k) values.push_back(k + 0.5f);
    for (int k = 999990; k <= 1000010; ++k) values.push_back(k + 0.5f);
    expectSameAsPrintf(values, "boundaries");
}

TEST(NumberFormat, RandomBitPatternsMatchPrintf) {
    // The fixed seed gives the same values in every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::vector<float> values;
    while (values.size() < 300000) {
        const std::uint32_t bits = random();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        // Random bits reach all exponents, subnormals included; NaN and the infinities are dropped
        // here, and the infinities stand in the table above.
        if (std::isfinite(v)) values.push_back(v);
    }
    expectSameAsPrintf(values, "random bit patterns");
}

// Logged differences: the integer shortcut must give the characters of the
// single-precision subtraction, also where operands are not exact floats.
TEST(NumberFormat, DifferenceLinesMatchSinglePrecisionSubtraction) {
    // 16777217 is no float and rounds to 16777216, so big + 1 minus big must read "0", although
    // the integers differ by 1.
    const std::int32_t big = 1 << 24;
    const std::int32_t operands[] = {0,       1,        -1,    2047,      4095,       4096,
                                     4097,    65535,    -4096, -4097,     big - 1,    big,
                                     big + 1, -big + 1, -big,  123456789, 2147483647, -2147483647 - 1};
    int mismatches = 0, checked = 0;
    auto check = [&](std::int32_t minuend, std::int32_t subtrahend) {
        ++checked;
        char text[number_format::lineRoom + number_format::maxChars + 8];
        const std::string actual(text, number_format::writeDifferenceLine(text, minuend, subtrahend));
        // Each operand is rounded to float before subtracting. This also keeps 2147483647 -
        // (-2147483648) from overflowing an int32: it becomes 4294967296, "4.29497e+09".
        const std::string expected = viaPrintf(static_cast<float>(minuend) - static_cast<float>(subtrahend)) + "\n";
        if (actual != expected && ++mismatches <= 10)
            ADD_FAILURE() << minuend << " - " << subtrahend << " gives \"" << actual << "\", expected \"" << expected
                          << "\"";
    };
    for (std::int32_t a : operands)
        for (std::int32_t b : operands) check(a, b);
    // Runs through every small difference of either sign, with minuends from -4000 to 6000.
    for (std::int32_t d = -5000; d <= 5000; ++d) check(d + 1000, 1000);
    EXPECT_EQ(mismatches, 0) << checked << " pairs checked";
}

struct IntegerCase {
    std::int64_t value;
    const char* text;
};

TEST(NumberFormat, IntegerTable) {
    // INT64_MIN is the hard case: its magnitude does not fit an int64, so it cannot simply be
    // negated, and its 20 characters are the longest text here.
    const IntegerCase cases[] = {
        {0, "0"},
        {-1, "-1"},
        {1024, "1024"},
        {INT32_MAX, "2147483647"},
        {INT32_MIN, "-2147483648"},
        {UINT32_MAX, "4294967295"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const IntegerCase& c : cases) {
        char text[number_format::maxChars + 8];
        std::memset(text, '#', sizeof text);
        char* end = number_format::writeInteger(text, c.value);
        // ASSERT rather than EXPECT, so that a text that is too long ends the test before a string
        // is made from it.
        ASSERT_LE(end - text, number_format::maxChars) << c.text;
        EXPECT_EQ(std::string(text, end), c.text);
    }
}

// The one fixed-point text of the terminal's figures: the value as stored
// taken to the nearest, an exact half to even, as printf's "%.*f". The live
// run's texts rounded the value times 10^decimals instead, so 0.15 (stored
// just below) read "0.2" there and "0.1" in the board checks' lines.
TEST(NumberFormat, FixedRoundsTheStoredValueAsPrintfDoes) {
    struct FixedCase {
        double value;
        int decimals;
        // Null where only the length is checked.
        const char* text;
    };
    const FixedCase cases[] = {
        {12.3449, 3, "12.345"},
        {2.0044, 3, "2.004"},
        // Stored just below the half: down, where scaling first rounded up.
        {0.15, 1, "0.1"},
        {2.675, 2, "2.67"},
        {0.0045, 3, "0.004"},
        // Stored just above the half: up.
        {8.345, 2, "8.35"},
        // Exact halves go to the even digit.
        {95.25, 1, "95.2"},
        {0.125, 2, "0.12"},
        {0.0625, 3, "0.062"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-1.25, 1, "-1.2"},
        // No minus sign on a text of zero.
        {-0.0001, 3, "0.000"},
        {-0.0, 2, "0.00"},
        {-0.4, 0, "0"},
        {-0.6, 0, "-1"},
        {0, 1, "0.0"},
        {1e20, 1, "100000000000000000000.0"},
        {std::numeric_limits<double>::max(), 0, nullptr},  // 309 digits
        {std::nan(""), 2, "nan"},
        {std::numeric_limits<double>::infinity(), 2, "inf"},
    };
    for (const FixedCase& c : cases) {
        const std::string text = number_format::fixed(c.value, c.decimals);
        if (c.text == nullptr) {
            EXPECT_EQ(text.size(), 309u) << text;
            continue;
        }
        EXPECT_EQ(text, c.text) << c.value << " with " << c.decimals << " decimals";
        // Texts of zero are left out because printf keeps the sign: -0.0001 with 3 decimals prints
        // "-0.000" there and "0.000" here. The first condition leaves out nan and inf.
        if (std::isfinite(c.value) && text.find_first_not_of("-0.") != std::string::npos) {
            char printed[64];
            std::snprintf(printed, sizeof printed, "%.*f", c.decimals, c.value);
            EXPECT_EQ(text, printed) << "printf differs";
        }
    }
}

TEST(NumberFormat, ShortestReadsBackAsTheSameDouble) {
    const double values[] = {0.3, 1e-05, 1.0 / 3.0, -2.5, 1e300, 5e-324, 123456789.125, 0};
    for (const double value : values) {
        const std::string text = number_format::shortest(value);
        // Exact equality on purpose: a text one digit too short may read back as a neighbouring
        // double. 5e-324, the smallest subnormal, must survive as well.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        EXPECT_EQ(text.find(','), std::string::npos) << text;
    }
    // Reading back alone would also accept "0.29999999999999999" for 0.3; these texts pin down
    // that the short form is chosen.
    EXPECT_EQ(number_format::shortest(0.3), "0.3");
    EXPECT_EQ(number_format::shortest(1e-05), "1e-05");
    EXPECT_EQ(number_format::shortest(-2.5), "-2.5");
}

}  // namespace
