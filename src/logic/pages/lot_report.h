// The lot report: LOT_REPORT.json for programs and LOT_REPORT.html, a
// self-contained page (XHTML with inline SVG, for A4) a person reads and
// prints. Both say the same figures; the page draws them too.
#pragma once
#include <string>

#include "logic/analysis/lot.h"
#include "logic/formats/output_file.h"
#include "logic/formats/qa_limits.h"

namespace lot_report {

constexpr const char* pageFile = "LOT_REPORT.html";
constexpr const char* dataFile = "LOT_REPORT.json";

// What the report was made of and by.
struct Context {
    std::string program;  // the program's name
    std::string version;
    std::string time;      // local time the report was made, ISO 8601
    std::string database;  // as given, with any password hidden
    // The selection; empty for none.
    std::string since;
    std::string until;
    std::string station;
    qa_limits::Limits limits;
    bool limitsFromFile = false;
};

// "Lot: N boards, P passed, F failed, O outliers"
std::string summaryLine(const lot::Lot& lot);

std::string jsonText(const lot::Lot& lot, const Context& context);
std::string pageText(const lot::Lot& lot, const Context& context);

// Writes DIR/LOT_REPORT.html and DIR/LOT_REPORT.json, the pair replaced together.
text_files::Written write(const std::string& dir, const lot::Lot& lot, const Context& context);

}  // namespace lot_report
