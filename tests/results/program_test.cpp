// usb_tester_results as a user runs it, on both backends: importing
// reports (twice, damaged, not reports, killed half-way), a board's history,
// revoking a run, the spreadsheet, and bad use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "logic/analysis/board_qa.h"
#include "logic/pages/board_report.h"
#include "results/backend.h"
#include "results/results_store.h"
#include "test_text.h"

using results_test::Database;
using test_text::readFile;
using test_text::splitLines;
using test_text::writeText;

namespace {

// Runs the results program as a child process and checks what a user would see: exit status,
// output and errors, and what the database then holds. `start` forks and executes with output sent
// to out.txt and err.txt in a folder; `runProgram` waits for the end and reads both files into an
// `Outcome`; `ProgramTest` adds the database of the backend under test. Reports come from
// `reportText`, whose variant and noisy channel decide the board's times, stations and defects
// that the expected lines name. The output files have fixed names, so two programs running at once
// need separate folders. Many tests also open the same database directly, to compare its rows with
// what the program said.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Who runs the program: this user, or (when this is root, whom file
// permissions do not stop) the unprivileged user nobody.
enum class As { thisUser, otherUser };

// Starts the program with its output in files of the folder; returns its pid.
pid_t start(const std::vector<std::string>& args, const std::string& folder, As as = As::thisUser) {
    // The child goes on to execv or _exit and does not return into the test. The parent gets the
    // pid at once and must wait for it, since the output files are complete only when the program
    // has ended.
    const pid_t pid = fork();
    if (pid == 0) {
        // Both files are opened while the child is still the test's own user, so a program run as
        // nobody writes through inherited descriptors even where it could not create a file.
        // O_TRUNC drops the output of an earlier run in the same folder.
        const int out = open((folder + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // Comes after the two opens, so a relative folder would still be resolved from the test's
        // own directory there. Status 126 stands apart from the program's own 0, 1 and 2.
        if (::chdir(folder.c_str()) != 0) _exit(126);  // the folder is the program's working folder
        // Holds bare pointers into `args` and string literals, so both must stay alive until
        // execv. The casts are there because execv takes char* const[]; the strings are not
        // written to.
        std::vector<char*> argv;
        // runuser can change user for root only, so any other user runs the program directly. Its
        // full path is given because execv does not search PATH.
        if (as == As::otherUser && geteuid() == 0)
            for (const char* word : {"/usr/sbin/runuser", "-u", "nobody", "--"})
                argv.push_back(const_cast<char*>(word));
        argv.push_back(const_cast<char*>(USB_TESTER_RESULTS));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv failed, since on success it does not return. _exit rather than exit
        // keeps the child from running the test process's exit handlers and flushing its copied
        // buffers.
        _exit(127);
    }
    return pid;
}

// Waits first and reads the files afterwards, so the text is whole. `folder` must exist already,
// as out.txt and err.txt are created in it.
Outcome runProgram(const std::vector<std::string>& args, const std::string& folder, As as = As::thisUser) {
    Outcome outcome;
    int status = 0;
    waitpid(start(args, folder, as), &status, 0);
    // A program ended by a signal has no exit status. It gets -1, which no exit status (0 to 255)
    // can equal, so a crash fails every status check.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = readFile(folder + "/out.txt");
    outcome.err = readFile(folder + "/err.txt");
    return outcome;
}

// A board report as the tester writes it: pedestals that differ per cell and
// per report, one noisy cell in channel `noisyChannel`.
std::string reportText(const std::string& name, int variant, int noisyChannel = 0) {
    tables::ChannelTable pedestals{};
    tables::FloatTable noise{};
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            // Stays within 2280 to 2319: the remainder is 0 to 39, then 20 is taken off. Channel
            // 1, cell 3, variant 2 gives 21 + 13 + 2 = 36, so 2316.
            pedestals[c][i] = 2300 + (i * 7 + c * 13 + variant) % 40 - 20;
            // Between 1.5 and 1.549, so the ordinary cells lie close together and the cell set to
            // 12 below is the one defect that the tests expect.
            noise[c][i] = 1.5f + 0.001f * static_cast<float>((i + variant) % 50);
        }
    // Cell 17 of the chosen channel becomes the report's single problem. The history and lot tests
    // name it, as in "CH1 cell 17 noisy", so changing the cell or its value changes their expected
    // lines.
    noise[noisyChannel][17] = 12;
    const qa_limits::Limits limits;
    board_report::Identity identity;
    identity.name = name;
    identity.program = "usb_tester";
    identity.version = "1.0.0";
    // The last digit of the variant becomes the minute, so variant 2 is made at 10:02 and variant
    // 12 is too. The remainder keeps the minute at two digits.
    identity.time = "2026-12-15T10:0" + std::to_string(variant % 10) + ":00+0100";
    // Each call makes a new id, so two calls with the same arguments are two runs to the database.
    // A test that wants the same run again must reuse the text or the file.
    identity.runId = results::newRunId();
    identity.station = "bench-" + std::to_string(variant);
    identity.operatorName = "Ada";
    // A pedestal run's noise the cells share, as PED_COHERENT.txt gives it.
    coherent_noise::BoardNoise shared{};
    // The same figures for every channel, so a channel's coherent and incoherent noise are known
    // values in the report and the export.
    for (coherent_noise::ChannelNoise& channel : shared) channel = {true, 0.1, 1.5};
    // Takes the noise and the shared noise by pointer, so both arrays must live until the call
    // returns.
    const board_qa::PedestalQa pedestal = board_qa::classifyPedestals(pedestals, &noise, limits, nullptr, &shared);
    // Judged without a scan (the last argument is null), which is why the history shows these
    // reports as partial and the export leaves their gain empty.
    return board_report::jsonText(board_report::judge(identity, limits, false, pedestal, nullptr));
}

class ProgramTest : public ::testing::TestWithParam<results_test::Backend> {
protected:
    // GoogleTest builds a new fixture object for every test and backend, so this member is
    // constructed afresh each time and tests do not share stored runs through it.
    Database database{GetParam()};
    std::string path(const std::string& name) const { return database.dir().path(name); }
    // Takes the arguments by value because it puts --database and its URL in front of them;
    // callers pass just the command and what follows it. The working folder is the database's own
    // directory, which is where --unstored looks for its folder.
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--database", database.url()});
        return runProgram(args, database.dir().root());
    }
};

TEST_P(ProgramTest, ImportHistoryRevokeExport) {
    writeText(path("first.json"), reportText("B-7", 1, 0));
    // The noisy cell moves from channel 0 to channel 1 between the attempts. The history must
    // therefore report one defect new and one gone, not two equal lists.
    writeText(path("second.json"), reportText("B-7", 2, 1));
    writeText(path("other.json"), reportText("B-8", 3));
    // Valid JSON with a verdict but no board, against notes.json, which is not JSON at all: the
    // two are refused with different reasons.
    writeText(path("settings.json"), "{\"verdict\": \"PASS\", \"partial\": false}\n");
    writeText(path("notes.json"), "ped, then scan\n");

    // Refused files stand between good ones, so the import must go on past each of them.
    // second.json and other.json would be missing from the output if it stopped at the first
    // refusal.
    Outcome imported = run({"import", path("first.json"), path("settings.json"), path("second.json"),
                            path("notes.json"), path("missing.json"), path("other.json")});
    EXPECT_EQ(imported.status, 1) << "refused files make the import fail";
    EXPECT_EQ(splitLines(imported.out),
              (std::vector<std::string>{path("first.json") + ": stored as attempt 1 of B-7",
                                        path("second.json") + ": stored as attempt 2 of B-7",
                                        path("other.json") + ": stored as attempt 1 of B-8"}));
    const auto errors = splitLines(imported.err);
    // ASSERT rather than EXPECT, because the checks below index errors[0] to errors[2].
    ASSERT_EQ(errors.size(), 3u) << imported.err;
    EXPECT_EQ(errors[0],
              "usb_tester_results: " + path("settings.json") + ": not a board report: no 'board'; not stored");
    EXPECT_EQ(errors[1], "usb_tester_results: " + path("notes.json") + ": not JSON; not stored");
    EXPECT_EQ(errors[2],
              "usb_tester_results: " + path("missing.json") + ": cannot open (No such file or directory); not stored");

    // The same report again: said so, not stored twice, and no failure.
    Outcome again = run({"import", path("second.json")});
    EXPECT_EQ(again.status, 0) << again.err;
    // rfind with position 0 compares just the start of the text. The run id that follows is left
    // out of the comparison.
    EXPECT_EQ(again.out.rfind(path("second.json") + ": already stored as attempt 2 of B-7 (run ", 0), 0u) << again.out;
    // This store stays open while later commands run as separate processes, so what it reads below
    // is what those programs committed.
    auto store = database.open();
    EXPECT_EQ(store->runsOf("B-7").size(), 2u);
    EXPECT_EQ(store->cellResults(store->runsOf("B-7")[1].runId).size(), 1024u);

    // Each attempt with the run id that revoke takes.
    const std::string firstRun = store->runsOf("B-7")[0].runId, secondRun = store->runsOf("B-7")[1].runId;
    Outcome history = run({"history", "B-7"});
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_EQ(splitLines(history.out),
              (std::vector<std::string>{
                  "History of B-7:",
                  "attempt 1  2026-12-15T10:01:00+0100  bench-1  FAIL (partial)  1 problem  run " + firstRun,
                  "attempt 2  2026-12-15T10:02:00+0100  bench-2  FAIL (partial)  1 problem  run " + secondRun,
                  "Attempt 2 since attempt 1: 1 new defect, 1 gone", "  new: CH1 cell 17 noisy",
                  "  gone: CH0 cell 17 noisy"}));
    // An unknown board is a failure (1), not bad use (2): the command line itself was right.
    EXPECT_EQ(run({"history", "B-9"}).status, 1);

    Outcome revoked = run({"revoke", firstRun, "--reason", "fixture cable loose"});
    EXPECT_EQ(revoked.status, 0) << revoked.err;
    // With attempt 1 revoked one counted run is left, so there is no pair to compare and the
    // "since attempt" line must go, while the revoked run itself stays listed with its reason.
    history = run({"history", "B-7"});
    EXPECT_NE(history.out.find("1 problem  run " + firstRun + "  (revoked: fixture cable loose)\n"), std::string::npos)
        << history.out;
    EXPECT_EQ(history.out.find("since attempt"), std::string::npos) << "a revoked run was compared";
    EXPECT_EQ(run({"revoke", results::newRunId(), "--reason", "x"}).status, 1);
    // Revoked twice: refused, saying when and why; the first reason stays.
    const std::string revokedAt = store->run(firstRun)->revokedAt;
    // 20 characters is the length of a UTC time such as 2026-12-15T10:01:00Z; a report's time with
    // its +0100 offset has 24.
    EXPECT_EQ(revokedAt.size(), 20u) << revokedAt;
    // The time was read before this second attempt, so the message can be matched against the
    // first revocation. A refusal that still overwrote the time or reason would show here or in
    // the check of the stored reason.
    const Outcome twice = run({"revoke", firstRun, "--reason", "another reason"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "usb_tester_results: run " + firstRun + " was revoked already on " + revokedAt +
                             ": fixture cable loose (that reason is kept)\n");
    EXPECT_EQ(store->run(firstRun)->revokedReason, "fixture cable loose");
    // Unrevoked, it counts again (and once only).
    const Outcome unrevoked = run({"unrevoke", firstRun});
    EXPECT_EQ(unrevoked.status, 0) << unrevoked.err;
    EXPECT_EQ(unrevoked.out, "Run " + firstRun + " counts again\n");
    EXPECT_FALSE(store->run(firstRun)->revoked);
    EXPECT_NE(run({"history", "B-7"}).out.find("Attempt 2 since attempt 1"), std::string::npos);
    const Outcome again2 = run({"unrevoke", firstRun});
    EXPECT_EQ(again2.status, 1);
    EXPECT_EQ(again2.err, "usb_tester_results: run " + firstRun + " is not revoked\n");
    EXPECT_EQ(run({"unrevoke", results::newRunId()}).status, 1);
    // Revoked once more, because the export checks below expect this row to carry revoked = 1 and
    // the reason.
    ASSERT_EQ(run({"revoke", firstRun, "--reason", "fixture cable loose"}).status, 0);

    Outcome exported = run({"export", path("runs.csv")});
    EXPECT_EQ(exported.status, 0) << exported.err;
    const auto rows = splitLines(readFile(path("runs.csv")));
    // The header and three runs. The revoked run is exported too, marked in its own columns, where
    // the lot report leaves such runs out.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rfind("run_id,board,attempt,time,station,operator,program,version,verdict,partial,problems,", 0),
              0u);
    // Rows end in CR LF and the lines are cut at LF, so the CR stays on the last column's name.
    // Finding it right after ch3_stuck_bits shows that this column is the last.
    EXPECT_NE(rows[0].find(",ch3_stuck_bits\r"), std::string::npos) << rows[0];
    // Splits at every comma and knows no quoting, which holds while no value contains a comma. It
    // starts with one empty field, so "a,,b" gives three fields and a trailing comma gives a last
    // empty one.
    const auto fields = [](const std::string& row) {
        std::vector<std::string> out(1);
        for (char c : row) {
            if (c == ',')
                out.emplace_back();
            else
                out.back().push_back(c);
        }
        return out;
    };
    const auto header = fields(rows[0]);
    const auto first = fields(rows[1]);
    // `column` finds the position in the header and uses it on the row, so a row with fewer fields
    // would be read past its end.
    ASSERT_EQ(first.size(), header.size()) << rows[1];
    // Accepts the name with a CR as well, for the last column. An unknown name is recorded as a
    // failure and gives an empty string, on which std::stod would throw.
    const auto column = [&](const std::vector<std::string>& row, const std::string& name) {
        for (std::size_t k = 0; k < header.size(); ++k)
            if (header[k] == name || header[k] == name + "\r") return row[k];
        ADD_FAILURE() << "no column " << name;
        return std::string();
    };
    EXPECT_EQ(column(first, "run_id"), firstRun);
    EXPECT_EQ(column(first, "board"), "B-7");
    EXPECT_EQ(column(first, "attempt"), "1");
    EXPECT_EQ(column(first, "verdict"), "FAIL");
    EXPECT_EQ(column(first, "revoked"), "1");
    EXPECT_EQ(column(first, "ch0_noisy_cells"), "1");
    EXPECT_EQ(column(first, "ch1_noisy_cells"), "0");
    const nlohmann::json report = nlohmann::json::parse(readFile(path("first.json")));
    // A figure that was not measured is an empty field, not 0, so a spreadsheet cannot take it for
    // a gain of zero.
    EXPECT_EQ(column(first, "ch0_gain_median"), "") << "no scan, no gain";
    EXPECT_EQ(column(first, "revoked_reason"), "fixture cable loose");
    // The shared noise of each channel, as the report gives it.
    for (int c = 0; c < 4; ++c)
        for (const char* figure : {"coherent_noise", "incoherent_noise"})
            EXPECT_EQ(std::stod(column(first, "ch" + std::to_string(c) + "_" + figure)),
                      report["channels"][c][figure].get<double>())
                << c << " " << figure;
    // Compared as exact doubles, so the export must write enough digits for the value to come back
    // unchanged.
    EXPECT_EQ(std::stod(column(first, "ch2_pedestal_median")), report["channels"][2]["pedestal_median"].get<double>());
    EXPECT_EQ(column(fields(rows[3]), "board"), "B-8");
}

// Killed in the middle of importing many reports: every run there is whole,
// and importing them all again stores the rest, each once.
TEST_P(ProgramTest, KilledImportLeavesWholeRunsAndCanBeRepeated) {
    // Must be a multiple of the five boards, as the end of the test expects reports / 5 = 30
    // attempts of each. It must also be large enough that the kill lands before the import is
    // finished.
    constexpr int reports = 150;
    std::vector<std::string> args{"--database", database.url(), "import"};
    for (int k = 0; k < reports; ++k) {
        const std::string file = path("report" + std::to_string(k) + ".json");
        writeText(file, reportText("B-" + std::to_string(k % 5), k));
        args.push_back(file);
    }
    // Opened and closed at once, so that the database is there before the program and the watcher
    // open it side by side.
    database.open();
    const pid_t pid = start(args, database.dir().root());
    auto watcher = database.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Ten stored runs show that the import is well under way. The deadline keeps an import that
    // stores nothing from hanging the test; it is then killed and the count check below fails.
    while (watcher->allRuns().size() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGKILL cannot be caught, so the program gets no chance to clean up, and whole runs must
    // come from the database's transactions alone. The pid cannot belong to another process yet,
    // since the child has not been waited for.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Had the import finished first, the checks below would say nothing about an interrupted one,
    // so that ends the test as a failure.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";

    auto store = database.open();
    const auto runs = store->allRuns();
    ASSERT_GE(runs.size(), 10u);
    ASSERT_LT(runs.size(), static_cast<std::size_t>(reports));
    for (const results::Run& run : runs) {
        // A run's channels and cells are rows apart from the run itself. Counting both for every
        // run finds one whose row was committed without them.
        EXPECT_EQ(store->channelResults(run.runId).size(), 4u) << run.runId;
        EXPECT_EQ(store->cellResults(run.runId).size(), 1024u) << run.runId;
    }
    // Removes --database and its URL, which `run` puts in front again.
    args.erase(args.begin(), args.begin() + 2);
    const Outcome again = run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(store->allRuns().size(), static_cast<std::size_t>(reports));
    for (int b = 0; b < 5; ++b) {
        const auto board = store->runsOf("B-" + std::to_string(b));
        ASSERT_EQ(board.size(), static_cast<std::size_t>(reports / 5));
        // The attempts must be 1 to 30 without a gap or repeat, across the killed import and the
        // second one. A number used up by the interrupted run would show here.
        for (std::size_t k = 0; k < board.size(); ++k) EXPECT_EQ(board[k].attempt, static_cast<int>(k + 1));
    }
}

// The lot report from the stored runs: the summary line, the two files, a
// revoked run left out, the selection passed to the database, and bad use.
TEST_P(ProgramTest, LotReportOfTheStoredRuns) {
    // Every report has a noisy cell 17: in channel 0 for B-1, B-2 and B-3, in
    // channel 1 for B-1's second attempt, which is revoked.
    writeText(path("b1.json"), reportText("B-1", 1, 0));
    writeText(path("b1-again.json"), reportText("B-1", 2, 1));
    writeText(path("b2.json"), reportText("B-2", 3, 0));
    writeText(path("b3.json"), reportText("B-3", 4, 0));
    ASSERT_EQ(run({"import", path("b1.json"), path("b1-again.json"), path("b2.json"), path("b3.json")}).status, 0);
    auto store = database.open();
    // Index 1 is the second attempt, the one with its noisy cell in channel 1.
    ASSERT_TRUE(store->revoke(store->runsOf("B-1")[1].runId, "wrong fixture"));

    const Outcome lot = run({"lot", path("lot")});
    ASSERT_EQ(lot.status, 0) << lot.err;
    // Four runs but three boards: B-1 counts once, by its first attempt, as the second is revoked.
    EXPECT_EQ(lot.out, "Lot: 3 boards, 0 passed, 3 failed, 0 incomplete, 0 outliers\n");
    const nlohmann::json json = nlohmann::json::parse(readFile(path("lot/LOT_REPORT.json")));
    ASSERT_EQ(json["boards"].size(), 3u);
    EXPECT_EQ(json["boards"][0]["board"], "B-1");
    EXPECT_EQ(json["boards"][0]["attempts"], 1);
    EXPECT_EQ(json["boards"][0]["run_id"], store->runsOf("B-1")[0].runId);
    EXPECT_EQ(json["revoked_runs"], 1);
    // The list must hold exactly this one entry: cell 17 of channel 0 on all three boards. An
    // entry for channel 1 would mean that the revoked run had been counted.
    EXPECT_EQ(json["recurring_cells"],
              nlohmann::json::array({{{"channel", 0}, {"cell", 17}, {"kind", "noisy"}, {"boards", 3}}}));
    EXPECT_EQ(json["program"]["name"], "usb_tester_results");
    EXPECT_EQ(json["database"], store->shown());
    // The HTML must also be well-formed XML. This needs xmllint on the machine; without it the
    // shell returns a non-zero status and the check fails.
    EXPECT_EQ(std::system(("xmllint --noout '" + path("lot/LOT_REPORT.html") + "'").c_str()), 0);

    // The selection: the reports were made on 2026-12-15 at bench-1 .. bench-4.
    struct Case {
        std::vector<std::string> options;
        const char* line;
    };
    // Both ends of the range are whole days included: --until=2026-12-15 must take in runs made
    // after 10:00 that day. That case also covers the --option=value form. bench-3 is variant 3,
    // so B-2 alone.
    const Case cases[] = {
        {{"--since", "2026-12-16"}, "Lot: 0 boards, 0 passed, 0 failed, 0 incomplete, 0 outliers\n"},
        {{"--until=2026-12-15", "--since=2026-12-15"}, "Lot: 3 boards, 0 passed, 3 failed, 0 incomplete, 0 outliers\n"},
        {{"--until", "2026-12-14"}, "Lot: 0 boards, 0 passed, 0 failed, 0 incomplete, 0 outliers\n"},
        {{"--station", "bench-3"}, "Lot: 1 boards, 0 passed, 1 failed, 0 incomplete, 0 outliers\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"lot", path("selected")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome selected = run(args);
        EXPECT_EQ(selected.status, 0) << selected.err;
        EXPECT_EQ(selected.out, c.line) << c.options[0];
    }

    // Bad use, and a DIR that is a file.
    EXPECT_EQ(run({"lot"}).status, 2);
    const Outcome badDay = run({"lot", path("x"), "--since", "15.12.2026"});
    EXPECT_EQ(badDay.status, 2);
    EXPECT_NE(badDay.err.find("YYYY-MM-DD"), std::string::npos) << badDay.err;
    // A range that ends before it starts is bad use, where a well-formed range that matches
    // nothing gives a lot of 0 boards and status 0, as above.
    EXPECT_EQ(run({"lot", path("x"), "--since", "2026-12-16", "--until", "2026-12-15"}).status, 2);
    EXPECT_EQ(run({"history", "B-1", "--station", "bench-1"}).status, 2);
    writeText(path("a-file"), "not a folder\n");
    // The arguments are well formed, so this is a failure (1) and not bad use. The message must
    // name the file that could not be written, not just the folder.
    const Outcome notDir = run({"lot", path("a-file")});
    EXPECT_EQ(notDir.status, 1);
    EXPECT_NE(notDir.err.find(path("a-file") + "/LOT_REPORT.html"), std::string::npos) << notDir.err;
}

// What import refuses, each with its reason and status 1, storing nothing
// of it: figures of the wrong type, a run id that is not a UUID, a run id
// stored before with other content, and what is not a regular file.
TEST_P(ProgramTest, ImportRefusesWhatIsNotAReport) {
    const std::string good = reportText("B-1", 1);
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(good);
    // Works on a copy, so each case carries its own single change and `report` stays good for the
    // conflict case further down, which needs the same run id.
    const auto changed = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
        nlohmann::ordered_json copy = report;
        change(copy);
        return copy.dump(2);
    };
    ::mkfifo(path("fifo.json").c_str(), 0644);
    std::filesystem::create_directory(path("adir"));
    const struct {
        std::string file;
        std::string text;  // empty: the file is made otherwise
        std::string says;
    } cases[] = {
        {"string.json", changed([](auto& r) { r["channels"][0]["noise_median"] = "1.5"; }),
         "not a board report: 'noise_median' of channel 0 is not a number or null"},
        {"cell.json", changed([](auto& r) { r["cells"]["gain"][3] = "1.0"; }),
         "not a board report: 'cells' 'gain' value 3 is not a number or null"},
        {"injected.json", changed([](auto& r) { r["run_id"] = "x'); DROP TABLE runs; --"; }),
         "not a board report: 'run_id' is not a UUID"},
        {"fifo.json", "", "not a regular file"},
        {"adir", "", "a directory, not a board report"},
        {"/dev/zero", "", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // An absolute path is used as it is. Reading /dev/zero would never end, and opening a FIFO
        // that has no writer would block, so the program has to look at the kind of file before it
        // reads.
        const std::string file = c.file[0] == '/' ? c.file : path(c.file);
        // Writing to the FIFO would block the test itself, so the cases with empty text are left
        // as they were made above.
        if (!c.text.empty()) writeText(file, c.text);
        const Outcome outcome = run({"import", file});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err.rfind("usb_tester_results: " + file + ": " + c.says, 0), 0u) << outcome.err;
    }
    // Also shows that the runs table is still there after the run id holding SQL.
    EXPECT_TRUE(database.open()->allRuns().empty());

    // The same run id stored before with another verdict: a conflict, the stored run kept.
    writeText(path("good.json"), good);
    ASSERT_EQ(run({"import", path("good.json")}).status, 0);
    // Same run id, another verdict: the database must compare contents and not just the id, or
    // this file would pass as already stored.
    writeText(path("other.json"), changed([](auto& r) { r["verdict"] = "PASS"; }));
    const Outcome conflict = run({"import", path("other.json")});
    EXPECT_EQ(conflict.status, 1);
    EXPECT_NE(conflict.err.find("is stored already (attempt 1 of B-1) with other content"), std::string::npos)
        << conflict.err;
    EXPECT_EQ(database.open()->runsOf("B-1").at(0).verdict, "FAIL");
    // The very same file again is no conflict.
    EXPECT_EQ(run({"import", path("good.json")}).status, 0);
    EXPECT_TRUE(database.open()->allRuns().size() == 1u);
}

// The lot of the version-1 fixture's kind of runs, as stored now: a PASS,
// a FAIL and an incomplete run each counted apart; a station with no run is
// an error naming the stations; the simulated board left out unless asked for.
TEST_P(ProgramTest, LotCountsIncompleteAndLeavesOutTheSimulatedBoard) {
    // `reportText` gives a FAIL because of its noisy cell, so the verdict is replaced in the JSON.
    // Import stores the verdict the report states, which is what lets one lot hold all three
    // kinds.
    nlohmann::ordered_json pass = nlohmann::ordered_json::parse(reportText("B-1", 1));
    pass["verdict"] = "PASS";
    nlohmann::ordered_json incomplete = nlohmann::ordered_json::parse(reportText("B-2", 2));
    incomplete["verdict"] = "INCOMPLETE";
    nlohmann::ordered_json simulated = nlohmann::ordered_json::parse(reportText("B-4", 4));
    // The program's name in the report is what marks a run as coming from the simulated board.
    simulated["program"]["name"] = "usb_tester_fake";
    writeText(path("pass.json"), pass.dump(2));
    writeText(path("incomplete.json"), incomplete.dump(2));
    writeText(path("fail.json"), reportText("B-3", 3));
    writeText(path("simulated.json"), simulated.dump(2));
    ASSERT_EQ(
        run({"import", path("pass.json"), path("incomplete.json"), path("fail.json"), path("simulated.json")}).status,
        0);
    const Outcome lot = run({"lot", path("lot")});
    EXPECT_EQ(lot.status, 0) << lot.err;
    EXPECT_EQ(lot.out,
              "Lot: 3 boards, 1 passed, 1 failed, 1 incomplete, 0 outliers\n"
              "Left out 1 run of the simulated board (--include-simulated counts them)\n");
    const nlohmann::json json = nlohmann::json::parse(readFile(path("lot/LOT_REPORT.json")));
    EXPECT_EQ(json["incomplete"], 1);
    EXPECT_EQ(json["boards"][1]["verdict"], "INCOMPLETE");
    // The shared noise is a figure of the population.
    EXPECT_NE(readFile(path("lot/LOT_REPORT.json")).find("\"coherent_noise\""), std::string::npos);
    // B-4 is a FAIL like any unchanged report, so counting it raises the boards from 3 to 4 and
    // the failed from 1 to 2.
    EXPECT_EQ(run({"lot", path("lot"), "--include-simulated"}).out,
              "Lot: 4 boards, 1 passed, 2 failed, 1 incomplete, 0 outliers\n");

    const Outcome nowhere = run({"lot", path("lot"), "--station", "bench-9"});
    EXPECT_EQ(nowhere.status, 1);
    // bench-4 is listed although its one run is of the simulated board: the list covers the
    // stations stored, not just those that the lot would count.
    EXPECT_EQ(nowhere.err, "usb_tester_results: no run from station bench-9 in " + database.open()->shown() +
                               "; the stations there: bench-1, bench-2, bench-3, bench-4\nNo lot report written.\n");
    EXPECT_EQ(nowhere.out, "");
}

// The reports that waited in unstored/ (a file per run id) are imported
// with --unstored, oldest first, and their files go; one that is no report
// stays, named.
TEST_P(ProgramTest, ImportOfTheUnstoredReports) {
    std::filesystem::create_directory(path("unstored"));
    std::vector<std::string> ids;
    for (int k = 0; k < 2; ++k) {
        const std::string text = reportText("B-1", k + 1);
        ids.push_back(nlohmann::json::parse(text)["run_id"]);
        writeText(path("unstored/" + ids.back() + ".json"), text);
        // The first file is made two hours old and the second one hour. The times are set because
        // both are written within moments, and the random ids in their names say nothing about the
        // order.
        const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2 - k);
        std::filesystem::last_write_time(path("unstored/" + ids.back() + ".json"), when);
    }
    const std::string damaged = results::newRunId();
    writeText(path("unstored/" + damaged + ".json"), "{\"verdict\":");
    const Outcome outcome = run({"import", "--unstored"});
    // Two reports are stored and the status is still 1, so a script notices that something was
    // left behind.
    EXPECT_EQ(outcome.status, 1) << "a report left waiting";
    EXPECT_EQ(outcome.out, "Stored 2 reports that waited in unstored/\n");
    EXPECT_NE(outcome.err.find(damaged + ".json: not JSON; still waiting"), std::string::npos) << outcome.err;
    EXPECT_EQ(test_text::fileNames(path("unstored")), std::vector<std::string>{damaged + ".json"});
    const auto runs = database.open()->runsOf("B-1");
    ASSERT_EQ(runs.size(), 2u);
    // The order of attempts shows the order of import: the older file must have become attempt 1.
    EXPECT_EQ(runs[0].runId, ids[0]);
    EXPECT_EQ(runs[1].runId, ids[1]);
    EXPECT_EQ(run({"history", "B-1", "--unstored"}).status, 2);
}

// A station's runs copied into another database: every run it lacks, by run
// id, with its revocation, numbered as the board's attempts there; run
// twice, nothing more.
TEST_P(ProgramTest, ImportFromAnotherDatabase) {
    Database station(database.backend());
    for (int k = 0; k < 3; ++k) writeText(path("s" + std::to_string(k) + ".json"), reportText("B-1", k + 1));
    writeText(path("here.json"), reportText("B-1", 7));
    // Like `run`, but for any database. The output files still go to this test's folder, so calls
    // for the two databases must follow one another.
    const auto at = [&](const Database& db, std::vector<std::string> args) {
        args.insert(args.begin(), {"--database", db.url()});
        return runProgram(args, database.dir().root());
    };
    ASSERT_EQ(at(station, {"import", path("s0.json"), path("s1.json"), path("s2.json")}).status, 0);
    const std::string revokedRun = station.open()->runsOf("B-1")[1].runId;
    ASSERT_EQ(at(station, {"revoke", revokedRun, "--reason", "fixture cable loose"}).status, 0);
    // here.json becomes attempt 1 and s0.json attempt 2, so one of the station's three runs is
    // already present when the copy starts.
    ASSERT_EQ(run({"import", path("here.json"), path("s0.json")}).status, 0);

    const Outcome copied = run({"import", "--from", station.url()});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, "Copied 2 runs from " + station.open()->shown() + " (1 there already)\n");
    auto store = database.open();
    const auto runs = store->runsOf("B-1");
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[2].runId, revokedRun);
    // The run was attempt 2 at the station. Here two attempts exist before it, so it becomes 3 and
    // the station's third run becomes 4.
    EXPECT_EQ(runs[2].attempt, 3);
    EXPECT_TRUE(runs[2].revoked);
    EXPECT_EQ(runs[2].revokedReason, "fixture cable loose");
    // The time of the revocation is copied too; the moment of copying must not replace it.
    EXPECT_EQ(runs[2].revokedAt, station.open()->run(revokedRun)->revokedAt);
    EXPECT_EQ(store->cellResults(runs[3].runId).size(), 1024u);
    EXPECT_EQ(nlohmann::json::parse(store->reportJson(runs[3].runId)),
              nlohmann::json::parse(station.open()->reportJson(runs[3].runId)));
    const Outcome again = run({"import", "--from", station.url()});
    EXPECT_EQ(again.out, "Copied 0 runs from " + station.open()->shown() + " (3 there already)\n");
    EXPECT_EQ(database.open()->allRuns().size(), 4u);
    // A mistyped URL is refused as bad use rather than being taken for the name of a file.
    EXPECT_EQ(run({"import", "--from", "postgresql:/typo"}).status, 2);
}

// Eight imports started together on a new database, three times: making
// the schema waits its turn like any write, and every report is stored.
TEST_P(ProgramTest, EightImportersOnANewDatabase) {
    constexpr int importers = 8, reportsEach = 25;
    std::vector<std::vector<std::string>> files(importers);
    for (int p = 0; p < importers; ++p)
        for (int k = 0; k < reportsEach; ++k) {
            files[p].push_back(path("r" + std::to_string(p) + "-" + std::to_string(k) + ".json"));
            // Variants run from 0 to 199, one per report. Each importer has reports for all three
            // boards, so the importers compete for attempt numbers on the same boards. The files
            // are written once and used in every round.
            writeText(files[p].back(), reportText("B-" + std::to_string(k % 3), p * reportsEach + k));
        }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Not opened by the test before the importers start, so they meet it without a schema and
        // have to settle among themselves who makes it.
        Database fresh(database.backend());
        std::vector<pid_t> pids;
        for (int p = 0; p < importers; ++p) {
            std::vector<std::string> args{"--database", fresh.url(), "import"};
            args.insert(args.end(), files[p].begin(), files[p].end());
            // One folder each, because every program writes out.txt and err.txt in its own.
            const std::string folder = fresh.dir().path("p" + std::to_string(p));
            std::filesystem::create_directory(folder);
            pids.push_back(start(args, folder));
        }
        // Waits for every importer, and uses EXPECT so that one failure does not end the test with
        // other children still running.
        for (int p = 0; p < importers; ++p) {
            int status = 0;
            waitpid(pids[p], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "importer " << p << ": " << readFile(fresh.dir().path("p" + std::to_string(p) + "/err.txt"));
        }
        auto store = fresh.open();
        EXPECT_EQ(store->allRuns().size(), static_cast<std::size_t>(importers * reportsEach));
        for (int b = 0; b < 3; ++b) {
            const auto runs = store->runsOf("B-" + std::to_string(b));
            // Two importers that read the same last attempt before writing would leave a repeated
            // number or a lost run; this and the total of 200 catch both.
            for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].attempt, static_cast<int>(k + 1));
        }
    }
}

// Reading commands on a database that is not there: an error naming it,
// and nothing made, on either backend (an empty PostgreSQL schema holds no
// results database).
TEST_P(ProgramTest, ReadingCommandsMakeNoDatabase) {
    const struct {
        std::vector<std::string> args;
    } cases[] = {{{"history", "B-1"}}, {{"export", path("runs.csv")}}, {{"lot", path("lot")}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        if (database.backend() == results_test::Backend::sqlite) {
            EXPECT_EQ(outcome.err,
                      "usb_tester_results: " + database.file() + ": no such database (nothing is stored there)\n");
            // The output names are in the list as well: a command that fails must not leave an
            // empty runs.csv or lot folder behind.
            for (const char* file : {"results.sqlite", "results.sqlite-wal", "results.sqlite-shm", "runs.csv", "lot"})
                EXPECT_FALSE(test_text::fileExists(path(file))) << file;
        } else {
            EXPECT_NE(outcome.err.find(": not a results database (it has no runs)"), std::string::npos) << outcome.err;
        }
    }
    if (database.backend() == results_test::Backend::postgres) {
        // Connects through the backend directly, since opening a store for writing would make the
        // very schema that must be absent.
        auto admin = results::openPostgres(database.url(), "db");
        EXPECT_FALSE(admin->hasTable("schema_version")) << "a reading command made the schema";
    }
    // And once there are runs, no write lock: they read while a writer holds one.
    writeText(path("b1.json"), reportText("B-1", 1));
    ASSERT_EQ(run({"import", path("b1.json")}).status, 0);
    auto writer = database.backend() == results_test::Backend::sqlite
                      ? results::openSqlite(database.file(), "db", false)
                      : results::openPostgres(database.url(), "db");
    writer->beginWrite();
    // In PostgreSQL beginning a transaction locks no table, so the lock is taken openly. EXCLUSIVE
    // keeps out other writers but still admits plain SELECT, so a reader that asks for more would
    // wait.
    if (database.backend() == results_test::Backend::postgres) writer->query("LOCK TABLE runs IN EXCLUSIVE MODE");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"history", "B-1"}).status, 0);
    EXPECT_EQ(run({"export", path("runs.csv")}).status, 0);
    // The lock is released only after both readers have finished, so a reader that needed it could
    // end only by a timeout or an error.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the readers waited";
    writer->rollback();
}

// Runs every ProgramTest once per backend and puts the backend's name at the end of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Backends, ProgramTest,
                         ::testing::Values(results_test::Backend::sqlite, results_test::Backend::postgres),
                         [](const auto& info) { return std::string(results_test::backendName(info.param)); });

// A report from before the database (no run_id, no cells) is stored once
// however often it is imported; a damaged database is named and left alone.
TEST(ResultsProgram, OldReportsAndDamagedDatabase) {
    TempDir dir;
    nlohmann::ordered_json old = nlohmann::ordered_json::parse(reportText("B-1", 4));
    // Erasing a key that is not there does nothing, so the list may name keys that this report
    // lacks.
    for (const char* added : {"run_id", "attempt", "station", "operator", "cells"}) old.erase(added);
    writeText(dir.path("old.json"), old.dump(2));
    const std::string db = dir.path("results.sqlite");
    Outcome first = runProgram({"--database", db, "import", dir.path("old.json")}, dir.root());
    EXPECT_EQ(first.status, 0) << first.err;
    // The same file, once as a plain path and once with the sqlite: prefix. With no run id in the
    // report, it has to be recognised by its other content.
    Outcome second = runProgram({"--database", "sqlite:" + db, "import", dir.path("old.json")}, dir.root());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("already stored as attempt 1 of B-1"), std::string::npos) << second.out;

    const std::string damaged = dir.path("damaged.sqlite");
    // A real file starts with the 16 bytes "SQLite format 3" and a zero byte. This one has text of
    // the same length that differs, then 3000 filler bytes, so SQLite rejects the header.
    const std::string bytes = "SQLite format 2\n" + std::string(3000, '\x01');
    writeText(damaged, bytes);
    Outcome refused = runProgram({"--database", damaged, "import", dir.path("old.json")}, dir.root());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "usb_tester_results: " + damaged + ": file is not a database\n");
    EXPECT_EQ(readFile(damaged), bytes);
}

// The reading commands on a database another user keeps: the file and its
// folder read-only to this user (or the file writable and the folder not),
// with no -wal or -shm beside it. Each reads, and nothing in the folder changes.
TEST(ResultsProgram, ReadingCommandsWorkInAReadOnlyFolder) {
    TempDir dir;
    // The export and the lot go to a folder of their own, as nothing can be created beside the
    // database once its folder is read-only.
    const std::string folder = dir.path("station"), out = dir.path("out");
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(out);
    const std::string db = folder + "/results.sqlite";
    writeText(dir.path("b1.json"), reportText("B-1", 1));
    writeText(dir.path("b1-again.json"), reportText("B-1", 2));
    ASSERT_EQ(
        runProgram({"--database", db, "import", dir.path("b1.json"), dir.path("b1-again.json")}, dir.root()).status, 0);
    // SQLite's -wal and -shm must be gone before the bytes are taken. Otherwise the file alone
    // might lack the latest runs, and the comparison at the end would be against an incomplete
    // copy.
    ASSERT_EQ(test_text::fileNames(folder), std::vector<std::string>{"results.sqlite"})
        << "the log was not folded into the file at the end";
    const std::string bytes = readFile(db);
    ::chmod(dir.root().c_str(), 0755);
    ::chmod(out.c_str(), 0777);
    for (const mode_t fileMode : {0444, 0666}) {
        // Printed in decimal: mode 0444 shows as 292 and 0666 as 438.
        SCOPED_TRACE("file mode " + std::to_string(fileMode));
        ::chmod(db.c_str(), fileMode);
        ::chmod(folder.c_str(), 0555);
        const Outcome history = runProgram({"--database", db, "history", "B-1"}, dir.root(), As::otherUser);
        EXPECT_EQ(history.status, 0) << history.err;
        // The title, two attempts and one line more. Both reports have the same noisy cell, so no
        // "new" or "gone" lines follow.
        EXPECT_EQ(splitLines(history.out).size(), 4u) << history.out;
        const Outcome exported = runProgram({"--database", db, "export", out + "/runs.csv"}, dir.root(), As::otherUser);
        EXPECT_EQ(exported.status, 0) << exported.err;
        // The header and the two attempts.
        EXPECT_EQ(splitLines(readFile(out + "/runs.csv")).size(), 3u);
        const Outcome lot = runProgram({"--database", db, "lot", out + "/lot"}, dir.root(), As::otherUser);
        EXPECT_EQ(lot.status, 0) << lot.err;
        EXPECT_EQ(lot.out, "Lot: 1 boards, 0 passed, 1 failed, 0 incomplete, 0 outliers\n");
        ::chmod(folder.c_str(), 0755);
        // Checked after each mode, so a -wal, -shm or journal left by any of the three commands is
        // put down to the right case.
        EXPECT_EQ(test_text::fileNames(folder), std::vector<std::string>{"results.sqlite"});
        EXPECT_EQ(readFile(db), bytes);
    }
}

TEST(ResultsProgram, BadUseIsStatus2) {
    TempDir dir;
    const std::string db = dir.path("results.sqlite");
    // `says` is a part of the message, not the whole. The dates include 2026-02-30 and 2027-02-29
    // (2027 is no leap year), which have the right form but name no day, so checking the pattern
    // alone is not enough.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no command"},
        {{"--database", db, "list"}, "unknown command 'list'"},
        {{"--database", db, "--verbose", "history", "B"}, "unknown option --verbose"},
        {{"--database", db, "history"}, "history takes one BOARD"},
        {{"--database", db, "import"}, "import needs at least one FILE"},
        {{"--database", db, "revoke", "abc"}, "revoke needs --reason TEXT"},
        {{"--database", db, "history", "B", "--reason", "x"}, "--reason is for revoke"},
        {{"--database"}, "--database needs a value"},
        {{"--database", "mysql://u:pw@h/db", "history", "B"}, "mysql://u:***@h/db"},
        {{"--database", "postgresql:/broken", "history", "B"}, "mistyped URL"},
        {{"--database", ":memory:", "import", "x.json"}, "gone when the program ends"},
        {{"--database", db, "lot", "x", "--since", "2026-02-30"}, "takes a day as YYYY-MM-DD"},
        {{"--database", db, "lot", "x", "--until", "2026-02-30"}, "takes a day as YYYY-MM-DD"},
        {{"--database", db, "lot", "x", "--until", "2027-02-29"}, "takes a day as YYYY-MM-DD"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = runProgram(c.args, dir.root());
        EXPECT_EQ(outcome.status, 2) << c.says;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        // Checked in every case, not just for the mysql URL: a password in a URL must reach the
        // user as ***.
        EXPECT_EQ(outcome.err.find("pw@"), std::string::npos) << outcome.err;
    }
    // Most cases name this path, so the arguments have to be checked before the database is
    // opened, which could create the file.
    EXPECT_FALSE(test_text::fileExists(db)) << "bad use touched the database";
    const Outcome help = runProgram({"--help"}, dir.root());
    EXPECT_EQ(help.status, 0);
    // Help was asked for, so it goes to the standard output with status 0, unlike the messages for
    // bad use.
    EXPECT_NE(help.out.find("exit status: 0 done, 1 failed, 2 bad use"), std::string::npos);
}

}  // namespace
