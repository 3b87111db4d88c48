// Both programs in batch mode with no display at all: a session file (or
// standard input) runs entry by entry; the files match the window's, a failed
// entry stops the batch, and SIGINT stops a run as Esc does.

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

#if USB_TESTER_WINDOW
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
#endif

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
        // The board link's routine lines are in neither stream without --verbose.
        for (const char* diagnostic : {"createhandles", "SendData", "readData"}) {
            EXPECT_EQ(p.output().find(diagnostic), std::string::npos) << diagnostic;
            EXPECT_EQ(p.errors().find(diagnostic), std::string::npos) << diagnostic;
        }
        EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();

#if USB_TESTER_WINDOW
        runInWindow(c.libusb, windowDir);
#endif
        for (const std::string& file : dataFiles) {
            const std::string fromBatch = readFile(batchDir + "/" + file);
            EXPECT_FALSE(fromBatch.empty()) << file;
#if USB_TESTER_WINDOW
            EXPECT_TRUE(fromBatch == readFile(windowDir + "/" + file)) << file << " differs from the window's";
#endif
        }
    }
}

// The board link's routine lines reach standard error only with --verbose;
// its troubles always do. The session's log never has either.
TEST(Batch, BoardLinkRoutineLinesOnlyWithVerboseTroublesAlways) {
    const std::string setUp = "in FakeStdUSB: createhandles: OK\n";
    const std::string noBoard = "init: device not found)createhandles: FAILED\n";
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> options;
        int status;
        std::string errors;  // standard error, whole
    };
    const Case cases[] = {
        {"simulation", USB_TESTER_FAKE, {}, 0, ""},
        {"simulation_verbose",
         USB_TESTER_FAKE,
         {"--verbose"},
         0,
         setUp + setUp + "SendData: sent 4 bytes\n" + setUp + setUp + "readData: read 256 bytes\n"},
        // usb_tester with no board on the buses: each try to open it says so.
        {"libusb_no_board",
         USB_TESTER,
         {},
         1,
         noBoard + noBoard + noBoard + noBoard + std::string(USB_TESTER) +
             ": session.txt:1: entry \"r\" failed: Please connect the board.\n"},
    };
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = subdir(root, c.name);
        writeText(dir + "/session.txt", "r\n");
        std::vector<std::string> argv{"env", "-u", "DISPLAY", c.program, "--batch", "session.txt"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Program p(argv, dir, Stdout::Pipe);
        EXPECT_EQ(p.waitExit(30), c.status);
        EXPECT_EQ(p.errors(), c.errors);
        EXPECT_EQ(p.output().find("createhandles"), std::string::npos) << p.output();
        EXPECT_EQ(p.output().rfind("> r\n", 0), 0u) << p.output();
    }
}

// A failed entry's line on standard error says why it failed: the first
// failure the entry met.
TEST(Batch, FailedEntrySaysWhy) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", "xyz\nrun\nloadped\nped\nreport\nlevel\n");
    Program p(withoutDisplay(false, "", {"--batch", "session.txt", "--keep-going"}), dir, Stdout::Pipe);
    EXPECT_EQ(p.waitExit(60), 1);
    std::vector<std::string> failed;
    for (const std::string& line : splitLines(p.errors()))
        if (line.find(" failed") != std::string::npos) failed.push_back(line.substr(line.find(": ") + 2));
    // The simulated board's cells have no noise: its report always fails.
    EXPECT_EQ(failed, (std::vector<std::string>{
                          "session.txt:1: entry \"xyz\" failed: Invalid input",
                          "session.txt:2: entry \"run\" failed: run needs a count of events here, as in run 1000: "
                          "nothing can stop a run without one.",
                          "session.txt:3: entry \"loadped\" failed: PED_DATA.txt: cannot open (No such file or "
                          "directory); pedestals unchanged",
                          "session.txt:5: entry \"report\" failed: Board report: FAIL (12 problems)",
                      }))
        << p.errors();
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

// Started without --batch, a program with the window looks for a display; one
// built without it (USB_TESTER_WINDOW=OFF) says that it runs batch sessions
// only, and its help says so too.
TEST(Batch, WithoutBatchTheProgramsNeedTheirWindow) {
    const std::string root = scratchDir();
    for (const ProgramCase& c : programs) {
        SCOPED_TRACE(c.name);
        const std::string dir = subdir(root, c.name);
        const char* program = c.libusb ? USB_TESTER : USB_TESTER_FAKE;
        Program p({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", program}, dir);
        Program help({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", program, "--help"}, dir);
        EXPECT_EQ(help.waitExit(10), 0);
#if USB_TESTER_WINDOW
        EXPECT_EQ(p.waitExit(10), 1);
        EXPECT_NE(p.errors().find("no X display"), std::string::npos) << p.errors();
        EXPECT_NE(help.output().find("without --batch: the window"), std::string::npos) << help.output();
#else
        EXPECT_EQ(p.waitExit(10), 2);
        EXPECT_NE(p.errors().find("built without the window: it runs batch sessions only"), std::string::npos)
            << p.errors();
        EXPECT_NE(help.output().find("built without the window"), std::string::npos) << help.output();
        EXPECT_EQ(help.output().find("--display"), std::string::npos) << help.output();
#endif
        EXPECT_EQ(splitLines(p.errors()).size(), 1u) << p.errors();
        EXPECT_EQ(p.output(), "");
    }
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

// The figures of a run's closing line; events stays -1 when the line is not one.
struct RunLine {
    long events = -1;
    long failed = -1;
    std::string tail;
};
RunLine runLine(const std::string& line) {
    RunLine r;
    char tail[32] = "";
    if (std::sscanf(line.c_str(), "Run: %ld events in %*f s, %*f events/s, %ld failed readouts%31[^\n]", &r.events,
                    &r.failed, tail) < 2)
        return RunLine{};
    r.tail = tail;
    return r;
}

// temp.txt of a packet whose word k holds word(k).
std::string tempOf(const std::function<unsigned(int)>& word) {
    std::string out;
    for (int k = 2; k <= 1034; ++k) out += std::to_string(word(k)) + " \n";
    return out;
}

// run N reads N events on either board, each trigger and read as r makes
// them, and temp.txt holds the last; run without a count fails, named.
TEST(Batch, RunReadsItsCountOnEitherBoard) {
    constexpr int events = 25;
    // A packet per event, each different: word k of event e holds k + 7e.
    auto word = [](int event, int k) { return unsigned((k + 7 * event) % 4096); };
    const std::string root = scratchDir();
    for (const ProgramCase& c : programs) {
        SCOPED_TRACE(c.name);
        const std::string dir = subdir(root, c.name);
        writeText(dir + "/session.txt", "run " + std::to_string(events) + "\nrun\nr\n");
        const std::string record = dir + "/board.txt";
        std::vector<std::string> argv = withoutDisplay(c.libusb, record, {"--batch", "session.txt"});
        if (c.libusb) {
            std::string packets;
            for (int e = 0; e < events; ++e)
                for (int k = 0; k < 1307; ++k) {
                    const unsigned w = word(e, k);
                    packets += char(w & 0xff);
                    packets += char(w >> 8);
                }
            writeText(dir + "/packets.bin", packets);
            argv.insert(argv.begin() + 4, {"-e", "read full file " + dir + "/packets.bin"});
        }
        Program p(argv, dir, Stdout::Pipe);
        EXPECT_EQ(p.waitExit(120), 1);
        const std::vector<std::string> log = splitLines(p.output());
        ASSERT_EQ(log.size(), 3u) << p.output();
        EXPECT_EQ(log[0], "> run 25");
        const RunLine line = runLine(log[1]);
        EXPECT_EQ(line.events, events) << log[1];
        EXPECT_EQ(line.failed, 0);
        EXPECT_EQ(line.tail, "");
        EXPECT_EQ(log[2], "> run");
        EXPECT_NE(p.errors().find("run needs a count of events here"), std::string::npos) << p.errors();
        EXPECT_NE(p.errors().find("session.txt:2: entry \"run\" failed"), std::string::npos) << p.errors();
        if (c.libusb) {
            EXPECT_EQ(readFile(dir + "/temp.txt"), tempOf([&](int k) { return word(events - 1, k); }));
            int reads = 0, triggers = 0;
            for (const std::string& seen : splitLines(readFile(record))) {
                reads += seen == "in 0x86 2614 full 2614";
                triggers += seen == "out 0x02 02 00 00 00";
            }
            EXPECT_EQ(reads, events);
            EXPECT_EQ(triggers, events);
        } else {
            EXPECT_EQ(readFile(dir + "/temp.txt"), tempOf([](int k) { return k <= 1023 ? unsigned(k % 256) : 0u; }));
        }
    }
}

// SIGINT during a run without an end in sight stops it as Esc does: the
// closing line says so, temp.txt is whole, nothing after it runs, status 130.
TEST(Batch, InterruptStopsARunWithWholeFiles) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", "run 1000000000\nped\n");
    Program p(withoutDisplay(false, "", {"--batch", "session.txt"}), dir);
    ASSERT_TRUE(waitFor([&] { return fileExists(dir + "/temp.txt"); }, 30));
    usleep(200 * 1000);
    kill(p.pid(), SIGINT);
    EXPECT_EQ(p.waitExit(30), 130);
    const std::vector<std::string> log = splitLines(p.output());
    ASSERT_FALSE(log.empty());
    const RunLine line = runLine(log.back());
    EXPECT_GT(line.events, 0) << log.back();
    EXPECT_EQ(line.tail, ", stopped");
    EXPECT_EQ(p.output().find("> ped"), std::string::npos);
    EXPECT_EQ(readFile(dir + "/temp.txt"), tempOf([](int k) { return k <= 1023 ? unsigned(k % 256) : 0u; }));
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

namespace {

// Whether the process is blocked in this system call, from /proc.
bool blockedIn(pid_t pid, long call) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(in >> number) && number == call;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t n = 0; n < times; ++n) text += piece;
    return text;
}

}  // namespace

// A session line is bounded: a file that never ends a line (/dev/zero) or a
// line of thousands of characters is a failed entry named by its line,
// echoed cut, and the session's memory stays small.
TEST(Batch, OverlongSessionLineIsAFailedEntryShownCut) {
    struct Case {
        const char* name;
        std::string file;  // empty: session.txt with `text`
        std::string text;
        std::vector<std::string> options;
        std::string echo;   // the first line of the log
        std::string named;  // on standard error
        bool restRuns;
    };
    const Case cases[] = {
        {"dev_zero",
         "/dev/zero",
         "",
         {},
         "> " + repeated("\\x00", 64) + "...",
         "/dev/zero:1: entry \"" + repeated("\\x00", 64) + "...\" failed: longer than 4096 characters",
         false},
        {"long_line_then_more",
         "",
         std::string(5000, 'A') + "\nlevel\n",
         {"--keep-going"},
         "> " + std::string(64, 'A') + "...",
         "session.txt:1: entry \"" + std::string(64, 'A') + "...\" failed: longer than 4096 characters",
         true},
        {"longest_accepted",
         "",
         std::string(4096, 'B') + "\nlevel\n",
         {"--keep-going"},
         "> " + std::string(4096, 'B'),
         "session.txt:1: entry \"" + std::string(4096, 'B') +
             "\" failed: Invalid input: a command word has at most 8 hexadecimal digits.\n",
         true},
    };
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = subdir(root, c.name);
        std::string file = c.file;
        if (file.empty()) {
            writeText(dir + "/session.txt", c.text);
            file = "session.txt";
        }
        std::vector<std::string> args{"--batch", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Program p(withoutDisplay(false, "", args), dir);
        EXPECT_EQ(p.waitExit(20), 1);
        const std::vector<std::string> log = splitLines(p.output());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), c.echo);
        EXPECT_NE(p.errors().find(c.named), std::string::npos) << p.errors().substr(0, 400);
        EXPECT_EQ(p.output().find("> level\nped voltage") != std::string::npos, c.restRuns);
    }
}

// SIGINT or SIGTERM while the batch waits for its session (a fifo with no
// writer yet, or one whose writer is idle) ends it with 130 or 143.
TEST(Batch, SignalEndsTheWaitForTheSession) {
    struct Case {
        const char* name;
        bool writer;
        int signal;
        int status;
    };
    const Case cases[] = {
        {"idle_writer_sigterm", true, SIGTERM, 143},
        {"idle_writer_sigint", true, SIGINT, 130},
        {"no_writer_sigterm", false, SIGTERM, 143},
        {"no_writer_sigint", false, SIGINT, 130},
    };
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = subdir(root, c.name);
        const std::string fifo = dir + "/session.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Program p(withoutDisplay(false, "", {"--batch", "session.fifo"}), dir);
        int writer = -1;
        if (c.writer) {
            writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // does not wait for the reader
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, "level\n", 6), 6);
            ASSERT_TRUE(waitFor([&] { return p.output().find("ped voltage") != std::string::npos; }, 20));
        }
        const long waitingCall = c.writer ? SYS_ppoll : SYS_openat;
        ASSERT_TRUE(waitFor([&] { return blockedIn(p.pid(), waitingCall); }, 20));
        ::kill(p.pid(), c.signal);
        EXPECT_EQ(p.waitExit(10), c.status);
        if (writer >= 0) ::close(writer);
    }
}

TEST(Batch, ClosedStandardInputIsAUsageError) {
    const std::string dir = scratchDir();
    Program p({"sh", "-c", "exec env -u DISPLAY \"$0\" --batch - <&-", USB_TESTER_FAKE}, dir);
    EXPECT_EQ(p.waitExit(10), 2);
    EXPECT_EQ(splitLines(p.errors()).size(), 1u) << p.errors();
    EXPECT_NE(p.errors().find("cannot read standard input: Bad file descriptor"), std::string::npos) << p.errors();
    EXPECT_EQ(p.output(), "");
}

// A NUL byte does not cut an entry short, and escape sequences reach the
// log and the messages as text, not as commands to the terminal.
TEST(Batch, ControlBytesInEntriesAreShownEscaped) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", std::string("ped\0x\n\x1b[2J\x1b[31mred\nlevel\n", 25));
    Program p(withoutDisplay(false, "", {"--batch", "session.txt", "--keep-going"}), dir);
    EXPECT_EQ(p.waitExit(20), 1);
    const std::string out = p.output(), err = p.errors();
    EXPECT_NE(out.find("> ped\\x00x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> \\x1b[2J\\x1b[31mred\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> level\nped voltage"), std::string::npos) << out;
    EXPECT_NE(err.find("session.txt:1: entry \"ped\\x00x\" failed"), std::string::npos) << err;
    EXPECT_NE(err.find("session.txt:2: entry \"\\x1b[2J\\x1b[31mred\" failed"), std::string::npos) << err;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

// The calibration tables shipped for trying `dnl` (made outside the tester
// for a real board) load whole: every value of both files is there.
TEST(Batch, ShippedCalibrationTablesLoadWhole) {
    const std::string dir = scratchDir();
    for (const char* table : {"DC_LUT.txt", "ADC_conversion.txt"})
        std::filesystem::copy_file(std::string(MODELS_DIR) + "/calibration/" + table, dir + "/" + table);
    writeText(dir + "/session.txt", "dnl\n");
    Program p(withoutDisplay(false, "", {"--batch", "session.txt"}), dir);
    EXPECT_EQ(p.waitExit(30), 0) << p.errors();
    EXPECT_EQ(p.output(), "> dnl\nDNL LOADED!\n");
}

// Long entries say how far they came on standard error (here a file): a scan
// every step, with its DAC code and the time left, and a run a line at most
// every 5 s. The log keeps the terminal's own lines.
TEST(Batch, LongEntriesReportTheirProgressOnStandardError) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", "scan\n");
    Program scan(withoutDisplay(false, "", {"--batch", "session.txt"}), dir, Stdout::Pipe);
    ASSERT_TRUE(
        waitFor([&] { return scan.errors().find("scan: step 3 of 170, code 50, about ") != std::string::npos; }, 60))
        << scan.errors();
    kill(scan.pid(), SIGINT);
    EXPECT_EQ(scan.waitExit(30), 130);
    const std::vector<std::string> steps = splitLines(scan.errors());
    ASSERT_GE(steps.size(), 3u) << scan.errors();
    EXPECT_EQ(steps[0], "scan: step 1 of 170, code 10");
    EXPECT_EQ(steps[1].rfind("scan: step 2 of 170, code 30, about ", 0), 0u) << steps[1];
    EXPECT_EQ(steps[2].rfind("scan: step 3 of 170, code 50, about ", 0), 0u) << steps[2];
    EXPECT_NE(scan.output().find("waiting .....PED =50 \n"), std::string::npos);
    EXPECT_EQ(scan.output().find("scan: step"), std::string::npos);

    const std::string runDir = dir + "/run";
    std::filesystem::create_directories(runDir);
    writeText(runDir + "/session.txt", "run 1000000000\n");
    Program run(withoutDisplay(false, "", {"--batch", "session.txt"}), runDir, Stdout::Pipe);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return count(run.errors(), "\n") >= 2; }, 30)) << run.errors();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.waitExit(30), 130);
    const std::vector<std::string> lines = splitLines(run.errors());
    // The first line no sooner than 5 s into the entry, then at most one every 5 s.
    EXPECT_GE(seconds, 2 * 5.0);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds / 5) + 1) << run.errors();
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("Run: ", 0), 0u) << line;
}

// On a terminal the progress is one line rewritten in place, taken away when
// the entry ends: no line of its own is left (standard error on the
// pseudo-terminal of script(1), the log in a file).
TEST(Batch, ProgressOnATerminalIsOneLineRewrittenInPlace) {
    const std::string dir = scratchDir();
    writeText(dir + "/session.txt", "ped\n");
    Program p({"script", "-qfec", std::string("env -u DISPLAY ") + USB_TESTER_FAKE + " --batch session.txt > log.txt",
               "/dev/null"},
              dir, Stdout::Pipe);
    EXPECT_EQ(p.waitExit(60), 0) << p.errors();
    const std::string shown = p.output();
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("\rped: event 1 of 300", 0), 0u) << shown;
    const std::string cleared = "\r" + std::string(std::string("ped: event 1 of 300").size(), ' ') + "\r";
    ASSERT_GE(shown.size(), cleared.size());
    EXPECT_EQ(shown.substr(shown.size() - cleared.size()), cleared);
    EXPECT_NE(readFile(dir + "/log.txt").find("PED_READOUT: 300 of 300\n......DONE PED_READOUT\n"), std::string::npos);
}
