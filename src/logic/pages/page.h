// What the board report's and the lot report's pages share: the style sheet
// and its colours, the document's prologue and end, table rows and tables
// whose header repeats on every printed page, and numbers as the pages show
// them. Each page is well-formed XHTML for A4, self-contained.
#pragma once
#include <string>
#include <vector>

#include "logic/pages/figure.h"

namespace page {

// The verdicts' colours, in text and behind it.
constexpr figure::Colour passColour{10, 107, 10};
constexpr figure::Colour failColour{176, 0, 0};
constexpr figure::Colour incompleteColour{138, 90, 0};
constexpr figure::Colour passBackground{227, 244, 227};
constexpr figure::Colour failBackground{251, 227, 227};
constexpr figure::Colour incompleteBackground{253, 240, 213};

// "#0a6b0a"
std::string hex(const figure::Colour& colour);

// The style sheet both pages use.
std::string styleSheet();

// From the XML declaration to the opening <body>, the title escaped.
std::string prologue(const std::string& title);
// The closing </body> and </html>.
std::string epilogue();

// One row of cells that are already markup.
std::string row(const std::vector<std::string>& cells, const char* tag = "td");

// A table's start: its header row in <thead>, repeated on each printed
// page the table runs over, then <tbody>. The headers are markup.
std::string tableStart(const std::string& cssClass, const std::vector<std::string>& headers);
std::string tableEnd();

// A figure as the pages show it: `digits` significant digits with a
// decimal point whatever the locale, "-" for a value not measured.
std::string number(double value, int digits);

}  // namespace page
