// The PED_DATA.txt reader: 1024 signed 32-bit entries. Checked against the C
// library's strtol, which follows the same rules: blanks, an optional sign,
// decimal digits; reading stops at anything else or at a value out of range.
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "logic/formats/table_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int entries = 1024;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::array<std::int32_t, entries> previous, table;
    for (int k = 0; k < entries; ++k) previous[k] = static_cast<std::int32_t>(0x9E3779B9u * (k + 1));
    table = previous;

    const int read = table_readers::readIntegers(text, table.data(), entries);
    FUZZ_CHECK(read >= 0 && read <= entries);
    for (int k = read; k < entries; ++k) FUZZ_CHECK(table[k] == previous[k]);

    // A NUL ends the text for strtol; for the reader it is a non-number. Both stop.
    const std::string terminated(text);
    const char* p = terminated.c_str();
    const char* textEnd = p + terminated.size();
    int expected = 0;
    while (expected < entries) {
        while (isCSpace(*p)) ++p;
        if (itemLength(p, textEnd) > table_readers::longestItem) break;
        char* stop = nullptr;
        errno = 0;
        const long value = std::strtol(p, &stop, 10);
        if (stop == p || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) break;
        FUZZ_CHECK(table[expected] == value);
        ++expected;
        p = stop;
    }
    FUZZ_CHECK(read == expected);
    return 0;
}
