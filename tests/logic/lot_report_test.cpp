// The lot report's two files: a well-formed page and a JSON that say the same
// figures, for a lot with every kind of finding, an empty lot and names that
// XML reserves.
#include "logic/pages/lot_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_text.h"

namespace {

using lot::Figure;
using test_text::readFile;
using test_text::writeText;

lot::Run run(const std::string& board, int attempt, bool passed, const std::string& time, const std::string& station,
             double noise) {
    lot::Run r;
    r.runId = "run-" + board + "-" + std::to_string(attempt);
    r.board = board;
    r.attempt = attempt;
    r.passed = passed;
    r.time = time;
    r.station = station;
    for (int c = 0; c < 4; ++c) {
        r.channels[c] = lot::unmeasured();
        r.channels[c][static_cast<int>(Figure::PedestalMedian)] = 2300 + attempt + c;
        r.channels[c][static_cast<int>(Figure::PedestalSpread)] = 30 + 0.1 * board.size();
        r.channels[c][static_cast<int>(Figure::NoiseMedian)] = noise + 0.01 * c;
        r.channels[c][static_cast<int>(Figure::NoiseMax)] = noise + 0.3;
        r.channels[c][static_cast<int>(Figure::GainMedian)] = 1 + 0.001 * c;
        r.channels[c][static_cast<int>(Figure::DeadCells)] = 0;
        r.channels[c][static_cast<int>(Figure::NoisyCells)] = 0;
        r.channels[c][static_cast<int>(Figure::OutlierCells)] = 0;
        r.channels[c][static_cast<int>(Figure::SpikingCells)] = 0;
    }
    return r;
}

// Eight boards over two stations and three days: B7 is an outlier in noise
// that passed, 1:17 is dead on three boards, B2 was tested twice and its
// verdict changed, and B1's second attempt was revoked.
std::vector<lot::Run> richLot() {
    std::vector<lot::Run> runs;
    const double noise[] = {1.50, 1.52, 1.49, 1.51, 1.48, 1.50, 1.53, 2.60};
    for (int k = 0; k < 8; ++k) {
        char time[40];
        std::snprintf(time, sizeof time, "2026-11-%02dT%02d:15:00+0100", 2 + k % 3, 9 + k);
        runs.push_back(run("B" + std::to_string(k), 1, true, time, k % 2 ? "bench2" : "bench1", noise[k]));
    }
    for (int k : {1, 3, 5}) {
        runs[k].defects.push_back({1, 17, "dead"});
        runs[k].channels[1][static_cast<int>(Figure::DeadCells)] = 1;
        runs[k].passed = false;
    }
    runs[4].defects.push_back({0, lot::wholeChannel, "stuck_bit"});
    runs[2].passed = false;
    runs[2].defects.push_back({2, 40, "noisy"});
    lot::Run again = run("B2", 2, true, "2026-11-04T17:00:00+0100", "bench1", 1.49);
    runs.push_back(again);
    lot::Run revoked = run("B1", 2, true, "2026-11-04T18:00:00+0100", "bench2", 1.52);
    revoked.revoked = true;
    runs.push_back(revoked);
    return runs;
}

lot_report::Context context() {
    lot_report::Context c;
    c.program = "usb_tester_results";
    c.version = "1.0.0";
    c.time = "2026-11-05T08:00:00+0100";
    c.database = "postgresql://lab@db/lot?password=***";
    c.since = "2026-11-01";
    return c;
}

// xmllint's verdict on a page; empty when it is well-formed.
std::string xmllintComplaint(const std::string& page) {
    TempDir dir;
    const std::string file = dir.path("LOT_REPORT.html"), errors = dir.path("errors.txt");
    writeText(file, page);
    const int status = std::system(("xmllint --noout '" + file + "' 2>'" + errors + "'").c_str());
    if (status == 0) return {};
    return "xmllint status " + std::to_string(status) + ": " + readFile(errors);
}

// The text of each cell of each row of the table with this class.
std::vector<std::vector<std::string>> tableRows(const std::string& page, const std::string& cls) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t start = page.find("<table class=\"" + cls + "\">");
    if (start == std::string::npos) return rows;
    const std::size_t end = page.find("</table>", start);
    const std::string table = page.substr(start, end - start);
    const std::regex rowPattern("<tr>(.*?)</tr>"), cellPattern("<td[^>]*>(.*?)</td>");
    for (auto r = std::sregex_iterator(table.begin(), table.end(), rowPattern); r != std::sregex_iterator(); ++r) {
        const std::string text = (*r)[1];
        std::vector<std::string> cells;
        for (auto c = std::sregex_iterator(text.begin(), text.end(), cellPattern); c != std::sregex_iterator(); ++c)
            cells.push_back(std::regex_replace(std::string((*c)[1]), std::regex("<[^>]*>"), ""));
        if (!cells.empty()) rows.push_back(cells);
    }
    return rows;
}

// A page number equals the JSON's to the page's six significant digits.
void expectSameNumber(const std::string& text, const nlohmann::json& value, const std::string& where) {
    SCOPED_TRACE(where);
    if (value.is_null()) {
        EXPECT_EQ(text, "-");
        return;
    }
    const double expected = value.get<double>();
    const double shown = std::strtod(text.c_str(), nullptr);
    EXPECT_NEAR(shown, expected, std::fabs(expected) * 5e-6 + 1e-12) << text;
}

TEST(LotReport, JsonHoldsTheLotsFindings) {
    const lot::Lot lot = lot::analyse(richLot(), lot::Settings{});
    const nlohmann::json json = nlohmann::json::parse(lot_report::jsonText(lot, context()));

    ASSERT_EQ(json["boards"].size(), 8u);
    EXPECT_EQ(json["boards"][1]["board"], "B1");
    EXPECT_EQ(json["boards"][1]["attempts"], 1);  // its revoked second attempt does not count
    EXPECT_EQ(json["boards"][1]["run_id"], "run-B1-1");
    EXPECT_EQ(json["boards"][2]["attempts"], 2);
    EXPECT_EQ(json["boards"][2]["verdict"], "PASS");
    EXPECT_EQ(json["boards"][2]["run_id"], "run-B2-2");
    EXPECT_EQ(json["boards"][7]["outlier_figures"], nlohmann::json({"noise_median", "noise_max"}));
    EXPECT_EQ(json["passed"], 5);
    EXPECT_EQ(json["failed"], 3);
    EXPECT_EQ(json["revoked_runs"], 1);

    // Noise medians of channel 0 over the counted runs: 1.48 1.49 1.49 1.50 1.51 1.52 1.53 2.60.
    const nlohmann::json& noise = json["population"]["noise_median"][0];
    EXPECT_NEAR(noise["median"].get<double>(), 1.505, 1e-9);
    EXPECT_EQ(noise["outlier_factor"], 5);
    EXPECT_EQ(noise["boards"], 8);
    EXPECT_TRUE(json["population"]["gain_spread"][0]["median"].is_null());  // no board had a scan

    ASSERT_EQ(json["outlier_boards"].size(), 8u);  // B7's noise median and largest noise on every channel
    for (const nlohmann::json& outlier : json["outlier_boards"]) {
        EXPECT_EQ(outlier["board"], "B7");
        EXPECT_GT(outlier["distance"].get<double>(), 5);
    }
    EXPECT_EQ(json["outlier_boards"][0]["figure"], "noise_median");
    EXPECT_EQ(json["outlier_boards"][0]["channel"], 0);
    EXPECT_DOUBLE_EQ(json["outlier_boards"][0]["value"].get<double>(), 2.6);

    ASSERT_EQ(json["recurring_cells"].size(), 1u);
    EXPECT_EQ(json["recurring_cells"][0],
              nlohmann::json({{"channel", 1}, {"cell", 17}, {"kind", "dead"}, {"boards", 3}}));

    ASSERT_EQ(json["retests"].size(), 1u);
    const nlohmann::json& retest = json["retests"][0];
    EXPECT_EQ(retest["board"], "B2");
    EXPECT_EQ(retest["attempts"], nlohmann::json({1, 2}));
    EXPECT_EQ(retest["verdicts"], nlohmann::json({"FAIL", "PASS"}));
    ASSERT_EQ(retest["changed_cells"].size(), 1u);
    EXPECT_EQ(retest["changed_cells"][0],
              nlohmann::json({{"channel", 2}, {"cell", 40}, {"before", "noisy"}, {"after", nullptr}}));
    EXPECT_EQ(json["verdict_changes"], 1.0);

    EXPECT_EQ(json["time"], "2026-11-05T08:00:00+0100");
    EXPECT_EQ(json["program"]["name"], "usb_tester_results");
    EXPECT_EQ(json["selection"]["since"], "2026-11-01");
    EXPECT_TRUE(json["selection"]["until"].is_null());
    ASSERT_EQ(json["yield_by_day"].size(), 3u);
    EXPECT_EQ(json["yield_by_day"][0]["day"], "2026-11-02");
}

TEST(LotReport, PageIsWellFormedAndSaysTheJsonsFigures) {
    const lot::Lot lot = lot::analyse(richLot(), lot::Settings{});
    const std::string page = lot_report::pageText(lot, context());
    EXPECT_EQ(xmllintComplaint(page), "");
    const nlohmann::json json = nlohmann::json::parse(lot_report::jsonText(lot, context()));

    EXPECT_NE(page.find("Lot: 8 boards, 5 passed, 3 failed, 0 incomplete, 1 outliers"), std::string::npos);

    const auto population = tableRows(page, "population");
    ASSERT_EQ(population.size(), static_cast<std::size_t>(lot::figureCount));
    for (const auto& cells : population) {
        ASSERT_EQ(cells.size(), 11u);
        const nlohmann::json& figure = json["population"][cells[0]];
        ASSERT_TRUE(figure.is_array()) << cells[0];
        for (int c = 0; c < 4; ++c) {
            expectSameNumber(cells[3 + 2 * c], figure[c]["median"], cells[0] + " median CH" + std::to_string(c));
            expectSameNumber(cells[4 + 2 * c], figure[c]["spread"], cells[0] + " spread CH" + std::to_string(c));
        }
    }

    const auto outliers = tableRows(page, "outliers");
    ASSERT_EQ(outliers.size(), json["outlier_boards"].size());
    for (std::size_t k = 0; k < outliers.size(); ++k) {
        const nlohmann::json& o = json["outlier_boards"][k];
        EXPECT_EQ(outliers[k][0], o["board"]);
        EXPECT_EQ(outliers[k][1], "PASS");
        EXPECT_EQ(outliers[k][2], o["figure"]);
        EXPECT_EQ(outliers[k][3], std::to_string(o["channel"].get<int>()));
        expectSameNumber(outliers[k][4], o["value"], "value");
        expectSameNumber(outliers[k][5], o["median"], "median");
    }

    const auto recurring = tableRows(page, "recurring");
    ASSERT_EQ(recurring.size(), 1u);
    EXPECT_EQ(recurring[0], (std::vector<std::string>{"1", "17", "dead", "3"}));

    const auto retests = tableRows(page, "retests");
    ASSERT_EQ(retests.size(), 1u);
    EXPECT_EQ(retests[0][0], "B2");
    EXPECT_EQ(retests[0][1], "1 FAIL, 2 PASS");
    EXPECT_EQ(retests[0][2], "2:40 noisy \u2192 none");

    const auto boards = tableRows(page, "boards");
    ASSERT_EQ(boards.size(), json["boards"].size());
    for (std::size_t k = 0; k < boards.size(); ++k) {
        EXPECT_EQ(boards[k][0], json["boards"][k]["board"]);
        EXPECT_EQ(boards[k][1], std::to_string(json["boards"][k]["attempts"].get<int>()));
        EXPECT_EQ(boards[k][2], json["boards"][k]["verdict"]);
        EXPECT_EQ(boards[k][3], json["boards"][k]["run_id"]);
    }

    // Each station's trend and the limits on the histograms.
    EXPECT_NE(page.find("Noise median at bench1"), std::string::npos);
    EXPECT_NE(page.find("Pedestal spread at bench2"), std::string::npos);
    EXPECT_NE(page.find(">limit 3<"), std::string::npos);                        // noise_median_max
    EXPECT_NE(page.find(">limit 0.3<"), std::string::npos);                      // noise_median_min
    EXPECT_NE(page.find("measured on no board of the lot"), std::string::npos);  // the scan's figures
}

TEST(LotReport, EmptyLotAndReservedCharactersInNames) {
    const lot::Lot empty = lot::analyse({}, lot::Settings{});
    EXPECT_EQ(lot_report::summaryLine(empty), "Lot: 0 boards, 0 passed, 0 failed, 0 incomplete, 0 outliers");
    EXPECT_EQ(xmllintComplaint(lot_report::pageText(empty, context())), "");
    const nlohmann::json json = nlohmann::json::parse(lot_report::jsonText(empty, context()));
    EXPECT_TRUE(json["boards"].empty());
    EXPECT_TRUE(json["population"]["noise_median"][0]["median"].is_null());
    EXPECT_EQ(json["verdict_changes"], 0.0);

    std::vector<lot::Run> runs = {run("<B&\"1'>", 1, false, "2026-11-02T09:00:00+0100", "bench <1>", 1.5),
                                  run("B2", 1, true, "2026-11-02T10:00:00+0100", "bench <1>", 1.5)};
    const lot::Lot named = lot::analyse(runs, lot::Settings{});
    const std::string page = lot_report::pageText(named, context());
    EXPECT_EQ(xmllintComplaint(page), "");
    EXPECT_NE(page.find("&lt;B&amp;&quot;1&apos;&gt;"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(lot_report::jsonText(named, context()))["boards"][0]["board"], "<B&\"1'>");
}

TEST(LotReport, ThePairIsWrittenInTheDirectory) {
    TempDir dir;
    const lot::Lot lot = lot::analyse(richLot(), lot::Settings{});
    const text_files::WholeFileWrite written = lot_report::write(dir.root(), lot, context());
    ASSERT_TRUE(written.ok()) << written.failureMessage();
    EXPECT_EQ(readFile(dir.path(lot_report::pageFile)), lot_report::pageText(lot, context()));
    EXPECT_EQ(readFile(dir.path(lot_report::dataFile)), lot_report::jsonText(lot, context()));

    const text_files::WholeFileWrite missing = lot_report::write(dir.path("no/such"), lot, context());
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.failureMessage().find("no/such/LOT_REPORT.html"), std::string::npos);
}

}  // namespace
