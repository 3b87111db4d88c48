// The run command as an operator uses it: it builds and starts one program in
// the current directory, and only its option says which one.

#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace e2e;

namespace {

// The program a process runs, from /proc.
std::string executableOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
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
