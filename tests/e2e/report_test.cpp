// The shipped bench session (sessions/qa-session.txt) in batch mode with no
// display, through the emulated board answering from the shipped models: the
// exit status is the verdict, and both report files are left either way.
//
// A real scan settles 2 s at each of its 170 steps, about six minutes: too
// slow here. This test runs the shipped session without its scan (ped, then
// a partial report: INCOMPLETE, or judged on the pedestal run alone where the
// limits ask for no scan); the whole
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

    // Without the scan a report that failed no check is INCOMPLETE, a failed
    // entry, unless the limits ask for no scan (a lab screening with the
    // pedestal run alone).
    const struct {
        const char* model;
        const char* limits;  // QA_LIMITS.txt, when there is one
        int status;
        const char* verdict;
    } cases[] = {
        {"healthy.txt", nullptr, 1, "INCOMPLETE"},
        {"healthy.txt", "scan_required 0\n", 0, "PASS"},
        {"faulty.txt", nullptr, 1, "FAIL"},
        {"pickup.txt", "scan_required 0\n", 1, "FAIL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.limits ? " screened" : ""));
        const std::string dir = root + "/" + c.model + (c.limits ? "-screened" : "");
        std::filesystem::create_directories(dir);
        ASSERT_NO_FATAL_FAILURE(writeText(dir + "/qa-session.txt", session));
        if (c.limits) {
            ASSERT_NO_FATAL_FAILURE(writeText(dir + "/QA_LIMITS.txt", c.limits));
        }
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

// The same board tested again with fresh noise (the model's event_seed):
// each report is stored as the board's next attempt, and `history` lists both.
TEST(ReportSession, RetestIsTheNextAttemptInTheHistory) {
    const std::string dir = scratchDir();
    const std::string model = readFile(shippedModelPath("healthy.txt"));
    ASSERT_NO_FATAL_FAILURE(writeText(dir + "/first.txt", model));
    ASSERT_NO_FATAL_FAILURE(writeText(dir + "/retest.txt", model + "event_seed 2\n"));
    ASSERT_NO_FATAL_FAILURE(writeText(dir + "/session.txt", "ped\nreport\n"));
    ASSERT_NO_FATAL_FAILURE(writeText(dir + "/history.txt", "history\n"));
    ASSERT_NO_FATAL_FAILURE(writeText(dir + "/QA_LIMITS.txt", "scan_required 0\n"));  // pedestal runs alone
    const std::string database = dir + "/lab.sqlite";
    const auto session = [&](const char* modelFile, const char* sessionFile) {
        Program p(
            {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", EMULATED_BOARD, "--model", modelFile, "--", USB_TESTER,
             "--batch", sessionFile, "--board-name", "B0042", "--database", database, "--operator", "Grace"},
            dir);
        EXPECT_EQ(p.waitExit(120), 0) << p.errors();
        return p.output();
    };
    std::vector<nlohmann::json> reports;
    for (const char* modelFile : {"first.txt", "retest.txt"}) {
        SCOPED_TRACE(modelFile);
        const std::string log = session(modelFile, "session.txt");
        const int attempt = static_cast<int>(reports.size()) + 1;
        EXPECT_EQ(count(log, "\nStored in " + database + " as attempt " + std::to_string(attempt) + " of B0042\n"), 1u)
            << log;
        reports.push_back(nlohmann::json::parse(readFile(dir + "/BOARD_REPORT.json")));
        EXPECT_EQ(reports.back()["attempt"], attempt);
        EXPECT_EQ(reports.back()["operator"], "Grace");
    }
    EXPECT_NE(reports[0]["run_id"], reports[1]["run_id"]);
    // The same cells measured again: each pedestal within the noise, but not the same readings.
    const auto& first = reports[0]["cells"]["pedestal"];
    const auto& again = reports[1]["cells"]["pedestal"];
    ASSERT_EQ(first.size(), 1024u);
    int moved = 0;
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_NEAR(first[k].get<double>(), again[k].get<double>(), 4) << "cell " << k;
        moved += first[k] != again[k];
    }
    EXPECT_GT(moved, 50) << "the retest read the same events";
    const std::string page = readFile(dir + "/BOARD_REPORT.html");
    EXPECT_NE(page.find("<tr><th>Attempt</th><td>2</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<li>Attempt 2 since attempt 1: 0 new defects, 0 gone</li>"), std::string::npos);

    const std::vector<std::string> lines = splitLines(session("retest.txt", "history.txt"));
    std::vector<std::string> history;
    for (const std::string& line : lines)
        if (line.rfind("attempt ", 0) == 0 || line.rfind("History of", 0) == 0) history.push_back(line);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0], "History of B0042 in " + database + ":");
    EXPECT_EQ(history[1].rfind("attempt 1  " + reports[0]["time"].get<std::string>(), 0), 0u) << history[1];
    EXPECT_EQ(history[2].rfind("attempt 2  " + reports[1]["time"].get<std::string>(), 0), 0u) << history[2];
    EXPECT_NE(history[2].find("PASS (partial)  0 problems"), std::string::npos) << history[2];
}
