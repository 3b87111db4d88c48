// A station session (--batch SESSION --each-board) on several emulated
// boards through the real libusb stack: a folder per board with its files
// and log, its run stored under its serial, the exit status and summary;
// one board unplugged while the others go on; a board without a serial
// refused; a SIGINT stopping all of them with their files whole.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness.h"
#include "shipped_models.h"
#include "tester_boards.h"

using namespace e2e;

namespace {

const std::string session = "level\nped\nreport\n";
// The station's limits: a pedestal run is a whole session here (the scan takes minutes).
const std::string limits = "scan_required 0\n";

std::vector<std::string> boardsWith(const char* a1, const char* b2, const char* c3) {
    return {"--board", std::string("SN-A1=") + shippedModelPath(a1),
            "--board", std::string("SN-B2=") + shippedModelPath(b2),
            "--board", std::string("SN-C3=") + shippedModelPath(c3)};
}

// The stored runs as "BOARD ATTEMPT VERDICT EMULATED", by board.
std::vector<std::string> storedRuns(const std::string& database) {
    const Run query = run({"sqlite3", database,
                           "SELECT board || ' ' || attempt || ' ' || verdict || ' ' || emulated FROM runs ORDER BY "
                           "board, attempt"});
    return splitLines(query.out);
}

}  // namespace

// Each board in its folder under the working folder, its report and run
// under its serial; a failed board named, and the status 1.
TEST(Station, FoldersRunsAndStatus) {
    const std::string dir = scratchDir();
    std::filesystem::create_directories(dir);
    writeText(dir + "/session.txt", session);
    writeText(dir + "/QA_LIMITS.txt", limits);
    const TesterOnBoards run(dir, boardsWith("healthy.txt", "faulty.txt", "healthy.txt"),
                             {"--batch", "session.txt", "--each-board", "--database", "lab.sqlite"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(run.out, "");  // each board's log is in its folder
    EXPECT_NE(run.errors.find("2 of 3 boards passed\nFailed:\n  SN-B2: FAIL: board report\n"), std::string::npos)
        << run.errors;
    const struct {
        const char* serial;
        const char* verdict;
        const char* model;
    } boards[] = {{"SN-A1", "PASS", "healthy.txt"}, {"SN-B2", "FAIL", "faulty.txt"}, {"SN-C3", "PASS", "healthy.txt"}};
    std::vector<std::string> expectedRuns;
    for (const auto& board : boards) {
        SCOPED_TRACE(board.serial);
        const std::string folder = dir + "/" + board.serial;
        EXPECT_EQ(splitLines(readFile(folder + "/PED_DATA.txt")).size(), 1024u);
        EXPECT_EQ(readFile(folder + "/QA_LIMITS.txt"), limits);  // the station's, for every board
        const std::string log = readFile(folder + "/session.log");
        EXPECT_EQ(log.rfind("> level\n", 0), 0u) << log;
        EXPECT_NE(log.find(std::string("\nBoard report: ") + board.verdict), std::string::npos) << log;
        const nlohmann::json report = nlohmann::json::parse(readFile(folder + "/BOARD_REPORT.json"));
        EXPECT_EQ(report["board"]["key"], board.serial);
        EXPECT_EQ(report["board"]["serial"], board.serial);
        EXPECT_EQ(report["board"]["emulated"], std::string("model ") + board.model);
        EXPECT_EQ(report["verdict"], board.verdict);
        expectedRuns.push_back(std::string(board.serial) + " 1 " + board.verdict + " model " + board.model);
        // Each board's requests reached that board alone.
        EXPECT_EQ(run.seen(std::string(board.serial) + " in 0x86 2614 full 2614").size(), 300u);
    }
    // The database named relative to the working folder, not to each board's.
    EXPECT_EQ(storedRuns(dir + "/lab.sqlite"), expectedRuns);
    EXPECT_FALSE(fileExists(dir + "/SN-A1/lab.sqlite"));
}

// SN-B2 unplugged half-way through its pedestal run: its entry fails, the
// others go on and pass, and the summary says what became of it.
TEST(Station, OneBoardUnpluggedTheOthersGoOn) {
    const std::string dir = scratchDir();
    std::filesystem::create_directories(dir);
    writeText(dir + "/session.txt", session);
    writeText(dir + "/QA_LIMITS.txt", limits);
    std::vector<std::string> boards = boardsWith("healthy.txt", "healthy.txt", "healthy.txt");
    boards.insert(boards.end(), {"-e", "SN-B2: vanish-after 300"});
    const TesterOnBoards run(dir, boards, {"--batch", "session.txt", "--each-board", "--database", "lab.sqlite"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("2 of 3 boards passed\nFailed:\n  SN-B2: FAIL: the board was gone during \"ped\"\n"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.seen("SN-B2 vanish").size(), 1u);
    EXPECT_NE(readFile(dir + "/SN-B2/session.log").find("No board with serial SN-B2 (connected: SN-A1, SN-C3)\n"),
              std::string::npos);
    EXPECT_NE(readFile(dir + "/SN-B2/errors.log").find("entry \"ped\" failed"), std::string::npos);
    EXPECT_FALSE(fileExists(dir + "/SN-B2/PED_DATA.txt"));
    EXPECT_EQ(storedRuns(dir + "/lab.sqlite"),
              (std::vector<std::string>{"SN-A1 1 PASS model healthy.txt", "SN-C3 1 PASS model healthy.txt"}));
}

// A board that gives no serial cannot be told apart: it is named by its
// place and not tested; the others are.
TEST(Station, BoardWithoutSerialIsRefused) {
    const std::string dir = scratchDir();
    std::filesystem::create_directories(dir);
    writeText(dir + "/session.txt", "level\n");
    const TesterOnBoards run(dir, {"--model", shippedModelPath("healthy.txt"), "--board", "SN-A1"},
                             {"--batch", "session.txt", "--each-board", "--database", "none"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("the board at 001:002: it gives no serial number, so it cannot be told apart from the "
                              "others; not tested\n"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("1 of 2 boards passed\nNot tested: 001:002\n"), std::string::npos) << run.errors;
    EXPECT_TRUE(fileExists(dir + "/SN-A1/session.log"));
    EXPECT_EQ(run.seen("- config").size(), 0u);  // the board without a serial was never set up
}

// What a station cannot run is bad use, before any board is touched.
TEST(Station, BadUse) {
    const std::string root = scratchDir();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"board", {"--batch", "session.txt", "--each-board", "--board", "SN-A1"}, "it takes no --board"},
        {"name", {"--batch", "session.txt", "--each-board", "--board-name", "X"}, "it takes no --board-name"},
        {"stdin", {"--batch", "-", "--each-board"}, "needs a session FILE, not standard input"},
        {"missing", {"--batch", "missing.txt", "--each-board"}, "cannot read missing.txt"},
        {"window", {"--each-board"}, "--each-board: only with --batch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + c.name;
        std::filesystem::create_directories(dir);
        writeText(dir + "/session.txt", "level\n");
        const TesterOnBoards run(dir, {"--board", "SN-A1", "--board", "SN-B2"}, c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_FALSE(run.anyBoardTalkedTo());
        EXPECT_FALSE(fileExists(dir + "/SN-A1"));
    }
}

// SIGINT to the station while every board is in its scan: all of them
// stop, each board's files as a stopped session leaves them (whole lines),
// and the station's status is 130.
TEST(Station, SigintStopsEveryBoardWithItsFilesWhole) {
    const std::string dir = scratchDir();
    std::filesystem::create_directories(dir);
    writeText(dir + "/session.txt", "ped\nscan\nreport\n");
    const std::string record = dir + "/record.txt";
    std::vector<std::string> argv{"env",         "-u",           "DISPLAY",    EMULATED_BOARD, "--record",
                                  record,        "--board",      "SN-A1",      "--board",      "SN-B2",
                                  "--board",     "SN-C3",        "--",         USB_TESTER,     "--batch",
                                  "session.txt", "--each-board", "--database", "none"};
    Program program(argv, dir, Stdout::Pipe);
    // Every board has taken its scan's first step (a 2 s pause follows each).
    ASSERT_TRUE(waitFor(
        [&] {
            for (const char* serial : {"SN-A1", "SN-B2", "SN-C3"})
                if (readFile(dir + "/" + serial + "/session.log").find("> scan") == std::string::npos) return false;
            return true;
        },
        120));
    // The emulated board hands the signal on to the station.
    ASSERT_EQ(kill(program.pid(), SIGINT), 0);
    EXPECT_EQ(program.waitExit(60), 130) << program.errors();
    EXPECT_NE(program.errors().find("Stopped: each board's files are as its session left them"), std::string::npos)
        << program.errors();
    for (const char* serial : {"SN-A1", "SN-B2", "SN-C3"}) {
        SCOPED_TRACE(serial);
        const std::string folder = dir + "/" + serial;
        const std::string log = readFile(folder + "/session.log");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '\n');
        EXPECT_EQ(log.find("> report"), std::string::npos) << "the session went on after the stop";
        EXPECT_EQ(splitLines(readFile(folder + "/PED_DATA.txt")).size(), 1024u);
        for (const std::string& line : splitLines(readFile(folder + "/DAC_SCAN.txt")))
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << line;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}
