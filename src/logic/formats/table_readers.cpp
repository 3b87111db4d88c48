#include "logic/formats/table_readers.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "logic/formats/input_file.h"
#include "logic/formats/line_text.h"

namespace table_readers {

namespace {

bool isSpace(char c) { return c == '\n' || line_text::isBlank(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One blank-delimited item at a time from a text in memory or from a file read
// through a fixed window. A number never spans blanks, so an item that is
// whole in the window can be parsed there.
class Items {
public:
    explicit Items(std::string_view text) : next_(text.data()), end_(text.data() + text.size()) {}
    explicit Items(text_files::InputFile& file)
        : file_(&file), window_(new char[windowSize]), next_(window_.get()), end_(window_.get()) {
        atEnd_ = false;
    }

    // The next item, whole, as [first, last); false at the end of the data, on
    // a read error, or when the item is longer than any number.
    bool next(const char*& first, const char*& last) {
        for (;;) {
            while (next_ != end_ && isSpace(*next_)) ++next_;
            if (next_ != end_) {
                const char* stop = next_;
                while (stop != end_ && !isSpace(*stop)) ++stop;
                if (stop - next_ > longestItem) return false;  // not a number, whatever follows
                if (stop != end_ || atEnd_) {
                    first = next_;
                    last = stop;
                    return true;
                }
            } else if (atEnd_) {
                return false;
            }
            if (!refill()) return false;
        }
    }
    // The parser took the data up to p; the rest of the item comes next.
    void consumeTo(const char* p) { next_ = p; }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t windowSize = 64 * 1024;
    static_assert(windowSize > longestItem, "an item of the longest length fits the window");

    // Keeps the unparsed part, then reads more behind it.
    bool refill() {
        const std::size_t kept = static_cast<std::size_t>(end_ - next_);
        std::memmove(window_.get(), next_, kept);
        next_ = window_.get();
        end_ = next_ + kept;
        const long got = file_->read(window_.get() + kept, windowSize - kept);
        if (got < 0) {
            failed_ = true;
            return false;
        }
        if (got == 0) atEnd_ = true;
        end_ += got;
        return true;
    }

    text_files::InputFile* file_ = nullptr;
    std::unique_ptr<char[]> window_;
    const char* next_;
    const char* end_;
    bool atEnd_ = true;
    bool failed_ = false;
};

// Skips an optional sign; from_chars takes a minus but no plus.
bool takeSign(const char*& p, const char* end) {
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    return negative;
}

bool parseInteger(const char*& p, const char* end, std::int32_t& value) {
    const bool negative = takeSign(p, end);
    if (p == end || !isDigit(*p)) return false;
    std::uint64_t magnitude = 0;
    const auto [next, ec] = std::from_chars(p, end, magnitude);
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (ec != std::errc() || magnitude > limit) return false;
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    p = next;
    return true;
}

// The C library's own conversion in the "C" locale, for the values from_chars
// refuses as out of range: it gives the nearest denormal or zero on underflow.
float convertInCLocale(const char* first, const char* last) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text(first, last);
    return ::strtof_l(text.c_str(), nullptr, cLocale);
}

bool parseFloat(const char*& p, const char* end, float& value) {
    const bool negative = takeSign(p, end);
    // Decimal numbers only: no inf, nan or hexadecimal forms.
    if (p == end || !(isDigit(*p) || (*p == '.' && p + 1 != end && isDigit(p[1])))) return false;
    float magnitude = 0.0f;
    const auto [next, ec] = std::from_chars(p, end, magnitude, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return false;
    // An exponent mark that from_chars left behind has no digits: the whole item is not a number.
    if (next != end && (*next == 'e' || *next == 'E') &&
        std::find_if(p, next, [](char c) { return c == 'e' || c == 'E'; }) == next)
        return false;
    if (ec == std::errc::result_out_of_range) {
        magnitude = convertInCLocale(p, next);
        if (std::isinf(magnitude)) return false;
    }
    value = negative ? -magnitude : magnitude;
    p = next;
    return true;
}

template <typename Entry, typename Parse>
int readItems(Items& items, Entry* entries, int count, Parse parse) {
    for (int n = 0; n < count; ++n) {
        const char* first;
        const char* last;
        if (!items.next(first, last)) return n;
        Entry value;
        if (!parse(first, last, value)) return n;
        entries[n] = value;
        items.consumeTo(first);
    }
    return count;
}

template <typename Entry, typename Parse>
text_files::Loaded<int> readFile(const char* name, Entry* entries, int count, Parse parse) {
    text_files::Loaded<int> result;
    text_files::InputFile file(name);
    if (!file.opened()) return result.failAs(text_files::openFailure(name, file));
    Items items(file);
    result.value = readItems(items, entries, count, parse);
    if (items.failed())
        result.fail(text_files::Reason::cannotRead, std::string(name) + ": " + file.failure(), file.failure());
    return result;
}

}  // namespace

int readIntegers(std::string_view text, std::int32_t* entries, int count) {
    Items items(text);
    return readItems(items, entries, count, parseInteger);
}

int readFloats(std::string_view text, float* entries, int count) {
    Items items(text);
    return readItems(items, entries, count, parseFloat);
}

text_files::Loaded<int> readIntegerFile(const char* name, std::int32_t* entries, int count) {
    return readFile(name, entries, count, parseInteger);
}

text_files::Loaded<int> readFloatFile(const char* name, float* entries, int count) {
    return readFile(name, entries, count, parseFloat);
}

}  // namespace table_readers
