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

// For people rather than files: at most `digits` significant digits, as %g
// would give them but whatever the locale ("1.2", "0.00428", "1e+03").
std::string significant(double value, int digits);
// The shortest text that reads back as the same double ("0.3", "1e-05").
std::string shortest(double value);
// `decimals` decimals whatever the locale: the value as stored taken to the
// nearest, an exact half to the even digit, as printf's "%.*f" does
// ("2.67" for 2.675, which is stored just below it; "0.12" for 0.125). A
// text of zero has no minus sign ("0.000" for -0.0001); "nan", "inf".
std::string fixed(double value, int decimals);

// writeFloat followed by a line feed. The values the logs hold (differences
// of integers and their halves, within +-4096) come from a table made once.
// Writes up to 16 bytes at out whatever the text's length: leave that room.
constexpr int lineRoom = 16;
char* writeFloatLine(char* out, float value);

// The line of float(minuend) - float(subtrahend), computed in single
// precision: for operands below 2^24 that is their exact integer difference.
char* writeDifferenceLine(char* out, std::int32_t minuend, std::int32_t subtrahend);

// A drawing coordinate for SVG: at most two decimals, no trailing zeros, never "-0".
std::string coordinate(double value);

}  // namespace number_format
