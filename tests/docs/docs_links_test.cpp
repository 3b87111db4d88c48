// Every relative link and picture of the tree's Markdown resolves, and the
// check itself finds what a reader would trip over.

#include "markdown_links.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace markdown_links;

namespace {

// Builds the failure message, one entry to a line.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// code under test reads it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

TEST(DocsLinks, EveryRelativeLinkOfTheTreeResolves) {
    const fs::path root = USB_TESTER_SOURCE_DIR;
    // The walk's result is checked for known files first: an empty list would leave nothing broken
    // and the test would pass without checking a link.
    const auto files = markdownFiles(root);
    // The files a reader starts from are among those checked.
    for (const char* expected : {"README.md", "docs/architecture.md", "docs/operators-reference.md"})
        EXPECT_NE(std::find(files.begin(), files.end(), root / expected), files.end()) << expected;
    // Collected over all files before the one check, so a single failure lists every broken link.
    std::vector<std::string> broken;
    for (const auto& file : files) {
        const auto found = brokenLinks(file);
        broken.insert(broken.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(broken.empty()) << joined(broken);
}

TEST(DocsLinks, TheReadmeLinksEveryTopicFile) {
    const fs::path root = USB_TESTER_SOURCE_DIR;
    std::vector<std::string> targets;
    std::ifstream in(root / "README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fragment is dropped: "docs/a.md#b" counts as "docs/a.md". Without a '#', find gives npos
    // and substr keeps the whole target.
    for (const auto& link : linksOf(readme)) targets.push_back(link.target.substr(0, link.target.find('#')));
    // Looks at docs/ itself, not its subfolders. Names are compared as text, so the README has to
    // write the link as "docs/NAME.md", without a leading "./".
    for (const auto& entry : fs::directory_iterator(root / "docs")) {
        if (entry.path().extension() != ".md") continue;
        const std::string name = "docs/" + entry.path().filename().string();
        EXPECT_NE(std::find(targets.begin(), targets.end(), name), targets.end())
            << "README.md does not lead to " << name;
    }
}

TEST(DocsLinks, FindsWhatLeadsNowhere) {
    // The process id keeps test programs running at the same time apart; a leftover under the same
    // id is removed first.
    const fs::path dir = fs::temp_directory_path() / ("docs_links_test." + std::to_string(::getpid()));
    fs::remove_all(dir);
    // The same heading twice, so that the second gets the anchor ending in -1 that the README
    // below links to.
    write(dir / "docs/topic.md", "# A topic\n\n## Its part: one, two\n\n## Its part: one, two\n");
    write(dir / "docs/picture.png", "png");
    write(dir / "README.md",
          "# Start\n"
          "\n"
          "[fine](docs/topic.md), ![fine](docs/picture.png), [fine](docs/topic.md#its-part-one-two),\n"
          "[fine](docs/topic.md#its-part-one-two-1), [fine](#start), [fine](docs/), [fine](https://x/y)\n"
          "[gone](docs/missing.md) and ![gone](docs/missing.png \"a title\")\n"
          "[bad anchor](docs/topic.md#nowhere) [bad anchor](#middle)\n"
          "[bad anchor](docs/picture.png#top)\n"
          "`[code span](docs/missing.md)` is not a link\n"
          "\n"
          "    [indented code](docs/missing.md)\n"
          "\n"
          "```\n"
          "[fenced code](docs/missing.md)\n"
          "```\n"
          "- a list item\n"
          "    [a continuation, not code](docs/gone-too.md)\n");
    const auto broken = brokenLinks(dir / "README.md");
    const std::string readme = (dir / "README.md").string();
    // In the order of the text: by line, then from left to right within a line.
    const std::vector<std::string> expected = {
        readme + ":5: link docs/missing.md: no such file",
        readme + ":5: link docs/missing.png: no such file",
        readme + ":6: link docs/topic.md#nowhere: no heading makes the anchor #nowhere",
        readme + ":6: link #middle: no heading makes the anchor #middle",
        readme + ":7: link docs/picture.png#top: an anchor into a file that is not Markdown",
        readme + ":16: link docs/gone-too.md: no such file",
    };
    EXPECT_EQ(broken, expected) << joined(broken);
    // Reached even after a mismatch, since EXPECT_EQ does not end the test.
    fs::remove_all(dir);
}
