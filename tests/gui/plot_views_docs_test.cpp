// The plot window's views as the manual page and the operator's reference
// describe them: every view of the table by its name, and the file its Save
// writes, so that a new view cannot go undocumented.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "window/plot_views.h"

namespace {

std::string readSource(const std::string& path) {
    std::ifstream in(std::string(USB_TESTER_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a manual page's section, from its .SH line to the next.
std::string manSection(const std::string& page, const std::string& name) {
    const auto start = page.find("\n.SH " + name + "\n");
    if (start == std::string::npos) return "";
    const auto end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The tagged paragraph of a keyword in the COMMANDS section.
std::string manCommand(const std::string& commands, const std::string& keyword) {
    const auto start = commands.find(".TP\n.B " + keyword + "\n");
    if (start == std::string::npos) return "";
    const auto end = commands.find("\n.TP\n", start + 1);
    return commands.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TEST(PlotViewsDocs, EveryViewAndItsSaveFileAreDescribed) {
    const std::string page = readSource("packaging/usb_tester.1.in");
    ASSERT_FALSE(page.empty());
    const std::string plot = manCommand(manSection(page, "COMMANDS"), "plot");
    ASSERT_FALSE(plot.empty()) << "no plot entry in COMMANDS";
    const std::string files = manSection(page, "FILES");
    const std::string reference = readSource("docs/operators-reference.md");
    ASSERT_FALSE(reference.empty());
    ASSERT_GE(plot::viewCount(), 1);
    for (const plot::ViewInfo& view : plot::views()) {
        SCOPED_TRACE(view.name);
        EXPECT_NE(plot.find(std::string("\n.B ") + view.name + "\n"), std::string::npos) << plot;
        EXPECT_NE(plot.find(view.file), std::string::npos) << "usb_tester(1)'s plot does not name its Save file";
        EXPECT_NE(files.find(view.file), std::string::npos) << "usb_tester(1)'s FILES do not list it";
        EXPECT_NE(reference.find(std::string("- **") + view.name + "**"), std::string::npos)
            << "docs/operators-reference.md does not describe the view";
        EXPECT_NE(reference.find(std::string("`") + view.file + "`"), std::string::npos)
            << "docs/operators-reference.md does not name its Save file";
    }
}
