// Locale-independent number formatting for the data files: the characters of
// C's "%.6g" for a single-precision value, and plain decimal integers.
#pragma once
#include <cstdint>
#include <string>

namespace number_format {

// Longest text either writer can produce ("-1.17549e-38", "-9223372036854775808").
constexpr int maxChars = 20;

// Writes the text at out (no terminator) and returns the end.
char* writeFloat(char* out, float value);
char* writeInteger(char* out, std::int64_t value);

std::string formatFloat(float value);

}  // namespace number_format
