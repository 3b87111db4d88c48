#include "logic/formats/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace number_format {

char* writeInteger(char* out, std::int64_t value) { return std::to_chars(out, out + maxChars, value).ptr; }

std::string significant(double value, int digits) {
    char text[48];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    return std::string(text, result.ptr);
}

std::string shortest(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string fixed(double value, int decimals) {
    // Room for the largest double's 309 digits and the decimals.
    char text[320 + 64];
    decimals = std::clamp(decimals, 0, 64);
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string out(text, result.ptr);
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
    return out;
}

// The general path only: the logs' hot values come from the line table below.
char* writeFloat(char* out, float value) {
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

// Copies the line of h/2 when the table holds it.
bool copyTableLine(char*& out, std::int32_t twice) {
    if (twice < LineTable::lowest || twice >= LineTable::lowest + LineTable::count) return false;
    const LineTable::Entry& entry = lineTable().entries[twice - LineTable::lowest];
    std::memcpy(out, &entry, sizeof entry);
    out += entry.length;
    return true;
}

}  // namespace

char* writeFloatLine(char* out, float value) {
    const float twice = value * 2.0f;
    // Exact halves only (the range check keeps the conversion defined), and not
    // -0, whose text is "-0".
    if (twice > -16777216.0f && twice < 16777216.0f) {
        const auto index = static_cast<std::int32_t>(twice);
        if (static_cast<float>(index) == twice && !(index == 0 && std::signbit(value)) && copyTableLine(out, index))
            return out;
    }
    char* end = writeFloat(out, value);
    *end++ = '\n';
    return end;
}

char* writeDifferenceLine(char* out, std::int32_t minuend, std::int32_t subtrahend) {
    constexpr std::int32_t exact = 1 << 24;  // every integer below this is a float
    if (minuend > -exact && minuend < exact && subtrahend > -exact && subtrahend < exact &&
        copyTableLine(out, 2 * (minuend - subtrahend)))
        return out;
    return writeFloatLine(out, static_cast<float>(minuend) - static_cast<float>(subtrahend));
}

std::string formatFloat(float value) {
    char buffer[maxChars];
    return std::string(buffer, writeFloat(buffer, value));
}

// A coordinate: at most two decimals, no trailing zeros, never "-0".
std::string coordinate(double value) {
    if (!std::isfinite(value)) return "0";
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, std::round(value * 100) / 100, std::chars_format::fixed, 2);
    std::string out(text, result.ptr);
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out;
}

}  // namespace number_format
