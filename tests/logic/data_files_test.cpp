// The data files' layouts and their readers, against small fixtures.
#include "logic/data_files.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "temp_dir.h"

namespace {

using tables::ChannelTable;

// Runs each test in a fresh working directory: the files have fixed names.
class DataFilesTest : public ::testing::Test {
protected:
    ScratchWorkingDirectory directory_{"data_files_test"};
};

// Every cell of every channel different, so a channel or cell mix-up shows.
ChannelTable distinctTable(int base) {
    ChannelTable table{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = base + 1000 * c + ((i * 37) % 256);
    return table;
}

std::string lines(const std::vector<long>& values) {
    std::string text;
    for (long v : values) text += std::to_string(v) + "\n";
    return text;
}

TEST_F(DataFilesTest, TempDumpHoldsWords2To1034AndReusesItsBuffer) {
    event_packet::Packet packet{};
    for (int k = 0; k < event_packet::packetWords; ++k) packet[k] = static_cast<std::uint16_t>(k * 40503u + 17);
    packet[2] = 0;
    packet[1034] = 0xffff;
    std::string expected;
    for (int k = 2; k <= 1034; ++k) expected += std::to_string(packet[k]) + " \n";

    data_files::TempDump dump;
    ASSERT_TRUE(dump.write(event_packet::Packet{}));
    const char* storage = dump.text().data();
    EXPECT_EQ(fileContents("temp.txt"), [] {
        std::string zeros;
        for (int k = 0; k < 1033; ++k) zeros += "0 \n";
        return zeros;
    }());
    // The longer text after the shorter one, then the shorter again: no residue.
    event_packet::Packet widest;
    widest.fill(0xffff);
    ASSERT_TRUE(dump.write(widest));
    ASSERT_TRUE(dump.write(packet));
    EXPECT_EQ(fileContents("temp.txt"), expected);
    EXPECT_EQ(dump.text().data(), storage);
}

TEST_F(DataFilesTest, PedestalTableIsOneIntegerPerLineChannelMajor) {
    ChannelTable pedestals = distinctTable(-2000);
    pedestals[3][255] = INT32_MIN;
    {
        text_files::OutputFile file(data_files::pedestalFile);
        data_files::writePedestalTable(file, pedestals);
        ASSERT_TRUE(file.close());
    }
    std::vector<long> values;
    for (const auto& channel : pedestals)
        for (int v : channel) values.push_back(v);
    EXPECT_EQ(fileContents("PED_DATA.txt"), lines(values));

    // and it reads back to the same table
    ChannelTable loaded{};
    EXPECT_TRUE(data_files::loadPedestals(loaded).complete());
    EXPECT_EQ(loaded, pedestals);
}

// LOG_DATA_CH3.txt holds channel index 2 and nothing else; LOG_DATA.txt
// every channel; both take sample - pedestal per cell.
TEST_F(DataFilesTest, LogEventWritesAllChannelsAndRepeatsChannelIndex2) {
    const ChannelTable samples = distinctTable(5000), pedestals = distinctTable(0);
    ChannelTable shifted = samples;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) shifted[c][i] += 7 * c + i % 5;  // a different difference in every cell
    {
        text_files::OutputFile log(data_files::logFile), channelLog(data_files::channelLogFile);
        data_files::writeLogEvent(log, channelLog, shifted, pedestals);
        data_files::writeLogEvent(log, channelLog, samples, pedestals);
        ASSERT_TRUE(log.close());
        ASSERT_TRUE(channelLog.close());
    }
    std::vector<long> all, third;
    const ChannelTable* const events[] = {&shifted, &samples};
    for (const ChannelTable* event : events)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) {
                const long v = (*event)[c][i] - pedestals[c][i];
                all.push_back(v);
                if (c == 2) third.push_back(v);
            }
    EXPECT_EQ(fileContents("LOG_DATA.txt"), lines(all));
    EXPECT_EQ(fileContents("LOG_DATA_CH3.txt"), lines(third));
}

// The baseline comes from the sorted values, the lines keep cell order.
TEST_F(DataFilesTest, CorrectedEventKeepsCellOrder) {
    ChannelTable samples{}, pedestals{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            samples[c][i] = 100 + (i * 101) % 256 + c;  // a permutation of 0..255 per channel, not monotonic
            pedestals[c][i] = 100 + c;
        }
    statistics::CorrectedEvent event;
    statistics::subtractPedestals(samples, pedestals, event);
    statistics::subtractBaselines(event);
    {
        text_files::OutputFile log(data_files::dcLogFile);
        data_files::writeCorrectedEvent(log, event);
        ASSERT_TRUE(log.close());
    }
    std::string expected;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            // values 0..255, baseline (128 + 129) / 2
            const double v = (i * 101) % 256 - 128.5;
            char line[32];
            std::snprintf(line, sizeof line, "%.6g\n", v);
            expected += line;
        }
    EXPECT_EQ(fileContents("LOG_DATA_DC.txt"), expected);
}

TEST_F(DataFilesTest, ScanLineIsFourAveragesSeparatedByCommas) {
    {
        text_files::OutputFile file(data_files::scanFile);
        data_files::writeScanLine(file, {7.0f, 127.5f, 127.49609375f, 1024.00390625f});
        data_files::writeScanLine(file, {-0.5f, 1.5e6f, 2.5e-7f, 0.0f});
        ASSERT_TRUE(file.close());
    }
    EXPECT_EQ(fileContents("DAC_SCAN.txt"), "7,127.5,127.496,1024\n-0.5,1.5e+06,2.5e-07,0\n");
}

TEST_F(DataFilesTest, LoadsSetTheEntriesTheFilesGive) {
    // 700 pedestals: the first 700 entries take them, the rest keep theirs.
    std::string pedestalText;
    for (int k = 0; k < 700; ++k) pedestalText += std::to_string(k - 350) + (k % 2 ? " " : "\n");
    writeText("PED_DATA.txt", pedestalText);
    ChannelTable pedestals;
    for (auto& channel : pedestals) channel.fill(-77);
    const data_files::TableLoad load = data_files::loadPedestals(pedestals);
    EXPECT_FALSE(load.complete());
    EXPECT_EQ(load.read.valuesRead, 700);
    for (int n = 0; n < 1024; ++n) ASSERT_EQ(pedestals[n / 256][n % 256], n < 700 ? n - 350 : -77) << n;

    // DNL table on one line, conversion values missing.
    std::string lut;
    for (int k = 0; k < 8192; ++k) lut += std::to_string(k) + ".5 ";
    writeText("DC_LUT.txt", lut);
    float dnl[4][2048] = {}, conversion[4] = {9, 9, 9, 9};
    EXPECT_TRUE(data_files::loadDnlTable(dnl).complete());
    EXPECT_EQ(dnl[0][0], 0.5f);
    EXPECT_EQ(dnl[3][2047], 8191.5f);
    EXPECT_FALSE(data_files::loadConversionValues(conversion).read.opened);
    for (float v : conversion) EXPECT_EQ(v, 9.0f);
}

TEST(TableLoad, TerminalTexts) {
    struct Case {
        data_files::TableLoad load;
        const char* shortfall;
        const char* summary;
    };
    const Case cases[] = {
        {{"PED_DATA.txt", "pedestals", 1024, {false, "No such file or directory", 0}},
         "PED_DATA.txt: cannot open (No such file or directory); pedestals unchanged\n",
         "PED_DATA.txt not loaded: this run used the pedestals in memory\n"},
        {{"PED_DATA.txt", "pedestals", 1024, {true, "", 700}},
         "PED_DATA.txt: 700 of 1024 values read; the rest unchanged\n",
         "PED_DATA.txt gave 700 of 1024 values: this run used the pedestals in memory for the other 324\n"},
        {{"ADC_conversion.txt", "conversion values", 4, {true, "", 0}, false},
         "ADC_conversion.txt: 0 of 4 values read; the rest unchanged\n",
         "ADC_conversion.txt gave 0 of 4 values (the logs do not apply the conversion values)\n"},
        {{"DC_LUT.txt", "DNL table", 8192, {false, "not a regular file", 0}, false},
         "DC_LUT.txt: cannot open (not a regular file); DNL table unchanged\n",
         "DC_LUT.txt not loaded (the logs do not apply the DNL table)\n"},
        {{"DC_LUT.txt", "DNL table", 8192, {true, "", 8192}, false}, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.load.shortfallMessage(), c.shortfall);
        EXPECT_EQ(c.load.runSummary(), c.summary);
    }
}

}  // namespace
