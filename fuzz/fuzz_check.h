// An invariant the fuzzer must never break: report it and abort, which
// libFuzzer records as a crash with the input that caused it.
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Whitespace as the C locale's isspace sees it.
inline bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Characters from p up to the next blank or the end of the text (a NUL is
// part of an item): the readers take no item longer than their limit.
inline long itemLength(const char* p, const char* end) {
    const char* stop = p;
    while (stop != end && !isCSpace(*stop)) ++stop;
    return stop - p;
}
