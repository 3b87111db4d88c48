/*
 * Builds the fixed pieces of a self-contained XHTML page as strings, with the style sheet written
 * inline. A page comes together by concatenation: prologue() first, then the body, then
 * epilogue(), and inside the body tableStart(), some row() calls and tableEnd(). The opening
 * functions leave elements open that their partners close, so that order keeps the XML
 * well-formed. No state is kept between calls.
 */
#include "logic/pages/page.h"

#include <cmath>

#include "logic/formats/markup_text.h"
#include "logic/formats/number_format.h"

namespace page {

// Each component must lie in 0..255, since its two halves index a table of 16 digits. For 107, 107
// >> 4 is 6 and 107 & 15 is 11, which gives "6b".
std::string hex(const figure::Colour& colour) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (int part : {colour.r, colour.g, colour.b}) {
        out += digits[part >> 4];
        out += digits[part & 15];
    }
    return out;
}

// An element with the classes note and fail matches .fail and .note with equal weight, and the
// later .note would turn it grey. The two-class rule .note.fail outweighs both, and
// .note.incomplete works the same way.
std::string styleSheet() {
    return R"(
@page { size: A4; margin: 14mm; }
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #111; margin: 0 auto; max-width: 190mm; }
h1 { font-size: 16pt; margin: 0 0 4pt 0; }
h2 { font-size: 12pt; margin: 14pt 0 4pt 0; border-bottom: 1px solid #bbb; }
h3 { font-size: 10pt; margin: 8pt 0 2pt 0; }
h2, h3 { break-after: avoid; page-break-after: avoid; }
table { border-collapse: collapse; margin: 4pt 0; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
th, td { border: 1px solid #bbb; padding: 2pt 6pt; text-align: right; }
th:first-child, td:first-child { text-align: left; }
td.text, th.text { text-align: left; }
.verdict { font-size: 20pt; font-weight: bold; padding: 4pt 12pt; display: inline-block; margin: 6pt 0; }
.summary { font-size: 16pt; font-weight: bold; margin: 6pt 0; }
.pass { color: )" +
           hex(passColour) +
           R"(; }
.fail { color: )" +
           hex(failColour) +
           R"(; }
.incomplete { color: )" +
           hex(incompleteColour) +
           R"(; }
.verdict.pass { background: )" +
           hex(passBackground) +
           R"(; }
.verdict.fail { background: )" +
           hex(failBackground) +
           R"(; }
.verdict.incomplete { background: )" +
           hex(incompleteBackground) +
           R"(; }
td.failed { font-weight: bold; background: )" +
           hex(failBackground) +
           R"(; }
.defects th:nth-child(3), .defects td:nth-child(3), .defects th:nth-child(5), .defects td:nth-child(5) { text-align: left; }
.note { color: #555; }
.note.fail { color: )" +
           hex(failColour) +
           R"(; }
.note.incomplete { color: )" +
           hex(incompleteColour) +
           R"(; }
.population td, .population th { font-size: 8.5pt; padding: 1pt 4pt; }
.identity td, .identity th { border: none; padding: 1pt 8pt 1pt 0; text-align: left; }
figure { margin: 10pt 0; break-inside: avoid; page-break-inside: avoid; }
figure.half { display: inline-block; width: 49%; margin: 4pt 0; vertical-align: top; }
figcaption { font-weight: bold; margin-bottom: 2pt; }
svg { width: 100%; height: auto; }
)";
}

std::string prologue(const std::string& title) {
    // The style sheet goes in unescaped, which holds only while it contains no "<" or "&": an XML
    // parser would read them as markup.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>" +
           markup_text::xmlEscaped(title) + "</title>\n<style>" + styleSheet() + "</style>\n</head>\n<body>\n";
}

std::string epilogue() { return "</body>\n</html>\n"; }

// The tag is written into both the opening and the closing element, so it must be a bare name
// without attributes.
std::string row(const std::vector<std::string>& cells, const char* tag) {
    std::string out = "<tr>";
    for (const std::string& cell : cells) out += std::string("<") + tag + ">" + cell + "</" + tag + ">";
    return out + "</tr>\n";
}

std::string tableStart(const std::string& cssClass, const std::vector<std::string>& headers) {
    std::string out = cssClass.empty() ? "<table>\n" : "<table class=\"" + cssClass + "\">\n";
    return out + "<thead>\n" + row(headers, "th") + "</thead>\n<tbody>\n";
}

std::string tableEnd() { return "</tbody>\n</table>\n"; }

std::string number(double value, int digits) {
    // Infinity and NaN both come out as "-".
    return std::isfinite(value) ? number_format::significant(value, digits) : "-";
}

}  // namespace page
