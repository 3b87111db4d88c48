// The board checks' defect lists in tests: each defect as a line of text, and
// what was found compared with what was expected.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/analysis/board_qa.h"

namespace defect_test {

// A defect as a test expects it: where, of what kind, and by which measure
// when that matters. Its value is never compared.
struct ExpectedDefect {
    ExpectedDefect(int channel, int cell, board_qa::DefectKind kind) : channel(channel), cell(cell), kind(kind) {}
    ExpectedDefect(int channel, int cell, board_qa::DefectKind kind, board_qa::Measure measure)
        : channel(channel), cell(cell), kind(kind), measure(measure) {}

    int channel;
    int cell;
    board_qa::DefectKind kind;
    std::optional<board_qa::Measure> measure;  // not compared when absent
};

inline std::string placeText(int channel, int cell, board_qa::DefectKind kind) {
    return std::to_string(channel) + ":" +
           (cell == board_qa::wholeChannel ? std::string("all") : std::to_string(cell)) + " " +
           acquisition::defectName(kind);
}

inline std::string describe(const std::vector<board_qa::Defect>& defects) {
    std::string text;
    for (const board_qa::Defect& d : defects)
        text += "  " + placeText(d.channel, d.cell, d.kind) + " " + board_qa::measureName(d.measure) + "=" +
                std::to_string(d.value) + "\n";
    return text.empty() ? "  none\n" : text;
}

// The defects found are the ones expected, in order.
inline void expectDefects(const std::vector<board_qa::Defect>& found, const std::vector<ExpectedDefect>& expected,
                          const std::string& what) {
    bool same = found.size() == expected.size();
    for (std::size_t k = 0; same && k < found.size(); ++k) {
        const ExpectedDefect& e = expected[k];
        same = found[k].channel == e.channel && found[k].cell == e.cell && found[k].kind == e.kind &&
               (!e.measure || found[k].measure == *e.measure);
    }
    std::string wanted;
    for (const ExpectedDefect& e : expected)
        wanted += "  " + placeText(e.channel, e.cell, e.kind) +
                  (e.measure ? std::string(" ") + board_qa::measureName(*e.measure) : std::string()) + "\n";
    EXPECT_TRUE(same) << what << "\nfound:\n"
                      << describe(found) << "expected:\n"
                      << (wanted.empty() ? "  none\n" : wanted);
}

}  // namespace defect_test
