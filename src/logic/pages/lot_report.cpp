/*
 * Renders one analysed lot in two forms: jsonText builds the data for programs and pageText the
 * page for people, with its plots made by lot_figures and turned into inline SVG. Both read the
 * same Lot and Context and share helpers such as verdictText, so a change to a figure's meaning or
 * wording usually concerns both. The page shortens some things that the JSON gives in full, the
 * outlier list above all. write builds both texts completely before it hands them over as a pair.
 */
#include "logic/pages/lot_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "logic/analysis/plot_math.h"
#include "logic/formats/markup_text.h"
#include "logic/formats/number_format.h"
#include "logic/pages/figure.h"
#include "logic/pages/lot_figures.h"
#include "logic/pages/page.h"
#include "logic/pages/svg_figure.h"

namespace lot_report {

namespace {

using Json = nlohmann::ordered_json;
using markup_text::xmlEscaped;

// Incomplete is tested first and hides the passed flag, here as in verdictClass, so the word and
// its colour agree. The JSON uses these words too, which makes them part of its format.
const char* verdictText(bool passed, bool incomplete = false) {
    return incomplete ? "INCOMPLETE" : passed ? "PASS" : "FAIL";
}

// The page's class for a verdict: its colour.
std::string verdictClass(bool passed, bool incomplete) { return incomplete ? "incomplete" : passed ? "pass" : "fail"; }

// Numbers on the page: six significant digits, the JSON's to that precision.
std::string pageNumber(double value, int digits = 6) { return page::number(value, digits); }

// lot::wholeChannel is a marker and not a cell number: the page shows it as "all", the JSON as
// null.
std::string cellName(int cell) { return cell == lot::wholeChannel ? "all" : std::to_string(cell); }

// Lists the attempts in the order of retest.runs, for example "1 FAIL, 2 PASS". The entries are
// indices into lot.runs, so they hold only for the lot the retest came from.
std::string attemptsText(const lot::Lot& lot, const lot::Retest& retest) {
    std::string out;
    for (std::size_t k : retest.runs) {
        const lot::Run& run = lot.runs[k];
        out += (out.empty() ? "" : ", ") + std::to_string(run.attempt) + " " + verdictText(run.passed, run.incomplete);
    }
    return out;
}

using page::row;

// On the page, the worst outliers of each figure; the JSON has every one.
constexpr std::size_t outliersShownPerFigure = 10;

// Figures drawn at the size they are shown at in print: a page's width of
// about 720 of their units, two histograms a row.
constexpr int histogramWidth = 460, histogramHeight = 250;
constexpr int wideWidth = 760, mapHeight = 250, trendHeight = 250;

// Joins the short names that the JSON also uses. No figures give an empty string, which leaves the
// table cell blank.
std::string figureNames(const std::vector<lot::Figure>& figures) {
    std::string out;
    for (lot::Figure f : figures) out += (out.empty() ? "" : ", ") + std::string(lot::figureInfo(f).name);
    return out;
}

}  // namespace

// The outlier count comes from outlierBoardCount and not from the length of lot.outliers, whose
// entries are per figure and channel, so one board may have several.
std::string summaryLine(const lot::Lot& lot) {
    return "Lot: " + std::to_string(lot.boards.size()) + " boards, " + std::to_string(lot.passed) + " passed, " +
           std::to_string(lot.failed) + " failed, " + std::to_string(lot.incomplete) + " incomplete, " +
           std::to_string(lot.outlierBoardCount()) + " outliers";
}

// ordered_json keeps keys in the order they are added, so the order of the statements here is the
// order in the file. Values go in as they are, without the page's rounding or its XML escaping.
std::string jsonText(const lot::Lot& lot, const Context& context) {
    Json out;
    // Made an array explicitly, like the lists below: a default Json is null, and a lot without
    // boards should give [] to a reader that loops over it.
    Json boards = Json::array();
    for (const lot::BoardEntry& board : lot.boards) {
        Json figures = Json::array();
        for (lot::Figure f : board.outlierFigures) figures.push_back(lot::figureInfo(f).name);
        boards.push_back({{"board", board.board},
                          {"attempts", board.attempts},
                          {"verdict", verdictText(board.passed, board.incomplete)},
                          {"run_id", lot.counted(board).runId},
                          {"outlier_figures", figures}});
    }
    out["boards"] = boards;
    out["passed"] = lot.passed;
    out["failed"] = lot.failed;
    out["incomplete"] = lot.incomplete;
    out["revoked_runs"] = lot.revokedRuns;

    Json population = Json::object();
    for (const lot::FigureInfo& info : lot::figureTable()) {
        Json channels = Json::array();
        for (int c = 0; c < tables::channels; ++c) {
            // The population is indexed by the figure's enum value and then by channel, so the
            // figure table and the enum must agree. With no boards, the median and spread have no
            // meaning and are written as null, not as 0.
            const lot::Population& p = lot.population[static_cast<int>(info.figure)][c];
            channels.push_back({{"channel", c},
                                {"boards", p.boards},
                                {"median", p.boards > 0 ? Json(p.median) : Json(nullptr)},
                                {"spread", p.boards > 0 ? Json(p.spread) : Json(nullptr)},
                                {"outlier_factor", lot.settings.outlierFactor}});
        }
        population[info.name] = channels;
    }
    out["population"] = population;

    // Written in the lot's own order and in full, while the page sorts by distance and cuts the
    // list.
    Json outliers = Json::array();
    for (const lot::OutlierBoard& o : lot.outliers)
        outliers.push_back({{"board", o.board},
                            {"figure", lot::figureInfo(o.figure).name},
                            {"channel", o.channel},
                            {"value", o.value},
                            {"median", o.median},
                            {"distance", o.distance}});
    out["outlier_boards"] = outliers;

    Json recurring = Json::array();
    for (const lot::RecurringCell& r : lot.recurringCells)
        recurring.push_back({{"channel", r.channel}, {"cell", r.cell}, {"kind", r.kind}, {"boards", r.boards}});
    out["recurring_cells"] = recurring;
    out["recurring_cell_boards"] = lot.settings.recurringBoards;

    Json retests = Json::array();
    for (const lot::Retest& retest : lot.retests) {
        // attempts and verdicts run in parallel: entry k of both describes the same run.
        Json attempts = Json::array(), verdicts = Json::array(), changed = Json::array();
        for (std::size_t k : retest.runs) {
            attempts.push_back(lot.runs[k].attempt);
            verdicts.push_back(verdictText(lot.runs[k].passed, lot.runs[k].incomplete));
        }
        // A null cell means the whole channel. A null before or after means that attempt had no
        // defect there, which the page spells "none".
        for (const lot::ChangedCell& cell : retest.changedCells)
            changed.push_back({{"channel", cell.channel},
                               {"cell", cell.cell == lot::wholeChannel ? Json(nullptr) : Json(cell.cell)},
                               {"before", cell.before.empty() ? Json(nullptr) : Json(cell.before)},
                               {"after", cell.after.empty() ? Json(nullptr) : Json(cell.after)}});
        retests.push_back(
            {{"board", retest.board}, {"attempts", attempts}, {"verdicts", verdicts}, {"changed_cells", changed}});
    }
    out["retests"] = retests;
    out["verdict_changes"] = lot.verdictChangeShare();
    Json repeatability = Json::array();
    for (const lot::KindRepeatability& kind : lot.repeatability)
        repeatability.push_back(
            {{"kind", kind.kind}, {"flagged", kind.flagged}, {"differing", kind.differing}, {"share", kind.share()}});
    out["repeatability"] = repeatability;

    Json days = Json::array();
    for (const lot::DayYield& day : lot.days)
        days.push_back({{"day", day.day}, {"passed", day.passed}, {"failed", day.failed}, {"yield", day.yield()}});
    out["yield_by_day"] = days;

    // An unset bound becomes null, so that a reader can tell "no selection" from a text.
    const auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
    // A braced list in which each element is a pair starting with a string becomes a JSON object;
    // an element of another shape would turn the whole into an array.
    out["selection"] = {
        {"since", orNull(context.since)}, {"until", orNull(context.until)}, {"station", orNull(context.station)}};
    out["database"] = context.database;
    out["limits_file"] = context.limitsFromFile ? Json(qa_limits::limitsFile) : Json(nullptr);
    out["time"] = context.time;
    out["program"] = {{"name", context.program}, {"version", context.version}};
    // Indented by two spaces. dump throws on a string that is not valid UTF-8; write calls this
    // before it writes, so the files on disk are then left alone.
    return out.dump(2) + "\n";
}

namespace {

// Works figure by figure, because distances are ranked within a figure and the limit on rows
// applies to each one separately.
std::string outliersSection(const lot::Lot& lot) {
    std::string page = "<h2>Outlier boards</h2>\n";
    if (lot.outliers.empty()) return page + "<p>None.</p>\n";
    page += "<p class=\"note\">The " + std::to_string(outliersShownPerFigure) +
            " farthest from the lot's median of each figure; LOT_REPORT.json lists every one.</p>\n";
    page += page::tableStart("outliers",
                             {"Board", "Verdict", "Figure", "Channel", "Value", "Median", "Distance (spreads)"});
    for (const lot::FigureInfo& info : lot::figureTable()) {
        // Pointers into lot.outliers, which stays unchanged during the call, so sorting them
        // leaves the lot's order alone.
        std::vector<const lot::OutlierBoard*> of;
        for (const lot::OutlierBoard& o : lot.outliers)
            if (o.figure == info.figure) of.push_back(&o);
        // Farthest first; the stable sort keeps the lot's order among equal distances, so the same
        // lot gives the same page.
        std::stable_sort(of.begin(), of.end(), [](const lot::OutlierBoard* a, const lot::OutlierBoard* b) {
            return a->distance > b->distance;
        });
        for (std::size_t k = 0; k < of.size() && k < outliersShownPerFigure; ++k) {
            const lot::OutlierBoard& o = *of[k];
            // An outlier entry carries no verdict, so its board is looked up by name. Both flags
            // are guarded by the end() test, and a name not found would read as FAIL. The search
            // is linear but runs at most ten times per figure.
            const auto board = std::find_if(lot.boards.begin(), lot.boards.end(),
                                            [&](const lot::BoardEntry& b) { return b.board == o.board; });
            const bool passed = board != lot.boards.end() && board->passed;
            const bool incomplete = board != lot.boards.end() && board->incomplete;
            page += row({xmlEscaped(o.board),
                         "<span class=\"" + verdictClass(passed, incomplete) + "\">" + verdictText(passed, incomplete) +
                             "</span>",
                         info.name, std::to_string(o.channel), pageNumber(o.value), pageNumber(o.median),
                         pageNumber(o.distance, 4)});
        }
        // Says how many rows were cut: 14 outliers of a figure show 10 and "and 4 more". The
        // colspan must match the table's seven columns.
        if (of.size() > outliersShownPerFigure)
            page += "<tr><td class=\"text note\" colspan=\"7\">and " +
                    std::to_string(of.size() - outliersShownPerFigure) + " more of " + info.name +
                    " in LOT_REPORT.json</td></tr>\n";
    }
    return page + page::tableEnd();
}

// A row per figure, a column per channel, each cell the median over the
// spread: narrow enough for an A4 page.
std::string populationSection(const lot::Lot& lot, const Context& context) {
    std::string page = "<h2>Population</h2>\n";
    // The four channel headings are written out while the cells below follow tables::channels; the
    // two must be changed together.
    page += page::tableStart("population", {"Figure", "Unit", "Floor", "CH0", "CH1", "CH2", "CH3"});
    for (const lot::FigureInfo& info : lot::figureTable()) {
        std::vector<std::string> cells = {info.title, info.unit, pageNumber(info.spreadFloor)};
        for (int c = 0; c < tables::channels; ++c) {
            const lot::Population& p = lot.population[static_cast<int>(info.figure)][c];
            // A channel without boards shows "-", so that it is not mistaken for a median of 0.
            cells.push_back(p.boards > 0 ? pageNumber(p.median) + "<br/>\u00b1 " + pageNumber(p.spread) : "-");
        }
        page += row(cells);
    }
    page += page::tableEnd() +
            "<p class=\"note\">Each channel's median over the boards, and below it the robust spread.</p>\n";
    // One histogram per row of the table above, in the same order. The limits drawn are those of
    // the context.
    for (const lot::FigureInfo& info : lot::figureTable())
        page +=
            "<figure class=\"half\">\n" +
            svg_figure::svg(lot_figures::histogramFigure(lot, info, context.limits), histogramWidth, histogramHeight) +
            "</figure>\n";
    return page;
}

}  // namespace

// Appends the sections in reading order to one string. The markup is put together by hand, so each
// opened tag has to be closed here and free text has to be escaped where it is inserted.
std::string pageText(const lot::Lot& lot, const Context& context) {
    std::string page = page::prologue("Lot report");
    page += "<h1>Lot report</h1>\n";
    page += "<p class=\"summary\" id=\"summary\">" + xmlEscaped(summaryLine(lot)) + "</p>\n";

    // The value is inserted as markup, so the caller escapes any free text first.
    const auto field = [](const char* name, const std::string& value) {
        return std::string("<tr><th>") + name + "</th><td>" + value + "</td></tr>\n";
    };
    page += "<table class=\"identity\">\n";
    page += field("Database", xmlEscaped(context.database));
    // Joins the parts that are set, as in "since A, station B". It is escaped once, after joining;
    // escaping the parts as well would show entities to the reader.
    std::string selection;
    if (!context.since.empty()) selection += "since " + context.since;
    if (!context.until.empty()) selection += (selection.empty() ? "" : ", ") + std::string("until ") + context.until;
    if (!context.station.empty())
        selection += (selection.empty() ? "" : ", ") + std::string("station ") + context.station;
    page += field("Runs", selection.empty() ? "all" : xmlEscaped(selection));
    page += field("Revoked runs left out", std::to_string(lot.revokedRuns));
    page += field("Outlier board", "a channel figure more than " + pageNumber(lot.settings.outlierFactor) +
                                       " robust spreads from the lot's median");
    page += field("Recurring cell",
                  "a defect of one kind on at least " + std::to_string(lot.settings.recurringBoards) + " boards");
    // Names the same constant as limits_file in the JSON, which has null where the page says "the
    // defaults".
    page += field("Limits", context.limitsFromFile ? std::string(qa_limits::limitsFile) : "the defaults");
    page += field("Program", xmlEscaped(context.program + " " + context.version));
    page += field("Time", xmlEscaped(context.time));
    page += "</table>\n";
    page +=
        "<p class=\"note\">Each board counts with its latest attempt that is not revoked. A robust spread is 1.4826 "
        "times the median absolute deviation, never taken below the figure's floor. Each histogram's axis covers "
        "what the lot makes ordinary; boards beyond it are counted at its ends, and each outlier board is ringed "
        "on its bar.</p>\n";

    page += outliersSection(lot);
    page += populationSection(lot, context);

    page += "<h2>Recurring cells</h2>\n";
    if (lot.recurringCells.empty()) {
        page += "<p>None.</p>\n";
    } else {
        page += page::tableStart("recurring", {"Channel", "Cell", "Kind", "Boards"});
        for (const lot::RecurringCell& r : lot.recurringCells)
            page += row({std::to_string(r.channel), std::to_string(r.cell), r.kind, std::to_string(r.boards)});
        page += page::tableEnd();
    }
    // Drawn even when no cell recurs, because the map shows defects on any number of boards, also
    // those below the recurring threshold.
    page += "<figure>\n" + svg_figure::svg(lot_figures::cellMapFigure(lot), wideWidth, mapHeight) + "</figure>\n";

    page += "<h2>Retests</h2>\n";
    // The repeatability table sits in the else branch too, since it compares attempts and has
    // nothing to compare without a retest.
    if (lot.retests.empty()) {
        page += "<p>No board was tested more than once.</p>\n";
    } else {
        page += "<p id=\"verdict-changes\">Verdict changed on " + std::to_string(lot.verdictChanges) + " of " +
                std::to_string(lot.retests.size()) + " retested boards (share " +
                pageNumber(lot.verdictChangeShare(), 4) + ") between their last two attempts.</p>\n";
        page += page::tableStart("retests", {"Board", "Attempts", "Cells that changed"});
        for (const lot::Retest& retest : lot.retests) {
            std::string changed;
            for (const lot::ChangedCell& cell : retest.changedCells)
                changed += (changed.empty() ? "" : ", ") + std::to_string(cell.channel) + ":" + cellName(cell.cell) +
                           " " + (cell.before.empty() ? "none" : cell.before) + " \u2192 " +
                           (cell.after.empty() ? "none" : cell.after);
            page += "<tr><td>" + xmlEscaped(retest.board) + "</td><td class=\"text\">" + attemptsText(lot, retest) +
                    "</td><td class=\"text\">" + (changed.empty() ? "none" : changed) + "</td></tr>\n";
        }
        page += page::tableEnd();
        page += "<h3>The tester's repeatability</h3>\n";
        page += page::tableStart("repeatability", {"Kind", "Cells flagged in either attempt", "In one only", "Share"});
        for (const lot::KindRepeatability& kind : lot.repeatability)
            page += row(
                {kind.kind, std::to_string(kind.flagged), std::to_string(kind.differing), pageNumber(kind.share(), 4)});
        page += page::tableEnd() +
                "<p class=\"note\">A good tester gives the same board the same answer: the share should "
                "be near 0.</p>\n";
    }

    page += "<h2>Stations</h2>\n";
    // Starts at the opposite extremes, so that the first time that parses sets both. Runs whose
    // time does not parse are passed over.
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    for (const lot::Run& run : lot.runs) {
        std::int64_t seconds = 0;
        if (!lot::parseTime(run.time, seconds)) continue;
        first = std::min(first, seconds);
        last = std::max(last, seconds);
    }
    // Days for a lot tested over days, hours for one tested in a day or two, minutes for a session.
    const std::int64_t span = first <= last ? last - first : 0;
    const double unitSeconds = span > 2 * 86400 ? 86400 : span > 2 * 3600 ? 3600 : 60;
    const char* unit = unitSeconds == 86400 ? "days" : unitSeconds == 3600 ? "hours" : "minutes";
    // Finds the earliest run's time as it was written, to name the axis. Times are compared as
    // parsed seconds, and among runs with the same earliest second the last one's text is kept.
    std::string firstTime;
    for (const lot::Run& run : lot.runs) {
        std::int64_t seconds = 0;
        if (lot::parseTime(run.time, seconds) && seconds == first) firstTime = run.time;
    }
    const std::string unitName = std::string(unit) + " since " + firstTime;
    // Each station is plotted from the lot's first test and in the same unit, so a given x means
    // the same moment at each of them.
    for (const lot::StationTrend& station : lot.stations) {
        page += "<h3>" + xmlEscaped(station.station) + ": " + std::to_string(station.runs.size()) + " tests</h3>\n";
        // Only these two: trendFigure has running medians for no other figure.
        for (lot::Figure f : {lot::Figure::NoiseMedian, lot::Figure::PedestalSpread})
            page += "<figure>\n" +
                    svg_figure::svg(
                        lot_figures::trendFigure(lot, station, f, static_cast<double>(first), unitSeconds, unitName),
                        wideWidth, trendHeight) +
                    "</figure>\n";
    }
    page += "<h3>Yield by day</h3>\n";
    if (lot.days.empty()) {
        page += "<p>No board.</p>\n";
    } else {
        // Boards is the sum of passed and failed. The yield is a share, shown here as a
        // percentage: 0.95 becomes "95 %", while the JSON keeps the share.
        page += page::tableStart("yield", {"Day", "Boards", "Passed", "Failed", "Yield"});
        for (const lot::DayYield& day : lot.days)
            page += row({xmlEscaped(day.day), std::to_string(day.passed + day.failed), std::to_string(day.passed),
                         std::to_string(day.failed), pageNumber(100 * day.yield(), 4) + " %"});
        page += page::tableEnd();
    }

    // The full list, in the same order as the JSON's boards. Run is the id of the attempt that
    // counts, so a row can be traced to its data.
    page += "<h2>Boards</h2>\n";
    page += page::tableStart("boards", {"Board", "Attempts", "Verdict", "Run", "Outlier figures"});
    for (const lot::BoardEntry& board : lot.boards)
        page += "<tr><td>" + xmlEscaped(board.board) + "</td><td>" + std::to_string(board.attempts) +
                "</td><td class=\"" + verdictClass(board.passed, board.incomplete) + "\">" +
                verdictText(board.passed, board.incomplete) + "</td><td class=\"text\">" +
                xmlEscaped(lot.counted(board).runId) + "</td><td class=\"text\">" + figureNames(board.outlierFigures) +
                "</td></tr>\n";
    page += page::tableEnd() + page::epilogue();
    return page;
}

// Both texts are finished before anything is written, so an exception while building either one
// leaves the old pair in place. An empty dir gives bare file names, relative to the working
// directory; "out" gives "out/LOT_REPORT.html".
text_files::Written write(const std::string& dir, const lot::Lot& lot, const Context& context) {
    const std::string prefix = dir.empty() ? "" : dir + "/";
    // Named variables, because only their c_str() pointers are passed on and the strings must
    // outlive the call.
    const std::string pageName = prefix + pageFile, dataName = prefix + dataFile;
    const std::string page = pageText(lot, context), data = jsonText(lot, context);
    return text_files::writeWholeFiles({{pageName.c_str(), page}, {dataName.c_str(), data}});
}

}  // namespace lot_report
