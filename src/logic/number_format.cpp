#include "logic/number_format.h"

#include <charconv>
#include <cmath>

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
                return writeInteger(out, twiceInt / 2);
            }
            if (value > -1e5f && value < 1e5f) {
                if (twiceInt < 0) *out++ = '-';
                const std::int32_t magnitude = twiceInt < 0 ? -twiceInt : twiceInt;
                out = writeInteger(out, magnitude / 2);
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

std::string formatFloat(float value) {
    char buffer[maxChars];
    return std::string(buffer, writeFloat(buffer, value));
}

}  // namespace number_format
