// Runs that meet a failing board: each completes, reports what the transport
// says, and gives back every device it opened.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>

#include "gui_harness.h"
#include "stand_in_libusb.h"

namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class BoardFaultTest : public gui_test::WindowTest {
protected:
    void SetUp() override {
        standin::reset();
        standin::addBoard();
        std::vector<std::uint16_t> words(standin::packetWords, 0);
        for (int k = 0; k < standin::packetWords; ++k) words[k] = static_cast<std::uint16_t>(3 * k);
        standin::setDefaultRead(standin::bytesOf(words), standin::packetBytes);
        WindowTest::SetUp();
    }
    int countLines(const std::string& line) {
        int n = 0;
        for (const std::string& l : terminalLines()) n += l == line;
        return n;
    }
    void expectDevicesBalanced() {
        EXPECT_EQ(standin::openCount(), standin::closeCount());
        EXPECT_EQ(standin::callsOnClosedHandles(), 0);
    }
};

// A table built from stale samples would replace a good one: the stored
// table and the pedestals in memory survive, and the run says so.
TEST_F(BoardFaultTest, BoardVanishingDuringPedestalRunKeepsTheStoredTable) {
    writeText("PED_DATA.txt", "stored table\n");
    for (auto& channel : window().pedestals) channel.fill(55);
    // Each event opens the board twice (trigger, readout): it is gone from event 101 on.
    standin::vanishAfterOpens(200);
    const std::string out = stdoutOfEntering("ped");
    EXPECT_NE(out.find("init: device not found)createhandles: FAILED\n"), std::string::npos);

    const std::vector<std::string> lines = terminalLines();
    EXPECT_EQ(countLines("Please connect the board."), 200);
    EXPECT_EQ(lines[101], "PED_READOUT: 101 of 300");
    EXPECT_EQ(lines[102], "Please connect the board.");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "PED_DATA.txt not written: 200 of 300 readouts failed; pedestals unchanged");
    EXPECT_EQ(lines.back(), "......DONE PED_READOUT");
    for (const auto& channel : window().pedestals)
        for (std::int32_t p : channel) ASSERT_EQ(p, 55);
    EXPECT_EQ(gui_test::readFile("PED_DATA.txt"), "stored table\n");
    expectDevicesBalanced();
}

// The files keep one block per event; the end of the run counts the events
// that were not new data.
TEST_F(BoardFaultTest, BoardVanishingDuringReadRunLogsEveryEventAndCountsTheFailures) {
    standin::vanishAfterOpens(10);
    enter("read");
    const std::vector<std::string> lines = terminalLines();
    EXPECT_EQ(lines.back(), "......DONE READ");
    EXPECT_EQ(countLines("295 of 300 events came from failed readouts (no new data)"), 1);
    EXPECT_EQ(countLines("Please connect the board."), 295);
    EXPECT_EQ(gui_test::readLines("LOG_DATA.txt").size(), 307200u);
    EXPECT_EQ(gui_test::readLines("LOG_DATA_CH3.txt").size(), 76800u);
    expectDevicesBalanced();
}

// A transfer that brings no data is a failed readout as well, silent in the
// terminal until the run's end.
TEST_F(BoardFaultTest, EveryTransferFailingLeavesThePedestalsAndIsCounted) {
    for (auto& channel : window().pedestals) channel.fill(99);
    standin::failAllTransfers(-EIO);
    const std::string out = stdoutOfEntering("ped");
    EXPECT_NE(out.find("error code: Input/output error\n"), std::string::npos);
    EXPECT_EQ(countLines("Please connect the board."), 0);
    EXPECT_EQ(countLines("PED_DATA.txt not written: 300 of 300 readouts failed; pedestals unchanged"), 1);
    EXPECT_EQ(terminalLines().back(), "......DONE PED_READOUT");
    for (const auto& channel : window().pedestals)
        for (std::int32_t p : channel) ASSERT_EQ(p, 99);
    EXPECT_FALSE(std::ifstream("PED_DATA.txt").good());

    enter("read_dc");
    EXPECT_EQ(countLines("100 of 100 events came from failed readouts (no new data)"), 1);
    EXPECT_EQ(terminalLines().back(), "......DONE READ");
    expectDevicesBalanced();
}

// A whole scan in which no readout brings data: one line per step all the
// same, the pedestals in memory, and an end that names every step.
TEST_F(BoardFaultTest, ScanWithoutReadoutsNamesEveryStepAsFailed) {
    struct Case {
        const char* board;
        std::function<void()> prepare;
        bool wordsReachTheBoard;
    };
    const Case cases[] = {
        {"no board", [] { standin::reset(); }, false},
        {"a board that never answers",
         [] {
             standin::reset();
             standin::addBoard();  // every read times out
         },
         true},
    };
    // Per step: its DAC word, then one trigger per event.
    std::vector<std::uint32_t> scanWords;
    for (unsigned code = 10; code <= 3390; code += 20) {
        scanWords.push_back(code << 16 | 0x3u);
        scanWords.insert(scanWords.end(), 300, 0x00000002u);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        c.prepare();
        std::remove("DAC_SCAN.txt");
        for (int ch = 0; ch < 4; ++ch) window().pedestals[ch].fill(7 * (ch + 1));
        const auto before = window().pedestals;
        window().Hide();  // drawing the terminal's growing text would double the time
        stdoutOfEntering("scan");

        EXPECT_EQ(gui_test::readLines("DAC_SCAN.txt"), std::vector<std::string>(170, "7,14,21,28"));
        EXPECT_EQ(window().pedestals, before);
        EXPECT_FALSE(std::ifstream("PED_DATA.txt").good());
        EXPECT_EQ(countLines("PED_DATA.txt not written: 300 of 300 readouts failed; pedestals unchanged"), 170);
        EXPECT_EQ(terminalLines().back(),
                  "Failed readouts in 170 of 170 steps, DAC codes 10-3390: their lines repeat the pedestals in memory");
        const std::vector<std::uint32_t> words = standin::writtenWords();
        if (c.wordsReachTheBoard) {
            ASSERT_EQ(words.size(), scanWords.size());
            EXPECT_EQ(words.front(), 0x000A0003u);
            EXPECT_EQ(words[words.size() - 301], 0x0D3E0003u);
            const auto differ = std::mismatch(words.begin(), words.end(), scanWords.begin());
            EXPECT_TRUE(differ.first == words.end()) << "word " << (differ.first - words.begin()) << " is 0x"
                                                     << std::hex << *differ.first << ", expected 0x" << *differ.second;
        } else {
            EXPECT_TRUE(words.empty());
        }
        expectDevicesBalanced();
    }
}

TEST_F(BoardFaultTest, RefusedClaimForAWholeRunLeaksNoDevice) {
    standin::setResult(standin::Call::Claim, -EBUSY);
    enter("ped");
    EXPECT_EQ(terminalLines().back(), "......DONE PED_READOUT");
    EXPECT_EQ(countLines("Please connect the board."), 0);  // the opened handle is still used
    EXPECT_EQ(standin::openCount(), 600);
    EXPECT_EQ(standin::count(standin::Call::BulkRead), 300);
    expectDevicesBalanced();
}

}  // namespace
