// Runs that meet a failing board: each completes, reports what the transport
// says, keeps the tables that stale samples would spoil, and gives back every
// device it opened.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "small_file_system.h"
#include "stand_in_fixture.h"

namespace engine_test {
namespace {

class BoardFaultTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        std::vector<std::uint16_t> words(standin::packetWords, 0);
        for (int k = 0; k < standin::packetWords; ++k) words[k] = static_cast<std::uint16_t>(3 * k);
        standin::setDefaultRead(standin::bytesOf(words), standin::packetBytes);
    }
};

// A table whose every entry differs from what any test packet gives.
tables::ChannelTable storedTable() {
    tables::ChannelTable table{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = -1000 - 256 * c - i;
    return table;
}

// A packet whose samples are `base` + the cell's index over all channels.
std::vector<std::uint16_t> packetFrom(int base) {
    std::vector<std::uint16_t> words(standin::packetWords, 0);
    for (int k = 0; k < standin::packetWords; ++k) words[k] = static_cast<std::uint16_t>(base + k);
    return words;
}
tables::ChannelTable samplesOf(const std::vector<std::uint16_t>& words) {
    tables::ChannelTable table{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) table[c][i] = words[2 + 256 * c + i];
    return table;
}

// A table built from stale samples would replace a good one: the stored
// table and the pedestals in memory survive, and the run says so.
TEST_F(BoardFaultTest, BoardVanishingDuringPedestalRunKeepsTheStoredTable) {
    loadPedestals(55);
    writeText("PED_DATA.txt", "stored table\n");
    // Each event opens the board twice (trigger, readout): it is gone from event 101 on.
    standin::vanishAfterOpens(200);
    const std::string out = stdoutOfEntering("ped");
    EXPECT_NE(out.find("init: device not found)createhandles: FAILED\n"), std::string::npos);

    const std::vector<std::string> lines = terminalLines();
    EXPECT_EQ(countLines("Please connect the board."), 200);
    ASSERT_GE(lines.size(), 103u);
    EXPECT_EQ(lines[101], "PED_READOUT: 101 of 300");
    EXPECT_EQ(lines[102], "Please connect the board.");
    EXPECT_EQ(lines[lines.size() - 2], "PED_DATA.txt not written: 200 of 300 readouts failed; pedestals unchanged");
    EXPECT_EQ(lines.back(), "......DONE PED_READOUT");
    for (const auto& channel : state().pedestals)
        for (std::int32_t p : channel) ASSERT_EQ(p, 55);
    EXPECT_EQ(readFile("PED_DATA.txt"), "stored table\n");
    expectDevicesBalanced();
}

// One readout of the 300 failing is enough: the table and the file stay.
TEST_F(BoardFaultTest, OneFailedReadoutOfAPedestalRunKeepsTheTableAndTheFile) {
    const tables::ChannelTable stored = storedTable();
    loadPedestals(stored, true);
    const std::string storedFile = readFile("PED_DATA.txt");
    const std::vector<std::uint16_t> good = packetFrom(100);
    for (int e = 0; e < 300; ++e) {
        if (e == 150)
            standin::queueRead({}, -ETIMEDOUT);
        else
            standin::queuePacket(good);
    }
    standin::setDefaultRead({}, -ETIMEDOUT);
    EXPECT_FALSE(enter("ped"));

    EXPECT_EQ(standin::count(standin::Call::BulkRead), 300);
    EXPECT_EQ(countLines("PED_DATA.txt not written: 1 of 300 readouts failed; pedestals unchanged"), 1);
    EXPECT_EQ(terminalLines().back(), "......DONE PED_READOUT");
    EXPECT_EQ(state().pedestals, stored);
    EXPECT_EQ(readFile("PED_DATA.txt"), storedFile);

    // The same board without the failure gives the new table.
    for (int e = 0; e < 300; ++e) standin::queuePacket(good);
    EXPECT_TRUE(enter("ped"));
    EXPECT_EQ(state().pedestals, samplesOf(good));
    EXPECT_EQ(readFile("PED_DATA.txt"), test_text::pedestalFileText(samplesOf(good)));
}

// The files keep one block per event; the end of the run counts the events
// that were not new data.
TEST_F(BoardFaultTest, BoardVanishingDuringReadRunLogsEveryEventAndCountsTheFailures) {
    standin::vanishAfterOpens(10);
    EXPECT_FALSE(enter("read"));
    const std::vector<std::string> lines = terminalLines();
    EXPECT_EQ(lines.back(), "......DONE READ");
    EXPECT_EQ(countLines("295 of 300 events came from failed readouts (no new data)"), 1);
    EXPECT_EQ(countLines("Please connect the board."), 295);
    EXPECT_EQ(readLines("LOG_DATA.txt").size(), 307200u);
    EXPECT_EQ(readLines("LOG_DATA_CH3.txt").size(), 76800u);
    expectDevicesBalanced();
}

// A continuous run goes on through failed readouts, counts them in its
// closing line and status, and says the board's absence once, not per event.
TEST_F(BoardFaultTest, BoardVanishingDuringContinuousRunIsCountedAndSaidOnce) {
    standin::vanishAfterOpens(10);
    EXPECT_FALSE(enter("run 40"));
    const std::vector<std::string> lines = terminalLines();
    ASSERT_EQ(lines.size(), 2u) << terminalText();
    EXPECT_EQ(lines[0], "Please connect the board.");
    EXPECT_EQ(lines[1].substr(0, 18), "Run: 40 events in ");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 20), ", 35 failed readouts") << lines[1];
    EXPECT_EQ(console.progressTexts.back().substr(console.progressTexts.back().size() - 20), ", 35 failed readouts");
    EXPECT_EQ(state().run.recent.held(), 5);
    EXPECT_EQ(state().run.failed, 35);

    // The next run says it again, once.
    EXPECT_FALSE(enter("run 3"));
    EXPECT_EQ(countLines("Please connect the board."), 1);
    expectDevicesBalanced();
}

// A transfer that brings no data is a failed readout as well, silent in the
// terminal until the run's end.
TEST_F(BoardFaultTest, EveryTransferFailingLeavesThePedestalsAndIsCounted) {
    loadPedestals(99);
    standin::failAllTransfers(-EIO);
    const std::string out = stdoutOfEntering("ped");
    EXPECT_NE(out.find("error code: Input/output error\n"), std::string::npos);
    EXPECT_EQ(countLines("Please connect the board."), 0);
    EXPECT_EQ(countLines("PED_DATA.txt not written: 300 of 300 readouts failed; pedestals unchanged"), 1);
    EXPECT_EQ(terminalLines().back(), "......DONE PED_READOUT");
    for (const auto& channel : state().pedestals)
        for (std::int32_t p : channel) ASSERT_EQ(p, 99);
    EXPECT_FALSE(fileExists("PED_DATA.txt"));

    stdoutOfEntering("read_dc");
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
        tables::ChannelTable before;
        for (int ch = 0; ch < 4; ++ch) before[ch].fill(7 * (ch + 1));
        loadPedestals(before);
        std::remove("DAC_SCAN.txt");
        c.prepare();
        bool succeeded = true;
        test_text::stdoutOf([&] { succeeded = enter("scan"); });
        EXPECT_FALSE(succeeded);

        EXPECT_EQ(readLines("DAC_SCAN.txt"), std::vector<std::string>(170, "7,14,21,28"));
        EXPECT_EQ(state().pedestals, before);
        EXPECT_FALSE(fileExists("PED_DATA.txt"));
        EXPECT_EQ(countLines("PED_DATA.txt not written: 300 of 300 readouts failed; pedestals unchanged"), 170);
        EXPECT_EQ(terminalLines().back(),
                  "Failed readouts in 170 of 170 steps, DAC codes 10-3390: their lines repeat the pedestals in memory");
        ASSERT_EQ(state().scanPoints.size(), 170u);
        EXPECT_EQ(state().scanPoints.back().code, 3390u);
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

// One readout failing in one step of a whole scan: the closing line names
// that step alone, and the scan counts as failed.
TEST_F(BoardFaultTest, ScanNamesTheOneStepWithAFailedReadout) {
    // Event 124 of the step at DAC code 1710 times out: the failing read is
    // queued as that event is triggered.
    standin::setDefaultRead(standin::bytesOf(packetFrom(0)), standin::packetBytes);
    console.atKeepAliveAfter("waiting .....PED =1710 ", [this] {
        console.atKeepAliveAfter("PED_READOUT: 124 of 300", [] { standin::queueRead({}, -ETIMEDOUT); });
    });
    // The record of a whole scan's calls would take hundreds of megabytes.
    console.atEachKeepAlive([] { standin::clearCalls(); });
    bool succeeded = true;
    test_text::stdoutOf([&] { succeeded = enter("scan"); });
    EXPECT_FALSE(succeeded);

    const std::vector<std::string> lines = terminalLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "......DONE PED_READOUT");
    EXPECT_EQ(lines.back(),
              "Failed readouts in 1 of 170 steps, DAC codes 1710: their lines repeat the pedestals in memory");
    EXPECT_EQ(countLines("PED_DATA.txt not written: 1 of 300 readouts failed; pedestals unchanged"), 1);
    EXPECT_EQ(readLines("DAC_SCAN.txt").size(), 170u);
    EXPECT_EQ(readFile("PED_DATA.txt"), test_text::pedestalFileText(samplesOf(packetFrom(0))));
    expectDevicesBalanced();
}

// A stopped scan says which step's pedestals are in memory and in
// PED_DATA.txt: a step with a failed readout took none.
TEST_F(BoardFaultTest, StoppedScanNamesTheStepWhosePedestalsAreKept) {
    const std::vector<std::uint16_t> first = packetFrom(100), second = packetFrom(2000);
    enum class Kept { Stored, FirstStep, SecondStep };
    struct Case {
        const char* what;
        int failedEventOfStep1;  // -1: none
        int failedEventOfStep2;
        const char* stopAt;  // the step's first line
        std::vector<std::string> closing;
        Kept kept;  // the pedestals in memory and in PED_DATA.txt after the scan
    };
    const Case cases[] = {
        {"the last completed step took its pedestals",
         -1,
         -1,
         "waiting .....PED =50 ",
         {"STOPPED after 2 of 170 steps",
          "Pedestal DAC left at 50 (type level to set it to 2300); pedestals and PED_DATA.txt are those of the last "
          "completed step."},
         Kept::SecondStep},
        {"the last completed step had a failed readout",
         -1,
         200,
         "waiting .....PED =50 ",
         {"Failed readouts in 1 of 2 steps, DAC codes 30: their lines repeat the pedestals in memory",
          "STOPPED after 2 of 170 steps",
          "Pedestal DAC left at 50 (type level to set it to 2300); pedestals and PED_DATA.txt are those of the step at "
          "DAC code 10, the last whose "
          "readouts all brought data."},
         Kept::FirstStep},
        {"the one completed step had a failed readout",
         7,
         -1,
         "waiting .....PED =30 ",
         {"Failed readouts in 1 of 1 steps, DAC codes 10: their lines repeat the pedestals in memory",
          "STOPPED after 1 of 170 steps",
          "Pedestal DAC left at 30 (type level to set it to 2300); no completed step took its pedestals; pedestals and "
          "PED_DATA.txt unchanged."},
         Kept::Stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tables::ChannelTable stored = storedTable();
        loadPedestals(stored, true);
        const std::string storedFile = readFile("PED_DATA.txt");
        standin::reset();
        standin::addBoard();
        for (int e = 0; e < 300; ++e) {
            if (e == c.failedEventOfStep1)
                standin::queueRead({}, -ETIMEDOUT);
            else
                standin::queuePacket(first);
        }
        for (int e = 0; e < 300; ++e) {
            if (e == c.failedEventOfStep2)
                standin::queueRead({}, -ETIMEDOUT);
            else
                standin::queuePacket(second);
        }
        console.stopAfter(c.stopAt);
        test_text::stdoutOf([&] { enter("scan"); });

        const std::vector<std::string> lines = terminalLines();
        ASSERT_GE(lines.size(), c.closing.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.closing.size(), lines.end()), c.closing);
        const bool bothSteps = std::string(c.stopAt) == "waiting .....PED =50 ";
        EXPECT_EQ(state().scanPoints.size(), bothSteps ? 2u : 1u);
        switch (c.kept) {
        case Kept::Stored:
            EXPECT_EQ(state().pedestals, stored);
            EXPECT_EQ(readFile("PED_DATA.txt"), storedFile);
            break;
        case Kept::FirstStep:
        case Kept::SecondStep: {
            const tables::ChannelTable taken = samplesOf(c.kept == Kept::FirstStep ? first : second);
            EXPECT_EQ(state().pedestals, taken);
            EXPECT_EQ(readFile("PED_DATA.txt"), test_text::pedestalFileText(taken));
            break;
        }
        }
        expectDevicesBalanced();
    }
}

// The working directory on a small file system that the test fills.
class FullDiskTest : public BoardFaultTest {
protected:
    void SetUp() override {
        BoardFaultTest::SetUp();
        SKIP_UNLESS_MOUNTED(disk);
        ASSERT_EQ(::chdir(disk.path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(directory.path().c_str()), 0);
        BoardFaultTest::TearDown();
    }
    SmallFileSystem disk{directory.path() + "/disk", 256 * 1024};
};

// A log that cannot be written ends the run at once: no further event is
// taken, and every log is cut back to the events all of them took whole.
TEST_F(FullDiskTest, LoggingRunEndsAtTheFailedWriteWithWholeEventsOnly) {
    struct Case {
        const char* keyword;
        int events;
        std::vector<std::string> logs;
        std::string keepLine;  // the run's closing line, with %d for the events kept
    };
    const Case cases[] = {
        {"read",
         300,
         {"LOG_DATA.txt", "LOG_DATA_CH3.txt"},
         "Run ended by the failed write: LOG_DATA.txt and LOG_DATA_CH3.txt keep the first %d of 300 events"},
        {"read_dc",
         100,
         {"LOG_DATA_DC.txt"},
         "Run ended by the failed write: LOG_DATA_DC.txt keeps the first %d of 100 events"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        for (const std::string& log : c.logs) std::remove(log.c_str());
        std::remove(SmallFileSystem::fillerName);
        disk.fill(64 * 1024);
        EXPECT_FALSE(enter(c.keyword));

        const std::vector<std::string> lines = terminalLines();
        int kept = -1;
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(std::sscanf(lines.back().c_str(), c.keepLine.c_str(), &kept), 1) << lines.back();
        EXPECT_EQ(lines.back(), test_text::formatted(c.keepLine.c_str(), kept));
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, c.events);
        EXPECT_EQ(countLines("......DONE READ"), 0);
        int progress = 0, failures = 0;
        for (const std::string& line : lines) {
            progress += line.rfind("READOUT: ", 0) == 0;
            failures += line.rfind("Cannot write LOG_DATA", 0) == 0 &&
                        line.find(".txt: No space left on device") != std::string::npos;
        }
        EXPECT_EQ(progress, kept + 1);
        EXPECT_GE(failures, 1);

        // Each log holds `kept` copies of the one event the board gives.
        for (const std::string& log : c.logs) {
            const std::vector<std::string> logged = readLines(log);
            const std::size_t perEvent = log == "LOG_DATA_CH3.txt" ? 256 : 1024;
            ASSERT_EQ(logged.size(), perEvent * kept) << log;
            for (std::size_t n = perEvent; n < logged.size(); ++n) ASSERT_EQ(logged[n], logged[n % perEvent]) << log;
        }
        if (std::string(c.keyword) == "read") {
            const std::vector<std::string> logged = readLines("LOG_DATA.txt"), third = readLines("LOG_DATA_CH3.txt");
            for (int i = 0; i < 256; ++i) {
                ASSERT_EQ(logged[i], std::to_string(3 * (2 + i)));
                ASSERT_EQ(third[i], std::to_string(3 * (2 + 512 + i)));
            }
        }
    }
}

// A pedestal table that cannot be written whole leaves the old one, and no
// temporary file.
TEST_F(FullDiskTest, PedestalRunOnAFullDiskKeepsTheOldTable) {
    const std::string stored = test_text::pedestalFileText(storedTable());
    writeText("PED_DATA.txt", stored);
    disk.fill(0);
    EXPECT_FALSE(enter("ped"));
    EXPECT_EQ(countLines("Cannot write PED_DATA.txt: No space left on device"), 1) << terminalText();
    EXPECT_EQ(readFile("PED_DATA.txt"), stored);
    EXPECT_EQ(test_text::fileNames("."),
              (std::vector<std::string>{"PED_DATA.txt", SmallFileSystem::fillerName, "temp.txt"}));
}

TEST_F(BoardFaultTest, RefusedClaimForAWholeRunLeaksNoDevice) {
    standin::setResult(standin::Call::Claim, -EBUSY);
    stdoutOfEntering("ped");
    EXPECT_EQ(test_text::withoutBoardChecks(terminalLines()).back(), "......DONE PED_READOUT");
    EXPECT_EQ(countLines("Please connect the board."), 0);  // the opened handle is still used
    EXPECT_EQ(standin::openCount(), 600);
    EXPECT_EQ(standin::count(standin::Call::BulkRead), 300);
    expectDevicesBalanced();
}

}  // namespace
}  // namespace engine_test
