// Pedestal runs and the calibration files, over the libusb transport.
#include <cstdio>
#include <fstream>

#include "stand_in_fixture.h"

namespace engine_test {
namespace {

using CalibrationTest = StandInTest;

// Event e gives cell (c, i) the value i + 1000c + (7e mod 300): over 300 events
// each cell sees every offset 0..299 once, in a cell-independent scrambled order.
std::uint16_t scriptedValue(int e, int c, int i) { return static_cast<std::uint16_t>(i + 1000 * c + (7 * e) % 300); }

TEST_F(CalibrationTest, PedestalRunTakesEachCellsMedianAndWritesTheTable) {
    for (int e = 0; e < 300; ++e) {
        // Words outside 2..1025 keep the filler 0xABCD (43981). Scripted samples end at 255 + 3000
        // + 299 = 3554, so a readout that takes its cells from the wrong offset shows up at the
        // channel edges.
        std::vector<std::uint16_t> words(standin::packetWords, 0xABCD);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) words[2 + 256 * c + i] = scriptedValue(e, c, i);
        standin::queuePacket(words);
    }
    EXPECT_TRUE(enter("ped"));

    const std::vector<std::string> lines = readLines("PED_DATA.txt");
    ASSERT_EQ(lines.size(), 1024u);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(state().pedestals[c][i], i + 1000 * c + 150) << "channel " << c << " cell " << i;
            ASSERT_EQ(lines[256 * c + i], std::to_string(i + 1000 * c + 150));
        }
    EXPECT_TRUE(state().pedestalsKnown);
    // Checked before the board check lines are stripped, because the count and the indexes below
    // hold only for the run's own lines.
    ASSERT_TRUE(test_text::endsWithBoardChecks(terminalLines()));
    const std::vector<std::string> terminal = test_text::withoutBoardChecks(terminalLines());
    // One start line, 300 progress lines and one closing line, which puts event n at index n.
    ASSERT_EQ(terminal.size(), 302u);
    EXPECT_EQ(terminal.front(), "START PED_READOUT......");
    EXPECT_EQ(terminal[1], "PED_READOUT: 1 of 300");
    EXPECT_EQ(terminal[300], "PED_READOUT: 300 of 300");
    EXPECT_EQ(terminal.back(), "......DONE PED_READOUT");
    // One trigger write and one readout per event; the run's opens and closes of the device must
    // balance too.
    EXPECT_EQ(standin::count(standin::Call::BulkWrite), 300);
    EXPECT_EQ(standin::count(standin::Call::BulkRead), 300);
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

TEST_F(CalibrationTest, WrittenPedestalsLoadBackExactly) {
    // Every word distinct and both bytes varying, up to 0xffff.
    std::vector<std::uint16_t> words = standin::testPacket();
    // Every event gets this same packet, so each cell's median is simply its own word: cell 1023
    // must equal word 1025.
    standin::setDefaultRead(standin::bytesOf(words), standin::packetBytes);
    enter("ped");
    const auto measured = state().pedestals;
    EXPECT_EQ(measured[3][255], words[2 + 1023]);
    const std::string written = readFile("PED_DATA.txt");
    // The order matters: the text is saved before this call and put back after it. Filling the
    // table with -1 also means the final comparison can pass only if loadped really read the
    // values.
    loadPedestals(-1);  // replaces PED_DATA.txt, then removes it
    writeText("PED_DATA.txt", written);
    EXPECT_TRUE(enter("loadped"));
    EXPECT_EQ(state().pedestals, measured);
    EXPECT_EQ(terminalText(), "PED LOADED!\n");
}

TEST_F(CalibrationTest, ShortOrMissingPedestalFileChangesOnlyWhatItHolds) {
    struct Case {
        const char* contents;  // nullptr: no file
        std::vector<std::int32_t> valuesInFile;
        std::string line;
    };
    // 700 values, none equal to its neighbours or to what the table held.
    std::string seven;
    std::vector<std::int32_t> sevenValues;
    for (int n = 0; n < 700; ++n) {
        sevenValues.push_back(3 * n + 1);
        // Mixes separators, a newline after every tenth value and a space with a tab elsewhere, so
        // the loader can't rely on one value per line.
        seven += std::to_string(3 * n + 1) + (n % 10 == 9 ? "\n" : " \t");
    }
    // Reading stops at the first token that is no 32-bit integer, and what follows is not picked
    // up: the 9 after "not-a-number" is ignored, as is the 3 after 99999999999, which is above
    // 2147483647.
    const Case cases[] = {
        {nullptr, {}, "PED_DATA.txt: cannot open (No such file or directory); pedestals unchanged\n"},
        {seven.c_str(), sevenValues, "PED_DATA.txt: 700 of 1024 values read; the rest unchanged\n"},
        {"5\n+6\n-7\nnot-a-number\n9\n", {5, 6, -7}, "PED_DATA.txt: 3 of 1024 values read; the rest unchanged\n"},
        {"1\n99999999999\n3\n", {1}, "PED_DATA.txt: 1 of 1024 values read; the rest unchanged\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // No case contains -42, so a cell still holding it was not written. The fill comes before
        // the case's file is created, since it removes PED_DATA.txt.
        loadPedestals(-42);
        if (c.contents) writeText("PED_DATA.txt", c.contents);
        EXPECT_FALSE(enter("loadped"));
        EXPECT_EQ(terminalText(), c.line);
        const int given = static_cast<int>(c.valuesInFile.size());
        // File order is channel by channel: with 700 values the last one read lands in channel 2,
        // cell 187, and cell 188 is the first left alone.
        for (int n = 0; n < given; ++n) ASSERT_EQ(state().pedestals[n / 256][n % 256], c.valuesInFile[n]) << n;
        for (int n = given; n < 1024; ++n) ASSERT_EQ(state().pedestals[n / 256][n % 256], -42) << n;
        std::remove("PED_DATA.txt");
    }
    // State after the last case, which supplied only the value 1. Cell 699 held 3 * 699 + 1 = 2098
    // in the 700-value case and is back at -42 from the refill.
    EXPECT_EQ(state().pedestals[0][0], 1);
    EXPECT_EQ(state().pedestals[2][699 - 512], -42);
}

TEST_F(CalibrationTest, DnlTableLoadsTheSameFromOneLineAsFromManyLines) {
    std::string oneLine, manyLines;
    for (int n = 0; n < 8192; ++n) {
        // Value 13 becomes "13.5e-1" (13 % 97, 13 % 8), so both the fraction and the exponent must
        // be parsed to get 1.35.
        const std::string value = std::to_string(n % 97) + "." + std::to_string(n % 8) + "e-1";
        oneLine += value + " ";
        manyLines += value + "\n";
    }
    writeText("ADC_conversion.txt", "1.5 -2.25e1\n+3 0.004\n");
    writeText("DC_LUT.txt", oneLine);
    EXPECT_TRUE(enter("dnl"));
    EXPECT_EQ(terminalText(), "DNL LOADED!\n");
    const std::vector<float> fromOneLine = dnlValues(state());

    // Overwrites the first load with values neither file contains; otherwise a second load that
    // did nothing would still compare equal.
    loadDnlTables(std::vector<float>(8192, -1.0f), {0, 0, 0, 0});
    writeText("ADC_conversion.txt", "1.5 -2.25e1\n+3 0.004\n");
    writeText("DC_LUT.txt", manyLines);
    EXPECT_TRUE(enter("dnl"));
    const std::vector<float> fromManyLines = dnlValues(state());
    EXPECT_EQ(fromOneLine, fromManyLines);
    EXPECT_FLOAT_EQ(state().dnlLut[0][13], 1.35f);  // "13.5e-1"
    EXPECT_FLOAT_EQ(state().dnlLut[3][2047],
                    std::stof(std::to_string(8191 % 97) + "." + std::to_string(8191 % 8) + "e-1"));
    const float expected[4] = {1.5f, -22.5f, 3.0f, 0.004f};
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(state().adcConversion[c], expected[c]);
}

TEST_F(CalibrationTest, MissingDnlTableLeavesItWhileTheConversionValuesLoad) {
    std::vector<float> lutBefore(8192);
    // Eighths of small integers are exact in a float, so the whole table can be compared with
    // plain equality afterwards.
    for (int n = 0; n < 8192; ++n) lutBefore[n] = static_cast<float>(n) / 8;
    loadDnlTables(lutBefore, {9, 9, 9, 9});
    writeText("ADC_conversion.txt", "0.5 -1.25\n2e1 3\n");
    // The command reports failure when one file is missing, yet still applies the other one.
    EXPECT_FALSE(enter("dnl"));
    EXPECT_EQ(terminalText(), "DC_LUT.txt: cannot open (No such file or directory); DNL table unchanged\n");
    EXPECT_EQ(dnlValues(state()), lutBefore);
    const float expected[4] = {0.5f, -1.25f, 20.0f, 3.0f};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(state().adcConversion[c], expected[c]) << c;
}

TEST_F(CalibrationTest, MissingConversionFileLeavesItsValuesWhileTheTableLoads) {
    // Four different values, so conversion entries that were swapped or overwritten would fail the
    // 7 + c check.
    loadDnlTables(std::vector<float>(8192, 0.0f), {7, 8, 9, 10});
    std::string lut;
    for (int n = 0; n < 8192; ++n) lut += std::to_string(n) + "\n";
    writeText("DC_LUT.txt", lut);
    EXPECT_FALSE(enter("dnl"));
    EXPECT_EQ(terminalText(),
              "ADC_conversion.txt: cannot open (No such file or directory); conversion values unchanged\n");
    for (int c = 0; c < 4; ++c) EXPECT_EQ(state().adcConversion[c], 7.0f + c);
    EXPECT_EQ(state().dnlLut[2][5], 2 * 2048 + 5);

    // Starts from the full load above, where entry n holds n. The three values turn entries 0..2
    // into 1, 2, 3, so entry 2 changes from 2 to 3 while entry 3 keeps its old 3.
    writeText("DC_LUT.txt", "1 2 3");
    // A fifth value is one more than the table takes: it is ignored without a message, and the
    // failure comes from the short DNL table alone.
    writeText("ADC_conversion.txt", "1 2 3 4 5");
    EXPECT_FALSE(enter("dnl"));
    EXPECT_EQ(terminalText(), "DC_LUT.txt: 3 of 8192 values read; the rest unchanged\n");
    EXPECT_EQ(state().dnlLut[0][2], 3.0f);
    EXPECT_EQ(state().dnlLut[0][3], 3.0f);  // kept from the full load
    EXPECT_EQ(state().adcConversion[3], 4.0f);
}

}  // namespace
}  // namespace engine_test
