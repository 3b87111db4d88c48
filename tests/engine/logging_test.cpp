// Logging runs over the libusb transport with a board that answers every read.
#include <cstdio>
#include <initializer_list>

#include "stand_in_fixture.h"

namespace engine_test {
namespace {

class LoggingTest : public StandInTest {
protected:
    void writeCalibrationFiles(const tables::ChannelTable& pedestals) {
        writeText("PED_DATA.txt", test_text::pedestalFileText(pedestals));
        std::string lut;
        for (int n = 0; n < 8192; ++n) lut += "0\n";
        writeText("DC_LUT.txt", lut);
        writeText("ADC_conversion.txt", "1 1 1 1\n");
    }
};

tables::ChannelTable patternTable(int base) {
    tables::ChannelTable table{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = base + 17 * c + (i * 31) % 256;
    return table;
}

// Samples and pedestals whose differences lie in a separate range for each
// channel (about 1000, 1950, 2900, 3850): channels differ in every cell.
tables::ChannelTable distinctChannelSamples() {
    tables::ChannelTable table{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = 1000 * (c + 1) + (31 * i + 7 * c) % 256;
    return table;
}
tables::ChannelTable unevenPedestals() {
    tables::ChannelTable table{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = 50 * c + (13 * i) % 97;
    return table;
}

// The lines one event logs for the given channels: sample - pedestal, channel then cell.
std::vector<std::string> differenceLines(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals,
                                         std::initializer_list<int> channels) {
    std::vector<std::string> lines;
    for (int c : channels)
        for (int i = 0; i < 256; ++i) lines.push_back(std::to_string(samples[c][i] - pedestals[c][i]));
    return lines;
}

// Holds when `lines` is `event` repeated `events` times; else names the first difference.
::testing::AssertionResult everyEventIs(const std::vector<std::string>& lines, const std::vector<std::string>& event,
                                        int events) {
    if (lines.size() != event.size() * events)
        return ::testing::AssertionFailure() << lines.size() << " lines, expected " << event.size() * events;
    for (std::size_t n = 0; n < lines.size(); ++n)
        if (lines[n] != event[n % event.size()])
            return ::testing::AssertionFailure()
                   << "event " << n / event.size() << " line " << n % event.size() << ": \"" << lines[n]
                   << "\", expected \"" << event[n % event.size()] << "\"";
    return ::testing::AssertionSuccess();
}

// A whole `read`'s terminal: the lines `before` its first progress line,
// "READOUT: 1 of 300" to "READOUT: 300 of 300", and the lines `after` them.
void expectReadTerminal(const std::vector<std::string>& terminal, std::vector<std::string> before,
                        const std::vector<std::string>& after) {
    ASSERT_EQ(terminal.size(), before.size() + 300 + after.size());
    before.push_back("READOUT: 1 of 300");
    EXPECT_EQ(std::vector<std::string>(terminal.begin(), terminal.begin() + before.size()), before);
    std::vector<std::string> end = {"READOUT: 300 of 300"};
    end.insert(end.end(), after.begin(), after.end());
    EXPECT_EQ(std::vector<std::string>(terminal.end() - end.size(), terminal.end()), end);
}

TEST_F(LoggingTest, ReadLogsEveryEventCorrectedByTheStoredPedestals) {
    const auto samples = patternTable(1000);
    auto pedestals = patternTable(900);
    pedestals[1][7] = 1500;  // one negative difference
    boardAnswers(samples);
    writeCalibrationFiles(pedestals);
    EXPECT_TRUE(enter("read"));

    ASSERT_NO_FATAL_FAILURE(expectReadTerminal(terminalLines(), {"DNL LOADED!", "PED LOADED!"}, {"......DONE READ"}));

    const std::vector<std::string> all = readLines("LOG_DATA.txt");
    const std::vector<std::string> third = readLines("LOG_DATA_CH3.txt");
    ASSERT_EQ(all.size(), 307200u);
    ASSERT_EQ(third.size(), 76800u);
    for (int e = 0; e < 300; ++e)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(third[256 * e + i], all[1024 * e + 512 + i]) << e << " " << i;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(all[1024 * 299 + 256 * c + i], std::to_string(samples[c][i] - pedestals[c][i]));
    EXPECT_EQ(all[256 + 7], std::to_string(samples[1][7] - 1500));
    EXPECT_EQ(state().pedestals, pedestals);
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

TEST_F(LoggingTest, SamplesEqualToPedestalsLogZeros) {
    const auto table = patternTable(2000);
    boardAnswers(table);
    writeCalibrationFiles(table);
    enter("read");
    // read_dc does not load PED_DATA.txt: it uses what read loaded.
    ASSERT_EQ(state().pedestals, table);
    EXPECT_TRUE(enter("read_dc"));
    EXPECT_EQ(readLines("LOG_DATA.txt"), std::vector<std::string>(307200, "0"));
    EXPECT_EQ(readLines("LOG_DATA_DC.txt"), std::vector<std::string>(102400, "0"));
    const std::vector<std::string> terminal = terminalLines();
    ASSERT_EQ(terminal.size(), 101u);
    EXPECT_EQ(terminal[0], "READOUT: 1 of 100");
    EXPECT_EQ(terminal[100], "......DONE READ");
}

TEST_F(LoggingTest, ReadDcRemovesEachChannelsBaselineOfTheUpperMiddlePair) {
    tables::ChannelTable samples{}, pedestals{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            pedestals[c][i] = 500 + i;
            samples[c][i] = 500 + i;
        }
    // Channel 0: corrected values -100 ... 155, in scrambled cell order: the
    // file must follow the cells, not the sorted values.
    const auto scrambled = [](int k) { return (77 * k) % 256; };
    for (int k = 0; k < 256; ++k) samples[0][k] = pedestals[0][k] + scrambled(k) - 100;
    // Channel 3: two distinct middle values, so the pair at 128/129 matters.
    for (int k = 0; k < 256; ++k) samples[3][k] = pedestals[3][k] + (k < 129 ? 0 : 10);
    boardAnswers(samples);
    loadPedestals(pedestals);
    EXPECT_TRUE(enter("read_dc"));

    const std::vector<std::string> lines = readLines("LOG_DATA_DC.txt");
    ASSERT_EQ(lines.size(), 102400u);
    for (int e : {0, 99})
        for (int k = 0; k < 256; ++k) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "%g", scrambled(k) - 128.5);
            ASSERT_EQ(lines[1024 * e + k], expected) << "event " << e << " cell " << k;
            ASSERT_EQ(lines[1024 * e + 256 + k], "0");
            ASSERT_EQ(lines[1024 * e + 768 + k], k < 129 ? "-5" : "5");
        }
}

// The table in memory serves when PED_DATA.txt cannot be read, and the end
// of the run says so, after the progress lines that pushed the load line away.
TEST_F(LoggingTest, ReadWithoutPedestalFileLogsSamplesMinusThePedestalsInMemory) {
    const auto samples = distinctChannelSamples();
    boardAnswers(samples);
    tables::ChannelTable inMemory = unevenPedestals();
    for (auto& channel : inMemory)
        for (std::int32_t& p : channel) p = 3 * p + 11;
    loadPedestals(inMemory);
    writeCalibrationFiles(unevenPedestals());
    std::remove("PED_DATA.txt");
    EXPECT_TRUE(enter("read"));

    EXPECT_TRUE(everyEventIs(readLines("LOG_DATA.txt"), differenceLines(samples, inMemory, {0, 1, 2, 3}), 300));
    ASSERT_NO_FATAL_FAILURE(expectReadTerminal(
        terminalLines(), {"DNL LOADED!", "PED_DATA.txt: cannot open (No such file or directory); pedestals unchanged"},
        {"PED_DATA.txt not loaded: this run used the pedestals in memory", "......DONE READ"}));
    EXPECT_EQ(state().pedestals, inMemory);
}

// The DNL table and the conversion values enter no log: a read without them
// logs the same, succeeds, and its closing lines say the logs do not apply them.
TEST_F(LoggingTest, ReadWithoutTheDnlFilesSaysTheLogsDoNotApplyThem) {
    const auto samples = distinctChannelSamples();
    const auto pedestals = unevenPedestals();
    boardAnswers(samples);
    struct Case {
        const char* what;
        const char* lut;         // nullptr: no DC_LUT.txt
        const char* conversion;  // nullptr: no ADC_conversion.txt
        std::vector<std::string> loadLines;
        std::vector<std::string> closingLines;
    };
    const Case cases[] = {
        {"no DC_LUT.txt",
         nullptr,
         "1 1 1 1\n",
         {"DC_LUT.txt: cannot open (No such file or directory); DNL table unchanged"},
         {"DC_LUT.txt not loaded (the logs do not apply the DNL table)"}},
        {"a short DC_LUT.txt and no ADC_conversion.txt",
         "0.5 0.25 0.125\n",
         nullptr,
         {"DC_LUT.txt: 3 of 8192 values read; the rest unchanged",
          "ADC_conversion.txt: cannot open (No such file or directory); conversion values unchanged"},
         {"DC_LUT.txt gave 3 of 8192 values (the logs do not apply the DNL table)",
          "ADC_conversion.txt not loaded (the logs do not apply the conversion values)"}},
        {"a short ADC_conversion.txt",
         nullptr,
         "2 2\n",
         {"DC_LUT.txt: cannot open (No such file or directory); DNL table unchanged",
          "ADC_conversion.txt: 2 of 4 values read; the rest unchanged"},
         {"DC_LUT.txt not loaded (the logs do not apply the DNL table)",
          "ADC_conversion.txt gave 2 of 4 values (the logs do not apply the conversion values)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("DC_LUT.txt");
        std::remove("ADC_conversion.txt");
        if (c.lut) writeText("DC_LUT.txt", c.lut);
        if (c.conversion) writeText("ADC_conversion.txt", c.conversion);
        loadPedestals(pedestals, true);
        EXPECT_TRUE(enter("read"));

        std::vector<std::string> before = c.loadLines;
        before.push_back("PED LOADED!");
        std::vector<std::string> after = c.closingLines;
        after.push_back("......DONE READ");
        ASSERT_NO_FATAL_FAILURE(expectReadTerminal(terminalLines(), before, after));
        EXPECT_TRUE(everyEventIs(readLines("LOG_DATA.txt"), differenceLines(samples, pedestals, {0, 1, 2, 3}), 300));
    }
}

TEST_F(LoggingTest, ThirdChannelLogHoldsChannelIndexTwoAndNoOther) {
    const auto samples = distinctChannelSamples();
    const auto pedestals = unevenPedestals();
    boardAnswers(samples);
    writeCalibrationFiles(pedestals);
    enter("read");
    EXPECT_TRUE(everyEventIs(readLines("LOG_DATA_CH3.txt"), differenceLines(samples, pedestals, {2}), 300));
}

// Pedestals never set are zero, and read_dc does not load PED_DATA.txt: each
// channel logs its samples less the event's baseline, in cell order.
TEST_F(LoggingTest, ReadDcRightAfterStartUpLogsSamplesLessTheBaseline) {
    const auto samples = distinctChannelSamples();
    boardAnswers(samples);
    writeCalibrationFiles(unevenPedestals());
    EXPECT_TRUE(enter("read_dc"));
    EXPECT_FALSE(state().pedestalsKnown);

    // Channel c holds 1000(c + 1) + each of 0 ... 255 once: baseline 1000(c + 1) + 128.5.
    std::vector<std::string> event;
    char value[32];
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            std::snprintf(value, sizeof value, "%g", samples[c][i] - 1000 * (c + 1) - 128.5);
            event.push_back(value);
        }
    EXPECT_TRUE(everyEventIs(readLines("LOG_DATA_DC.txt"), event, 100));
    EXPECT_EQ(terminalLines().back(), "......DONE READ");
}

}  // namespace
}  // namespace engine_test
