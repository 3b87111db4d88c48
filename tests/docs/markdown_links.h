// The relative links of Markdown files, and which of them lead nowhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace markdown_links {

struct Link {
    int line = 0;
    std::string target;  // as written: path, optionally #fragment
};

// Every inline link and picture, `[text](target)` and `![alt](target)`,
// outside code blocks and code spans.
std::vector<Link> linksOf(const std::string& markdown);

// The anchors its headings get, as GitHub makes them: lower case, spaces to
// hyphens, punctuation other than hyphens and underscores dropped, a repeated
// heading numbered -1, -2, ...
std::vector<std::string> anchorsOf(const std::string& markdown);

// "FILE:LINE: link TARGET: reason" for each relative link of the file that
// names no existing file, or an anchor its Markdown file lacks. Links with a
// scheme (https:, mailto:) are not followed.
std::vector<std::string> brokenLinks(const std::filesystem::path& file);

// The Markdown files of a source tree, leaving out hidden folders and build trees.
std::vector<std::filesystem::path> markdownFiles(const std::filesystem::path& root);

}  // namespace markdown_links
