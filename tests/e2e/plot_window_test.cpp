// The plot window of the real usb_tester_fake: opened by `plot`, changed by
// a readout, saved with Ctrl+S, closed alone or together with the tester.

#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

using namespace e2e;

namespace {

const std::string plotsTitle = "USB tester: plots";
const std::string plotsPattern = "^USB tester: plots$";
const std::string readoutLine = "readData: read 256 bytes\n";

// Width and height from a PNG's header, or {0, 0} when it is not a whole PNG.
std::pair<unsigned, unsigned> pngSize(const std::string& bytes) {
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 33 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0 ||
        bytes.compare(bytes.size() - 8, 4, "IEND") != 0)
        return {0, 0};
    auto word = [&](std::size_t at) {
        return (unsigned(static_cast<unsigned char>(bytes[at])) << 24) |
               (unsigned(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (unsigned(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               unsigned(static_cast<unsigned char>(bytes[at + 3]));
    };
    return {word(16), word(20)};
}

// Saves the view shown and returns the file once it is whole.
std::string saveEventPlot(Program& p, const std::string& dir) {
    const std::string path = dir + "/EVENT_PLOT.png";
    std::remove(path.c_str());
    p.keyIn(plotsPattern, "ctrl+s");
    std::string bytes;
    waitFor(
        [&] {
            bytes = readFile(path);
            return pngSize(bytes).first > 0;
        },
        20);
    return bytes;
}

}  // namespace

TEST(PlotWindow, OpensChangesWithAReadoutSavesAndClosesAloneOrWithTheTester) {
    const std::string dir = scratchDir();
    Program p({USB_TESTER_FAKE}, dir);
    ASSERT_TRUE(p.waitForWindow());

    p.enter("plot");
    ASSERT_TRUE(waitFor([&] { return p.shows(plotsPattern); }, 20)) << "no window titled \"" << plotsTitle << "\"";

    // Before any readout the Event view says so; after `r` it draws the event.
    const std::string before = saveEventPlot(p, dir);
    const auto size = pngSize(before);
    ASSERT_GT(size.first, 100u) << "Ctrl+S wrote no PNG";
    ASSERT_GT(size.second, 100u);
    p.enter("r");
    ASSERT_TRUE(waitFor([&] { return count(p.output(), readoutLine) == 1; }, 20)) << p.output();
    const std::string after = saveEventPlot(p, dir);
    EXPECT_EQ(pngSize(after), size);
    EXPECT_NE(after, before) << "the Event view did not change with the readout";

    // The plot window closed alone: the tester goes on reading events.
    ASSERT_TRUE(p.closeWindowTitled(plotsTitle));
    ASSERT_TRUE(waitFor([&] { return !p.shows(plotsPattern); }, 20));
    ASSERT_TRUE(p.running());
    p.enter("r");
    ASSERT_TRUE(waitFor([&] { return count(p.output(), readoutLine) == 2; }, 20)) << p.output();

    // Open again, then close the tester with it open.
    p.enter("plot");
    ASSERT_TRUE(waitFor([&] { return p.shows(plotsPattern); }, 20));
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
}
