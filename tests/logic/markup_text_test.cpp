// Outside text made safe for the report: XML's reserved characters and
// UTF-8 that a JSON writer and an XML reader accept.
#include <gtest/gtest.h>

#include <string>

#include "logic/formats/markup_text.h"

namespace {

// U+FFFD in UTF-8, three bytes long. The expected texts hold one for each rejected input byte, not
// one per broken sequence.
const std::string replacement = "\xEF\xBF\xBD";

TEST(MarkupText, ValidUtf8KeepsWellFormedTextAndReplacesEachBadByte) {
    // The texts are std::string so that a NUL can sit inside them. In the surrogate row, once ED
    // is rejected, A0 and 80 stand alone and are bad too, hence three replacements. F4 90 80 80
    // would decode to 0x110000, one past the highest character.
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"ASCII", "DRS-0042", "DRS-0042"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"Latin-1", "caf\xE9", "caf" + replacement},
        {"a lone continuation byte", "a\x80z", "a" + replacement + "z"},
        {"cut at the end", "a\xE2\x82", "a" + replacement + replacement},
        {"overlong", "\xC0\xAF", replacement + replacement},
        {"overlong three bytes", "\xE0\x80\xAF", replacement + replacement + replacement},
        {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
        {"never in UTF-8", "\xFE\xFF", replacement + replacement},
        {"the highest character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"NUL kept (escaping drops it)", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(markup_text::validUtf8(c.in), c.out);
    }
}

TEST(MarkupText, XmlEscapedTurnsReservedCharactersIntoEntitiesAndDropsControls) {
    EXPECT_EQ(markup_text::xmlEscaped("a<b & c>d \"q\" 's'"), "a&lt;b &amp; c&gt;d &quot;q&quot; &apos;s&apos;");
    // The explicit length of 19 carries the text past its NUL; built from a plain literal it would
    // end there and leave "end" untested.
    EXPECT_EQ(markup_text::xmlEscaped(std::string("tab\there\nnew\x01\x1F\r\0end", 19)), "tab\there\nnewend");
    EXPECT_EQ(markup_text::xmlEscaped("\xC3\xA9\xE2\x82\xAC"), "\xC3\xA9\xE2\x82\xAC");
}

}  // namespace
