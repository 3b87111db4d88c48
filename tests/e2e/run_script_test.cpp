// The run command as an operator uses it: it builds and starts one program in
// the current directory, and only its option says which one.

#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace e2e;

namespace {

// The program a process runs, from /proc.
std::string executableOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The first child of a process, from /proc; -1 while it has none.
pid_t childOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    return in >> child ? child : -1;
}

// The arguments a process was started with, from /proc.
std::vector<std::string> argumentsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

}  // namespace

TEST(RunScript, StartsTheSimulationUnlessTheBoardIsAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string program;
        std::string announcement;
    };
    const Case cases[] = {
        {"default", {}, USB_TESTER_FAKE, "run.sh: starting usb_tester_fake: the SIMULATED board"},
        {"board", {"--board"}, USB_TESTER, "run.sh: starting usb_tester on the real board\n"},
    };
    // The script builds in this test's build tree, where the programs already are.
    ASSERT_EQ(setenv("USB_TESTER_BUILD_DIR", BUILD_DIR, 1), 0);
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + c.name;
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        std::vector<std::string> argv{"bash", RUN_SH};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Program p(argv, dir);
        // The script replaces itself with the program: same process.
        ASSERT_TRUE(p.waitForWindow(300)) << p.output();
        EXPECT_EQ(executableOf(p.pid()), std::filesystem::canonical(c.program).string());
        EXPECT_NE(p.output().find(c.announcement), std::string::npos) << p.output();

        ASSERT_TRUE(p.close());
        EXPECT_EQ(p.waitExit(), 0);
        EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
    }
}

TEST(RunScript, RefusesUnknownOptionsWithoutStartingAnything) {
    const std::string dir = scratchDir();
    Program p({"bash", RUN_SH, "--simulated"}, dir);
    EXPECT_EQ(p.waitExit(60), 2);
    EXPECT_NE(p.errors().find("run.sh: unknown option: --simulated"), std::string::npos) << p.errors();
    EXPECT_EQ(p.output(), "");
}

// --emulated: usb_tester under the emulated board, told so through its
// environment, reading the model's events (the healthy board's pedestals
// near 2300, where the board's plain index pattern has words 2 to 1034).
TEST(RunScript, EmulatedStartsTheTesterOnTheModelBoard) {
    ASSERT_EQ(setenv("USB_TESTER_BUILD_DIR", BUILD_DIR, 1), 0);
    const std::string dir = scratchDir();
    Program p({"bash", RUN_SH, "--emulated"}, dir);
    pid_t tester = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            return (tester = childOf(p.pid())) > 0 &&
                   executableOf(tester) == std::filesystem::canonical(USB_TESTER).string();
        },
        300))
        << p.output() << p.errors();
    p.setWindowOwner(tester);
    ASSERT_TRUE(p.waitForWindow(60)) << p.output();
    EXPECT_EQ(executableOf(p.pid()), std::filesystem::canonical(EMULATED_BOARD).string());
    EXPECT_EQ(environmentOf(tester, "USB_TESTER_EMULATED"), "model healthy.txt");
    EXPECT_NE(p.output().find("run.sh: starting usb_tester on the EMULATED board"), std::string::npos) << p.output();

    p.enter("r");
    const auto modelSamples = [&] {
        const auto lines = splitLines(readFile(dir + "/temp.txt"));
        if (lines.size() != 1033) return false;
        for (int k = 0; k < 1024; ++k) {
            const int value = std::stoi(lines[k]);
            if (value < 2100 || value > 2500) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitFor(modelSamples, 20)) << readFile(dir + "/temp.txt").substr(0, 200);
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
}

// From a folder outside the tree, as an operator starts it: the options for
// the program are handed on, and a shipped model is found by its name or by
// its path in the tree.
TEST(RunScript, HandsOnTheProgramsOptionsAndFindsShippedModelsFromAnyFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string program;
        std::string title;
        std::string emulated;  // USB_TESTER_EMULATED
        std::vector<std::string> handedOn;
    };
    const Case cases[] = {
        {"simulated, named",
         {"--board-name", "B7", "--database", "none", "--operator", "Grace"},
         USB_TESTER_FAKE,
         "USB tester - B7",
         "(unset)",
         {"--board-name", "B7", "--database", "none", "--operator", "Grace"}},
        {"emulated, a model by name",
         {"--emulated", "faulty", "--board-name", "B8"},
         USB_TESTER,
         "USB tester - B8 (EMULATED board: model faulty.txt)",
         "model faulty.txt",
         {"--board-name", "B8"}},
        {"emulated, a model by its path in the tree",
         {"--board-name", "B9", "--emulated", "models/pickup.txt"},
         USB_TESTER,
         "USB tester - B9 (EMULATED board: model pickup.txt)",
         "model pickup.txt",
         {"--board-name", "B9"}},
    };
    ASSERT_EQ(setenv("USB_TESTER_BUILD_DIR", BUILD_DIR, 1), 0);
    const std::string root = scratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + std::to_string(&c - cases);
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        std::vector<std::string> argv{"bash", RUN_SH};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Program p(argv, dir);
        pid_t tester = p.pid();
        if (c.program == USB_TESTER) {
            ASSERT_TRUE(waitFor(
                [&] {
                    return (tester = childOf(p.pid())) > 0 &&
                           executableOf(tester) == std::filesystem::canonical(USB_TESTER).string();
                },
                300))
                << p.output() << p.errors();
            p.setWindowOwner(tester);
        }
        ASSERT_TRUE(p.waitForWindow(300)) << p.output() << p.errors();
        EXPECT_EQ(executableOf(tester), std::filesystem::canonical(c.program).string());
        EXPECT_EQ(p.title(), c.title);
        EXPECT_EQ(environmentOf(tester, "USB_TESTER_EMULATED"), c.emulated);
        const auto arguments = argumentsOf(tester);
        EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()), c.handedOn);
        ASSERT_TRUE(p.close());
        EXPECT_EQ(p.waitExit(), 0);
    }
}

// The programs a batch session and the stored runs need are built too, and
// the script says where they are.
TEST(RunScript, SaysWhereTheBatchAndResultsProgramsAre) {
    ASSERT_EQ(setenv("USB_TESTER_BUILD_DIR", BUILD_DIR, 1), 0);
    Program p({"bash", RUN_SH}, scratchDir());
    ASSERT_TRUE(p.waitForWindow(300)) << p.output() << p.errors();
    const std::string build = BUILD_DIR;
    EXPECT_NE(p.output().find("run.sh: built in " + build + ": usb_tester_fake (also for batch sessions: " + build +
                              "/usb_tester_fake --batch FILE) and " + build + "/usb_tester_results\n"),
              std::string::npos)
        << p.output();
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.waitExit(), 0);
}
