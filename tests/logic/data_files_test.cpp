// The data files' layouts and their readers, against small fixtures.
#include "logic/formats/data_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/formats/number_format.h"
#include "scratch_dir.h"
#include "test_text.h"

namespace {

using tables::ChannelTable;
using test_text::readFile;
using test_text::writeText;

// Runs each test in a fresh working directory: the files have fixed names.
class DataFilesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so this member is constructed before
    // the test body and destroyed after it. The bodies rely on that: several of them expect a
    // named file to be absent at first, or list the whole directory.
    ScratchWorkingDirectory directory_{"data_files_test"};
};

// Every cell of every channel different, so a channel or cell mix-up shows.
ChannelTable distinctTable(int base) {
    ChannelTable table{};
    // 37 is odd, so (i * 37) % 256 is a permutation of 0..255, and the channels lie 1000 apart, so
    // no value occurs twice. With base 5000, channel 2 cell 1 holds 7037 and cell 7 holds 7003,
    // since 259 % 256 is 3.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = base + 1000 * c + ((i * 37) % 256);
    return table;
}

// Builds the expected text of the one-integer-per-line files. The last value gets its line feed
// too, and an empty vector gives an empty text.
std::string lines(const std::vector<long>& values) {
    std::string text;
    for (long v : values) text += std::to_string(v) + "\n";
    return text;
}

TEST_F(DataFilesTest, TempDumpHoldsWords2To1034AndReusesItsBuffer) {
    event_packet::Packet packet{};
    // The unsigned product wraps and the cast keeps its low 16 bits. As the multiplier is odd,
    // neighbouring words differ, so a dump that starts or ends one word off does not match: word 3
    // is 121526 - 65536 = 55990.
    for (int k = 0; k < event_packet::packetWords; ++k) packet[k] = static_cast<std::uint16_t>(k * 40503u + 17);
    // The first and last words dumped get the shortest and the longest text a 16-bit word can
    // have, so both ends of the range are checked at both widths.
    packet[2] = 0;
    packet[1034] = 0xffff;
    std::string expected;
    for (int k = 2; k <= 1034; ++k) expected += std::to_string(packet[k]) + " \n";

    data_files::TempDump dump;
    ASSERT_TRUE(dump.write(event_packet::Packet{}));
    // The address is taken after the shortest possible dump, three characters a line. The widest
    // one below needs seven a line, 7231 in all, so a buffer sized to its first text would have to
    // grow, and the comparison at the end of the test would most likely show the move.
    const char* storage = dump.text().data();
    EXPECT_EQ(readFile("temp.txt"), [] {
        std::string zeros;
        // Words 2 to 1034 inclusive are 1033 lines, each a number, a blank and a line feed.
        for (int k = 0; k < 1033; ++k) zeros += "0 \n";
        return zeros;
    }());
    // The longer text after the shorter one, then the shorter again: no residue.
    event_packet::Packet widest;
    widest.fill(0xffff);
    ASSERT_TRUE(dump.write(widest));
    ASSERT_TRUE(dump.write(packet));
    EXPECT_EQ(readFile("temp.txt"), expected);
    EXPECT_EQ(dump.text().data(), storage);
}

TEST_F(DataFilesTest, PedestalTableIsOneIntegerPerLineChannelMajor) {
    // The base puts channels 0 and 1 below zero, starts channel 2 at 0 and leaves channel 3
    // positive, so signs are covered as well as order.
    ChannelTable pedestals = distinctTable(-2000);
    // The smallest 32-bit value has the longest text, 11 characters, and cannot be negated within
    // 32 bits, so a formatter that drops the sign first would go wrong here. It is also the file's
    // last line.
    pedestals[3][255] = INT32_MIN;
    ASSERT_TRUE(data_files::writePedestalTable(pedestals).ok());
    std::vector<long> values;
    for (const auto& channel : pedestals)
        for (int v : channel) values.push_back(v);
    EXPECT_EQ(readFile("PED_DATA.txt"), lines(values));

    // and it reads back to the same table
    ChannelTable loaded{};
    EXPECT_TRUE(data_files::complete(data_files::loadPedestals(loaded)));
    EXPECT_EQ(loaded, pedestals);
}

// LOG_DATA_CH3.txt holds channel index 2 and nothing else; LOG_DATA.txt
// every channel; both take sample - pedestal per cell.
TEST_F(DataFilesTest, LogEventWritesAllChannelsAndRepeatsChannelIndex2) {
    const ChannelTable samples = distinctTable(5000), pedestals = distinctTable(0);
    // Unshifted, the difference is 5000 in each cell, which would hide a mix-up. The shift makes
    // it 5000 + 7 * c + i % 5, so channel 0 spans 5000..5004, channel 1 spans 5007..5011 and
    // channel 2 spans 5014..5018: a line from the wrong channel cannot match.
    ChannelTable shifted = samples;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) shifted[c][i] += 7 * c + i % 5;  // a different difference in every cell
    {
        // Both files stay open over the two events, so the second event's lines must follow the
        // first's. They are closed before the texts are read back below.
        text_files::OutputFile log(data_files::logFile), channelLog(data_files::channelLogFile);
        data_files::writeLogEvent(log, channelLog, shifted, pedestals);
        data_files::writeLogEvent(log, channelLog, samples, pedestals);
        ASSERT_TRUE(log.close());
        ASSERT_TRUE(channelLog.close());
    }
    std::vector<long> all, third;
    // The same order as the writes above: event by event, then channel, then cell. That makes 2048
    // lines for the full log and 512 for the single channel.
    const ChannelTable* const events[] = {&shifted, &samples};
    for (const ChannelTable* event : events)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) {
                const long v = (*event)[c][i] - pedestals[c][i];
                all.push_back(v);
                if (c == 2) third.push_back(v);
            }
    EXPECT_EQ(readFile("LOG_DATA.txt"), lines(all));
    EXPECT_EQ(readFile("LOG_DATA_CH3.txt"), lines(third));
}

// The baseline comes from the sorted values, the lines keep cell order.
TEST_F(DataFilesTest, CorrectedEventKeepsCellOrder) {
    ChannelTable samples{}, pedestals{};
    // 101 is odd, so the values permute 0..255. The offset c is in both the sample and the
    // pedestal and cancels, leaving (i * 101) % 256 in each channel.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            samples[c][i] = 100 + (i * 101) % 256 + c;  // a permutation of 0..255 per channel, not monotonic
            pedestals[c][i] = 100 + c;
        }
    statistics::CorrectedEvent event;
    statistics::subtractPedestals(samples, pedestals, event);
    // This works on what subtractPedestals left in the event, so it has to come second. Sorted,
    // the entry at index k is k, so the expected baseline of 128.5 is the mean of the entries at
    // indices 128 and 129, counted from zero. Cell 1 then reads 101 - 128.5 = -27.5 and cell 3
    // reads 47 - 128.5 = -81.5.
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
    EXPECT_EQ(readFile("LOG_DATA_DC.txt"), expected);
}

TEST_F(DataFilesTest, ScanLineIsFourAveragesSeparatedByCommas) {
    {
        text_files::OutputFile file(data_files::scanFile);
        // Six significant digits are kept: 127.49609375 becomes 127.496, and 1024.00390625 loses
        // its whole fraction and prints as 1024, without a trailing point or zeros.
        data_files::writeScanLine(file, {7.0f, 127.5f, 127.49609375f, 1024.00390625f});
        // The exponent form starts where %g switches to it: at 1e6 for six digits, and below 1e-4.
        // A reader of this file therefore has to accept forms such as 1.5e+06.
        data_files::writeScanLine(file, {-0.5f, 1.5e6f, 2.5e-7f, 0.0f});
        ASSERT_TRUE(file.close());
    }
    EXPECT_EQ(readFile("DAC_SCAN.txt"), "7,127.5,127.496,1024\n-0.5,1.5e+06,2.5e-07,0\n");
}

TEST_F(DataFilesTest, LoadsSetTheEntriesTheFilesGive) {
    // 700 pedestals: the first 700 entries take them, the rest keep theirs.
    std::string pedestalText;
    // Blanks and line feeds alternate, so the reader must take either as a separator and not count
    // on one value per line.
    for (int k = 0; k < 700; ++k) pedestalText += std::to_string(k - 350) + (k % 2 ? " " : "\n");
    writeText("PED_DATA.txt", pedestalText);
    ChannelTable pedestals;
    // The filler shows which entries the load left alone. It also occurs once among the loaded
    // values, at k = 273, which does no harm because the check below goes by position.
    for (auto& channel : pedestals) channel.fill(-77);
    const text_files::Loaded<data_files::TableCount> load = data_files::loadPedestals(pedestals);
    // A short file is reported as incomplete, yet the values it did give are stored. Callers that
    // need all or nothing must test complete() before using the table.
    EXPECT_FALSE(data_files::complete(load));
    EXPECT_EQ(load.value.valuesRead, 700);
    // Entry n belongs to channel n / 256, cell n % 256. The last value, n = 699, lands in channel
    // 2 cell 187 as 349, and cell 188 is the first to keep its filler.
    for (int n = 0; n < 1024; ++n) ASSERT_EQ(pedestals[n / 256][n % 256], n < 700 ? n - 350 : -77) << n;

    // DNL table on one line, conversion values missing.
    std::string lut;
    // 4 * 2048 = 8192 values, index first by channel and then by position, so value 8191 belongs
    // at [3][2047]. The half is exact in a float at this size, which allows the equality checks
    // below.
    for (int k = 0; k < 8192; ++k) lut += std::to_string(k) + ".5 ";
    writeText("DC_LUT.txt", lut);
    // The conversion file is never written in this test, so the nines must survive the failed
    // load.
    float dnl[4][2048] = {}, conversion[4] = {9, 9, 9, 9};
    EXPECT_TRUE(data_files::complete(data_files::loadDnlTable(dnl)));
    EXPECT_EQ(dnl[0][0], 0.5f);
    EXPECT_EQ(dnl[3][2047], 8191.5f);
    EXPECT_FALSE(data_files::loadConversionValues(conversion).opened());
    for (float v : conversion) EXPECT_EQ(v, 9.0f);
}

// ---- the board checks' files

tables::FloatTable distinctNoise() {
    tables::FloatTable noise{};
    // The steps are 1/64, exact in a float, and no value repeats within a channel. Channels
    // overlap, but the same cell in the next channel is 1 higher. Values such as 4.484375 have
    // seven digits, so writing with six really rounds some of them.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) noise[c][i] = 0.5f + c + static_cast<float>((i * 37) % 256) / 64.0f;
    return noise;
}

TEST_F(DataFilesTest, NoiseTableIsOneValuePerLineAsPercentG6AndReadsBack) {
    tables::FloatTable noise = distinctNoise();
    noise[0][0] = 1.0f / 3.0f;
    noise[3][255] = 0.0f;
    const text_files::Written written = data_files::writeNoiseTable(noise);
    ASSERT_TRUE(written.ok()) << written.failureMessage();
    std::string expected;
    for (const auto& channel : noise)
        for (float v : channel) {
            char line[32];
            std::snprintf(line, sizeof line, "%.6g\n", static_cast<double>(v));
            expected += line;
        }
    const std::string text = readFile("PED_NOISE.txt");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.substr(0, 9), "0.333333\n");

    tables::FloatTable loaded{};
    EXPECT_TRUE(data_files::complete(data_files::loadNoise(loaded)));
    // Rounding to six significant digits moves a value by at most 5e-6 of itself, so the tolerance
    // scales with the value. For the zero in the last cell it is 0, and that cell must read back
    // exactly.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_NEAR(loaded[c][i], noise[c][i], 5e-6 * noise[c][i]) << c << "," << i;
}

// What a pedestal run keeps of its noise is what the file gives back, and the
// text it writes is the one made while rounding.
TEST_F(DataFilesTest, RoundedTableTextIsTheFileOfTheValuesAsLoaded) {
    tables::FloatTable noise = distinctNoise();
    // These three cover the forms %.6g can give: a fraction cut to six digits, a large value
    // written as 1.23457e+06 and a small one as 1e-07. The exponent forms must be read back as
    // well as written.
    noise[0][0] = 1.0f / 3.0f;
    noise[1][7] = 1234567.89f;
    noise[2][9] = 1e-7f;
    // roundedTableText changes its argument in place, so the unrounded values are kept here for
    // the comparisons and for writing the file.
    const tables::FloatTable before = noise;
    const std::string text = data_files::roundedTableText(noise);
    EXPECT_EQ(text, data_files::noiseTableText(before));
    ASSERT_TRUE(data_files::writeNoiseTable(before).ok());
    tables::FloatTable loaded{};
    ASSERT_TRUE(data_files::complete(data_files::loadNoise(loaded)));
    // Equality, not a tolerance: the value kept in memory must be the very float that reading the
    // text gives, or results computed in the run would differ from those computed after a reload.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(noise[c][i], loaded[c][i]) << c << "," << i;
    EXPECT_NE(noise[0][0], before[0][0]) << "rounded to six digits";
    // roundAsWritten on its own must leave the same values as roundedTableText, starting from the
    // same unrounded table.
    tables::FloatTable again = before;
    data_files::roundAsWritten(again);
    EXPECT_EQ(again, noise);
}

TEST_F(DataFilesTest, NoiseLoadSaysWhatTheFileGave) {
    tables::FloatTable noise{};
    text_files::Loaded<data_files::TableCount> load = data_files::loadNoise(noise);
    EXPECT_FALSE(load.opened());
    EXPECT_EQ(data_files::shortfallMessage(load),
              "PED_NOISE.txt: cannot open (No such file or directory); noise unchanged\n");
    // Reading stops at the first text that is not a number. The two values before it are stored
    // and the third cell keeps the 0 it had.
    writeText("PED_NOISE.txt", "1.5\n2.5\nx\n");
    load = data_files::loadNoise(noise);
    EXPECT_EQ(load.value.valuesRead, 2);
    EXPECT_EQ(noise[0][1], 2.5f);
    EXPECT_EQ(noise[0][2], 0.0f);
}

// What a verdict is judged from is a whole table: a short, long or damaged
// file is named with its line and reason; a missing one is only missing.
TEST_F(DataFilesTest, PedestalRunTablesReadWholeOrNamedWithLineAndReason) {
    struct Case {
        const char* what;
        const char* file;
        int badLine;  // 1-based; 0: none, the file has `count` good lines
        std::string badText;
        int count;
        std::string error;  // empty: read whole
    };
    const Case cases[] = {
        {"whole noise", "PED_NOISE.txt", 0, "", 1024, ""},
        {"cut noise", "PED_NOISE.txt", 0, "", 1000, "PED_NOISE.txt:1001: the file ends after 1000 of 1024 values"},
        {"long noise", "PED_NOISE.txt", 0, "", 1025, "PED_NOISE.txt:1025: more than 1024 values"},
        {"NaN in noise", "PED_NOISE.txt", 17, "nan", 1024, "PED_NOISE.txt:17: \"nan\" is not a number"},
        {"negative noise", "PED_NOISE.txt", 5, "-1", 1024, "PED_NOISE.txt:5: -1 outside 0..4095"},
        {"blank line", "PED_NOISE.txt", 3, "  ", 1024, "PED_NOISE.txt:3: empty line"},
        {"whole spikes", "PED_SPIKES.txt", 0, "", 1024, ""},
        {"cut spikes", "PED_SPIKES.txt", 0, "", 1000, "PED_SPIKES.txt:1001: the file ends after 1000 of 1024 values"},
        {"fraction above 1", "PED_SPIKES.txt", 1024, "1.5", 1024, "PED_SPIKES.txt:1024: 1.5 outside 0..1"},
        {"text in spikes", "PED_SPIKES.txt", 300, "0.01x", 1024, "PED_SPIKES.txt:300: \"0.01x\" is not a number"},
        {"whole pedestals", "PED_DATA.txt", 0, "", 1024, ""},
        {"fraction in pedestals", "PED_DATA.txt", 2, "12.5", 1024, "PED_DATA.txt:2: \"12.5\" is not a whole number"},
        {"cut pedestals", "PED_DATA.txt", 0, "", 7, "PED_DATA.txt:8: the file ends after 7 of 1024 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Held as a std::string so that the comparisons below compare the text; on the const char*
        // they would compare addresses.
        const std::string name = c.file;
        // Good lines: cell n holds n % 10 (pedestals), n % 10 + 0.25 (noise) or 0.25 (spike fractions).
        const auto good = [&](int n) {
            return name == "PED_DATA.txt"    ? std::to_string(n % 10)
                   : name == "PED_NOISE.txt" ? std::to_string(n % 10) + ".25"
                                             : std::string("0.25");
        };
        std::string text;
        // Line numbers start at 1 and n at 0, hence n + 1. A badLine of 0 matches no line and
        // leaves the file good throughout. The quarter in the good values is exact in a float, so
        // the shortest text gives back the same characters.
        for (int n = 0; n < c.count; ++n) text += (n + 1 == c.badLine ? c.badText : good(n)) + "\n";
        writeText(c.file, text);
        ChannelTable pedestals{};
        tables::FloatTable values{};
        const text_files::Loaded<> read = name == "PED_DATA.txt"    ? data_files::readPedestalTableWhole(pedestals)
                                          : name == "PED_NOISE.txt" ? data_files::readNoiseTableWhole(values)
                                                                    : data_files::readSpikesTableWhole(values);
        // present() and ok() answer different questions: a damaged file is present but not ok,
        // whereas a missing one is not present.
        EXPECT_TRUE(read.present());
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.ok(), c.error.empty());
        if (read.ok()) {
            // The first cell, one within the first row and the last. Number 1023 is channel 3 cell
            // 255 and must read 3 in pedestals, 3.25 in noise.
            for (const int n : {0, 9, 1023}) {
                const int channel = n / 256, cell = n % 256;
                const std::string value = name == "PED_DATA.txt" ? std::to_string(pedestals[channel][cell])
                                                                 : number_format::shortest(values[channel][cell]);
                EXPECT_EQ(value, good(n)) << n;
            }
        }
        // The checks after the loop need both names free: the noise file has to be missing there,
        // and mkdir fails if a file still holds the spikes name.
        std::remove(c.file);
    }
    tables::FloatTable values{};
    EXPECT_FALSE(data_files::readNoiseTableWhole(values).present());
    // Something that exists but cannot be read as a file must not pass for a missing one: it
    // counts as present and carries an error.
    ASSERT_EQ(::mkdir("PED_SPIKES.txt", 0755), 0);
    const text_files::Loaded<> directory = data_files::readSpikesTableWhole(values);
    EXPECT_TRUE(directory.present());
    EXPECT_EQ(directory.error, "PED_SPIKES.txt: cannot open (Is a directory)");
}

// The new contents appear whole under the name, or not at all.
TEST_F(DataFilesTest, WholeFileReplacesThroughATemporaryName) {
    // The old text is the longer one, so overwriting it in place without truncation would leave a
    // tail. The directory listing afterwards also proves that the temporary name is gone.
    writeText("PED_NOISE.txt", "old contents that are longer than the new\n");
    const text_files::Written written = text_files::writeWholeFile("PED_NOISE.txt", "new\n");
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(readFile("PED_NOISE.txt"), "new\n");
    EXPECT_EQ(test_text::fileNames("."), std::vector<std::string>{"PED_NOISE.txt"});

    // A directory in the name's place cannot be replaced: it stays, and no
    // temporary file is left behind.
    ASSERT_EQ(::mkdir("BUSY.txt", 0755), 0);
    const text_files::Written refused = text_files::writeWholeFile("BUSY.txt", "x\n");
    EXPECT_FALSE(refused.ok());
    // The same failure is given three ways: a full message for the terminal, a reason code to
    // branch on and the bare system text.
    EXPECT_EQ(refused.failureMessage(), "Cannot write BUSY.txt: Is a directory\n");
    EXPECT_EQ(refused.reason, text_files::Reason::cannotWrite);
    EXPECT_EQ(refused.cause, "Is a directory");
    EXPECT_EQ(test_text::fileNames("."), (std::vector<std::string>{"BUSY.txt", "PED_NOISE.txt"}));
}

TEST_F(DataFilesTest, ScanCellsLinesReadBackIntoSteps) {
    const ChannelTable first = distinctTable(100), second = distinctTable(5);
    ChannelTable third = distinctTable(0);
    // The two ends of the range the reader accepts, placed in the first and the last cell. Without
    // this the last cell would hold 3219.
    third[0][0] = 0;
    third[3][255] = 4095;
    {
        text_files::OutputFile file(data_files::scanCellsFile);
        data_files::writeScanCellsLine(file, 10, first);
        data_files::writeScanCellsLine(file, 30, second);
        data_files::writeScanCellsLine(file, 3390, third);
        ASSERT_TRUE(file.close());
    }
    const std::string text = readFile("DAC_SCAN_CELLS.txt");
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "the last line ends with a line feed";
    const std::vector<std::string> lines = test_text::splitLines(text);
    ASSERT_EQ(lines.size(), 3u);
    // The code comes first, then the cells from channel 0 cell 0 on: 100, 137 and the start of
    // 174.
    EXPECT_EQ(lines[0].substr(0, 12), "10,100,137,1");
    EXPECT_EQ(lines[2].substr(0, 7), "3390,0,");
    // The line ends with the last cell's value, with no comma after it.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 5), ",4095");

    const text_files::Loaded<std::vector<tables::ScanStep>> load = data_files::loadScanCells();
    ASSERT_TRUE(load.ok()) << load.error;
    ASSERT_EQ(load.value.size(), 3u);
    const int codes[] = {10, 30, 3390};
    const ChannelTable* tables[] = {&first, &second, &third};
    // Steps come back in file order. The cells are floats, but whole numbers up to 4095 are exact
    // in a float, so equality holds.
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(load.value[s].code, codes[s]);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(load.value[s].pedestals[c][i], static_cast<float>((*tables[s])[c][i]))
                    << "step " << s << ", cell " << c << ":" << i;
    }
}

// The number of values is free so that lines can be made too short or too long. With the default
// value each one takes five characters including its comma, so value n, counted from 0, starts at
// code.size() + 1 + 5 * n; the edits in the next test depend on that.
std::string scanLine(const std::string& code, int values, const std::string& value = "2300") {
    std::string line = code;
    for (int n = 0; n < values; ++n) line += "," + value;
    return line;
}

// The second line of each file is bad: the first is kept, the message names
// the line and why.
TEST_F(DataFilesTest, BadScanCellsLinesAreNamedWithTheirReason) {
    std::string withBadValue = scanLine("30", 1024);
    // The last four characters are the last value, which the message counts as 1024, in channel 3
    // cell 255.
    withBadValue.replace(withBadValue.size() - 4, 4, "23x0");
    std::string outOfRange = scanLine("30", 1024);
    // Offset 3 is just past "30,", so this replaces the first value, with one count more than the
    // range allows.
    outOfRange.replace(3, 4, "4096");
    std::string blankValue = scanLine("30", 1024);
    // 300 values are skipped, so number 301 is replaced; index 300 is channel 1 cell 300 - 256 =
    // 44. The message shows the blank as an empty text, because blanks around a value are dropped.
    blankValue.replace(3 + 5 * 300, 4, " ");
    struct Case {
        std::string second;
        const char* error;
    };
    // A number too long for an integer is still a number: the 30-digit value is reported as out of
    // range with its own text, not as unreadable. The code and the values follow separate rules,
    // so each has its own wording.
    const Case cases[] = {
        {"", "DAC_SCAN_CELLS.txt:2: empty line"},
        {scanLine("30", 1023), "DAC_SCAN_CELLS.txt:2: 1023 values after the DAC code, expected 1024"},
        {scanLine("30", 1025), "DAC_SCAN_CELLS.txt:2: 1025 values after the DAC code, expected 1024"},
        {scanLine("3o", 1024), "DAC_SCAN_CELLS.txt:2: DAC code \"3o\" is not a whole number from 0 to 4095"},
        {scanLine("30.5", 1024), "DAC_SCAN_CELLS.txt:2: DAC code \"30.5\" is not a whole number from 0 to 4095"},
        {scanLine("4096", 1024), "DAC_SCAN_CELLS.txt:2: DAC code \"4096\" is not a whole number from 0 to 4095"},
        {scanLine("-10", 1024), "DAC_SCAN_CELLS.txt:2: DAC code \"-10\" is not a whole number from 0 to 4095"},
        {withBadValue, "DAC_SCAN_CELLS.txt:2: value 1024 (channel 3 cell 255) \"23x0\" is not a number"},
        {outOfRange, "DAC_SCAN_CELLS.txt:2: value 1 (channel 0 cell 0) 4096 outside 0..4095"},
        {blankValue, "DAC_SCAN_CELLS.txt:2: value 301 (channel 1 cell 44) \"\" is not a number"},
        {scanLine("30", 1024, "nan"), "DAC_SCAN_CELLS.txt:2: value 1 (channel 0 cell 0) \"nan\" is not a number"},
        {scanLine("30", 1024, "-1"), "DAC_SCAN_CELLS.txt:2: value 1 (channel 0 cell 0) -1 outside 0..4095"},
        {scanLine("30", 1024, "123456789012345678901234567890"),
         "DAC_SCAN_CELLS.txt:2: value 1 (channel 0 cell 0) 123456789012345678901234567890 outside 0..4095"},
        {std::string(70000, '7'), "DAC_SCAN_CELLS.txt:2: line longer than 65536 characters"},
    };
    for (const Case& c : cases) {
        // A good line follows the bad one. That the result still holds one step, code 10, shows
        // that reading ends at the bad line and does not skip over it.
        writeText("DAC_SCAN_CELLS.txt", scanLine("10", 1024) + "\n" + c.second + "\n" + scanLine("50", 1024) + "\n");
        const text_files::Loaded<std::vector<tables::ScanStep>> load = data_files::loadScanCells();
        EXPECT_TRUE(load.opened());
        EXPECT_EQ(load.error, c.error);
        ASSERT_EQ(load.value.size(), 1u) << c.error;
        EXPECT_EQ(load.value[0].code, 10);
    }
}

TEST_F(DataFilesTest, ScanCellsFileOfTooManyStepsOrMissingIsRefused) {
    EXPECT_EQ(data_files::loadScanCells().error, "DAC_SCAN_CELLS.txt: cannot open (No such file or directory)");
    // Carriage returns and a last line without its line feed are taken.
    writeText("DAC_SCAN_CELLS.txt", scanLine("10", 1024) + "\r\n" + scanLine("30", 1024, " 7 "));
    // The blanks around each 7 are accepted too. Two steps must come out, so the missing final
    // line feed does not cost the last one.
    text_files::Loaded<std::vector<tables::ScanStep>> load = data_files::loadScanCells();
    ASSERT_TRUE(load.ok()) << load.error;
    ASSERT_EQ(load.value.size(), 2u);
    EXPECT_EQ(load.value[1].pedestals[3][255], 7.0f);

    std::string text;
    const std::string line = scanLine("10", 1024, "0") + "\n";
    for (int s = 0; s < 1025; ++s) text += line;
    writeText("DAC_SCAN_CELLS.txt", text);
    load = data_files::loadScanCells();
    EXPECT_EQ(load.error, "DAC_SCAN_CELLS.txt:1025: more than 1024 steps");
    EXPECT_EQ(load.value.size(), 1024u);
}

// ---- PED_COHERENT.txt

coherent_noise::BoardNoise someSharedNoise() {
    coherent_noise::BoardNoise noise{};
    // The fields are known, coherent and incoherent. This channel has more digits than the file
    // keeps, the next is exact, the third has a fraction without end and a zero, and the last must
    // be written as dashes.
    noise[0] = {true, 0.0937412345, 1.5012345};
    noise[1] = {true, 3.0, 1.25};
    noise[2] = {true, 1.0 / 3.0, 0.0};
    noise[3] = {false, 0, 0};  // a channel without a live cell
    return noise;
}

TEST_F(DataFilesTest, CoherentNoiseIsALinePerChannelAndReadsBackAsRounded) {
    const coherent_noise::BoardNoise noise = someSharedNoise();
    EXPECT_EQ(data_files::coherentNoiseText(noise), "0 0.0937412 1.50123\n1 3 1.25\n2 0.333333 0\n3 - -\n");
    const text_files::Written written = data_files::writeCoherentNoise(noise);
    ASSERT_TRUE(written.ok()) << written.failureMessage();
    EXPECT_EQ(readFile("PED_COHERENT.txt"), data_files::coherentNoiseText(noise));

    coherent_noise::BoardNoise rounded = noise;
    data_files::roundAsWritten(rounded);
    // The rounded double must equal the one its six digits parse to, so the comparison with the
    // literal is exact. The loop below then holds the loaded values to the same standard.
    EXPECT_EQ(rounded[0].coherent, 0.0937412);
    EXPECT_EQ(rounded[1].incoherent, 1.25);
    const text_files::Loaded<coherent_noise::BoardNoise> load = data_files::loadCoherentNoise();
    ASSERT_TRUE(load.ok()) << load.error;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(load.value[c].known, noise[c].known) << c;
        EXPECT_EQ(load.value[c].coherent, rounded[c].coherent) << c;
        EXPECT_EQ(load.value[c].incoherent, rounded[c].incoherent) << c;
    }
    // What is read back is written back the same.
    EXPECT_EQ(data_files::coherentNoiseText(load.value), data_files::coherentNoiseText(noise));

    // Blanks and tabs between the fields, carriage returns, and a last line
    // without its line feed are taken.
    writeText("PED_COHERENT.txt", "0\t0.1  1.5\r\n 1 0.2 1.6\n2 - -\n3 0.25 1.75");
    const text_files::Loaded<coherent_noise::BoardNoise> loose = data_files::loadCoherentNoise();
    ASSERT_TRUE(loose.ok()) << loose.error;
    EXPECT_EQ(loose.value[1].coherent, 0.2);
    EXPECT_FALSE(loose.value[2].known);
    EXPECT_EQ(loose.value[3].incoherent, 1.75);
}

// A damaged file is named with its line and reason and gives nothing; a
// missing one is not opened.
TEST_F(DataFilesTest, BadCoherentNoiseFilesAreNamedWithLineAndReason) {
    const text_files::Loaded<coherent_noise::BoardNoise> missing = data_files::loadCoherentNoise();
    EXPECT_FALSE(missing.opened());
    EXPECT_EQ(missing.error, "PED_COHERENT.txt: cannot open (No such file or directory)");

    const std::string good[] = {"0 0.1 1.5", "1 0.1 1.5", "2 0.1 1.5", "3 0.1 1.5"};
    // The good file with line `line` (1-4) replaced, or cut after `line` lines.
    const auto withLine = [&](int line, const std::string& text) {
        std::string file;
        for (int k = 1; k <= 4; ++k) file += (k == line ? text : good[k - 1]) + "\n";
        return file;
    };
    // Each line must carry its own channel number in order, so a swapped or repeated line is
    // caught by its first field. 1e999 does not fit a double and is reported as not a number, and
    // even a blank fifth line counts as one too many.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "PED_COHERENT.txt:1: the file ends after 0 of 4 channel lines"},
        {"0 0.1 1.5\n1 0.1 1.5\n", "PED_COHERENT.txt:3: the file ends after 2 of 4 channel lines"},
        {withLine(5, "") + "4 0.1 1.5\n", "PED_COHERENT.txt:5: more than 4 channel lines"},
        {withLine(5, "") + "\n", "PED_COHERENT.txt:5: more than 4 channel lines"},
        {withLine(2, ""), "PED_COHERENT.txt:2: empty line, expected channel 1"},
        {withLine(2, "1 0.1"),
         "PED_COHERENT.txt:2: expected 3 fields (channel, coherent noise, incoherent noise), got 2"},
        {withLine(2, "1 0.1 1.5 7"),
         "PED_COHERENT.txt:2: expected 3 fields (channel, coherent noise, incoherent noise), got more"},
        {withLine(3, "3 0.1 1.5"), "PED_COHERENT.txt:3: channel \"3\", expected 2"},
        {withLine(1, "O 0.1 1.5"), "PED_COHERENT.txt:1: channel \"O\", expected 0"},
        {withLine(4, "3 O.1 1.5"), "PED_COHERENT.txt:4: coherent noise \"O.1\" is not a number"},
        {withLine(4, "3 0.1 1,5"), "PED_COHERENT.txt:4: incoherent noise \"1,5\" is not a number"},
        {withLine(4, "3 nan 1.5"), "PED_COHERENT.txt:4: coherent noise \"nan\" is not a number"},
        {withLine(4, "3 1e999 1.5"), "PED_COHERENT.txt:4: coherent noise \"1e999\" is not a number"},
        {withLine(4, "3 0.1 -1.5"), "PED_COHERENT.txt:4: incoherent noise -1.5 is negative"},
        {withLine(4, "3 5000 1.5"), "PED_COHERENT.txt:4: coherent noise 5000 is above 4095"},
        {withLine(4, "3 - 1.5"), "PED_COHERENT.txt:4: one figure given and the other \"-\": both or neither"},
        {std::string(5000, '0'), "PED_COHERENT.txt: larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        writeText("PED_COHERENT.txt", c.text);
        const text_files::Loaded<coherent_noise::BoardNoise> load = data_files::loadCoherentNoise();
        EXPECT_TRUE(load.opened()) << c.error;
        EXPECT_FALSE(load.ok()) << c.error;
        EXPECT_EQ(load.error, c.error);
        for (const coherent_noise::ChannelNoise& channel : load.value) EXPECT_FALSE(channel.known) << c.error;
    }
}

// A table's load as a reader leaves it: the counts, and why it stopped.
text_files::Loaded<data_files::TableCount> tableLoad(data_files::TableCount table, text_files::Reason why = {},
                                                     const char* cause = "") {
    text_files::Loaded<data_files::TableCount> load;
    load.value = table;
    // Without a reason fail() is not called, so such a load stands for a file that was opened, and
    // its counts alone decide the texts.
    if (why != text_files::Reason::none)
        load.fail(why, std::string(table.file) + ": cannot open (" + cause + ")", cause);
    return load;
}

TEST(TableLoad, TerminalTexts) {
    using text_files::Reason;
    struct Case {
        text_files::Loaded<data_files::TableCount> load;
        const char* shortfall;
        const char* summary;
    };
    // The counts are the file, the table's name, the values expected, the values read and a flag.
    // Where the flag is false the summary says the logs do not apply the table; where it is left
    // out the summary says what the run used instead, with 1024 - 700 = 324 values still from
    // memory. A complete table gives two empty texts.
    const Case cases[] = {
        {tableLoad({"PED_DATA.txt", "pedestals", 1024, 0}, Reason::missing, "No such file or directory"),
         "PED_DATA.txt: cannot open (No such file or directory); pedestals unchanged\n",
         "PED_DATA.txt not loaded: this run used the pedestals in memory\n"},
        {tableLoad({"PED_DATA.txt", "pedestals", 1024, 700}),
         "PED_DATA.txt: 700 of 1024 values read; the rest unchanged\n",
         "PED_DATA.txt gave 700 of 1024 values: this run used the pedestals in memory for the other 324\n"},
        {tableLoad({"ADC_conversion.txt", "conversion values", 4, 0, false}),
         "ADC_conversion.txt: 0 of 4 values read; the rest unchanged\n",
         "ADC_conversion.txt gave 0 of 4 values (the logs do not apply the conversion values)\n"},
        {tableLoad({"DC_LUT.txt", "DNL table", 8192, 0, false}, Reason::notRegular, "not a regular file"),
         "DC_LUT.txt: cannot open (not a regular file); DNL table unchanged\n",
         "DC_LUT.txt not loaded (the logs do not apply the DNL table)\n"},
        {tableLoad({"DC_LUT.txt", "DNL table", 8192, 8192, false}), "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data_files::shortfallMessage(c.load), c.shortfall);
        EXPECT_EQ(data_files::runSummary(c.load), c.summary);
    }
}

}  // namespace
