// Both programs in batch mode with no display at all: a session file (or
// standard input) runs entry by entry; the files match the window's, a failed
// entry stops the batch, and SIGINT stops a run as Esc does.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace e2e;

namespace {

const std::vector<std::string> dataFiles = {"temp.txt", "PED_DATA.txt", "LOG_DATA.txt", "LOG_DATA_CH3.txt"};

std::string subdir(const std::string& root, const std::string& name) {
    const std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// The command line of a program run by the emulated board (libusb) or alone
// (simulation), with DISPLAY taken away first.
std::vector<std::string> withoutDisplay(bool libusb, const std::string& record, std::vector<std::string> args) {
    std::vector<std::string> argv{"env", "-u", "DISPLAY"};
    if (libusb)
        argv.insert(argv.end(), {EMULATED_BOARD, "--record", record, "--", USB_TESTER});
    else
        argv.push_back(USB_TESTER_FAKE);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The files the window leaves after the same entries, typed.
void runInWindow(bool libusb, const std::string& dir) {
    const std::string record = dir + "/board.txt";
    Program p(libusb ? std::vector<std::string>{EMULATED_BOARD, "--record", record, "--", USB_TESTER}
                     : std::vector<std::string>{USB_TESTER_FAKE},
              dir);
    if (libusb) {
        ASSERT_TRUE(adoptLaunchedChild(p, record));
    }
    ASSERT_TRUE(p.waitForWindow());
    p.enter("r");
    ASSERT_TRUE(waitFor([&] { return fileExists(dir + "/temp.txt"); }, 30));
    p.enter("ped");
    ASSERT_TRUE(waitFor([&] { return splitLines(readFile(dir + "/PED_DATA.txt")).size() == 1024; }, 60));
    p.enter("read");
    ASSERT_TRUE(waitFor([&] { return splitLines(readFile(dir + "/LOG_DATA_CH3.txt")).size() == 300u * 256; }, 120));
    ASSERT_TRUE(waitFor([&] { return splitLines(readFile(dir + "/LOG_DATA.txt")).size() == 300u * 1024; }, 30));
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(), 0);
}

struct ProgramCase {
    const char* name;
    bool libusb;
};
const ProgramCase programs[] = {{"simulation", false}, {"libusb", true}};

}  // namespace

TEST(Batch, SessionGivesTheWindowsFilesAndOnlyItsLogOnStandardOutput) {
    const std::string root = scratchDir();
    for (const ProgramCase& c : programs) {
        SCOPED_TRACE(c.name);
        const std::string batchDir = subdir(root, std::string(c.name) + "_batch");
        const std::string windowDir = subdir(root, std::string(c.name) + "_window");
        writeText(batchDir + "/session.txt", "# a bench session\nr\n\nped\nread\n");
        Program p(withoutDisplay(c.libusb, batchDir + "/board.txt", {"--batch", "session.txt"}), batchDir);
        ASSERT_EQ(p.waitExit(120), 0) << p.errors();

        const std::vector<std::string> log = splitLines(p.output());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "> r");
        std::vector<std::string> echoes;
        for (const std::string& line : log)
            if (line.rfind("> ", 0) == 0) echoes.push_back(line);
        EXPECT_EQ(echoes, (std::vector<std::string>{"> r", "> ped", "> read"}));
        EXPECT_EQ(log.back(), "......DONE READ");
        // The transport's diagnostics went to standard error.
        for (const char* diagnostic : {"createhandles", "SendData", "readData"})
            EXPECT_EQ(p.output().find(diagnostic), std::string::npos) << diagnostic;
        if (!c.libusb) {
            EXPECT_NE(p.errors().find("in FakeStdUSB: createhandles: OK"), std::string::npos);
        }
        EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();

        runInWindow(c.libusb, windowDir);
        for (const std::string& file : dataFiles) {
            const std::string fromBatch = readFile(batchDir + "/" + file);
            EXPECT_FALSE(fromBatch.empty()) << file;
            EXPECT_TRUE(fromBatch == readFile(windowDir + "/" + file)) << file << " differs from the window's";
        }
    }
}

// A failed entry stops the batch (status 1) and is named with its line; with
// --keep-going the rest still runs and the status is still 1.
TEST(Batch, FailedEntryStopsTheBatchUnlessKeepGoing) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool restRuns;
    };
    const Case cases[] = {{"stop", {}, false}, {"keep_going", {"--keep-going"}, true}};
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = subdir(root, c.name);
        writeText(dir + "/session.txt", "level\n# the word below is not hexadecimal\nxyz\nplot\n2\n");
        std::vector<std::string> args{"--batch", "session.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Program p(withoutDisplay(false, "", args), dir);
        EXPECT_EQ(p.waitExit(30), 1);
        const std::string err = p.errors();
        EXPECT_NE(err.find("Invalid input\n"), std::string::npos) << err;
        EXPECT_NE(err.find("session.txt:3: entry \"xyz\" failed"), std::string::npos) << err;
        EXPECT_EQ(err.find("session.txt:4: entry \"plot\" failed") != std::string::npos, c.restRuns) << err;
        EXPECT_EQ(err.find("there is no plot window") != std::string::npos, c.restRuns) << err;
        // A status text without a line end still leaves the next echo on a line of its own.
        const std::string expectedStart = "> level\nped voltage =    673 mV\n> xyz\n";
        EXPECT_EQ(p.output().substr(0, expectedStart.size()), expectedStart);
        EXPECT_EQ(p.output().find("Sending 0x2...") != std::string::npos, c.restRuns) << p.output();
    }
}

TEST(Batch, EntriesFromStandardInput) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", "ped\r\n  # an indented comment\nloadped\n");
    Program p({"sh", "-c", "exec env -u DISPLAY \"$0\" --batch - < session.txt", USB_TESTER_FAKE}, dir);
    EXPECT_EQ(p.waitExit(30), 0) << p.errors();
    EXPECT_NE(p.output().find("> ped\n"), std::string::npos);
    EXPECT_NE(p.output().find("> loadped\nPED LOADED!\n"), std::string::npos) << p.output();
    EXPECT_EQ(splitLines(readFile(dir + "/PED_DATA.txt")).size(), 1024u);
}

TEST(Batch, UsageErrorsExitTwoWithOneLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"missing_file", {"--batch", "no-such-file.txt"}, "cannot read no-such-file.txt: No such file or directory"},
        {"directory", {"--batch", "."}, "cannot read .: Is a directory"},
        {"no_file", {"--batch"}, "needs a FILE"},
        {"unknown_option", {"--batch", "-", "--fast"}, "--fast: unknown option"},
        {"board_name_without_name", {"--batch", "-", "--board-name"}, "--board-name needs a NAME"},
        {"batch_misspelt", {"--batch", "-", "--batchfile"}, "--batchfile: unknown option"},
        {"batch_twice", {"--batch", "-", "--batch=other.txt"}, "--batch: given twice"},
        // Opens, then every read fails with EIO: not an empty session that ran.
        {"read_error", {"--batch", "/proc/self/mem"}, "cannot read /proc/self/mem: Input/output error"},
    };
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p(withoutDisplay(false, "", c.args), subdir(root, c.name));
        EXPECT_EQ(p.waitExit(10), 2);
        EXPECT_EQ(splitLines(p.errors()).size(), 1u) << p.errors();
        EXPECT_NE(p.errors().find(c.says), std::string::npos) << p.errors();
        EXPECT_EQ(p.output(), "");
    }
    Program help(withoutDisplay(false, "", {"--help"}), subdir(root, "help"));
    EXPECT_EQ(help.waitExit(10), 0);
    EXPECT_NE(help.output().find("--batch FILE"), std::string::npos);
}

// SIGINT during `read` acts as Esc: the run stops after the event in
// progress, the logs hold whole events only, the STOPPED line is printed,
// nothing after it runs, and the status is 130.
TEST(Batch, InterruptDuringReadKeepsWholeEvents) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", "read\nped\n");
    Program p(withoutDisplay(false, "", {"--batch", "session.txt"}), dir);
    ASSERT_TRUE(waitFor([&] { return p.output().find("READOUT: 40 of 300") != std::string::npos; }, 30));
    kill(p.pid(), SIGINT);
    EXPECT_EQ(p.waitExit(30), 130);
    const std::vector<std::string> log = splitLines(p.output());
    ASSERT_FALSE(log.empty());
    int done = -1;
    ASSERT_EQ(std::sscanf(log.back().c_str(), "STOPPED after %d of 300 events", &done), 1) << log.back();
    EXPECT_GE(done, 40);
    EXPECT_LT(done, 300);
    EXPECT_EQ(p.output().find("> ped"), std::string::npos);
    EXPECT_EQ(splitLines(readFile(dir + "/LOG_DATA.txt")).size(), static_cast<std::size_t>(done) * 1024);
    EXPECT_EQ(splitLines(readFile(dir + "/LOG_DATA_CH3.txt")).size(), static_cast<std::size_t>(done) * 256);
}

// The board goes away during `ped`: the entry fails (status 1) and the stored
// table is kept.
TEST(Batch, BoardVanishingDuringPedestalRunFailsAndKeepsTheTable) {
    const std::string dir = scratchDir();
    std::string stored;
    for (int cell = 0; cell < 1024; ++cell) stored += std::to_string(3 * cell) + "\n";
    writeText(dir + "/PED_DATA.txt", stored);
    writeText(dir + "/session.txt", "ped\nr\n");
    const std::string record = dir + "/board.txt";
    std::vector<std::string> argv = withoutDisplay(true, record, {"--batch", "session.txt"});
    argv.insert(argv.begin() + 4, {"-e", "vanish-after 200"});
    Program p(argv, dir);
    EXPECT_EQ(p.waitExit(120), 1);
    EXPECT_EQ(readFile(dir + "/PED_DATA.txt"), stored);
    EXPECT_NE(p.output().find("PED_DATA.txt not written: 200 of 300 readouts failed; pedestals unchanged"),
              std::string::npos)
        << p.output();
    EXPECT_NE(p.errors().find("session.txt:1: entry \"ped\" failed"), std::string::npos) << p.errors();
    EXPECT_EQ(p.output().find("> r"), std::string::npos);
}
