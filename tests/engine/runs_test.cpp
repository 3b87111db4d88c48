// Long runs on the simulated board: stopped, failing to write, and
// independent of the process's locale.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>

#include "engine_harness.h"

namespace engine_test {
namespace {

using RunTest = EngineTest;

// A stop asked at the keep-alive after a progress line ends the run once that
// event is complete.
TEST_F(RunTest, StopEndsEachRunAfterTheEventInProgress) {
    struct Case {
        const char* keyword;
        const char* stopAfter;  // the line at whose next keep-alive the stop is asked
        int done;
        std::vector<std::string> closing;
        const char* file;
        std::size_t linesPerUnit;
    };
    const Case cases[] = {
        {"read", "READOUT: 5 of 300", 5, {"STOPPED after 5 of 300 events"}, "LOG_DATA.txt", 1024},
        {"read_dc", "READOUT: 7 of 100", 7, {"STOPPED after 7 of 100 events"}, "LOG_DATA_DC.txt", 1024},
        {"scan",
         "waiting .....PED =50 ",
         2,
         {"waiting .....PED =50 ", "STOPPED after 2 of 170 steps",
          "Pedestal DAC left at 50 (type level to set it to 2300); pedestals and PED_DATA.txt are those of the last "
          "completed step."},
         "DAC_SCAN.txt",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        console.stopAfter(c.stopAfter);
        EXPECT_TRUE(enter(c.keyword));
        const std::vector<std::string> lines = terminalLines();
        ASSERT_GE(lines.size(), c.closing.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.closing.size(), lines.end()), c.closing);
        EXPECT_EQ(readLines(c.file).size(), c.done * c.linesPerUnit);
        if (std::string(c.keyword) == "read") {
            EXPECT_EQ(readLines("LOG_DATA_CH3.txt").size(), c.done * 256u);
        }
        EXPECT_FALSE(engine.stoppableRunInProgress());
    }
    EXPECT_EQ(readLines("DAC_SCAN.txt"), std::vector<std::string>(2, "127.5,127.5,127.5,127.496"));
    ASSERT_EQ(state().scanPoints.size(), 2u);
    EXPECT_EQ(state().scanPoints[1].code, 30u);
}

// Which runs a stop can end: the window's busy line offers Esc for these alone.
TEST_F(RunTest, StoppableRunsAreTheRunsOfEvents) {
    const struct {
        const char* keyword;
        bool stoppable;
    } cases[] = {
        {"r", false}, {"ped", true}, {"read", true}, {"read_dc", true}, {"scan", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        int seen = -1;
        console.atNextKeepAlive([&] {
            seen = engine.stoppableRunInProgress();
            console.stopAsked = true;
        });
        enter(c.keyword);
        EXPECT_EQ(seen, c.stoppable ? 1 : 0);
        EXPECT_FALSE(engine.stoppableRunInProgress());
    }
}

TEST_F(RunTest, StoppedPedestalRunChangesNeitherTableNorFile) {
    loadPedestals(-5);
    const auto before = state().pedestals;
    writeText("PED_DATA.txt", "earlier\n");

    console.stopAfter("PED_READOUT: 200 of 300");
    EXPECT_TRUE(enter("ped"));
    EXPECT_EQ(terminalLines().back(), "STOPPED after 200 of 300 events");
    EXPECT_EQ(state().pedestals, before);
    EXPECT_EQ(readFile("PED_DATA.txt"), "earlier\n");

    // A stop asked in one entry does not stop the next: it is whole.
    EXPECT_TRUE(enter("ped"));
    ASSERT_TRUE(test_text::endsWithBoardChecks(terminalLines()));
    EXPECT_EQ(test_text::withoutBoardChecks(terminalLines()).back(), "......DONE PED_READOUT");
    EXPECT_EQ(readLines("PED_DATA.txt").size(), 1024u);
}

// A stop asked during the first settling pause is seen at the keep-alive right after it.
TEST_F(RunTest, ScanStoppedBeforeItsFirstStepLeavesThePedestals) {
    loadPedestals(-5);
    const auto before = state().pedestals;
    console.atNextKeepAlive([this] { console.stopAsked = true; });
    EXPECT_TRUE(enter("scan"));
    EXPECT_EQ(terminalText(),
              "waiting .....PED =10 \n"
              "STOPPED after 0 of 170 steps\n"
              "Pedestal DAC left at 10 (type level to set it to 2300); no step completed; pedestals unchanged.\n");
    EXPECT_EQ(state().pedestals, before);
    EXPECT_FALSE(fileExists("PED_DATA.txt"));
    EXPECT_EQ(readFile("DAC_SCAN.txt"), "");
    EXPECT_TRUE(state().scanPoints.empty());
}

// A file that cannot be written is said among the run's closing lines and
// fails the entry. A pedestal run writes its tables after its events and
// ends as usual; a logging run ends at once, at its first event, with what
// its logs keep. (A table written whole replaces a link to /dev/full rather
// than writing through it; a real full disk is in the faults tests.)
TEST_F(RunTest, UnwritableFilesAreReported) {
    struct Case {
        const char* keyword;
        const char* file;
        std::vector<bool> fullDisk;
        std::string completion;
        int events;  // progress lines
    };
    const std::string logsKeepNone =
        "Run ended by the failed write: LOG_DATA.txt and LOG_DATA_CH3.txt keep the first 0 of 300 events";
    const Case cases[] = {
        {"ped", "PED_DATA.txt", {false}, "......DONE PED_READOUT", 300},
        {"read", "LOG_DATA.txt", {false, true}, logsKeepNone, 1},
        {"read", "LOG_DATA_CH3.txt", {false, true}, logsKeepNone, 1},
        {"read_dc",
         "LOG_DATA_DC.txt",
         {false, true},
         "Run ended by the failed write: LOG_DATA_DC.txt keeps the first 0 of 100 events",
         1},
    };
    for (const Case& c : cases) {
        for (const bool fullDisk : c.fullDisk) {
            SCOPED_TRACE(std::string(c.file) + (fullDisk ? " on a full disk" : " that cannot be created"));
            loadPedestals(-1);
            std::remove(c.file);
            if (fullDisk) {
                ASSERT_EQ(symlink("/dev/full", c.file), 0);
            } else {
                ASSERT_EQ(mkdir(c.file, 0755), 0);  // a directory in the way fails even for root
            }
            EXPECT_FALSE(enter(c.keyword));
            const std::vector<std::string> lines = test_text::withoutBoardChecks(terminalLines());
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines.back(), c.completion);
            // Among the run's closing lines, after its last event.
            const std::string failure = std::string("Cannot write ") + c.file + ": " +
                                        (fullDisk ? "No space left on device" : "Is a directory");
            const auto lastEvent = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
                return line.find("READOUT: ") != std::string::npos;
            });
            EXPECT_NE(std::find(lines.rbegin(), lastEvent, failure), lastEvent);
            EXPECT_EQ(
                std::count_if(lines.begin(), lines.end(),
                              [](const std::string& line) { return line.find("READOUT: ") != std::string::npos; }),
                c.events);
            if (std::string(c.keyword) == "ped") {
                // The table in memory is the run's, whatever became of the file.
                EXPECT_EQ(state().pedestals[0][0], 2);
            }
            if (fullDisk)
                EXPECT_EQ(unlink(c.file), 0);
            else
                EXPECT_EQ(rmdir(c.file), 0);
        }
    }
}

TEST_F(RunTest, ScanFailingToWriteIsReported) {
    ASSERT_EQ(symlink("/dev/full", "DAC_SCAN.txt"), 0);
    console.stopAfter("waiting .....PED =30 ");
    EXPECT_FALSE(enter("scan"));
    const std::vector<std::string> lines = terminalLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Cannot write DAC_SCAN.txt: No space left on device");
    EXPECT_EQ(lines[lines.size() - 2], "STOPPED after 1 of 170 steps");
}

// Files hold the same bytes whatever locale the process runs in.
TEST_F(RunTest, FilesDoNotDependOnTheLocale) {
    auto runAll = [this] {
        loadPedestals(0);
        enter("read_dc");
        console.stopAfter("waiting .....PED =30 ");
        enter("scan");
        return readFile("LOG_DATA_DC.txt") + readFile("DAC_SCAN.txt") + readFile("PED_DATA.txt");
    };
    const std::string inC = runAll();
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // scripts/test.sh makes the locale where it is missing; a missing one fails
    // here rather than passing this test unseen.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "locale de_DE.UTF-8 is not installed: make it with `localedef -i de_DE -f UTF-8 de_DE.UTF-8` "
           "(package locales)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    const std::string inGerman = runAll();
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_STREQ(probe, "0,5");  // the locale was really in force
    const auto mismatch = std::mismatch(inC.begin(), inC.end(), inGerman.begin(), inGerman.end());
    EXPECT_TRUE(mismatch.first == inC.end() && mismatch.second == inGerman.end())
        << "files differ at byte " << (mismatch.first - inC.begin()) << " of " << inC.size();
    EXPECT_NE(inC.find("\n-127.5\n"), std::string::npos);
    EXPECT_NE(inC.find("127.5,127.5,127.5,127.496\n"), std::string::npos);
}

}  // namespace
}  // namespace engine_test
