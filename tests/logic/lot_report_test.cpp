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

#include "logic/pages/lot_figures.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

using lot::Figure;
using test_text::readFile;
using test_text::writeText;

// Builds one run whose figures follow from the arguments. Figures not set here, such as the gain
// spread, stay unmeasured and come out as null in the JSON and "-" on the page.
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
        // This has to come first, as it replaces all the figures of the channel.
        r.channels[c] = lot::unmeasured();
        r.channels[c][static_cast<int>(Figure::PedestalMedian)] = 2300 + attempt + c;
        // The spread depends on the length of the name: 30.2 for "B1" and 30.3 for "B12".
        r.channels[c][static_cast<int>(Figure::PedestalSpread)] = 30 + 0.1 * board.size();
        // Channel 0 gets exactly the noise passed in and channel 3 gets 0.03 more, so expected
        // medians of channel 0 can be read off the arguments.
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
    // Indexed by board number. Seven values lie between 1.48 and 1.53, which makes B7's 2.60 stand
    // out on every channel.
    const double noise[] = {1.50, 1.52, 1.49, 1.51, 1.48, 1.50, 1.53, 2.60};
    for (int k = 0; k < 8; ++k) {
        char time[40];
        // Board 4, for example, gets 2026-11-03T13:15:00+0100: the days cycle through the 2nd, 3rd
        // and 4th while the hour rises with the board number. Even boards are at bench1, odd ones
        // at bench2.
        std::snprintf(time, sizeof time, "2026-11-%02dT%02d:15:00+0100", 2 + k % 3, 9 + k);
        runs.push_back(run("B" + std::to_string(k), 1, true, time, k % 2 ? "bench2" : "bench1", noise[k]));
    }
    // The defect list and the dead cell count are set together so that the run agrees with itself.
    // These three boards are the lot's three failures.
    for (int k : {1, 3, 5}) {
        runs[k].defects.push_back({1, 17, "dead"});
        runs[k].channels[1][static_cast<int>(Figure::DeadCells)] = 1;
        runs[k].passed = false;
    }
    // B4 still passes, and as the only board with this defect it adds nothing to the recurring
    // cells.
    runs[4].defects.push_back({0, lot::wholeChannel, "stuck_bit"});
    // Only the first attempt fails and has the noisy cell. The second one below passes without
    // defects, which gives the retest both a changed verdict and a changed cell.
    runs[2].passed = false;
    runs[2].defects.push_back({2, 40, "noisy"});
    lot::Run again = run("B2", 2, true, "2026-11-04T17:00:00+0100", "bench1", 1.49);
    runs.push_back(again);
    // If this passing attempt counted, B1 would turn to PASS, the lot would have two failures
    // instead of three, and there would be a second retest.
    lot::Run revoked = run("B1", 2, true, "2026-11-04T18:00:00+0100", "bench2", 1.52);
    revoked.revoked = true;
    runs.push_back(revoked);
    return runs;
}

// The time is fixed so that rendering the same lot twice gives the same text, which the test of
// the written files relies on. No end date is set, and the JSON shows that as null.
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
    // The paths are quoted for the shell and the complaints go to a file to be read back. If
    // xmllint is not installed the shell returns a non-zero status, so the tests fail instead of
    // passing unchecked.
    const int status = std::system(("xmllint --noout '" + file + "' 2>'" + errors + "'").c_str());
    if (status == 0) return {};
    // This is the raw status from std::system; on POSIX an exit code of 1 shows as 256.
    return "xmllint status " + std::to_string(status) + ": " + readFile(errors);
}

// The text of each cell of each row of the table with this class.
std::vector<std::vector<std::string>> tableRows(const std::string& page, const std::string& cls) {
    std::vector<std::vector<std::string>> rows;
    // The closing quote and bracket make the class match whole. A table that is not there gives no
    // rows, which the callers notice by the row count.
    const std::size_t start = page.find("<table class=\"" + cls + "\">");
    if (start == std::string::npos) return rows;
    const std::size_t end = page.find("</table>", start);
    const std::string table = page.substr(start, end - start);
    // The dot does not match a line break in this regex grammar, so a row is found only when it
    // stands on one line. The lazy .*? ends each match at the nearest closing tag.
    const std::regex rowPattern("<tr>(.*?)</tr>"), cellPattern("<td[^>]*>(.*?)</td>");
    for (auto r = std::sregex_iterator(table.begin(), table.end(), rowPattern); r != std::sregex_iterator(); ++r) {
        // The iterator below keeps references into the string it searches, so the row's text needs
        // a variable that outlives the loop.
        const std::string text = (*r)[1];
        std::vector<std::string> cells;
        for (auto c = std::sregex_iterator(text.begin(), text.end(), cellPattern); c != std::sregex_iterator(); ++c)
            cells.push_back(std::regex_replace(std::string((*c)[1]), std::regex("<[^>]*>"), ""));
        // A header row has no td cells and is dropped here, so index 0 is the first row of data.
        if (!cells.empty()) rows.push_back(cells);
    }
    return rows;
}

// A page number equals the JSON's to the page's six significant digits.
void expectSameNumber(const std::string& text, const nlohmann::json& value, const std::string& where) {
    // Names the figure and channel in a failure message, which would otherwise point only at this
    // shared helper.
    SCOPED_TRACE(where);
    if (value.is_null()) {
        EXPECT_EQ(text, "-");
        return;
    }
    const double expected = value.get<double>();
    const double shown = std::strtod(text.c_str(), nullptr);
    // Rounding to six significant digits is off by at most half a unit in the sixth, relatively
    // largest near a leading 1: 0.000005 on 1.00000. The small constant leaves room when the
    // expected value is 0.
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
    // Each figure is named once here, although B7 is an outlier in it on all four channels.
    EXPECT_EQ(json["boards"][7]["outlier_figures"], nlohmann::json({"noise_median", "noise_max"}));
    // B0, B2, B4, B6 and B7 pass; B2 is among them because its second attempt counts.
    EXPECT_EQ(json["passed"], 5);
    EXPECT_EQ(json["failed"], 3);
    EXPECT_EQ(json["revoked_runs"], 1);

    // Noise medians of channel 0 over the counted runs: 1.48 1.49 1.49 1.50 1.51 1.52 1.53 2.60.
    const nlohmann::json& noise = json["population"]["noise_median"][0];
    // With eight boards the median is the mean of the fourth and fifth values: (1.50 + 1.51) / 2 =
    // 1.505. B7's 2.60 is part of the population but does not pull it.
    EXPECT_NEAR(noise["median"].get<double>(), 1.505, 1e-9);
    EXPECT_EQ(noise["outlier_factor"], 5);
    EXPECT_EQ(noise["boards"], 8);
    EXPECT_TRUE(json["population"]["gain_spread"][0]["median"].is_null());  // no board had a scan

    // Two figures times four channels make eight entries, one per figure and channel.
    ASSERT_EQ(json["outlier_boards"].size(), 8u);  // B7's noise median and largest noise on every channel
    for (const nlohmann::json& outlier : json["outlier_boards"]) {
        EXPECT_EQ(outlier["board"], "B7");
        EXPECT_GT(outlier["distance"].get<double>(), 5);
    }
    EXPECT_EQ(json["outlier_boards"][0]["figure"], "noise_median");
    EXPECT_EQ(json["outlier_boards"][0]["channel"], 0);
    EXPECT_DOUBLE_EQ(json["outlier_boards"][0]["value"].get<double>(), 2.6);

    // B1, B3 and B5 share cell 1:17. B2's noisy cell is on one board only, and in an attempt that
    // no longer counts.
    ASSERT_EQ(json["recurring_cells"].size(), 1u);
    EXPECT_EQ(json["recurring_cells"][0],
              nlohmann::json({{"channel", 1}, {"cell", 17}, {"kind", "dead"}, {"boards", 3}}));

    // B1 is not a retest, since its second attempt was revoked.
    ASSERT_EQ(json["retests"].size(), 1u);
    const nlohmann::json& retest = json["retests"][0];
    EXPECT_EQ(retest["board"], "B2");
    EXPECT_EQ(retest["attempts"], nlohmann::json({1, 2}));
    EXPECT_EQ(retest["verdicts"], nlohmann::json({"FAIL", "PASS"}));
    ASSERT_EQ(retest["changed_cells"].size(), 1u);
    // Comparing whole objects also catches an extra or missing key; the order of the keys does not
    // matter. The null says that the second attempt has no defect in that cell.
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
    // The same lot goes through both writers, and the parsed JSON then serves as the reference for
    // each table of the page.
    const lot::Lot lot = lot::analyse(richLot(), lot::Settings{});
    const std::string page = lot_report::pageText(lot, context());
    EXPECT_EQ(xmllintComplaint(page), "");
    const nlohmann::json json = nlohmann::json::parse(lot_report::jsonText(lot, context()));

    EXPECT_NE(page.find("Lot: 8 boards, 5 passed, 3 failed, 0 incomplete, 1 outliers"), std::string::npos);

    // A row per figure in the table's order; each channel's median over its spread.
    const auto population = tableRows(page, "population");
    ASSERT_EQ(population.size(), static_cast<std::size_t>(lot::figureCount));
    for (std::size_t row = 0; row < population.size(); ++row) {
        const auto& cells = population[row];
        const lot::FigureInfo& info = lot::figureTable()[row];
        // Three leading cells come before one cell per channel, so channel c is found at 3 + c.
        ASSERT_EQ(cells.size(), 7u);
        EXPECT_EQ(cells[0], info.title);
        const nlohmann::json& figure = json["population"][info.name];
        ASSERT_TRUE(figure.is_array()) << info.name;
        for (int c = 0; c < 4; ++c) {
            const std::string& cell = cells[3 + c];
            if (figure[c]["median"].is_null()) {
                EXPECT_EQ(cell, "-");
                continue;
            }
            // The plus-minus sign takes two bytes in UTF-8 and the space one, hence the step of 3
            // to reach the spread below.
            const std::size_t pm = cell.find("\u00b1 ");
            ASSERT_NE(pm, std::string::npos) << cell;
            expectSameNumber(cell.substr(0, pm), figure[c]["median"], cells[0] + " median CH" + std::to_string(c));
            expectSameNumber(cell.substr(pm + 3), figure[c]["spread"], cells[0] + " spread CH" + std::to_string(c));
        }
    }

    // The outliers by figure, the farthest first.
    std::vector<nlohmann::json> expected(json["outlier_boards"].begin(), json["outlier_boards"].end());
    // A name that is not in the table gives the table's size and so sorts after all known figures.
    const auto figureIndex = [](const nlohmann::json& o) {
        for (std::size_t k = 0; k < lot::figureTable().size(); ++k)
            if (o["figure"] == lot::figureTable()[k].name) return k;
        return lot::figureTable().size();
    };
    // The JSON is put into the page's order before the rows are compared. A stable sort keeps
    // entries of equal distance in the order the JSON has them.
    std::stable_sort(expected.begin(), expected.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
        return figureIndex(a) != figureIndex(b) ? figureIndex(a) < figureIndex(b)
                                                : a["distance"].get<double>() > b["distance"].get<double>();
    });
    const auto outliers = tableRows(page, "outliers");
    // The counts agree because each figure has only four outliers here; the page cuts a figure's
    // list at ten.
    ASSERT_EQ(outliers.size(), expected.size());
    for (std::size_t k = 0; k < outliers.size(); ++k) {
        const nlohmann::json& o = expected[k];
        EXPECT_EQ(outliers[k][0], o["board"]);
        // The literal holds for every row, as B7 is the only outlier board and it passed.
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
    // The page writes "none" where the JSON has null for the cell's state after the retest.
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
    // noise_median's limits, far off its axis, named in its key.
    EXPECT_NE(page.find(">limit 3 (above the axis)<"), std::string::npos);
    EXPECT_NE(page.find(">limit 0.3 (below the axis)<"), std::string::npos);
    EXPECT_NE(page.find(">limit 0<"), std::string::npos);                        // the cell counts', on their axes
    EXPECT_NE(page.find("measured on no board of the lot"), std::string::npos);  // the scan's figures
}

TEST(LotReport, EmptyLotAndReservedCharactersInNames) {
    // With no boards there is no median to take, so the statistics must come out as null and both
    // writers must still give valid output.
    const lot::Lot empty = lot::analyse({}, lot::Settings{});
    EXPECT_EQ(lot_report::summaryLine(empty), "Lot: 0 boards, 0 passed, 0 failed, 0 incomplete, 0 outliers");
    EXPECT_EQ(xmllintComplaint(lot_report::pageText(empty, context())), "");
    const nlohmann::json json = nlohmann::json::parse(lot_report::jsonText(empty, context()));
    EXPECT_TRUE(json["boards"].empty());
    EXPECT_TRUE(json["population"]["noise_median"][0]["median"].is_null());
    EXPECT_EQ(json["verdict_changes"], 0.0);

    // The name holds all five characters that XML reserves, and the station's name has angle
    // brackets too, so text from either that reached the page unescaped could break it.
    std::vector<lot::Run> runs = {run("<B&\"1'>", 1, false, "2026-11-02T09:00:00+0100", "bench <1>", 1.5),
                                  run("B2", 1, true, "2026-11-02T10:00:00+0100", "bench <1>", 1.5)};
    const lot::Lot named = lot::analyse(runs, lot::Settings{});
    const std::string page = lot_report::pageText(named, context());
    EXPECT_EQ(xmllintComplaint(page), "");
    EXPECT_NE(page.find("&lt;B&amp;&quot;1&apos;&gt;"), std::string::npos);
    // The JSON must carry the name itself and not its XML form; the parser undoes JSON's own
    // escape of the quote.
    EXPECT_EQ(nlohmann::json::parse(lot_report::jsonText(named, context()))["boards"][0]["board"], "<B&\"1'>");
}

TEST(LotReport, ThePairIsWrittenInTheDirectory) {
    TempDir dir;
    const lot::Lot lot = lot::analyse(richLot(), lot::Settings{});
    const text_files::Written written = lot_report::write(dir.root(), lot, context());
    ASSERT_TRUE(written.ok()) << written.failureMessage();
    EXPECT_EQ(readFile(dir.path(lot_report::pageFile)), lot_report::pageText(lot, context()));
    EXPECT_EQ(readFile(dir.path(lot_report::dataFile)), lot_report::jsonText(lot, context()));

    // The directory does not exist. The failure comes back in the result, with the path of the
    // page in its message.
    const text_files::Written missing = lot_report::write(dir.path("no/such"), lot, context());
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.failureMessage().find("no/such/LOT_REPORT.html"), std::string::npos);
}

}  // namespace

namespace {

// The <svg> element of the figure with this title.
std::string figureSvg(const std::string& page, const std::string& title) {
    // The label lies inside the figure's svg element, so the search goes back from it to the
    // opening tag and forward to the end. The text returned stops before the closing tag, and an
    // unknown title gives an empty string.
    const std::size_t at = page.find("aria-label=\"" + title + "\"");
    if (at == std::string::npos) return {};
    const std::size_t start = page.rfind("<svg xmlns", at), end = page.find("</svg>\n</figure>", at);
    return page.substr(start, end - start);
}

// A lot of 40 boards that read alike, one of which spikes on channel 1's
// largest noise; the boards B30 to B39 each a noise median far off.
std::vector<lot::Run> lotWithASpike() {
    std::vector<lot::Run> runs;
    for (int k = 0; k < 40; ++k) {
        char time[40];
        std::snprintf(time, sizeof time, "2026-11-02T%02d:%02d:00+0100", 8 + k / 10, k % 60);
        lot::Run r = run("B" + std::to_string(k), 1, true, time, "bench1", 1.5 + 0.01 * (k % 7));
        // Replaces the value from run(). The values go from 1.80 to 1.96 in nine steps, shifted by
        // one step per channel, so every channel covers the range.
        for (int c = 0; c < 4; ++c) r.channels[c][static_cast<int>(Figure::NoiseMax)] = 1.8 + 0.02 * ((k + c) % 9);
        runs.push_back(r);
    }
    // Far beyond the other values, this would squeeze all of them into one bar if the axis had to
    // reach it.
    runs[12].channels[1][static_cast<int>(Figure::NoiseMax)] = 45;
    // These go from 5.0 to 5.9 against about 1.5 elsewhere. Ten boards of forty are too few to
    // move the channel's median away from the others.
    for (int k = 30; k < 40; ++k) runs[k].channels[2][static_cast<int>(Figure::NoiseMedian)] = 2 + 0.1 * k;
    // A dead channel counts all its 256 cells but is listed as one defect of the whole channel,
    // which the defect map shows as a note.
    runs[5].channels[3][static_cast<int>(Figure::DeadCells)] = 256;
    runs[5].defects.push_back({3, lot::wholeChannel, "dead_channel"});
    return runs;
}

TEST(LotReport, HistogramsKeepTheHealthyBoardsOnTheAxisAndRingEachOutlier) {
    const lot::Lot lot = lot::analyse(lotWithASpike(), lot::Settings{});
    const qa_limits::Limits limits;
    const lot::FigureInfo& noiseMax = lot::figureInfo(Figure::NoiseMax);
    const figure::Figure f = lot_figures::histogramFigure(lot, noiseMax, limits);
    ASSERT_FALSE(f.empty()) << f.message;
    // The axis is the healthy boards' (1.8 to 1.96), with one bin over it for the spike.
    const lot_figures::Bins bins = lot_figures::histogramBins(lot, noiseMax, limits);
    // The bins take in all channels, so this one value is B12's 45 on channel 1.
    EXPECT_EQ(bins.above, 1);
    EXPECT_EQ(bins.below, 0);
    EXPECT_LT(bins.high(), 2.5);
    EXPECT_LE(bins.low, 1.8);
    EXPECT_LT(f.x.high, 3);
    // Counts the bins that hold at least one board's value on channel 0. Its nine distinct values
    // must reach five bins or more, which shows that the axis resolves them.
    int filled = 0;
    for (int b = 0; b < bins.count; ++b) {
        int n = 0;
        for (const lot::BoardEntry& board : lot.boards)
            n += bins.of(lot.counted(board).channels[0][static_cast<int>(Figure::NoiseMax)]) == b;
        filled += n > 0;
    }
    EXPECT_GE(filled, 5) << "the healthy boards in one bar";
    bool overflowNamed = false;
    // Searching backwards from position 0 can match only at the start of the label, so this tests
    // for a prefix.
    for (const figure::Guide& g : f.guides) overflowNamed = overflowNamed || g.label.rfind("1 over ", 0) == 0;
    EXPECT_TRUE(overflowNamed);
    // The spiking board ringed on its bar of 1 in the overflow bin, in its channel's colour.
    ASSERT_EQ(f.rings.size(), 1u);
    EXPECT_EQ(f.rings[0].colour, figure::channelColour(1));
    // Bins on the axis have the indices 0 to count - 1; the index count itself stands for values
    // above it.
    EXPECT_EQ(bins.of(f.rings[0].x), bins.count);
    EXPECT_EQ(f.rings[0].y, 1);

    // On the page: a ring for each outlier of each figure, on that figure's histogram.
    const std::string page = lot_report::pageText(lot, context());
    EXPECT_EQ(xmllintComplaint(page), "");
    for (const lot::FigureInfo& info : lot::figureTable()) {
        int outliers = 0;
        // Outliers are counted per board and channel, as the rings are. The largest noise has one,
        // B12 on channel 1, so its histogram must hold two rings with the one in the key.
        for (const lot::OutlierBoard& o : lot.outliers) outliers += o.figure == info.figure;
        const std::string svg = figureSvg(page, std::string(info.title) + " (" + info.unit + ")");
        ASSERT_FALSE(svg.empty()) << info.name;
        int rings = 0;
        // Only circles without a fill are rings; other circles in the figure are left out of the
        // count.
        for (std::size_t at = svg.find("<circle"); at != std::string::npos; at = svg.find("<circle", at + 1))
            rings += svg.compare(at, svg.find("/>", at) - at, "") != 0 &&
                     svg.substr(at, svg.find("/>", at) - at).find("fill=\"none\"") != std::string::npos;
        // Each ring on the plot, and one in the key when there are any.
        EXPECT_EQ(rings, outliers > 0 ? outliers + 1 : 0) << info.name;
    }
}

TEST(LotReport, ThePageListsTheWorstOutliersOfEachFigureAndTheJsonAll) {
    const lot::Lot lot = lot::analyse(lotWithASpike(), lot::Settings{});
    int noiseMedianOutliers = 0;
    for (const lot::OutlierBoard& o : lot.outliers) noiseMedianOutliers += o.figure == Figure::NoiseMedian;
    // Makes sure that the lot alone already fills the page's list of ten for this figure, so that
    // the boards added below must push entries off it.
    ASSERT_GE(noiseMedianOutliers, 10);
    std::vector<lot::Run> runs = lotWithASpike();
    for (int k = 0; k < 8; ++k) {  // more than the page shows
        // The noise goes from 9 for C0 to 16 for C7, far from the rest on all four channels. Each
        // of these boards therefore adds four outliers of noise_median.
        lot::Run r = run("C" + std::to_string(k), 1, true, "2026-11-03T09:00:00+0100", "bench1", 9 + k);
        runs.push_back(r);
    }
    const lot::Lot many = lot::analyse(runs, lot::Settings{});
    const std::string page = lot_report::pageText(many, context());
    const nlohmann::json json = nlohmann::json::parse(lot_report::jsonText(many, context()));
    std::size_t inJson = 0;
    for (const nlohmann::json& o : json["outlier_boards"]) inJson += o["figure"] == "noise_median";
    // Ten from B30 to B39 on channel 2 and 8 * 4 = 32 from the C boards make 42, so the page lists
    // 10 and says "and 32 more".
    EXPECT_EQ(inJson, static_cast<std::size_t>(10 + 8 * 4));
    std::vector<std::string> listed;
    std::string more;
    for (const auto& cells : tableRows(page, "outliers")) {
        // The line about the remainder is a row with a single cell, while an outlier has seven;
        // the cell count tells them apart.
        if (cells.size() == 1 && cells[0].find("noise_median") != std::string::npos) more = cells[0];
        if (cells.size() == 7 && cells[2] == "noise_median") listed.push_back(cells[0]);
    }
    // The ten farthest, the farthest first: C7's channels among them.
    std::vector<std::pair<double, std::string>> byDistance;
    // The distance is negated so that an ascending sort puts the farthest first.
    for (const nlohmann::json& o : json["outlier_boards"])
        if (o["figure"] == "noise_median") byDistance.push_back({-o["distance"].get<double>(), o["board"]});
    // Only the distances are compared. Sorting the whole pairs would order ties by board name
    // instead of keeping the JSON's order.
    std::stable_sort(byDistance.begin(), byDistance.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> farthest;
    for (std::size_t k = 0; k < 10; ++k) farthest.push_back(byDistance[k].second);
    // A board appears once for each channel listed, so the names may repeat and their order is
    // part of the check.
    EXPECT_EQ(listed, farthest);
    EXPECT_EQ(listed[0], "C7");
    EXPECT_EQ(more, "and " + std::to_string(inJson - 10) + " more of noise_median in LOT_REPORT.json");
}

TEST(LotReport, LongTablesRepeatTheirHeaderAndLabelsStayInsideTheirFigures) {
    const lot::Lot lot = lot::analyse(lotWithASpike(), lot::Settings{});
    const std::string page = lot_report::pageText(lot, context());
    // Every table with a header row holds it in <thead>, which print repeats on each page it runs over.
    for (const char* table : {"outliers", "population", "boards", "yield"}) {
        const std::size_t at = page.find(std::string("<table class=\"") + table + "\">\n");
        ASSERT_NE(at, std::string::npos) << table;
        // The 12 characters are the 7 of the tag, the line break and the 4 of the row's tag, so
        // the header has to follow the table's opening line directly.
        EXPECT_EQ(page.compare(page.find('\n', at) + 1, 12, "<thead>\n<tr>"), 0) << table;
        // The header must close and the body open before the table ends, so a match found in a
        // later table fails.
        EXPECT_LT(page.find("</thead>\n<tbody>", at), page.find("</table>", at)) << table;
    }
    EXPECT_NE(page.find("thead { display: table-header-group; }"), std::string::npos);
    // The defect map's note on the dead channel's row, whole inside its figure.
    const std::string map = figureSvg(page, "Boards with a defect in each cell");
    ASSERT_FALSE(map.empty());
    // The match refers into the map's text, so it may be used only while that string lives. The
    // lambda lets the result be const.
    const std::smatch width = [&] {
        std::smatch m;
        std::regex_search(map, m, std::regex("viewBox=\"0 0 ([0-9]+) [0-9]+\""));
        return m;
    }();
    ASSERT_EQ(width.size(), 2u);
    // The pattern itself contains a bracket followed by a quote, which would end a plain raw
    // string; the re delimiter prevents that.
    const std::regex note(
        R"re(<text x="([0-9.]+)" y="[0-9.]+" font-size="([0-9.]+)"[^>]*>(whole channel: [^<]*)</text>)re");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(map, found, note)) << map.substr(0, 3000);
    // Only B5 has a dead channel, hence the singular "board".
    EXPECT_EQ(found[3], "whole channel: 1 board");
    // The note's right end is its x plus its width at its font size: groups 1, 3 and 2 of the
    // match. It may not pass the width given by the viewBox, or the text would be cut off.
    EXPECT_LE(std::stod(found[1]) + figure::textWidth(found[3], std::stod(found[2])), std::stod(width[1]));
}

}  // namespace
