// Logging runs over the libusb transport with a board that answers every read.
#include <fstream>

#include "gui_harness.h"
#include "stand_in_libusb.h"

namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class LoggingTest : public gui_test::WindowTest {
protected:
    // The board is added before the base class builds the window, so the window never exists
    // without one.
    void SetUp() override {
        standin::reset();
        standin::addBoard();
        WindowTest::SetUp();
    }
    // Every read returns the same full packet with these samples.
    void boardAnswers(const tables::ChannelTable& samples) {
        // Two words precede the samples, then come 256 per channel: channel 1, cell 7 is word 2 +
        // 256 + 7 = 265. Words outside the samples keep the filler.
        std::vector<std::uint16_t> words(standin::packetWords, 0x7777);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) words[2 + 256 * c + i] = static_cast<std::uint16_t>(samples[c][i]);
        standin::setDefaultRead(standin::bytesOf(words), standin::packetBytes);
    }
    void writeCalibrationFiles(const tables::ChannelTable& pedestals) {
        std::string text;
        for (const auto& channel : pedestals)
            for (std::int32_t p : channel) text += std::to_string(p) + "\n";
        writeText("PED_DATA.txt", text);
        std::string lut;
        for (int n = 0; n < 8192; ++n) lut += "0\n";
        writeText("DC_LUT.txt", lut);
        writeText("ADC_conversion.txt", "1 1 1 1\n");
    }
};

// 31 is odd, so i * 31 modulo 256 takes each value from 0 to 255 once per channel. A swapped cell
// or channel therefore changes the logged numbers.
tables::ChannelTable patternTable(int base) {
    tables::ChannelTable table{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = base + 17 * c + (i * 31) % 256;
    return table;
}

TEST_F(LoggingTest, ReadLogsEveryEventCorrectedByTheStoredPedestals) {
    const auto samples = patternTable(1000);
    auto pedestals = patternTable(900);
    // The sample there is 1000 + 17 + 217 = 1234, so -266 is logged. Every other cell differs by
    // 100.
    pedestals[1][7] = 1500;  // one negative difference
    boardAnswers(samples);
    writeCalibrationFiles(pedestals);
    enter("read");

    const std::vector<std::string> terminal = terminalLines();
    ASSERT_EQ(terminal.size(), 303u);
    EXPECT_EQ(terminal[0], "DNL LOADED!");
    EXPECT_EQ(terminal[1], "PED LOADED!");
    EXPECT_EQ(terminal[2], "READOUT: 1 of 300");
    EXPECT_EQ(terminal[301], "READOUT: 300 of 300");
    EXPECT_EQ(terminal[302], "......DONE READ");

    const std::vector<std::string> all = gui_test::readLines("LOG_DATA.txt");
    const std::vector<std::string> third = gui_test::readLines("LOG_DATA_CH3.txt");
    ASSERT_EQ(all.size(), 307200u);
    ASSERT_EQ(third.size(), 76800u);
    // The block at offset 512 belongs to channel index 2, so the number in the file name counts
    // from one.
    for (int e = 0; e < 300; ++e)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(third[256 * e + i], all[1024 * e + 512 + i]) << e << " " << i;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(all[1024 * 299 + 256 * c + i], std::to_string(samples[c][i] - pedestals[c][i]));
    EXPECT_EQ(all[256 + 7], std::to_string(samples[1][7] - 1500));
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

TEST_F(LoggingTest, SamplesEqualToPedestalsLogZeros) {
    const auto table = patternTable(2000);
    boardAnswers(table);
    writeCalibrationFiles(table);
    enter("read");
    // read_dc is given its pedestals in memory here, not through the file.
    window().pedestals = table;
    enter("read_dc");
    EXPECT_EQ(gui_test::readLines("LOG_DATA.txt"), std::vector<std::string>(307200, "0"));
    EXPECT_EQ(gui_test::readLines("LOG_DATA_DC.txt"), std::vector<std::string>(102400, "0"));
    const std::vector<std::string> terminal = terminalLines();
    // Only the last command's output is left: 100 readout lines and the closing one, none of the
    // 303 from read.
    ASSERT_EQ(terminal.size(), 101u);
    EXPECT_EQ(terminal[0], "READOUT: 1 of 100");
    EXPECT_EQ(terminal[100], "......DONE READ");
}

TEST_F(LoggingTest, ReadDcRemovesEachChannelsBaselineOfTheUpperMiddlePair) {
    // Channels 1 and 2 keep samples equal to pedestals, so their corrected values and baselines
    // are 0.
    tables::ChannelTable samples{}, pedestals{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            pedestals[c][i] = 500 + i;
            samples[c][i] = 500 + i;
        }
    // Channel 0: corrected value k - 100 at cell k, in scrambled cell order.
    for (int k = 0; k < 256; ++k) samples[0][k] = pedestals[0][k] + k - 100;
    // Channel 3: two distinct middle values, so the pair at 128/129 matters.
    for (int k = 0; k < 256; ++k) samples[3][k] = pedestals[3][k] + (k < 129 ? 0 : 10);
    // Sorted from index 0, channel 0 holds 28 and 29 at 128 and 129, a baseline of 28.5, so cell k
    // logs k - 128.5. Channel 3 has 129 zeros and 127 tens, so that pair is 0 and 10 and its
    // baseline 5. The pair at 127 and 128 would give 0 instead.
    boardAnswers(samples);
    window().pedestals = pedestals;
    enter("read_dc");

    const std::vector<std::string> lines = gui_test::readLines("LOG_DATA_DC.txt");
    ASSERT_EQ(lines.size(), 102400u);
    // The first and the last of the 100 events.
    for (int e : {0, 99})
        for (int k = 0; k < 256; ++k) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "%g", k - 128.5);
            ASSERT_EQ(lines[1024 * e + k], expected) << "event " << e << " cell " << k;
            ASSERT_EQ(lines[1024 * e + 256 + k], "0");
            ASSERT_EQ(lines[1024 * e + 768 + k], k < 129 ? "-5" : "5");
        }
}

}  // namespace
