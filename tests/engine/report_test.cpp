// The board report made by the engine from runs on a board model: the
// verdict and the defects where the model put its faults, the partial report
// without a scan, the same report from the files after a restart, the
// board's identity, and the refusals that write nothing.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/host_facts.h"
#include "logic/formats/time_text.h"
#include "model_fixture.h"
#include "results/results_store.h"
#include "small_file_system.h"

namespace engine_test {
namespace {

using Json = nlohmann::json;

const char* const reportFiles[] = {"BOARD_REPORT.html", "BOARD_REPORT.json"};

// The checks every channel gets from a pedestal run, then those a scan adds.
// A pedestal run finds stuck bits too, where its pedestals cross them.
const char* const pedestalChecks[] = {"dead cells",          "noisy cells", "outlier cells",  "spiking cells",
                                      "lowest noise median", "stuck bits",  "coherent noise", "highest noise median"};
const char* const scanChecks[] = {"gain spread", "largest INL"};

bool isCellList(const Json& list) {
    if (!list.is_array()) return false;
    for (const Json& cell : list)
        if (!cell.is_number_integer() || cell.get<int>() < 0 || cell.get<int>() > 255) return false;
    return true;
}

// Every field docs/board-report.md lists, with its type; the response figures are
// numbers with a scan and null without, and a report without a scan is partial.
void expectJsonFields(const Json& report) {
    ASSERT_TRUE(report.is_object());
    ASSERT_TRUE(report["verdict"].is_string());
    EXPECT_TRUE(report["run_id"].is_string() && report["run_id"].get<std::string>().size() == 36) << report["run_id"];
    EXPECT_TRUE(report["attempt"].is_null() || report["attempt"].get<int>() >= 1) << report["attempt"];
    EXPECT_TRUE(report["station"].is_string());
    EXPECT_TRUE(report["operator"].is_string());
    ASSERT_TRUE(report["cells"].is_object());
    for (const char* figure : {"pedestal", "noise", "spike_fraction", "gain", "offset", "inl"}) {
        ASSERT_TRUE(report["cells"][figure].is_array()) << figure;
        EXPECT_EQ(report["cells"][figure].size(), 1024u) << figure;
    }
    EXPECT_TRUE(report["verdict"] == "PASS" || report["verdict"] == "FAIL" || report["verdict"] == "INCOMPLETE")
        << report["verdict"];
    ASSERT_TRUE(report["partial"].is_boolean());
    const bool partial = report["partial"].get<bool>();
    // What a full session judges and this report did not: a check left out
    // that the limits ask for makes a report that failed no check INCOMPLETE.
    ASSERT_TRUE(report["not_judged"].is_array());
    bool requiredLeftOut = false;
    for (const Json& left : report["not_judged"]) {
        EXPECT_TRUE(left["why"].is_string() && left["what"].is_string()) << left;
        EXPECT_TRUE(left["required"].is_boolean()) << left;
        EXPECT_TRUE(left["limit"].is_string() || left["limit"].is_null()) << left;
        requiredLeftOut = requiredLeftOut || left["required"] == true;
    }
    EXPECT_EQ(partial, !report["not_judged"].empty() || !report["missing_files"].empty()) << report["not_judged"];
    bool anyFailed = false;
    for (const Json& check : report["checks"]) anyFailed = anyFailed || check["passed"] == false;
    EXPECT_EQ(report["verdict"], anyFailed ? "FAIL" : requiredLeftOut ? "INCOMPLETE" : "PASS");
    ASSERT_TRUE(report["board"].is_object());
    EXPECT_TRUE(report["board"]["key"].is_string());
    for (const char* field : {"serial", "name", "bus", "device", "emulated"})
        EXPECT_TRUE(report["board"][field].is_string() || report["board"][field].is_null()) << field;
    ASSERT_TRUE(report["program"].is_object());
    EXPECT_TRUE(report["program"]["name"].is_string());
    EXPECT_TRUE(report["program"]["version"].is_string());
    EXPECT_TRUE(report["time"].is_string());
    ASSERT_TRUE(report["limits"].is_object());
    EXPECT_EQ(report["limits"].size(), qa_limits::limitTable().size());
    for (const qa_limits::LimitInfo& info : qa_limits::limitTable())
        EXPECT_TRUE(report["limits"][info.name].is_number()) << info.name;

    ASSERT_TRUE(report["checks"].is_array());
    EXPECT_FALSE(report["checks"].empty());
    for (const Json& check : report["checks"]) {
        EXPECT_TRUE(check["name"].is_string()) << check;
        // Null for what was not measured, which fails.
        EXPECT_TRUE(check["value"].is_number() || (check["value"].is_null() && check["passed"] == false)) << check;
        EXPECT_TRUE(check["limit"].is_number()) << check;
        EXPECT_TRUE(check["passed"].is_boolean()) << check;
    }

    ASSERT_TRUE(report["missing_files"].is_array());
    bool noiseMissing = false, coherentMissing = false, scanJudged = false;
    for (const Json& file : report["missing_files"]) {
        EXPECT_TRUE(file == "PED_NOISE.txt" || file == "PED_SPIKES.txt" || file == "PED_COHERENT.txt") << file;
        noiseMissing = noiseMissing || file == "PED_NOISE.txt";
        coherentMissing = coherentMissing || file == "PED_COHERENT.txt";
    }
    for (const Json& check : report["checks"])
        scanJudged = scanJudged || check["name"].get<std::string>().find("gain spread") != std::string::npos;
    EXPECT_EQ(partial, !scanJudged || !report["missing_files"].empty());

    ASSERT_TRUE(report["channels"].is_array());
    ASSERT_EQ(report["channels"].size(), 4u);
    for (const Json& channel : report["channels"]) {
        for (const char* field : {"pedestal_median", "pedestal_spread"})
            EXPECT_TRUE(channel[field].is_number()) << field << " " << channel[field];
        for (const char* field : {"noise_median", "noise_max"})
            EXPECT_TRUE(noiseMissing ? channel[field].is_null() : channel[field].is_number())
                << field << " " << channel[field];
        // Null for a channel without live cells, or without PED_COHERENT.txt.
        for (const char* field : {"coherent_noise", "incoherent_noise"})
            EXPECT_TRUE(coherentMissing || channel["dead_channel"] == true ? channel[field].is_null()
                                                                           : channel[field].is_number())
                << field << " " << channel[field];
        for (const char* field : {"dead_cells", "noisy_cells", "pedestal_outliers", "gain_outliers", "spiking_cells"})
            EXPECT_TRUE(isCellList(channel[field])) << field << " " << channel[field];
        ASSERT_TRUE(channel["stuck_bits"].is_array());
        for (const Json& bit : channel["stuck_bits"])
            EXPECT_TRUE(bit.is_number_integer() && bit.get<int>() >= 0 && bit.get<int>() < 12) << bit;
        // Null without a scan, and for a channel the scan found dead.
        const bool deadInScan = channel["dead_channel"] == true;
        for (const char* field : {"gain_median", "gain_spread", "inl_max"})
            EXPECT_TRUE(scanJudged && !deadInScan ? channel[field].is_number() : channel[field].is_null())
                << field << channel[field];
    }

    ASSERT_TRUE(report["defects"].is_array());
    for (const Json& defect : report["defects"]) {
        EXPECT_TRUE(defect["channel"].is_number_integer()) << defect;
        EXPECT_TRUE(defect["cell"].is_number_integer() || defect["cell"].is_null()) << defect;
        EXPECT_TRUE(defect["kind"].is_string()) << defect;
        EXPECT_TRUE(defect["value"].is_number()) << defect;
    }
}

// The two files of the last report: the JSON parsed with its fields checked,
// the page well-formed XML.
Json checkedReport() {
    for (const char* file : reportFiles) EXPECT_TRUE(fileExists(file)) << file;
    Json report;
    try {
        report = Json::parse(readFile("BOARD_REPORT.json"));
    } catch (const Json::exception& e) {
        ADD_FAILURE() << "BOARD_REPORT.json: " << e.what();
        return report;
    }
    expectJsonFields(report);
    EXPECT_EQ(std::system("xmllint --noout BOARD_REPORT.html"), 0) << "BOARD_REPORT.html is not well-formed";
    return report;
}

// Names of the checks that failed, with their comparison ("CH3 lowest noise median >=").
std::set<std::string> failedChecks(const Json& report) {
    std::set<std::string> failed;
    for (const Json& check : report["checks"])
        if (!check["passed"].get<bool>())
            failed.insert(check["name"].get<std::string>() + " " + check["comparison"].get<std::string>());
    return failed;
}

// The checks' names without their channel ("dead cells"), each channel's alike.
std::set<std::string> checkKinds(const Json& report) {
    std::set<std::string> kinds;
    std::set<std::string> perChannel[4];
    for (const Json& check : report["checks"]) {
        const std::string name = check["name"];
        const int channel = check["channel"];
        EXPECT_EQ(name.rfind("CH" + std::to_string(channel) + " ", 0), 0u) << name;
        perChannel[channel].insert(name.substr(4));
        kinds.insert(name.substr(4));
    }
    for (const std::set<std::string>& channel : perChannel) EXPECT_EQ(channel, kinds);
    return kinds;
}

std::set<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

using DefectKey = std::tuple<int, int, std::string>;  // channel, cell (-1 for the whole channel), kind
std::set<DefectKey> defectsOf(const Json& report) {
    std::set<DefectKey> defects;
    for (const Json& d : report["defects"])
        defects.insert({d["channel"].get<int>(), d["cell"].is_null() ? -1 : d["cell"].get<int>(), d["kind"]});
    return defects;
}

// What is a run's own: its time, its run_id and its attempt.
Json withoutTime(Json report) {
    report.erase("time");
    report.erase("run_id");
    report.erase("attempt");
    return report;
}

class ReportTest : public ModelTest {
protected:
    // ped and scan on the model, as a bench session runs them.
    void measure(const char* model, bool scan = true) {
        useModel(model);
        ASSERT_TRUE(enter("ped")) << terminalText();
        if (scan) {
            ASSERT_TRUE(enter("scan")) << terminalText();
        }
    }
    std::string writtenLine() const {
        return "Written: " + directory.path() + "/BOARD_REPORT.html and " + directory.path() + "/BOARD_REPORT.json";
    }
    std::string storedLine(int attempt, const std::string& board = modelBoardSerial) const {
        return "Stored in " + directory.path() + "/results.sqlite as attempt " + std::to_string(attempt) + " of " +
               board;
    }
    // A second engine in the same directory, as after a restart, reports
    // from the files alone: the same JSON but its time, the same page.
    void expectSameReportAfterRestart(bool passes) {
        const Json first = Json::parse(readFile("BOARD_REPORT.json"));
        const std::string firstPage = readFile("BOARD_REPORT.html");
        for (const char* file : reportFiles) ASSERT_EQ(std::remove(file), 0);
        RecordingConsole laterConsole;
        Engine later(laterConsole);
        // A database of its own, so that its run is attempt 1 with the same history as the first.
        SessionInfo session;
        session.database = directory.path() + "/after-restart.sqlite";
        host_facts::resolve(session);
        later.setSession(session);
        EXPECT_EQ(later.enter("report"), passes) << laterConsole.terminal;
        EXPECT_FALSE(later.state().pedestalQa.has_value()) << "the restarted engine has no run of its own";
        const Json again = checkedReport();
        EXPECT_EQ(withoutTime(again), withoutTime(first));
        std::string page = firstPage;
        const std::string firstTime = first["time"], time = again["time"];
        for (std::size_t at = page.find(firstTime); at != std::string::npos;
             at = page.find(firstTime, at + time.size()))
            page.replace(at, firstTime.size(), time);
        EXPECT_TRUE(page == readFile("BOARD_REPORT.html")) << "the page differs beyond its time";
    }
};

// The healthy board: PASS, every check passed (the scan's among them), no
// defect; the terminal gives the verdict and where the files are.
TEST_F(ReportTest, HealthyBoardPasses) {
    measure("healthy.txt");
    ASSERT_TRUE(enter("report")) << terminalText();
    EXPECT_EQ(terminalLines(), (std::vector<std::string>{"Board report: PASS", writtenLine(), storedLine(1)}));
    const Json report = checkedReport();
    EXPECT_EQ(report["verdict"], "PASS");
    EXPECT_EQ(report["partial"], false);
    EXPECT_TRUE(failedChecks(report).empty()) << report["checks"];
    std::set<std::string> all =
        names({"dead cells", "noisy cells", "outlier cells", "spiking cells", "lowest noise median",
               "highest noise median", "gain spread", "largest INL", "stuck bits", "coherent noise"});
    EXPECT_EQ(checkKinds(report), all);
    EXPECT_TRUE(report["defects"].empty()) << report["defects"];
    for (const Json& channel : report["channels"]) {
        EXPECT_NEAR(channel["gain_median"].get<double>(), 1.0, 0.01);
        // No pickup: the cells' noise over sqrt(256), and their own noise.
        EXPECT_NEAR(channel["coherent_noise"].get<double>(), 1.5 / 16, 0.02);
        EXPECT_NEAR(channel["incoherent_noise"].get<double>(), 1.53, 0.05);
    }
    expectSameReportAfterRestart(true);
}

// The report takes the host's facts from the session alone: the station,
// the operator, the folder it names and the time are those handed over,
// not asked of the host.
TEST_F(ReportTest, TheSessionBringsTheHostsFacts) {
    measure("healthy.txt");
    SessionInfo session;
    session.boardName = "B-7";
    session.database = "none";
    session.operatorName = "Ada";
    session.station = "bench-7";
    session.workingFolder = "/lab/station-7/";
    constexpr std::time_t moment = 1782000000;
    session.clock = [] { return moment; };
    host_facts::resolve(session);
    engine.setSession(session);
    ASSERT_TRUE(enter("report")) << terminalText();
    EXPECT_EQ(terminalLines(), (std::vector<std::string>{
                                   "Board report: PASS",
                                   "Written: /lab/station-7/BOARD_REPORT.html and /lab/station-7/BOARD_REPORT.json"}));
    const Json report = checkedReport();
    EXPECT_EQ(report["station"], "bench-7");
    EXPECT_EQ(report["operator"], "Ada");
    EXPECT_EQ(report["time"], time_text::localTime(moment));
}

// The faulty board: FAIL, each fault of the model found at its channel and
// cell as its kind and nothing else, the checks those faults break failed
// and every other passed. The entry fails, yet both files are written.
TEST_F(ReportTest, FaultyBoardFailsOnEachInjectedFault) {
    measure("faulty.txt");
    EXPECT_FALSE(enter("report"));
    const Json report = checkedReport();
    EXPECT_EQ(report["verdict"], "FAIL");
    EXPECT_EQ(report["partial"], false);

    const std::set<DefectKey> injected = {
        {0, 17, "dead"},    {0, 200, "noisy"},           {0, 90, "gain_outlier"}, {1, -1, "stuck_bit"},
        {2, 100, "spikes"}, {2, 30, "pedestal_outlier"}, {3, -1, "dead_channel"},
    };
    EXPECT_EQ(defectsOf(report), injected) << report["defects"];
    for (const Json& d : report["defects"])
        if (d["kind"] == "stuck_bit") {
            EXPECT_EQ(d["value"], 3);
        }
    const Json& ch = report["channels"];
    EXPECT_EQ(ch[0]["dead_cells"], Json::array({17}));
    EXPECT_EQ(ch[0]["noisy_cells"], Json::array({200}));
    EXPECT_EQ(ch[0]["gain_outliers"], Json::array({90}));
    EXPECT_EQ(ch[1]["stuck_bits"], Json::array({3}));
    EXPECT_EQ(ch[2]["pedestal_outliers"], Json::array({30}));
    EXPECT_EQ(ch[2]["spiking_cells"], Json::array({100}));
    EXPECT_EQ(ch[3]["dead_cells"].size(), 256u);

    const std::set<std::string> failed = failedChecks(report);
    // The dead channel has no live cell to measure the noise they share, nor
    // gains to spread or lines to depart from: unknown, which fails.
    EXPECT_EQ(failed,
              names({"CH0 dead cells <=", "CH0 noisy cells <=", "CH0 outlier cells <=", "CH1 stuck bits <=",
                     "CH2 outlier cells <=", "CH2 spiking cells <=", "CH3 dead cells <=", "CH3 lowest noise median >=",
                     "CH3 coherent noise <=", "CH3 gain spread <=", "CH3 largest INL <="}))
        << report["checks"];
    EXPECT_TRUE(ch[3]["coherent_noise"].is_null());
    EXPECT_TRUE(ch[3]["incoherent_noise"].is_null());
    for (const char* figure : {"gain_median", "gain_spread", "inl_max"}) EXPECT_TRUE(ch[3][figure].is_null()) << figure;
    for (const Json& check : report["checks"])
        if (check["channel"] == 3 && (check["name"] == "CH3 gain spread" || check["name"] == "CH3 largest INL")) {
            EXPECT_TRUE(check["value"].is_null()) << check;
        }
    // On the page too: not measured, and failed.
    const std::string page = readFile("BOARD_REPORT.html");
    const std::size_t spread = page.find("<tr><td>gain spread</td>");
    ASSERT_NE(spread, std::string::npos);
    const std::string spreadRow = page.substr(spread, page.find("</tr>", spread) - spread);
    const std::string lastCell = "<td class=\"fail failed\">not measured</td>";  // channel 3's
    EXPECT_EQ(spreadRow.substr(spreadRow.size() - lastCell.size()), lastCell) << spreadRow;
    EXPECT_EQ(spreadRow.find(">0<"), std::string::npos) << spreadRow;
    EXPECT_NE(page.find("<tr><td>3 (dead)</td><td>not measured</td><td>not measured</td><td>-</td><td>not "
                        "measured</td>"),
              std::string::npos);
    // The printed pedestal plot is the pedestal run's.
    EXPECT_NE(page.find("aria-label=\"Pedestal per cell, pedestal run\""), std::string::npos);
    EXPECT_EQ(page.find("Pedestals in memory"), std::string::npos);
    EXPECT_EQ(terminalLines(),
              (std::vector<std::string>{"Board report: FAIL (11 problems)", writtenLine(), storedLine(1)}));
    expectSameReportAfterRestart(false);
}

// Without a scan the report judges the pedestal run's checks alone, with no
// response figures. It is INCOMPLETE (the entry fails, as in batch) unless a
// check failed: a FAIL stays FAIL. With scan_required 0 in QA_LIMITS.txt the
// same run makes a complete report, which says on the terminal, the page and
// in the JSON what it did not judge. The pedestal run finds the faulty
// board's stuck bit (channel 1) from its cells' pedestals and puts the jumps
// the bit makes down to it: that channel fails on its stuck bit, with no
// spiking or noisy cells of its own. Only the gain outlier needs a scan.
TEST_F(ReportTest, WithoutAScanTheReportIsIncompleteUnlessTheLimitsAskForNone) {
    const std::string incomplete =
        "Board report: INCOMPLETE (no scan: gains, INL and the stuck bits a scan finds were not judged)";
    const std::string notJudgedLine =
        "Not judged (no scan, scan_required 0): gains, INL and the stuck bits a scan finds";
    const std::set<DefectKey> faultyDefects = {
        {0, 17, "dead"},    {0, 200, "noisy"},           {1, -1, "stuck_bit"},
        {2, 100, "spikes"}, {2, 30, "pedestal_outlier"}, {3, -1, "dead_channel"}};
    const struct {
        const char* model;
        bool scanRequired;
        const char* verdict;
        std::vector<std::string> firstLines;  // the terminal's
        std::set<DefectKey> defects;
    } cases[] = {
        {"healthy.txt", true, "INCOMPLETE", {incomplete}, {}},
        {"healthy.txt", false, "PASS", {"Board report: PASS", notJudgedLine}, {}},
        {"faulty.txt", true, "FAIL", {"Board report: FAIL (8 problems)"}, faultyDefects},
        {"faulty.txt", false, "FAIL", {"Board report: FAIL (8 problems)", notJudgedLine}, faultyDefects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.scanRequired ? "" : ", scan_required 0"));
        if (c.scanRequired)
            std::remove("QA_LIMITS.txt");
        else
            writeText("QA_LIMITS.txt", "scan_required 0\n");
        measure(c.model, false);
        const bool passes = std::string(c.verdict) == "PASS";
        EXPECT_EQ(enter("report"), passes) << terminalText();
        const std::vector<std::string> lines = terminalLines();
        ASSERT_GE(lines.size(), c.firstLines.size()) << terminalText();
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.firstLines.size()), c.firstLines)
            << terminalText();
        if (c.scanRequired) {
            EXPECT_EQ(terminalText().find("Not judged"), std::string::npos) << "an incomplete report says why once";
        }
        const Json report = checkedReport();
        EXPECT_EQ(report["partial"], true);
        EXPECT_EQ(report["verdict"], c.verdict);
        EXPECT_EQ(report["limits"]["scan_required"], c.scanRequired ? 1 : 0);
        const Json scanNotJudged = {{"why", "no scan"},
                                    {"what", "gains, INL and the stuck bits a scan finds"},
                                    {"required", c.scanRequired},
                                    {"limit", "scan_required"}};
        EXPECT_EQ(report["not_judged"], Json::array({scanNotJudged}));
        std::set<std::string> pedestalOnly(std::begin(pedestalChecks), std::end(pedestalChecks));
        EXPECT_EQ(checkKinds(report), pedestalOnly);

        std::set<DefectKey> defects;
        for (const DefectKey& d : defectsOf(report)) defects.insert(d);
        EXPECT_EQ(defects, c.defects) << report["defects"];
        if (!c.defects.empty()) {
            // The bit's jumps are put down to it: no spiking cells in its channel.
            const std::set<std::string> failed = failedChecks(report);
            EXPECT_EQ(failed.count("CH1 spiking cells <="), 0u) << report["checks"];
            EXPECT_EQ(failed.count("CH1 stuck bits <="), 1u);
        }
        // The page: the verdict, what was not judged, and the stuck bits the
        // pedestal run found, as the checks judge them.
        const std::string page = readFile("BOARD_REPORT.html");
        const std::string verdictClass = passes ? "pass" : c.defects.empty() ? "incomplete" : "fail";
        EXPECT_NE(page.find("<div class=\"verdict " + verdictClass + "\">" + c.verdict + "</div>"), std::string::npos)
            << page.substr(0, 3000);
        EXPECT_NE(page.find(std::string("<p class=\"note") + (c.scanRequired ? " incomplete" : "") +
                            "\">Not judged (no scan): gains, INL and the stuck bits a scan finds."),
                  std::string::npos);
        EXPECT_NE(page.find("<h3>Stuck bits</h3>"), std::string::npos);
        EXPECT_EQ(page.find("<td>1</td><td>3 (always 1)</td>") != std::string::npos, !c.defects.empty()) << page;
    }
}

// Noise the cells share: the board picking up 2 counts in channel 1 and one
// in channel 2 fails on those two channels' coherent noise alone, each near
// the model's, with the cells' own noise beside it. The cells' RMS holds the
// pickup too, but not enough for the noise median check to name it. From
// the files after a restart the report is the same.
TEST_F(ReportTest, PickupFailsOnTheCoherentNoise) {
    measure("pickup.txt");
    EXPECT_FALSE(enter("report"));
    const Json report = checkedReport();
    EXPECT_EQ(report["verdict"], "FAIL");
    EXPECT_EQ(report["partial"], false);
    EXPECT_EQ(failedChecks(report), names({"CH1 coherent noise <=", "CH2 coherent noise <="})) << report["checks"];
    EXPECT_TRUE(report["defects"].empty()) << report["defects"];
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const Json& channel = report["channels"][c];
        const double truth = board().commonNoise(c);
        EXPECT_NEAR(channel["coherent_noise"].get<double>(), truth > 0 ? truth : 1.5 / 16,
                    truth > 0 ? 0.1 * truth : 0.02);
        EXPECT_NEAR(channel["incoherent_noise"].get<double>(), 1.53, 0.05);
        for (const Json& check : report["checks"])
            if (check["name"] == "CH" + std::to_string(c) + " coherent noise") {
                EXPECT_EQ(check["value"], channel["coherent_noise"]);
                EXPECT_EQ(check["limit"], 0.5);
            }
    }
    EXPECT_EQ(terminalLines(),
              (std::vector<std::string>{"Board report: FAIL (2 problems)", writtenLine(), storedLine(1)}));
    expectSameReportAfterRestart(false);
}

// After a restart without PED_COHERENT.txt (files of an older tester, or one
// removed) the coherent noise is unknown, whether the report reads the files
// or the pedestals loadped took: the report is partial, says so on the
// terminal and the page, and cannot pass. A damaged file stops the
// report with its line and reason, writing nothing.
TEST_F(ReportTest, WithoutPedCoherentTheReportCannotPass) {
    measure("healthy.txt");
    ASSERT_TRUE(enter("report")) << terminalText();
    ASSERT_EQ(std::remove("PED_COHERENT.txt"), 0);

    RecordingConsole laterConsole;
    Engine later(laterConsole);
    later.setSession(hostSession());
    EXPECT_FALSE(later.enter("report"));
    const std::vector<std::string> lines = test_text::splitLines(laterConsole.terminal);
    ASSERT_EQ(lines.size(), 4u) << laterConsole.terminal;
    EXPECT_EQ(lines[0],
              "Coherent noise unknown (no PED_COHERENT.txt with the pedestals): this partial report cannot pass; run "
              "ped again for it");
    EXPECT_EQ(lines[1], "Board report: FAIL (4 problems)");
    EXPECT_EQ(lines[3], storedLine(2));
    const Json report = checkedReport();
    EXPECT_EQ(report["partial"], true);
    EXPECT_EQ(
        failedChecks(report),
        names({"CH0 coherent noise <=", "CH1 coherent noise <=", "CH2 coherent noise <=", "CH3 coherent noise <="}))
        << report["checks"];
    for (const Json& channel : report["channels"]) EXPECT_TRUE(channel["coherent_noise"].is_null()) << channel;
    EXPECT_NE(readFile("BOARD_REPORT.html").find("PED_COHERENT.txt"), std::string::npos);

    // The same from the pedestals loadped took without it.
    ASSERT_TRUE(later.enter("loadped")) << laterConsole.terminal;
    laterConsole.terminal.clear();
    EXPECT_FALSE(later.enter("report"));
    EXPECT_EQ(test_text::splitLines(laterConsole.terminal).front(), lines[0]) << laterConsole.terminal;
    EXPECT_EQ(checkedReport()["verdict"], "FAIL");

    for (const char* file : reportFiles) ASSERT_EQ(std::remove(file), 0);
    writeText("PED_COHERENT.txt", "0 0.09 1.5\n1 0.09 1.5\n2 0.O9 1.5\n3 0.09 1.5\n");
    RecordingConsole freshConsole;
    Engine fresh(freshConsole);
    EXPECT_FALSE(fresh.enter("report"));
    EXPECT_EQ(test_text::splitLines(freshConsole.terminal),
              (std::vector<std::string>{"PED_COHERENT.txt:3: coherent noise \"0.O9\" is not a number",
                                        "No board report written."}));
    for (const char* file : reportFiles) EXPECT_FALSE(fileExists(file)) << file;
}

// The report is keyed by the board's USB serial string, else by the name
// the session gave, else it is an unnamed board.
TEST_F(ReportTest, IdentityKeysTheReport) {
    writeText("QA_LIMITS.txt", "scan_required 0\n");
    measure("healthy.txt", false);
    const struct {
        const char* serial;
        const char* name;
        const char* key;
        const char* storedName;  // the name as the report keeps it
    } cases[] = {
        {"DRS-0042", "B0042", "DRS-0042", "B0042"},
        {"", "B0042", "B0042", "B0042"},
        {"", "", "unnamed board", ""},
        // Latin-1 bytes, as libusb 0.1 gives a descriptor's non-ASCII
        // characters, and a name cut inside a character: each bad byte becomes U+FFFD.
        {"DRS-\xE9\xFF", "B\xC3\xA9\xC3", "DRS-\xEF\xBF\xBD\xEF\xBF\xBD", "B\xC3\xA9\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        standin::setSerial(0, c.serial);
        SessionInfo session;
        session.boardName = c.name;
        host_facts::resolve(session);
        engine.setSession(session);
        // A board with neither is written but not stored: it would become
        // one board with every other unnamed one.
        const bool named = *c.serial || *c.name;
        ASSERT_EQ(enter("report"), named) << terminalText();
        const Json report = checkedReport();
        if (named) {
            EXPECT_EQ(terminalLines().back(), storedLine(1, c.key)) << terminalText();
        } else {
            EXPECT_EQ(terminalLines().back(),
                      "Not stored: the board has no serial number and no name; give it one with --board-name");
            EXPECT_TRUE(report["attempt"].is_null());
        }
        EXPECT_EQ(report["board"]["key"], c.key);
        EXPECT_EQ(report["board"]["serial"], *c.serial ? Json(c.key) : Json(nullptr));
        EXPECT_EQ(report["board"]["name"], *c.storedName ? Json(c.storedName) : Json(nullptr));
        EXPECT_EQ(report["program"]["name"], "usb_tester");
        EXPECT_NE(readFile("BOARD_REPORT.html").find(std::string("<h1>Board report: ") + c.key + "</h1>"),
                  std::string::npos);
    }
    expectDevicesBalanced();
}

// A QA_LIMITS.txt that cannot be used stops the report: nothing written,
// the file and line named, the entry failed. A good one is applied.
TEST_F(ReportTest, LimitsFileIsAppliedOrRefused) {
    measure("faulty.txt", false);
    const struct {
        const char* text;
        const char* says;
    } refused[] = {
        {"# limits\nmax_dead_cells 1\nnoisy_factr 3\n", "QA_LIMITS.txt:3: unknown limit \"noisy_factr\""},
        {"max_noisy_cells 1.5\n", "QA_LIMITS.txt:1: max_noisy_cells: 1.5 is not a whole number"},
        {"inl_max 4\n\ninl_max 5\n", "QA_LIMITS.txt:3: inl_max given again (first on line 1)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        writeText("QA_LIMITS.txt", c.text);
        EXPECT_FALSE(enter("report"));
        EXPECT_EQ(terminalLines(), (std::vector<std::string>{c.says, "No board report written."}));
        for (const char* file : reportFiles) EXPECT_FALSE(fileExists(file)) << file;
    }

    // Limits that let channel 0's dead and noisy cell pass, and the dead
    // channel's noise; channel 1's stuck bit still fails, and so does the
    // dead channel's coherent noise, which no live cell can measure.
    writeText("QA_LIMITS.txt", "max_dead_cells 256\nmax_noisy_cells 1\nnoise_median_min 0\ncoherent_noise_max 0.01\n");
    EXPECT_FALSE(enter("report"));
    const Json report = checkedReport();
    EXPECT_EQ(report["limits_file"], "QA_LIMITS.txt");
    EXPECT_EQ(report["limits"]["max_noisy_cells"], 1);
    EXPECT_EQ(report["limits"]["coherent_noise_max"], 0.01);
    // A limit below the cells' noise / 16 fails every live channel on its coherent noise.
    EXPECT_EQ(failedChecks(report),
              names({"CH0 coherent noise <=", "CH1 coherent noise <=", "CH1 stuck bits <=", "CH2 coherent noise <=",
                     "CH2 outlier cells <=", "CH2 spiking cells <=", "CH3 coherent noise <="}))
        << report["checks"];
}

// With no pedestal run in the session and no PED_DATA.txt, there is nothing
// to report on: nothing written, and the operator told what to run first.
TEST_F(ReportTest, WithoutAPedestalRunNothingIsWritten) {
    useModel("healthy.txt");
    EXPECT_FALSE(enter("report"));
    EXPECT_NE(terminalText().find("run ped first"), std::string::npos) << terminalText();
    for (const char* file : reportFiles) EXPECT_FALSE(fileExists(file)) << file;
}

// A healthy board but for one cell that spikes: the spike check alone fails it.
const char* const spikingBoard = "spikes 2 100 0.05 200\n";

// The number after `"key": ` in the JSON text, following the first `after`, as written.
std::string writtenNumber(const std::string& json, const std::string& after, const std::string& key) {
    const std::size_t from = json.find(after);
    if (from == std::string::npos) return "(no " + after + ")";
    const std::size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return "(no " + key + ")";
    const std::size_t start = at + key.size() + 4;
    return json.substr(start, json.find_first_of(",\n}", start) - start);
}

// The files a pedestal run left, damaged, stop a report made from them with
// the file, the line and the reason, whether the report is made after a
// restart or after loadped; a missing noise or spikes file gives the partial
// report that names it. The run's own report fails on the spiking cell.
TEST_F(ReportTest, DamagedPedestalRunFilesStopTheReport) {
    writeText("spiking.txt", spikingBoard);
    useModelFile("spiking.txt");
    ASSERT_TRUE(enter("ped")) << terminalText();
    EXPECT_FALSE(enter("report"));
    const Json judged = checkedReport();
    EXPECT_EQ(judged["verdict"], "FAIL");
    EXPECT_EQ(failedChecks(judged), names({"CH2 spiking cells <="}));
    // Each number as the shortest text that reads back to its value: the
    // spike fraction as PED_SPIKES.txt gives it, not a float widened.
    const std::vector<std::string> spikeLines = readLines("PED_SPIKES.txt");
    ASSERT_EQ(spikeLines.size(), 1024u);
    EXPECT_EQ(writtenNumber(readFile("BOARD_REPORT.json"), "\"kind\": \"spikes\"", "value"), spikeLines[2 * 256 + 100]);

    const std::map<std::string, std::string> written = {{"PED_DATA.txt", readFile("PED_DATA.txt")},
                                                        {"PED_NOISE.txt", readFile("PED_NOISE.txt")},
                                                        {"PED_SPIKES.txt", readFile("PED_SPIKES.txt")}};
    const auto cut = [](const std::string& text, int lines) {
        std::size_t end = 0;
        for (int n = 0; n < lines; ++n) end = text.find('\n', end) + 1;
        return text.substr(0, end);
    };
    const auto replaceLine = [](const std::string& text, int line, const std::string& with) {
        std::vector<std::string> lines = splitLines(text);
        lines[line - 1] = with;
        std::string joined;
        for (const std::string& l : lines) joined += l + "\n";
        return joined;
    };
    struct Case {
        const char* file;
        std::string text;  // empty: the file removed
        std::string says;  // empty: the report is written
    };
    const Case damaged[] = {
        {"PED_SPIKES.txt", cut(written.at("PED_SPIKES.txt"), 1000),
         "PED_SPIKES.txt:1001: the file ends after 1000 of 1024 values"},
        {"PED_SPIKES.txt", replaceLine(written.at("PED_SPIKES.txt"), 613, "nan"),
         "PED_SPIKES.txt:613: \"nan\" is not a number"},
        {"PED_SPIKES.txt", written.at("PED_SPIKES.txt") + "0\n", "PED_SPIKES.txt:1025: more than 1024 values"},
        {"PED_NOISE.txt", cut(written.at("PED_NOISE.txt"), 1000),
         "PED_NOISE.txt:1001: the file ends after 1000 of 1024 values"},
        {"PED_NOISE.txt", replaceLine(written.at("PED_NOISE.txt"), 5, "-nan"),
         "PED_NOISE.txt:5: \"-nan\" is not a number"},
        {"PED_DATA.txt", cut(written.at("PED_DATA.txt"), 1000),
         "PED_DATA.txt:1001: the file ends after 1000 of 1024 values"},
    };
    for (const bool loadedFirst : {false, true}) {
        for (const Case& c : damaged) {
            SCOPED_TRACE(std::string(c.says) + (loadedFirst ? ", after loadped" : ", after a restart"));
            for (const auto& [file, text] : written) writeText(file, text);
            writeText(c.file, c.text);
            for (const char* file : reportFiles) std::remove(file);
            RecordingConsole laterConsole;
            Engine later(laterConsole);
            if (loadedFirst) later.enter("loadped");
            laterConsole.terminal.clear();
            EXPECT_FALSE(later.enter("report"));
            EXPECT_EQ(splitLines(laterConsole.terminal),
                      (std::vector<std::string>{c.says, "No board report written."}));
            for (const char* file : reportFiles) EXPECT_FALSE(fileExists(file)) << file;
        }
    }

    // Missing files: their checks are left out, and the report says so. A
    // check that failed makes it a FAIL; else what was not judged (here the
    // scan too) makes it INCOMPLETE.
    struct Missing {
        std::vector<std::string> files;
        const char* verdict;
        std::set<std::string> failed;
    };
    const Missing missing[] = {
        // The spikes swell the cell's RMS: without the fractions it is noisy.
        {{"PED_SPIKES.txt"}, "FAIL", names({"CH2 noisy cells <="})},
        {{"PED_NOISE.txt"}, "FAIL", names({"CH2 spiking cells <="})},
        // The pedestals alone show nothing wrong, but they are not a board's checks.
        {{"PED_NOISE.txt", "PED_SPIKES.txt"}, "INCOMPLETE", {}},
    };
    const std::map<std::string, std::string> leftOut = {{"PED_NOISE.txt", "the noisy cells and the noise medians"},
                                                        {"PED_SPIKES.txt", "the spiking cells"}};
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.files.back() + " missing");
        for (const auto& [file, text] : written) writeText(file, text);
        for (const std::string& file : m.files) std::remove(file.c_str());
        RecordingConsole laterConsole;
        Engine later(laterConsole);
        EXPECT_FALSE(later.enter("report")) << laterConsole.terminal;
        if (m.failed.empty()) {
            EXPECT_EQ(splitLines(laterConsole.terminal).at(0),
                      "Board report: INCOMPLETE (no PED_NOISE.txt: the noisy cells and the noise medians were not "
                      "judged; no PED_SPIKES.txt: the spiking cells were not judged; no scan: gains, INL and the "
                      "stuck bits a scan finds were not judged)");
        }
        const Json report = checkedReport();
        EXPECT_EQ(report["verdict"], m.verdict);
        EXPECT_EQ(report["partial"], true);
        EXPECT_EQ(report["missing_files"], Json(m.files));
        EXPECT_EQ(failedChecks(report), m.failed);
        const std::string page = readFile("BOARD_REPORT.html");
        for (const std::string& file : m.files)
            EXPECT_NE(page.find("<p class=\"note incomplete\">Not judged (no " + file + "): " + leftOut.at(file) + "."),
                      std::string::npos)
                << file;
        const std::set<std::string> kinds = checkKinds(report);
        const bool noise = std::find(m.files.begin(), m.files.end(), "PED_NOISE.txt") == m.files.end();
        const bool spikes = std::find(m.files.begin(), m.files.end(), "PED_SPIKES.txt") == m.files.end();
        EXPECT_EQ(kinds.count("noisy cells") + kinds.count("lowest noise median") + kinds.count("highest noise median"),
                  noise ? 3u : 0u);
        EXPECT_EQ(kinds.count("spiking cells"), spikes ? 1u : 0u);
    }
}

// The page and its data replace the previous report together or not at
// all: on a disk with room for the smaller of the two but not both, both old
// files stay (or neither is written), no temporary file is left, and the run
// is not stored.
TEST_F(ReportTest, ReportFilesAreReplacedAsAPair) {
    SmallFileSystem disk(directory.path() + "/disk", 1024 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    ASSERT_EQ(::chdir(disk.path().c_str()), 0);
    writeText("QA_LIMITS.txt", "scan_required 0\n");  // a pedestal run's report passes
    measure("healthy.txt", false);
    ASSERT_TRUE(enter("report")) << terminalText();
    const std::string page = readFile("BOARD_REPORT.html"), data = readFile("BOARD_REPORT.json");
    ASSERT_GT(page.size(), 40000u);
    ASSERT_GT(data.size(), 40000u);
    const std::vector<std::string> before = test_text::fileNames(".");
    const std::size_t room = std::min(page.size(), data.size()) + 8 * 1024;
    const std::string larger = page.size() > data.size() ? "BOARD_REPORT.html" : "BOARD_REPORT.json";
    const auto runsStored = [&] {
        results::Location location;
        std::string error;
        EXPECT_TRUE(results::parseLocation(directory.path() + "/results.sqlite", location, error)) << error;
        return results::Store(location).runsOf(modelBoardSerial).size();
    };
    ASSERT_EQ(runsStored(), 1u);

    disk.fill(room);
    EXPECT_FALSE(enter("report"));
    EXPECT_EQ(
        terminalLines(),
        (std::vector<std::string>{
            "Board report: PASS", "Not judged (no scan, scan_required 0): gains, INL and the stuck bits a scan finds",
            "Cannot write " + larger + ": No space left on device; the previous report is kept"}));
    EXPECT_EQ(runsStored(), 1u) << "a report whose files were not written was stored";
    EXPECT_TRUE(readFile("BOARD_REPORT.html") == page);
    EXPECT_TRUE(readFile("BOARD_REPORT.json") == data);
    std::vector<std::string> expected = before;
    expected.push_back(SmallFileSystem::fillerName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_text::fileNames("."), expected);

    for (const char* file : reportFiles) ASSERT_EQ(std::remove(file), 0);
    disk.fill(room);
    EXPECT_FALSE(enter("report"));
    EXPECT_EQ(terminalLines().back(), "Cannot write " + larger + ": No space left on device; no report written");
    for (const char* file : reportFiles) EXPECT_FALSE(fileExists(file)) << file;
    EXPECT_EQ(::chdir(directory.path().c_str()), 0);
}

}  // namespace
}  // namespace engine_test
