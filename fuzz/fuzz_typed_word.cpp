// The parser of words typed into the command entry, against a plain model:
// hexadecimal digits only, at most 8 significant ones.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "logic/board/command_word.h"

namespace {
bool isHexDigit(char c) { return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Changes only A to F, so 'C' becomes 'c' and digits stay. The comparison at the end needs this
// because %x prints small letters.
char lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const command_word::ParsedWord parsed = command_word::parseTypedWord(text);
    using command_word::ParseStatus;

    bool allHex = true;
    // An empty text leaves this true, which is why emptiness is tested first and has its own
    // status.
    for (char c : text) allHex = allHex && isHexDigit(c);

    if (text.empty()) {
        FUZZ_CHECK(parsed.status == ParseStatus::Empty);
        return 0;
    }
    // A bad character outranks excess width: "123456789g" must be reported as InvalidCharacter,
    // not as TooWide.
    if (!allHex) {
        FUZZ_CHECK(parsed.status == ParseStatus::InvalidCharacter);
        return 0;
    }
    // Leading zeros do not count towards the width: "000000001F" has ten characters but reduces to
    // "1f" and must be accepted.
    const std::size_t first = text.find_first_not_of('0');
    std::string significant;
    if (first == std::string_view::npos) {
        // A text of zeros alone keeps one digit, as %x prints zero.
        significant = "0";
    } else {
        for (char c : text.substr(first)) significant.push_back(lower(c));
    }
    if (significant.size() > 8) {
        FUZZ_CHECK(parsed.status == ParseStatus::TooWide);
        return 0;
    }
    FUZZ_CHECK(parsed.status == ParseStatus::Ok);
    char printed[16];
    // %x gives no leading zeros, the same form as the reduced text, so comparing strings checks
    // the value. Eight digits and the final NUL fit easily.
    std::snprintf(printed, sizeof printed, "%x", static_cast<unsigned>(parsed.word));
    FUZZ_CHECK(significant == printed);
    return 0;
}
