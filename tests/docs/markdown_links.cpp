/*
 * Checks the relative links of Markdown files by reading the text line by line, without a full
 * Markdown parser. One filter, forTextLines, drops code blocks and numbers the remaining lines;
 * both link extraction and anchor building go through it, so they agree on what is code.
 * brokenLinks ties them together: it takes the links of one file, resolves each against that
 * file's folder, and reads the target again when an anchor has to be matched. markdownFiles
 * supplies the files to check. No state is kept between calls.
 */
#include "markdown_links.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace markdown_links {
namespace {

// A file that cannot be opened reads as empty text, and so has no links and no anchors.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Element k is line k + 1 of the file. A carriage return stays at the end of its line, which later
// steps allow for.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Up to three leading spaces are allowed; with four the line is indented text instead. Words after
// the marker, such as a language name, do not matter.
bool isFence(const std::string& line) {
    const auto start = line.find_first_not_of(' ');
    return start != std::string::npos && start < 4 &&
           (line.compare(start, 3, "```") == 0 || line.compare(start, 3, "~~~") == 0);
}

// The line's text outside code spans (a run of backticks up to the same run).
std::string withoutCodeSpans(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '`') {
            out += line[i++];
            continue;
        }
        // When the backticks reach the end of the line, find_first_not_of gives npos and the run
        // comes out huge; the next line cuts it back. For "a``" with i = 1 it becomes 2.
        std::size_t run = line.find_first_not_of('`', i) - i;
        if (i + run > line.size()) run = line.size() - i;
        const std::string fence(run, '`');
        const auto close = line.find(fence, i + run);
        // A run that is never closed is ordinary text and is kept.
        if (close == std::string::npos) {
            out += line.substr(i, run);
            i += run;
        } else {
            // The space keeps the text on both sides apart: without it "]`x`(y)" would turn into
            // "](y)" and pass for a link.
            out += ' ';
            i = close + run;
        }
    }
    return out;
}

// Lines that are Markdown text, not code: fenced and indented blocks left out.
template <typename Visit>
void forTextLines(const std::string& markdown, Visit visit) {
    bool fenced = false;
    // Starts true so that an indented first line counts as code, as it would after a blank line.
    bool previousBlank = true;
    bool inIndentedBlock = false;
    const auto lines = linesOf(markdown);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (isFence(line)) {
            fenced = !fenced;
            previousBlank = false;
            continue;
        }
        if (fenced) continue;
        const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
        const bool indented = line.rfind("    ", 0) == 0 || line.rfind("\t", 0) == 0;
        // An indented line opens a code block only after a blank line (else it
        // continues a paragraph or a list item) and keeps it open until a
        // line that is neither blank nor indented.
        if (!blank) inIndentedBlock = indented && (inIndentedBlock || previousBlank);
        // Updated only after the test above, which needs the state of the line before.
        previousBlank = blank;
        if (blank || inIndentedBlock) continue;
        visit(static_cast<int>(k + 1), line);
    }
}

}  // namespace

std::vector<Link> linksOf(const std::string& markdown) {
    std::vector<Link> links;
    forTextLines(markdown, [&](int number, const std::string& line) {
        const std::string text = withoutCodeSpans(line);
        // A picture has the same "](" as a link, so one search finds both.
        for (std::size_t open = text.find("]("); open != std::string::npos; open = text.find("](", open + 2)) {
            const auto close = text.find(')', open + 2);
            // With no ')' left on this line, no later "](" can close either. A link has to end on
            // the line where its target starts.
            if (close == std::string::npos) break;
            std::string target = text.substr(open + 2, close - open - 2);
            // A title after the target: [text](target "title").
            if (const auto space = target.find(' '); space != std::string::npos) target.resize(space);
            // Angle brackets around a target are not part of the path.
            if (target.size() > 1 && target.front() == '<' && target.back() == '>')
                target = target.substr(1, target.size() - 2);
            links.push_back({number, target});
        }
    });
    return links;
}

std::vector<std::string> anchorsOf(const std::string& markdown) {
    std::vector<std::string> anchors;
    std::map<std::string, int> seen;
    forTextLines(markdown, [&](int, const std::string& line) {
        const auto hashes = line.find_first_not_of('#');
        // The count of '#' is the heading level, 1 to 6, and a space must follow. A line of
        // nothing but '#' gives npos, which the earlier tests catch before line[hashes] is read.
        if (hashes == 0 || hashes > 6 || hashes == std::string::npos || line[hashes] != ' ') return;
        std::string heading = line.substr(hashes + 1);
        while (!heading.empty() && (heading.back() == ' ' || heading.back() == '\r')) heading.pop_back();
        std::string slug;
        for (const char c : heading) {
            // isalnum and tolower are undefined for negative values, which a plain char may hold
            // for bytes from 0x80 up. Those bytes are kept below, so UTF-8 letters survive: "Its
            // part: one, two" gives "its-part-one-two".
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte))
                slug += static_cast<char>(std::tolower(byte));
            else if (c == ' ')
                slug += '-';
            else if (c == '-' || c == '_' || byte >= 0x80)
                slug += c;
        }
        // The count before this heading: a heading "Part" met three times gives part, part-1 and
        // part-2.
        const int repeats = seen[slug]++;
        anchors.push_back(repeats == 0 ? slug : slug + "-" + std::to_string(repeats));
    });
    return anchors;
}

std::vector<std::string> brokenLinks(const std::filesystem::path& file) {
    std::vector<std::string> broken;
    const std::string markdown = readFile(file);
    for (const Link& link : linksOf(markdown)) {
        const auto report = [&](const std::string& reason) {
            broken.push_back(file.string() + ":" + std::to_string(link.line) + ": link " + link.target + ": " + reason);
        };
        const auto colon = link.target.find(':');
        // A colon before any '/' or '#' marks a scheme: "mailto:x" has neither, so npos exceeds
        // the colon's place. In "docs/a:b" the slash comes first, and it is checked as a path.
        if (colon != std::string::npos && link.target.find_first_of("/#") > colon) continue;  // a scheme
        if (link.target.empty()) {
            report("empty");
            continue;
        }
        const auto hash = link.target.find('#');
        const std::string path = link.target.substr(0, hash);
        // A bare "#start" has no path and refers to the file that holds the link.
        const std::filesystem::path resolved = path.empty() ? file : file.parent_path() / path;
        // With the error code, exists does not throw; a path that cannot be examined is reported
        // as missing.
        std::error_code error;
        if (!std::filesystem::exists(resolved, error)) {
            report("no such file");
            continue;
        }
        // Without a fragment an existing file or directory is enough.
        if (hash == std::string::npos) continue;
        const std::string anchor = link.target.substr(hash + 1);
        if (resolved.extension() != ".md" || std::filesystem::is_directory(resolved)) {
            report("an anchor into a file that is not Markdown");
            continue;
        }
        // The comparison is exact, so a fragment in capitals does not match.
        const auto anchors = anchorsOf(readFile(resolved));
        if (std::find(anchors.begin(), anchors.end(), anchor) == anchors.end())
            report("no heading makes the anchor #" + anchor);
    }
    return broken;
}

std::vector<std::filesystem::path> markdownFiles(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    // A range-based for would hide the iterator, which is needed to skip a folder. The names below
    // the root are tested, not the root's own, so a tree may itself sit in a folder called
    // "build".
    auto entry = std::filesystem::recursive_directory_iterator(root);
    for (; entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        const std::string name = entry->path().filename().string();
        if (entry->is_directory() && (name.rfind('.', 0) == 0 || name.rfind("build", 0) == 0)) {
            // Takes effect at the next ++entry, which then steps over the folder without entering
            // it.
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_regular_file() && entry->path().extension() == ".md") files.push_back(entry->path());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace markdown_links
