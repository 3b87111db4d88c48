/*
 * Turns numbers into characters in a caller's buffer; each writer returns the end of its text, so
 * the next one can carry on from there. Single-precision values take an exact path when they are
 * whole or half numbers and otherwise go through std::to_chars with six digits. The line writers
 * first look in a constant table of finished lines, filled once during static initialization by
 * that same float writer, and fall back to formatting when the value is not in it.
 */
#include "logic/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace number_format {

char* writeInteger(char* out, std::int64_t value) {
    return std::to_chars(out, out + maxChars, value).ptr;
}

char* writeFloat(char* out, float value) {
    // Logged values are differences of integers, or halves of them: take the
    // exact shortcut for those; the general path gives the same characters.
    if (value > -1e6f && value < 1e6f) {
        const float twice = value * 2.0f;
        const auto twiceInt = static_cast<std::int32_t>(twice);
        if (static_cast<float>(twiceInt) == twice) {
            if ((twiceInt & 1) == 0) {
                if (twiceInt == 0 && std::signbit(value)) *out++ = '-';  // "%g" of -0 is "-0"
                return std::to_chars(out, out + maxChars, twiceInt / 2).ptr;
            }
            // Six digits hold a half exactly only below 100000: 99999.5 fits, but 100000.5 would
            // need seven and goes to the rounding path below.
            if (value > -1e5f && value < 1e5f) {
                // The sign is written apart from the digits: -0.5 doubles to -1, and -1 / 2 is 0,
                // which would lose the minus.
                if (twiceInt < 0) *out++ = '-';
                const std::int32_t magnitude = twiceInt < 0 ? -twiceInt : twiceInt;
                out = std::to_chars(out, out + maxChars, magnitude / 2).ptr;
                *out++ = '.';
                *out++ = '5';
                return out;
            }
        }
    }
    if (std::isnan(value)) {
        const char* text = std::signbit(value) ? "-nan" : "nan";
        while (*text) *out++ = *text++;
        return out;
    }
    return std::to_chars(out, out + maxChars, static_cast<double>(value), std::chars_format::general, 6).ptr;
}

namespace {

// Texts of every half-integer value h/2 for h in [-8192, 8191], with the line feed.
struct LineTable {
    static constexpr int lowest = -8192;
    static constexpr int count = 16384;
    struct Entry {
        char text[15];
        unsigned char length;
    };
    std::array<Entry, count> entries;

    LineTable() {
        for (int n = 0; n < count; ++n) {
            Entry& entry = entries[n];
            char* end = writeFloat(entry.text, static_cast<float>(lowest + n) / 2.0f);
            *end++ = '\n';
            entry.length = static_cast<unsigned char>(end - entry.text);
        }
    }
};
static_assert(sizeof(LineTable::Entry) == lineRoom, "one entry is copied whole");

// Built before main: no guard to check on every line.
const LineTable table;
const LineTable& lineTable() { return table; }

}  // namespace

char* writeFloatLine(char* out, float value) {
    const float twice = value * 2.0f;
    if (twice >= static_cast<float>(LineTable::lowest) && twice < static_cast<float>(LineTable::lowest + LineTable::count)) {
        const auto index = static_cast<int>(twice);
        // Exact halves only, and not -0, whose text is "-0".
        if (static_cast<float>(index) == twice && !(index == 0 && std::signbit(value))) {
            // The whole entry is copied, length byte included, so out needs lineRoom bytes free,
            // and what lies past the returned end is leftover. For 12.5, twice is 25 and the entry
            // is 25 + 8192 = 8217, five characters with the line feed.
            const LineTable::Entry& entry = lineTable().entries[index - LineTable::lowest];
            std::memcpy(out, &entry, sizeof entry);
            return out + entry.length;
        }
    }
    char* end = writeFloat(out, value);
    *end++ = '\n';
    return end;
}

char* writeDifferenceLine(char* out, std::int32_t minuend, std::int32_t subtrahend) {
    constexpr std::int32_t exact = 1 << 24;  // every integer below this is a float
    // Outside this range the conversion to float can round: 16777217 - 16777216 is 1 in integers
    // but 0 in floats, and the fallback gives the float result. Inside it, twice stays below 2^26
    // in size and cannot overflow.
    if (minuend > -exact && minuend < exact && subtrahend > -exact && subtrahend < exact) {
        const std::int32_t twice = 2 * (minuend - subtrahend);
        if (twice >= LineTable::lowest && twice < LineTable::lowest + LineTable::count) {
            const LineTable::Entry& entry = lineTable().entries[twice - LineTable::lowest];
            std::memcpy(out, &entry, sizeof entry);
            return out + entry.length;
        }
    }
    return writeFloatLine(out, static_cast<float>(minuend) - static_cast<float>(subtrahend));
}

std::string formatFloat(float value) {
    char buffer[maxChars];
    return std::string(buffer, writeFloat(buffer, value));
}

}  // namespace number_format
