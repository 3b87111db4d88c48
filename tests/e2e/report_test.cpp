// The shipped bench session (sessions/qa-session.txt) in batch mode with no
// display, through the emulated board answering from the shipped models: the
// exit status is the verdict, and both report files are left either way.
//
// A real scan settles 2 s at each of its 170 steps, about six minutes: too
// slow here. This test runs the shipped session without its scan (ped, then
// a partial report, whose verdict is on the pedestal run alone); the whole
// session, scan included, is run in-process without the pauses by the
// engine's report tests (tests/engine/report_test.cpp).

#include "harness.h"
#include "shipped_models.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

using namespace e2e;

namespace {

// The entries of a session file: its lines but blank ones and comments.
std::vector<std::string> entriesOf(const std::string& text) {
    std::vector<std::string> entries;
    for (const std::string& line : splitLines(text))
        if (line.find_first_not_of(" \t") != std::string::npos && line[0] != '#') entries.push_back(line);
    return entries;
}

}  // namespace

TEST(ReportSession, ShippedSessionRunsPedScanAndReport) {
    EXPECT_EQ(entriesOf(readFile(QA_SESSION)), (std::vector<std::string>{"scan", "level", "ped", "report"}));
}

TEST(ReportSession, ExitStatusIsTheVerdictAndBothFilesAreWritten) {
    const std::string root = scratchDir();
    // The shipped session, its scan line taken out.
    std::string session;
    for (const std::string& line : splitLines(readFile(QA_SESSION)))
        if (line != "scan") session += line + "\n";
    ASSERT_EQ(entriesOf(session), (std::vector<std::string>{"level", "ped", "report"}));

    const struct {
        const char* model;
        int status;
        const char* verdict;
    } cases[] = {{"healthy.txt", 0, "PASS"}, {"faulty.txt", 1, "FAIL"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string dir = root + "/" + c.model;
        std::filesystem::create_directories(dir);
        ASSERT_NO_FATAL_FAILURE(writeText(dir + "/qa-session.txt", session));
        Program p({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", EMULATED_BOARD, "--model",
                   shippedModelPath(c.model), "--", USB_TESTER, "--batch", "qa-session.txt", "--board-name", "B0042"},
                  dir);
        EXPECT_EQ(p.waitExit(120), c.status) << p.errors();
        const std::string log = p.output();
        EXPECT_EQ(count(log, std::string("\nBoard report: ") + c.verdict), 1u) << log;
        EXPECT_EQ(count(log, "\nWritten: "), 1u) << log;
        if (c.status != 0) {
            EXPECT_NE(p.errors().find("qa-session.txt:" + std::to_string(splitLines(session).size()) +
                                      ": entry \"report\" failed"),
                      std::string::npos)
                << p.errors();
        }
        ASSERT_TRUE(fileExists(dir + "/BOARD_REPORT.html"));
        ASSERT_TRUE(fileExists(dir + "/BOARD_REPORT.json"));
        const nlohmann::json report = nlohmann::json::parse(readFile(dir + "/BOARD_REPORT.json"));
        EXPECT_EQ(report["verdict"], c.verdict);
        EXPECT_EQ(report["partial"], true);
        EXPECT_EQ(report["board"]["key"], "B0042");
        EXPECT_EQ(report["board"]["emulated"], std::string("model ") + c.model);
        EXPECT_EQ(report["program"]["name"], "usb_tester");
    }
}
