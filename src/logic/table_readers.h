// Readers of the calibration files: whitespace-separated numbers that fill a
// table's first entries in order. Reading stops for good at the first item
// that is not a number or lies outside the entry's range; that entry and
// every later one keep their previous values.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace table_readers {

// Signed decimal integers with an optional sign. Returns how many entries were set.
int readIntegers(std::string_view text, std::int32_t* entries, int count);

// Decimal numbers with optional sign, decimal point and exponent.
int readFloats(std::string_view text, float* entries, int count);

struct FileText {
    bool opened = false;
    int error = 0;  // errno of the failed open or read
    std::string text;
};
FileText readWholeFile(const char* name);

// "NAME: cannot open (reason); WHAT unchanged\n" or
// "NAME: n of N values read; the rest unchanged\n"; empty when all were read.
std::string shortfallMessage(const char* name, const FileText& file, int valuesRead, int valuesWanted,
                             const char* whatUnchanged);

}  // namespace table_readers
