// usb_tester on several emulated boards, through the real libusb stack:
// listing them, talking to the one chosen only, and sending nothing when
// the choice is missing or names a board that is not there.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board_run.h"
#include "harness.h"
#include "tester_boards.h"

using namespace e2e;

namespace {

const std::vector<std::string> threeBoards{"--board", "SN-A1", "--board", "SN-B2", "--board", "SN-C3"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Needs no display, opens no board for a transfer, exits 0; the board
// without a serial is listed too.
TEST(ChoosingBoards, ListBoards) {
    const std::string root = scratchDir();
    const struct {
        const char* name;
        std::vector<std::string> boards;
        const char* listed;
    } cases[] = {
        {"three", with({"--model", MODELS_DIR "/healthy.txt"}, threeBoards),
         "(no serial) 001:002\nSN-A1 001:003\nSN-B2 001:004\nSN-C3 001:005\n"},
        {"one", {}, "(no serial) 001:002\n"},
        {"none", {"--no-board"}, "No board is connected\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TesterOnBoards run(root + "/" + c.name, c.boards, {"--list-boards"});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.out, c.listed);
        EXPECT_FALSE(run.anyBoardTalkedTo()) << readFile(run.record);
    }
}

// The keyword boards says the same in a session, chosen or not, and sends nothing.
TEST(ChoosingBoards, BoardsKeywordLists) {
    const std::string root = scratchDir();
    int n = 0;
    for (const std::vector<std::string>& choice : {std::vector<std::string>{}, {"--board", "SN-C3"}}) {
        const std::string dir = root + "/" + std::to_string(n++);
        std::filesystem::create_directories(dir);
        writeText(dir + "/session.txt", "boards\n");
        const TesterOnBoards run(dir, threeBoards, with({"--batch", "session.txt"}, choice));
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.out, "> boards\nSN-A1 001:002\nSN-B2 001:003\nSN-C3 001:004\n");
        EXPECT_FALSE(run.anyBoardTalkedTo());
    }
}

// Chosen by serial or by place: every transaction of the session goes to
// that board, and its answers make the pedestals.
TEST(ChoosingBoards, OnlyTheChosenBoardIsTalkedTo) {
    const std::string root = scratchDir();
    int n = 0;
    for (const char* chosen : {"SN-B2", "001:003", "1:3"}) {
        SCOPED_TRACE(chosen);
        const std::string dir = root + "/" + std::to_string(n++);
        std::filesystem::create_directories(dir);
        writeText(dir + "/session.txt", "level\nped\n");
        const TesterOnBoards run(dir, with(threeBoards, {"-e", "SN-B2: read full const 0123"}),
                                 {"--batch", "session.txt", "--board", chosen});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(splitLines(readFile(dir + "/PED_DATA.txt")), std::vector<std::string>(1024, "291"));
        // The DAC word and 300 events, each transaction set up on SN-B2 alone.
        EXPECT_EQ(run.seen("SN-B2 claim 0").size(), 1u + 2 * 300);
        EXPECT_EQ(run.seen("SN-B2 in 0x86 2614 full 2614").size(), 300u);
        for (const char* other : {"SN-A1 ", "SN-C3 "})
            for (const std::string& line : run.seen(other))
                EXPECT_EQ(line.rfind(std::string(other) + "string ", 0), 0u) << line;
    }
}

// Several boards and none chosen, or one chosen that is not there: nothing
// reaches any board, and every entry (raw words and keywords alike) says why.
TEST(ChoosingBoards, NothingIsSentWithoutAChoice) {
    const std::string root = scratchDir();
    const struct {
        const char* name;
        std::vector<std::string> choice;
        const char* said;
    } cases[] = {
        {"none",
         {},
         "3 boards are connected: SN-A1 (001:002), SN-B2 (001:003), SN-C3 (001:004); choose one with --board"},
        {"missing", {"--board", "SN-ZZ"}, "No board with serial SN-ZZ (connected: SN-A1, SN-B2, SN-C3)"},
        {"place", {"--board", "001:009"}, "No board at 001:009 (connected: SN-A1, SN-B2, SN-C3)"},
    };
    const std::vector<std::string> entries{"1a2b", "sync", "r", "ped", "read_dc"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + c.name;
        std::filesystem::create_directories(dir);
        std::string session;
        for (const std::string& entry : entries) session += entry + "\n";
        writeText(dir + "/session.txt", session);
        const TesterOnBoards run(dir, threeBoards, with({"--batch", "session.txt", "--keep-going"}, c.choice));
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(run.anyBoardTalkedTo()) << readFile(run.record);
        EXPECT_EQ(count(run.out, std::string(c.said) + "\n"), entries.size()) << run.out;
        for (std::size_t n = 0; n < entries.size(); ++n)
            EXPECT_NE(run.errors.find("session.txt:" + std::to_string(n + 1) + ": entry \"" + entries[n] + "\" failed"),
                      std::string::npos)
                << run.errors;
        EXPECT_FALSE(fileExists(dir + "/PED_DATA.txt"));
    }
}

// A value that names no board is bad use, found before anything runs.
TEST(ChoosingBoards, MalformedBoardIsBadUse) {
    const std::string root = scratchDir();
    int n = 0;
    for (const std::vector<std::string>& choice : {std::vector<std::string>{"--board", ""},
                                                   {"--board"},
                                                   {"--board=1:"},
                                                   {"--board", "SN A1"},
                                                   {"--board", "0:4"}}) {
        const std::string dir = root + "/" + std::to_string(n++);
        std::filesystem::create_directories(dir);
        writeText(dir + "/session.txt", "sync\n");
        const TesterOnBoards run(dir, threeBoards, with({"--batch", "session.txt"}, choice));
        EXPECT_EQ(run.status, 2) << dir;
        EXPECT_NE(run.errors.find("--board: "), std::string::npos) << run.errors;
        EXPECT_FALSE(run.anyBoardTalkedTo());
    }
}

// One board with a serial and none chosen: as with one board ever.
TEST(ChoosingBoards, OneBoardNeedsNoChoice) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", "1a2b3c4d\n");
    const TesterOnBoards run(dir, {"--board", "SN-A1"}, {"--batch", "session.txt"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(splitLines(readFile(run.record)).size(), 7u);  // child, config, claim, altsetting, out, release, exit
    EXPECT_EQ(run.seen("out"), std::vector<std::string>{"out 0x02 4d 3c 2b 1a"});
}

// The window says which board it talks to.
TEST(ChoosingBoards, WindowTitleNamesTheChosenBoard) {
    const std::string dir = scratchDir();
    const std::string record = dir + "/record.txt";
    Program program(
        with({EMULATED_BOARD, "--record", record}, with(threeBoards, {"--", USB_TESTER, "--board", "SN-C3"})), dir);
    ASSERT_TRUE(adoptLaunchedChild(program, record));
    ASSERT_TRUE(program.waitForWindow());
    EXPECT_NE(program.title().find("board SN-C3"), std::string::npos) << program.title();
    program.enter("1a2b3c4d");
    EXPECT_TRUE(waitFor([&] { return count(readFile(record), "SN-C3 out 0x02 4d 3c 2b 1a") == 1; }, 20));
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitExit(), 0);
}
