// Several emulated boards at once, seen through a plain libusb 0.1 client
// (usb_client.cpp): each board's serial and place, its own answers and
// record lines, its own truth, one unplugged while the others go on, and
// the board options that are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "shipped_models.h"

using namespace e2e;

namespace {

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The emulated boards made by `options`, running the client with `commands`
// (or `command` itself when it is an absolute path); its standard output,
// exit status and the record.
struct Boards {
    Boards(const std::vector<std::string>& options, const std::vector<std::string>& commands) : dir(scratchDir()) {
        record = dir + "/record.txt";
        std::vector<std::string> argv{EMULATED_BOARD, "--record", record};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--");
        if (commands.empty() || commands.front()[0] != '/') argv.push_back(USB_CLIENT);
        argv.insert(argv.end(), commands.begin(), commands.end());
        Program program(argv, dir, Stdout::Pipe);
        status = program.waitExit(60);
        out = splitLines(program.output());
        errors = program.errors();
    }
    std::vector<std::string> seen(const std::string& prefix) const {
        return test_text::linesStartingWith(record, prefix);
    }
    std::string dir, record, errors;
    int status = -1;
    std::vector<std::string> out;
};

}  // namespace

// In the order given, from device 2 of bus 1 on; the board without a serial
// first. The record names each board's requests by its serial, the
// launcher's own lines by none.
TEST(EmulatedBoards, EachBoardHasItsSerialAndPlace) {
    const Boards boards({"--board", "SN-A1", "--board", "SN-B2=" + shippedModelPath("healthy.txt"), "--model",
                         shippedModelPath("faulty.txt")},
                        {"list"});
    ASSERT_EQ(boards.status, 0) << boards.errors;
    EXPECT_EQ(sorted(boards.out), (std::vector<std::string>{"001:002 -", "001:003 SN-A1", "001:004 SN-B2"}));
    EXPECT_EQ(boards.seen("SN-A1 "), (std::vector<std::string>{"SN-A1 string 0", "SN-A1 string 3"}));
    EXPECT_EQ(boards.seen("SN-B2 "), (std::vector<std::string>{"SN-B2 string 0", "SN-B2 string 3"}));
    const std::vector<std::string> all = splitLines(readFile(boards.record));
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.front().rfind("child ", 0), 0u);
    EXPECT_EQ(all.back(), "exit 0");
}

// Each board answers from its own script, and only its own requests reach it.
TEST(EmulatedBoards, EachBoardAnswersOnItsOwn) {
    const Boards boards({"--board", "SN-A1", "--board", "SN-B2", "-e", "SN-B2: read full const 0abc"},
                        {"read", "SN-A1", "3", "read", "SN-B2", "2"});
    ASSERT_EQ(boards.status, 0) << boards.errors;
    EXPECT_EQ(boards.out, (std::vector<std::string>{"2614 2", "2614 2", "2614 2", "2614 2748", "2614 2748"}));
    EXPECT_EQ(boards.seen("SN-A1 in 0x86 2614 full 2614").size(), 3u);
    EXPECT_EQ(boards.seen("SN-A1 out 0x02 02 00 00 00").size(), 3u);
    EXPECT_EQ(boards.seen("SN-B2 in 0x86 2614 full 2614").size(), 2u);
    EXPECT_EQ(boards.seen("SN-B2 out 0x02 02 00 00 00").size(), 2u);
    for (const std::string& line : splitLines(readFile(boards.record)))
        EXPECT_TRUE(line.rfind("SN-A1 ", 0) == 0 || line.rfind("SN-B2 ", 0) == 0 || line.rfind("child ", 0) == 0 ||
                    line == "exit 0")
            << line;
}

// One board unplugged after its fourth transfer: its later transactions
// find nothing, the other board answers on, and the bus lists it alone.
TEST(EmulatedBoards, OneBoardUnpluggedWhileTheOtherGoesOn) {
    const Boards boards({"--board", "SN-A1", "--board", "SN-B2", "-e", "SN-B2: vanish-after 4"},
                        {"read", "SN-B2", "4", "read", "SN-A1", "4", "list"});
    ASSERT_EQ(boards.status, 0) << boards.errors;
    EXPECT_EQ(boards.out, (std::vector<std::string>{"2614 2", "2614 2", "-1 0", "-1 0", "2614 2", "2614 2", "2614 2",
                                                    "2614 2", "001:002 SN-A1"}));
    EXPECT_EQ(boards.seen("SN-B2 vanish").size(), 1u);
    EXPECT_TRUE(boards.seen("SN-A1 vanish").empty());
}

// A truth per board with a model, named by its serial; none for the board
// that has no model, and none under the bare name.
TEST(EmulatedBoards, TruthPerBoardNamedBySerial) {
    const std::string dir = scratchDir();
    const Boards boards({"--board", "SN-A1=" + shippedModelPath("healthy.txt"), "--board",
                         "SN-B2=" + shippedModelPath("faulty.txt"), "--board", "SN-C3", "--truth", dir + "/truth"},
                        {"/bin/true"});
    ASSERT_EQ(boards.status, 0) << boards.errors;
    const std::vector<std::string> healthy = splitLines(readFile(dir + "/truth.SN-A1"));
    const std::vector<std::string> faulty = splitLines(readFile(dir + "/truth.SN-B2"));
    // A line per cell first, then the channels' and the timing's.
    ASSERT_GT(healthy.size(), 1024u);
    ASSERT_EQ(faulty.size(), healthy.size());
    // Cell 17 is dead on the faulty board alone.
    EXPECT_EQ(faulty[17].substr(faulty[17].rfind(' ') + 1), "dead");
    EXPECT_EQ(healthy[17].substr(healthy[17].rfind(' ') + 1), "-");
    EXPECT_FALSE(fileExists(dir + "/truth"));
    EXPECT_FALSE(fileExists(dir + "/truth.SN-C3"));
}

// What cannot make boards stops before the command runs, naming what was given.
TEST(EmulatedBoards, BadBoardOptionsAreRefusedWithTheirLine) {
    const std::string healthy = shippedModelPath("healthy.txt");
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--board", "SN-A1=" + healthy, "--board", "SN-A1"},
         "--board SN-A1: serial SN-A1 is given twice (first: --board SN-A1=" + healthy + ")"},
        {{"--board", "SN-A1="}, "--board SN-A1=: the MODEL after '=' is missing"},
        {{"--board", "=" + healthy}, "--board =" + healthy + ": a serial is"},
        {{"--board", "SN A1"}, "--board SN A1: a serial is"},
        {{"--board", "001:004"}, "--board 001:004: a serial is"},
        {{"--board", "SN-A1", "-e", "SN-ZZ: claim refuse"}, "no board has the serial SN-ZZ: 'SN-ZZ: claim refuse'"},
        {{"--board", "SN-A1", "--no-board"}, "--no-board: there are boards given with --board"},
        {{"--board", "SN-A1", "--truth", "truth"}, "--truth needs a model"},
        {{"--board", "SN-A1=" + healthy + ".missing"}, healthy + ".missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Boards boards(c.options, {"/bin/echo", "ran"});
        EXPECT_EQ(boards.status, 125);
        EXPECT_TRUE(boards.out.empty());
        EXPECT_NE(boards.errors.find("emulated_board: " + c.message), std::string::npos) << boards.errors;
    }
}
