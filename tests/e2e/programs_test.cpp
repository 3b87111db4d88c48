// Both programs as built, each in a scratch directory under the test X server.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace e2e;

namespace {

const std::string fakeOpenLine = "in FakeStdUSB: createhandles: OK\n";
const std::string noBoardLine = "init: device not found)createhandles: FAILED\n";

}  // namespace

TEST(Programs, SimulationSendsATypedWordAndClosesCleanly) {
    const std::string dir = scratchDir();
    Program p({USB_TESTER_FAKE}, dir);
    ASSERT_TRUE(p.waitForWindow());

    p.enter("ff");
    ASSERT_TRUE(waitFor([&] { return count(p.output(), "SendData: sent 4 bytes\n") == 1; }, 20)) << p.output();

    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.output(), fakeOpenLine + fakeOpenLine + "SendData: sent 4 bytes\n");
    EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
}

// No board at all (an empty device tree): a typed word and a readout each
// report the missing board on standard output, and the readout writes nothing.
TEST(Programs, LibusbProgramWithoutBoard) {
    const std::string dir = scratchDir();
    const std::string record = dir + "/board.txt";
    Program p({EMULATED_BOARD, "--no-board", "--record", record, "--", USB_TESTER}, dir);
    ASSERT_TRUE(adoptLaunchedChild(p, record));
    ASSERT_TRUE(p.waitForWindow());

    p.enter("ff");
    // Construction and the explicit set-up call: one line each.
    ASSERT_TRUE(waitFor([&] { return count(p.output(), noBoardLine) >= 2; }, 20)) << p.output();
    EXPECT_EQ(p.output(), noBoardLine + noBoardLine);

    p.enter("r");
    // The trigger's two attempts and the readout's two.
    ASSERT_TRUE(waitFor([&] { return count(p.output(), noBoardLine) >= 6; }, 20)) << p.output();

    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(count(p.output(), noBoardLine), 6u) << p.output();
    EXPECT_EQ(p.output().find("error code"), std::string::npos) << p.output();
    EXPECT_FALSE(fileExists(dir + "/temp.txt"));
    EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
}

// Standard output as a pipe, as with a log file or a service manager: the
// diagnostics of a typed word are there while the program still runs, not
// when a buffer fills or at exit.
TEST(Programs, DiagnosticsReachAPipeAsWritten) {
    struct Case {
        const char* name;
        bool libusb;  // the real program with no board, else the simulation
        std::string diagnostics;
    };
    const Case cases[] = {
        {"libusb_no_board", true, noBoardLine + noBoardLine},
        {"simulation", false, fakeOpenLine + fakeOpenLine + "SendData: sent 4 bytes\n"},
    };
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + c.name;
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        const std::string record = dir + "/board.txt";
        Program p(c.libusb
                      ? std::vector<std::string>{EMULATED_BOARD, "--no-board", "--record", record, "--", USB_TESTER}
                      : std::vector<std::string>{USB_TESTER_FAKE},
                  dir, Stdout::Pipe);
        if (c.libusb) {
            ASSERT_TRUE(adoptLaunchedChild(p, record));
        }
        ASSERT_TRUE(p.waitForWindow());

        p.enter("ff");
        EXPECT_TRUE(waitFor([&] { return p.output() == c.diagnostics; }, 20)) << p.output();
        EXPECT_TRUE(p.running());

        ASSERT_TRUE(p.close());
        EXPECT_EQ(p.waitExit(), 0);
        EXPECT_EQ(p.output(), c.diagnostics);
        EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
    }
}

// Closing the window in the middle of a scan stops it between steps: the
// program exits normally and the scan file holds only whole lines.
TEST(Programs, CloseDuringScanKeepsWholeLines) {
    const std::string dir = scratchDir();
    const std::string scan = dir + "/DAC_SCAN.txt";
    Program p({USB_TESTER_FAKE}, dir);
    ASSERT_TRUE(p.waitForWindow());

    p.enter("scan");
    // The first step's pedestal file: its line follows right after.
    ASSERT_TRUE(waitFor([&] { return fileExists(dir + "/PED_DATA.txt"); }, 120)) << p.errors();

    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(120), 0);
    const std::string text = readFile(scan);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto rows = splitLines(text);
    EXPECT_LT(rows.size(), 170u);
    // One line per step that took all its 300 readouts, none for a step cut short.
    EXPECT_EQ(rows.size(), count(p.output(), "readData: read 256 bytes\n") / 300);
    for (const auto& row : rows) EXPECT_EQ(row, "127.5,127.5,127.5,127.496");
    EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
}

// Esc pressed in the window stops a logging run after the event in progress:
// the logs hold whole events only, and the window takes commands again.
TEST(Programs, EscapeStopsALoggingRun) {
    const std::string dir = scratchDir();
    Program p({USB_TESTER_FAKE}, dir);
    ASSERT_TRUE(p.waitForWindow());

    p.enter("read");  // 300 events with a 10 ms pause each
    ASSERT_TRUE(waitFor([&] { return count(p.output(), "readData: read 256 bytes\n") >= 20; }, 60));
    p.key("Escape");
    // Stopped: no further readouts arrive.
    std::size_t readouts = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const std::size_t now = count(p.output(), "readData: read 256 bytes\n");
            const bool settled = now == readouts;
            readouts = now;
            return settled;
        },
        30));
    EXPECT_LT(readouts, 300u);
    EXPECT_EQ(splitLines(readFile(dir + "/LOG_DATA.txt")).size(), readouts * 1024);
    EXPECT_EQ(splitLines(readFile(dir + "/LOG_DATA_CH3.txt")).size(), readouts * 256);

    p.enter("ped");
    ASSERT_TRUE(waitFor([&] { return fileExists(dir + "/PED_DATA.txt"); }, 60));
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(60), 0);
    EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
}

// The display may come from the toolkit's own option instead of DISPLAY;
// with neither, the program says so in one line and exits with status 1.
TEST(Programs, DisplayFromTheOptionOrRefusal) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    const std::string dir = scratchDir();
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{std::string("--display=") + display}, {"--display", display}}) {
        std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", USB_TESTER_FAKE};
        argv.insert(argv.end(), options.begin(), options.end());
        Program p(argv, dir);
        ASSERT_TRUE(p.waitForWindow()) << options.back();
        ASSERT_TRUE(p.close());
        EXPECT_EQ(p.waitExit(), 0);
    }
    const e2e::Run refused = e2e::run({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", USB_TESTER_FAKE});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");

    // A display that no X server answers: the toolkit cannot start, and the
    // status is the same 1, with a line of the program's own.
    int unused = 4711;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
    const std::string nowhere = ":" + std::to_string(unused);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/bin/env", "DISPLAY=" + nowhere, USB_TESTER_FAKE},
          {"/usr/bin/env", "-u", "DISPLAY", USB_TESTER_FAKE, "--display", nowhere}}) {
        SCOPED_TRACE(argv.back());
        Program unopened(argv, dir);
        EXPECT_EQ(unopened.waitExit(20), 1) << unopened.errors();
        EXPECT_NE(unopened.errors().find("usb_tester_fake: the window could not start: the X display"),
                  std::string::npos)
            << unopened.errors();
        EXPECT_EQ(unopened.output(), "");
    }
}

// Without --batch the window takes no option but the toolkit's display: any
// other is named with the status of a usage error, display or not, and no
// window opens.
TEST(Programs, UnknownOptionsAreUsageErrorsWithOrWithoutADisplay) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--fast"}, "--fast: unknown option"},
        {{"--keep-going"}, "--keep-going: only with --batch"},
        {{"--board-name", "B1", "extra"}, "extra: unknown option"},
    };
    for (const bool display : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(display ? "display, " : "no display, ") + c.args.front());
            std::vector<std::string> argv{"/usr/bin/env"};
            if (!display) argv.insert(argv.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
            argv.push_back(USB_TESTER_FAKE);
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            Program p(argv, scratchDir());
            EXPECT_EQ(p.waitExit(10), 2);
            EXPECT_EQ(splitLines(p.errors()).size(), 1u) << p.errors();
            EXPECT_NE(p.errors().find(c.says), std::string::npos) << p.errors();
        }
    }
}

// A window manager's close sent while a modal box is up is kept: the program
// goes on until the box is dismissed, then exits normally.
TEST(Programs, CloseWhileABoxIsUpIsCarriedOutAfterIt) {
    struct Case {
        const char* what;
        std::function<void(Program&)> open;
        const char* boxName;
    };
    const Case cases[] = {
        // The About menu, then its item, where a 400-pixel wide window draws them.
        {"About",
         [](Program& p) {
             p.click(60, 12);
             waitFor([] { return false; }, 0.7);
             p.click(75, 42);
         },
         "^About USB tester$"},
        {"invalid input", [](Program& p) { p.enter("zz"); }, "Erreur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p({USB_TESTER_FAKE}, scratchDir());
        ASSERT_TRUE(p.waitForWindow());
        c.open(p);
        ASSERT_TRUE(waitFor([&] { return p.shows(c.boxName); }, 20));
        ASSERT_TRUE(p.close());
        waitFor([] { return false; }, 1);
        EXPECT_TRUE(p.running()) << "closed under the box";
        p.keyIn(c.boxName, "Return");
        EXPECT_EQ(p.waitExit(20), 0);
    }
}

// The title says which board the window is about: the operator's name for it,
// and that a board is emulated.
TEST(Programs, TitleNamesTheBoardAndAnEmulatedBoard) {
    const std::string root = scratchDir();
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool emulated;
        const char* title;
    };
    const Case cases[] = {
        {"plain", {USB_TESTER_FAKE}, false, "USB tester"},
        {"named", {USB_TESTER_FAKE, "--board-name", "B0042"}, false, "USB tester - B0042"},
        {"emulated",
         {EMULATED_BOARD, "--no-board", "--record", "", "--", USB_TESTER, "--board-name=B7"},
         true,
         "USB tester - B7 (EMULATED board: no board)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + c.name;
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        std::vector<std::string> argv = c.argv;
        const std::string record = dir + "/board.txt";
        if (c.emulated) argv[3] = record;
        Program p(argv, dir);
        if (c.emulated) {
            ASSERT_TRUE(adoptLaunchedChild(p, record));
        }
        ASSERT_TRUE(p.waitForWindow());
        EXPECT_EQ(p.title(), c.title);
        ASSERT_TRUE(p.close());
        EXPECT_EQ(p.waitExit(), 0);
    }
}
