// The report's run in the results database: stored whole with the figures
// and cells of its JSON, numbered per board, listed by `history`; and the
// report files still written when the database cannot take the run.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "app/host_facts.h"
#include "model_fixture.h"
#include "results/results_store.h"

namespace engine_test {
namespace {

using Json = nlohmann::json;

std::optional<double> numberOf(const Json& value) {
    return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}

// A program's session storing into `database`, as Ada.
SessionInfo sessionStoringIn(const std::string& database) {
    SessionInfo session;
    session.database = database;
    session.operatorName = "Ada";
    host_facts::resolve(session);
    return session;
}

class ResultsTest : public ModelTest {
protected:
    std::string databasePath() const { return directory.path() + "/results.sqlite"; }
    std::unique_ptr<results::Store> openStore() const {
        results::Location location;
        std::string error;
        EXPECT_TRUE(results::parseLocation(databasePath(), location, error)) << error;
        return std::make_unique<results::Store>(location);
    }
    Json reportJson() const { return Json::parse(readFile("BOARD_REPORT.json")); }
    void useDatabase(const std::string& url) {
        SessionInfo session;
        session.database = url;
        session.operatorName = "Ada";
        host_facts::resolve(session);
        engine.setSession(session);
    }
};

// The stored run holds what the JSON says, every figure to the last bit, and
// all 1024 cells; a second report of the same board is its attempt 2.
TEST_F(ResultsTest, StoredRunEqualsTheReportsFiguresAndCells) {
    useModel("faulty.txt");
    useDatabase(databasePath());
    ASSERT_TRUE(enter("ped")) << terminalText();
    ASSERT_TRUE(enter("scan")) << terminalText();
    enter("report");
    const Json report = reportJson();
    EXPECT_EQ(report["attempt"], 1);
    EXPECT_EQ(report["operator"], "Ada");

    auto store = openStore();
    const auto runs = store->runsOf(modelBoardSerial);
    ASSERT_EQ(runs.size(), 1u);
    const results::Run& run = runs[0];
    EXPECT_EQ(run.runId, report["run_id"]);
    EXPECT_EQ(run.attempt, 1);
    EXPECT_EQ(run.verdict, "FAIL");
    // The faulty board's eight, and its dead channel's coherent noise, gain
    // spread and largest INL, which no live cell measures.
    EXPECT_EQ(run.problems, 11);
    EXPECT_FALSE(run.partial);
    EXPECT_EQ(run.time, report["time"]);
    EXPECT_EQ(run.station, report["station"]);
    EXPECT_EQ(run.operatorName, "Ada");
    EXPECT_NE(run.limits.find("max_dead_cells=0"), std::string::npos) << run.limits;
    EXPECT_EQ(Json::parse(store->reportJson(run.runId)), report);

    const auto channels = store->channelResults(run.runId);
    ASSERT_EQ(channels.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        const Json& want = report["channels"][c];
        const results::ChannelResult& got = channels[c];
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(got.deadChannel, want["dead_channel"].get<bool>());
        EXPECT_EQ(got.pedestalMedian, numberOf(want["pedestal_median"]));
        EXPECT_EQ(got.pedestalSpread, numberOf(want["pedestal_spread"]));
        EXPECT_EQ(got.noiseMedian, numberOf(want["noise_median"]));
        EXPECT_EQ(got.noiseMax, numberOf(want["noise_max"]));
        EXPECT_EQ(got.gainMedian, numberOf(want["gain_median"]));
        EXPECT_EQ(got.gainSpread, numberOf(want["gain_spread"]));
        EXPECT_EQ(got.inlMax, numberOf(want["inl_max"]));
        EXPECT_EQ(got.deadCells, static_cast<int>(want["dead_cells"].size()));
        EXPECT_EQ(got.noisyCells, static_cast<int>(want["noisy_cells"].size()));
        EXPECT_EQ(got.spikingCells, static_cast<int>(want["spiking_cells"].size()));
        EXPECT_EQ(got.stuckBits, static_cast<int>(want["stuck_bits"].size()));
    }
    const auto defects = store->defects(run.runId);
    ASSERT_EQ(defects.size(), report["defects"].size());
    for (std::size_t k = 0; k < defects.size(); ++k) {
        const Json& want = report["defects"][k];
        EXPECT_EQ(defects[k].channel, want["channel"].get<int>());
        EXPECT_EQ(defects[k].cell.has_value(), !want["cell"].is_null());
        EXPECT_EQ(defects[k].kind, want["kind"]);
        EXPECT_EQ(defects[k].value, want["value"].get<double>());
    }
    const auto cells = store->cellResults(run.runId);
    ASSERT_EQ(cells.size(), 1024u);
    const Json& figures = report["cells"];
    int differing = 0, fitted = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const results::CellResult& cell = cells[k];
        const bool same =
            cell.channel == int(k / 256) && cell.cell == int(k % 256) &&
            cell.pedestal == numberOf(figures["pedestal"][k]) && cell.noise == numberOf(figures["noise"][k]) &&
            cell.spikeFraction == numberOf(figures["spike_fraction"][k]) && cell.gain == numberOf(figures["gain"][k]) &&
            cell.offset == numberOf(figures["offset"][k]) && cell.inl == numberOf(figures["inl"][k]);
        if (!same && differing++ < 3) ADD_FAILURE() << "cell " << k << " stored differently";
        fitted += cell.gain.has_value();
    }
    EXPECT_EQ(differing, 0);
    // The dead channel and the dead cell have no line; every other cell has one.
    EXPECT_EQ(fitted, 3 * 256 - 1);
    // Measured, not made up: the model's noiseless reading at the scan's last step is within the noise.
    EXPECT_NEAR(*cells[5].pedestal, board().reading(0, 5, board().dacCode()), 3);

    enter("report");
    EXPECT_EQ(reportJson()["attempt"], 2);
    EXPECT_EQ(store->runsOf(modelBoardSerial).size(), 2u);
    EXPECT_NE(
        terminalText().find("Stored in " + databasePath() + " as attempt 2 of " + std::string(modelBoardSerial) + "\n"),
        std::string::npos)
        << terminalText();
    const std::string page = readFile("BOARD_REPORT.html");
    EXPECT_NE(page.find("<tr><th>Attempt</th><td>2</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<h2>History</h2>"), std::string::npos);
    EXPECT_NE(page.find("Attempt 2 since attempt 1: 0 new defects, 0 gone"), std::string::npos);

    ASSERT_TRUE(enter("history")) << terminalText();
    const auto lines = terminalLines();
    ASSERT_EQ(lines.size(), 4u) << terminalText();
    EXPECT_EQ(lines[0], "History of " + std::string(modelBoardSerial) + " in " + databasePath() + ":");
    EXPECT_EQ(lines[1].rfind("attempt 1  " + report["time"].get<std::string>(), 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("FAIL  11 problems"), std::string::npos) << lines[2];
}

// A database that cannot be opened or written: both files are still
// written (with no attempt), the terminal says why and how to store the run
// later, and the entry fails; a damaged file is left exactly as it was.
TEST_F(ResultsTest, UnreachableDatabaseStillWritesTheFiles) {
    useModel("healthy.txt");
    const std::string damaged = directory.path() + "/damaged.sqlite";
    const std::string garbage(5000, '\x5a');
    writeText(damaged, garbage);
    // The command pastes as it stands from any folder: a SQLite file by its
    // absolute path, a URL without its password (and where that comes from).
    const struct {
        std::string url;
        std::string reason;
        std::string hint;
        std::string after = "";
    } cases[] = {
        {damaged, damaged + ": file is not a database", "usb_tester_results --database " + damaged},
        {directory.path() + "/no/such/folder.sqlite",
         directory.path() + "/no/such/folder.sqlite: cannot create the database: No such file or directory",
         "usb_tester_results --database " + directory.path() + "/no/such/folder.sqlite"},
        {"./no/such/../such/relative.sqlite",
         "./no/such/../such/relative.sqlite: cannot create the database: No such file or directory",
         "usb_tester_results --database " + directory.path() + "/no/such/relative.sqlite"},
        {"postgresql://tester:hunter2@127.0.0.1:1/boards", "postgresql://tester:***@127.0.0.1:1/boards: ",
         "usb_tester_results --database postgresql://tester@127.0.0.1:1/boards",
         " (the password from PGPASSWORD or ~/.pgpass)"},
    };
    // A pedestal run's report passes here: the failure is the store's alone.
    writeText("QA_LIMITS.txt", "scan_required 0\n");
    ASSERT_TRUE(enter("ped")) << terminalText();
    std::vector<std::string> kept;  // the run ids waiting in unstored/
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        useDatabase(c.url);
        for (const char* file : {"BOARD_REPORT.html", "BOARD_REPORT.json"}) std::remove(file);
        EXPECT_FALSE(enter("report")) << "a run not stored is a failed entry";
        const auto lines = terminalLines();
        ASSERT_EQ(lines.size(), 6u) << terminalText();
        EXPECT_EQ(lines[0], "Board report: PASS");
        EXPECT_EQ(lines[1].rfind("Not judged (no scan", 0), 0u);
        EXPECT_EQ(lines[2].rfind("Written: ", 0), 0u);
        EXPECT_EQ(lines[3].rfind("Not stored: " + c.reason, 0), 0u) << lines[3];
        // Each report not stored waits in the outbox, a file per run, which the command imports.
        kept.push_back(reportJson()["run_id"]);
        EXPECT_EQ(lines[4], "Kept in unstored/ until the database takes it: " + std::to_string(kept.size()) +
                                (kept.size() == 1 ? " report waits" : " reports wait"));
        EXPECT_EQ(lines[5], "To store it later: " + c.hint + " import " + directory.path() + "/unstored/" +
                                kept.back() + ".json" + c.after);
        EXPECT_EQ(Json::parse(readFile("unstored/" + kept.back() + ".json")), reportJson());
        EXPECT_EQ(lines[3].find("refused Is"), std::string::npos) << "libpq's sentences run together";
        EXPECT_EQ(terminalText().find("hunter2"), std::string::npos) << "the password was shown";
        const Json report = reportJson();
        EXPECT_TRUE(report["attempt"].is_null());
        EXPECT_EQ(report["verdict"], "PASS");
        EXPECT_NE(readFile("BOARD_REPORT.html").find("<tr><th>Attempt</th><td>not stored</td></tr>"),
                  std::string::npos);
    }
    EXPECT_EQ(readFile(damaged), garbage);

    // The next report the database takes stores those first, in their
    // order, then itself; the outbox is empty after.
    useDatabase(databasePath());
    EXPECT_TRUE(enter("report")) << terminalText();
    EXPECT_NE(terminalText().find("Stored 4 reports that waited in unstored/\n"), std::string::npos) << terminalText();
    EXPECT_TRUE(test_text::fileNames("unstored").empty());
    auto store = openStore();
    const auto runs = store->allRuns();
    ASSERT_EQ(runs.size(), 5u);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(runs[k].runId, kept[k]);
        EXPECT_EQ(runs[k].attempt, static_cast<int>(k + 1));
    }
    EXPECT_EQ(runs[4].runId, reportJson()["run_id"]);
    EXPECT_EQ(reportJson()["attempt"], 5);
    store.reset();

    // `none` stores nothing and says nothing of it.
    useDatabase("none");
    EXPECT_TRUE(enter("report"));
    EXPECT_EQ(terminalLines().size(), 3u) << terminalText();
    EXPECT_EQ(openStore()->allRuns().size(), 5u);
    EXPECT_TRUE(test_text::fileNames("unstored").empty());
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// The timing calibration in the report and the database: each channel's
// period and width spread, each cell's width, the checks and the timing
// defects; a report after a restart reads TIMING_CAL.txt; without one the
// page says the timing was not measured, and timing_required 1 makes the
// report incomplete; a damaged one stops the report.
TEST_F(ResultsTest, TimingInTheReportAndTheDatabase) {
    // The generator is connected for tcal only: the pedestals are the
    // healthy board's, the timing-fault board the same board with its sine.
    useModel("healthy.txt");
    useDatabase(databasePath());
    test_text::writeText("QA_LIMITS.txt", "scan_required 0\n");
    ASSERT_TRUE(enter("ped")) << terminalText();
    useModel("timing-fault.txt");
    ASSERT_TRUE(enter("tcal 100")) << terminalText();
    EXPECT_FALSE(enter("report"));
    EXPECT_EQ(terminalLines().front(), "Board report: FAIL (1 problem)") << terminalText();
    const Json report = reportJson();
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const Json& channel = report["channels"][c];
        // The mean of the widths seen: the period give or take the last cell's share.
        const double period = c == 2 ? 400 : 200;
        EXPECT_NEAR(channel["sampling_period_ps"].get<double>(), period, 0.002 * period);
        EXPECT_NEAR(channel["width_spread"].get<double>(), c == 2 ? 0.15 : c == 1 ? 0.126 : 0.1, 0.02);
        EXPECT_NEAR(report["cells"]["width_ps"][256 * c + 7].get<double>(), board().width(c, 7), 1.0);
    }
    EXPECT_TRUE(report["channels"][3]["sampling_period_ps"].is_null());
    EXPECT_TRUE(report["cells"]["width_ps"][768].is_null());
    EXPECT_EQ(report["channels"][1]["timing_cells"], Json::array({40, 200}));
    int timingDefects = 0;
    for (const Json& d : report["defects"])
        if (d["kind"] == "timing") {
            ++timingDefects;
            EXPECT_EQ(d["channel"], 1);
            EXPECT_EQ(d["measure"], "width_ps");
        }
    EXPECT_EQ(timingDefects, 2);
    bool spreadChecked = false;
    for (const Json& check : report["checks"]) {
        if (check["name"] == "CH1 timing defects") {
            EXPECT_FALSE(check["passed"].get<bool>());
        }
        if (check["name"] == "CH2 width spread") spreadChecked = check["passed"].get<bool>();
        EXPECT_NE(check["name"], "CH3 width spread") << "a channel without a sine is not judged";
    }
    EXPECT_TRUE(spreadChecked);
    const std::string page = readFile("BOARD_REPORT.html");
    const std::size_t timing = page.find("<h2>Timing</h2>");
    ASSERT_NE(timing, std::string::npos);
    EXPECT_NE(page.find("no sine", timing), std::string::npos);
    EXPECT_NE(page.find("<figcaption>Cell widths</figcaption>", timing), std::string::npos);

    auto store = openStore();
    const auto runs = store->runsOf(modelBoardSerial);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Json::parse(store->reportJson(runs[0].runId)), report);
    const auto channels = store->channelResults(runs[0].runId);
    ASSERT_EQ(channels.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(channels[c].samplingPeriodPs, numberOf(report["channels"][c]["sampling_period_ps"])) << c;
        EXPECT_EQ(channels[c].widthSpread, numberOf(report["channels"][c]["width_spread"])) << c;
    }
    const auto cells = store->cellResults(runs[0].runId);
    ASSERT_EQ(cells.size(), 1024u);
    for (int k : {0, 296, 456, 600, 1000}) EXPECT_EQ(cells[k].widthPs, numberOf(report["cells"]["width_ps"][k])) << k;

    // After a restart: the files, TIMING_CAL.txt among them.
    {
        Engine restarted(console);
        restarted.pauses = {0, 0};
        restarted.setSession(sessionStoringIn(databasePath()));
        console.terminal.clear();
        EXPECT_FALSE(restarted.enter("report"));
        EXPECT_EQ(reportJson()["channels"][1]["timing_cells"], Json::array({40, 200})) << terminalText();
    }
    // Damaged: named, and no report.
    test_text::writeText("TIMING_CAL.txt", "200\n");
    {
        Engine restarted(console);
        restarted.setSession(sessionStoringIn(databasePath()));
        console.terminal.clear();
        EXPECT_FALSE(restarted.enter("report"));
        EXPECT_EQ(terminalLines(), (std::vector<std::string>{"TIMING_CAL.txt:2: the file ends after 1 of 1024 widths",
                                                             "No board report written."}));
    }
    // None: not measured, which fails nothing unless timing_required 1.
    ASSERT_EQ(std::remove("TIMING_CAL.txt"), 0);
    for (const char* limits : {"scan_required 0\n", "scan_required 0\ntiming_required 1\n"}) {
        test_text::writeText("QA_LIMITS.txt", limits);
        Engine restarted(console);
        restarted.setSession(sessionStoringIn(databasePath()));
        console.terminal.clear();
        const bool required = std::string(limits).find("timing_required") != std::string::npos;
        // The healthy board's pedestals: without the widths it passes.
        EXPECT_EQ(restarted.enter("report"), !required) << terminalText();
        EXPECT_EQ(terminalLines().front(),
                  required ? "Board report: INCOMPLETE (no timing calibration: the cells' widths were not judged)"
                           : "Board report: PASS")
            << limits;
        EXPECT_NE(readFile("BOARD_REPORT.html").find("Timing: not measured"), std::string::npos) << limits;
        EXPECT_EQ(reportJson()["verdict"], required ? "INCOMPLETE" : "PASS");
    }
}

}  // namespace
}  // namespace engine_test
