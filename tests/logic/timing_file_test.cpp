// TIMING_CAL.txt: its layout, its reading back as written, and every kind of
// damage named with the file, the line and the reason.
#include "logic/formats/timing_file.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "test_text.h"

namespace {

using test_text::readFile;
using test_text::writeText;
using timing_calibration::BoardTiming;

// The tests and timing_file::load() name no directory, so the working directory decides which
// TIMING_CAL.txt is meant. GoogleTest builds a new fixture for each test, and the second test
// relies on starting without the file the first one wrote.
class TimingFileTest : public ::testing::Test {
protected:
    ScratchWorkingDirectory directory_{"timing_file_test"};
};

// Channels 0, 1 and 3 with widths, every cell's its own; channel 2 without a sine.
BoardTiming someTiming() {
    BoardTiming timing;
    for (int c = 0; c < 4; ++c) {
        timing_calibration::ChannelTiming& channel = timing.channels[c];
        channel.sine = c != 2;
        if (!channel.sine) continue;
        // The small last term lies below the three decimals the file keeps, so rounding has
        // something to remove. Channel 1, cell 255 is 200 + 36.428571 + 0.0000123, written as
        // 236.429.
        for (int i = 0; i < 256; ++i) channel.widths[i] = 100 * (c + 1) + i / 7.0 + 0.0000123;
        // Left at 0 so that a period found after rounding or loading can only have been worked out
        // from the widths.
        channel.period = 0;
    }
    return timing;
}

TEST_F(TimingFileTest, OneWidthALineChannelMajorAndReadsBackAsRounded) {
    const BoardTiming timing = someTiming();
    const std::string text = timing_file::text(timing);
    const auto lines = test_text::splitLines(text);
    // Must be an ASSERT, as the fixed indexes below would otherwise run past a shorter list.
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines[0], "100");
    EXPECT_EQ(lines[1], "100.143");
    EXPECT_EQ(lines[256 + 255], "236.429");
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lines[512 + i], "-") << i;
    EXPECT_EQ(lines[768 + 7], "401");
    EXPECT_EQ(text.back(), '\n');

    const text_files::Written written = timing_file::write(timing);
    ASSERT_TRUE(written.ok()) << written.failureMessage();
    EXPECT_EQ(readFile("TIMING_CAL.txt"), text);

    BoardTiming rounded = timing;
    timing_file::roundAsWritten(rounded);
    // Exact equality is meant: rounding has to give the very double that reading "200.143" gives,
    // or the comparisons with the loaded widths below would fail.
    EXPECT_EQ(rounded.channels[1].widths[1], 200.143);
    const text_files::Loaded<timing_calibration::BoardTiming> load = timing_file::load();
    ASSERT_TRUE(load.ok()) << load.error;
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(load.value.channels[c].sine, c != 2);
        EXPECT_EQ(load.value.channels[c].widths, rounded.channels[c].widths);
        EXPECT_EQ(load.value.channels[c].period, rounded.channels[c].period);
    }
    // The period is the widths' mean: 100 (c + 1) + 255 / 14 and the 0.0000123 rounded away.
    EXPECT_NEAR(load.value.channels[0].period, 100 + 255 / 14.0, 1e-3);
    // Writing what was loaded changes nothing, so repeated saving and loading does not drift.
    EXPECT_EQ(timing_file::text(load.value), text);

    // Blanks and carriage returns around a value and no last line feed are taken.
    std::string loose;
    for (int n = 0; n < 1024; ++n) loose += (n % 3 == 0 ? " 200.5\r" : "199.5") + std::string(n == 1023 ? "" : "\n");
    writeText("TIMING_CAL.txt", loose);
    const text_files::Loaded<timing_calibration::BoardTiming> looseLoad = timing_file::load();
    ASSERT_TRUE(looseLoad.ok()) << looseLoad.error;
    EXPECT_EQ(looseLoad.value.channels[3].widths[255], 200.5);
}

// An absent file is neither present nor ok, while a damaged one is present but not ok; callers can
// tell the two apart.
TEST_F(TimingFileTest, DamagedFilesAreNamedWithLineAndReasonAndGiveNothing) {
    const text_files::Loaded<timing_calibration::BoardTiming> missing = timing_file::load();
    EXPECT_FALSE(missing.present());
    EXPECT_FALSE(missing.ok());

    // 1024 lines of "200" with line `line` (from 1) replaced.
    const auto withLine = [](int line, const std::string& text, int count = 1024) {
        std::string file;
        for (int n = 1; n <= count; ++n) file += (n == line ? text : "200") + "\n";
        return file;
    };
    // Channel 1 without a sine, then one of channel 3's lines but the last.
    std::string dashes, lateWidth;
    for (int n = 1; n <= 1024; ++n) {
        dashes += (n > 256 && n <= 512 ? "-" : "200") + std::string("\n");
        lateWidth += (n > 768 && n < 1024 ? "-" : "200") + std::string("\n");
    }
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "TIMING_CAL.txt:1: the file ends after 0 of 1024 widths"},
        {withLine(0, "", 1000), "TIMING_CAL.txt:1001: the file ends after 1000 of 1024 widths"},
        {withLine(0, "", 1025), "TIMING_CAL.txt:1025: more than 1024 widths"},
        {withLine(17, ""), "TIMING_CAL.txt:17: empty line"},
        {withLine(17, "2OO"), "TIMING_CAL.txt:17: \"2OO\" is not a width (a number of ps, or \"-\")"},
        {withLine(17, "200,5"), "TIMING_CAL.txt:17: \"200,5\" is not a width (a number of ps, or \"-\")"},
        {withLine(17, "200 5"), "TIMING_CAL.txt:17: \"200 5\" is not a width (a number of ps, or \"-\")"},
        {withLine(17, "nan"), "TIMING_CAL.txt:17: \"nan\" is not a width (a number of ps, or \"-\")"},
        {withLine(17, "1e999"), "TIMING_CAL.txt:17: \"1e999\" is not a width (a number of ps, or \"-\")"},
        {withLine(300, "0"), "TIMING_CAL.txt:300: width \"0\" is not above 0"},
        {withLine(300, "-12"), "TIMING_CAL.txt:300: width \"-12\" is not above 0"},
        {withLine(300, "2e6"), "TIMING_CAL.txt:300: width \"2e6\" is above 1e+06"},
        {withLine(300, "-"), "TIMING_CAL.txt:300: \"-\" after widths of channel 1: a channel has 256 widths or none"},
        {withLine(257, "-"), "TIMING_CAL.txt:258: a width after \"-\" in channel 1: a channel has 256 widths or none"},
        {lateWidth, "TIMING_CAL.txt:1024: a width after \"-\" in channel 3: a channel has 256 widths or none"},
        {std::string(70000, '1'), "TIMING_CAL.txt: larger than 65536 bytes, not a timing file"},
    };
    for (const auto& c : cases) {
        writeText("TIMING_CAL.txt", c.text);
        const text_files::Loaded<timing_calibration::BoardTiming> load = timing_file::load();
        EXPECT_TRUE(load.present()) << c.error;
        EXPECT_FALSE(load.ok()) << c.error;
        EXPECT_EQ(load.error, c.error);
        for (const auto& channel : load.value.channels) EXPECT_FALSE(channel.sine) << c.error;
    }
    // The same dashes are accepted when they fill a whole channel.
    writeText("TIMING_CAL.txt", dashes);
    const text_files::Loaded<timing_calibration::BoardTiming> good = timing_file::load();
    ASSERT_TRUE(good.ok()) << good.error;
    EXPECT_FALSE(good.value.channels[1].sine);
    EXPECT_TRUE(good.value.channels[2].sine);

    // Not a regular file: refused without reading.
    ASSERT_EQ(std::remove("TIMING_CAL.txt"), 0);
    // mkfifo fails on an existing name, hence the removal before it. Opening a FIFO for reading
    // normally blocks until a writer comes, and there is none here, so a loader that simply opened
    // it would hang the test.
    ASSERT_EQ(::mkfifo("TIMING_CAL.txt", 0600), 0);
    const text_files::Loaded<timing_calibration::BoardTiming> fifo = timing_file::load();
    EXPECT_TRUE(fifo.present());
    EXPECT_EQ(fifo.error, "TIMING_CAL.txt: cannot open (not a regular file)");
}

}  // namespace
