// The readers of DC_LUT.txt (8192 entries) and ADC_conversion.txt (4 entries):
// decimal numbers only. Checked against strtof for the same numbers, with the
// forms strtof takes but a decimal reader refuses (inf, nan, hexadecimal)
// screened out first; a value too small for single precision is strtof's
// nearest one, and an exponent mark strtof leaves behind ends the reading.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "logic/formats/table_readers.h"

#ifndef TABLE_ENTRIES
#error "TABLE_ENTRIES: the size of the table read"
#endif

namespace {
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int entries = TABLE_ENTRIES;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<float> previous(entries), table;
    for (int k = 0; k < entries; ++k) previous[k] = -0.125f * static_cast<float>(k + 1);
    table = previous;

    const int read = table_readers::readFloats(text, table.data(), entries);
    FUZZ_CHECK(read >= 0 && read <= entries);
    for (int k = read; k < entries; ++k) FUZZ_CHECK(sameBits(table[k], previous[k]));
    for (int k = 0; k < read; ++k) FUZZ_CHECK(std::isfinite(table[k]));

    const std::string terminated(text);
    const char* p = terminated.c_str();
    const char* textEnd = p + terminated.size();
    int expected = 0;
    while (expected < entries) {
        while (isCSpace(*p)) ++p;
        if (itemLength(p, textEnd) > table_readers::longestItem) break;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (!isDecimalDigit(*p) && !(*p == '.' && isDecimalDigit(p[1]))) break;
        float value = 0.0f;
        char* stop = nullptr;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            stop = const_cast<char*>(p + 1);  // decimal only: the number is the 0 before the x
        } else {
            errno = 0;
            value = std::strtof(p, &stop);
            if (errno == ERANGE && std::isinf(value)) break;  // too large: the reader stops there
            // "1e", "2.5E+": the extraction takes the mark and fails, unless the number had its exponent.
            const bool hadExponent = std::memchr(p, 'e', stop - p) || std::memchr(p, 'E', stop - p);
            if (!hadExponent && (*stop == 'e' || *stop == 'E')) break;
        }
        FUZZ_CHECK(sameBits(table[expected], negative ? -value : value));
        ++expected;
        p = stop;
    }
    FUZZ_CHECK(read == expected);
    return 0;
}
