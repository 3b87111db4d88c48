// The keyword table as the programs print it, against the manual page: every
// keyword the programs take is described there with its argument, and the
// page describes no keyword the programs do not take.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Rows = std::map<std::string, std::string>;  // keyword -> its argument text

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// --keywords: a heading naming the columns, then one line per keyword.
Rows printedRows(const std::string& program) {
    const e2e::Run run = e2e::run({program, "--keywords"});
    EXPECT_EQ(run.status, 0) << program;
    const std::vector<std::string> lines = e2e::splitLines(run.out);
    Rows rows;
    if (lines.empty()) {
        ADD_FAILURE() << program << " printed nothing";
        return rows;
    }
    const std::size_t argumentColumn = lines[0].find("ARGUMENT"), helpColumn = lines[0].find("HELP");
    EXPECT_EQ(lines[0].rfind("KEYWORD", 0), 0u) << lines[0];
    EXPECT_NE(argumentColumn, std::string::npos);
    EXPECT_NE(helpColumn, std::string::npos);
    if (argumentColumn == std::string::npos || helpColumn == std::string::npos) return rows;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        SCOPED_TRACE(line);
        const std::string keyword = trimmed(line.substr(0, argumentColumn));
        EXPECT_FALSE(keyword.empty());
        EXPECT_EQ(keyword.find(' '), std::string::npos);
        EXPECT_GT(line.size(), helpColumn) << "no help";
        EXPECT_TRUE(rows.emplace(keyword, trimmed(line.substr(argumentColumn, helpColumn - argumentColumn))).second)
            << "twice";
    }
    return rows;
}

// A heading line of the page (".B r", ".BR sync \", \" unsync") as it reads:
// the macro's arguments joined, quotes and font changes gone.
std::string headingText(const std::string& line) {
    std::string text;
    bool quoted = false, inMacro = true;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (inMacro) {
            inMacro = c != ' ';
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            continue;
        } else if (c == '\\' && k + 1 < line.size() && line[k + 1] == 'f') {
            k += 2;  // \fB, \fI, \fR, \fP
        } else if (c == '\\' && k + 1 < line.size() && line[k + 1] == '-') {
            text += '-';
            ++k;
        } else {
            text += c;
        }
    }
    return text;
}

// The COMMANDS section's tagged paragraphs up to its first subsection: each
// heading names one keyword or several (", " between them), each with its argument.
Rows manualRows(const std::string& page) {
    std::istringstream in(e2e::readFile(page));
    std::string line, previous;
    bool inCommands = false;
    Rows rows;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0) inCommands = line == ".SH COMMANDS";
        if (inCommands && previous == ".TP") {
            std::string heading = headingText(line);
            for (std::size_t start = 0; start <= heading.size();) {
                std::size_t end = heading.find(", ", start);
                if (end == std::string::npos) end = heading.size();
                const std::string entry = heading.substr(start, end - start);
                const std::size_t space = entry.find(' ');
                const std::string keyword = entry.substr(0, space);
                const std::string argument = space == std::string::npos ? "" : entry.substr(space + 1);
                EXPECT_TRUE(rows.emplace(keyword, argument).second) << page << ": " << keyword << " twice";
                start = end + 2;
            }
        }
        previous = line;
    }
    return rows;
}

TEST(Keywords, TheManualPageDescribesEveryKeywordWithItsArgument) {
    const struct {
        const char* program;
        const char* page;
    } programs[] = {{USB_TESTER, MAN_PAGE_DIR "/usb_tester.1"}, {USB_TESTER_FAKE, MAN_PAGE_DIR "/usb_tester_fake.1"}};
    Rows first;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        const Rows printed = printedRows(p.program);
        // Every keyword there is, among them the ones with arguments.
        EXPECT_GE(printed.size(), 17u);
        ASSERT_EQ(printed.count("run"), 1u);
        EXPECT_EQ(printed.at("run"), "[N]");
        EXPECT_EQ(manualRows(p.page), printed) << p.page;
        if (first.empty()) first = printed;
        EXPECT_EQ(printed, first) << "the two programs take different keywords";
    }
}

// --keywords is a question of its own: with anything else it is bad use.
TEST(Keywords, KeywordsOptionTakesNoOtherOption) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{USB_TESTER_FAKE, "--keywords", "--batch", "-"},
          std::vector<std::string>{USB_TESTER_FAKE, "--board-name", "B1", "--keywords"}}) {
        const e2e::Run run = e2e::run(argv);
        EXPECT_EQ(run.status, 2) << argv.back();
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
