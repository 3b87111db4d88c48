// Readers of the calibration files: whitespace-separated numbers that fill a
// table's first entries in order, as the standard formatted extraction takes
// them. Reading stops for good at the first item that is not a number or lies
// outside the entry's range; that entry and every later one keep their
// previous values.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "logic/formats/loaded.h"

namespace table_readers {

// Signed decimal integers with an optional sign. Returns how many entries were set.
int readIntegers(std::string_view text, std::int32_t* entries, int count);

// Decimal numbers with optional sign, decimal point and exponent. A value too
// small for single precision is taken as the nearest one (0 or a denormal);
// one too large, or an exponent without digits ("1e", "2.5E+"), stops the reading.
int readFloats(std::string_view text, float* entries, int count);

// The same readers on a file, in memory bounded by a small constant whatever
// the file holds. Only a regular file is read: a device, fifo or directory is
// reported as not opened, without waiting on it or reading it. The value is
// how many entries were set; a read that failed part way is cannotRead.
text_files::Loaded<int> readIntegerFile(const char* name, std::int32_t* entries, int count);
text_files::Loaded<int> readFloatFile(const char* name, float* entries, int count);

// The longest item the readers take as a possible number; a longer one is
// not a number (a table's numbers are a few dozen characters at most).
constexpr int longestItem = 4096;

}  // namespace table_readers
