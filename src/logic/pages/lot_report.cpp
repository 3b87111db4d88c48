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

namespace lot_report {

namespace {

using Json = nlohmann::ordered_json;
using markup_text::xmlEscaped;

const char* verdictText(bool passed, bool incomplete = false) {
    return incomplete ? "INCOMPLETE" : passed ? "PASS" : "FAIL";
}

// Numbers on the page: six significant digits, the JSON's to that precision.
std::string pageNumber(double value, int digits = 6) {
    return std::isfinite(value) ? number_format::significant(value, digits) : "-";
}

std::string cellName(int cell) { return cell == lot::wholeChannel ? "all" : std::to_string(cell); }

std::string attemptsText(const lot::Lot& lot, const lot::Retest& retest) {
    std::string out;
    for (std::size_t k : retest.runs) {
        const lot::Run& run = lot.runs[k];
        out += (out.empty() ? "" : ", ") + std::to_string(run.attempt) + " " + verdictText(run.passed, run.incomplete);
    }
    return out;
}

// ---- drawing

std::string num(double value) { return number_format::coordinate(value); }

std::string hex(const figure::Colour& colour) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (int part : {colour.r, colour.g, colour.b}) {
        out += digits[part >> 4];
        out += digits[part & 15];
    }
    return out;
}

constexpr figure::Colour limitColour{200, 0, 0};
constexpr figure::Colour axisColour{90, 90, 90};

class Svg {
public:
    Svg(int width, int height) : width_(width), height_(height) {
        out_ = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) + " " +
               std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
               std::to_string(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
        rect(0, 0, width, height, figure::background);
    }
    void line(double x1, double y1, double x2, double y2, const figure::Colour& colour, double width,
              const char* dash = nullptr) {
        out_ += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
                "\" stroke=\"" + hex(colour) + "\" stroke-width=\"" + num(width) + "\"";
        if (dash) out_ += std::string(" stroke-dasharray=\"") + dash + "\"";
        out_ += "/>\n";
    }
    void rect(double x, double y, double w, double h, const figure::Colour& fill) {
        out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) +
                "\" fill=\"" + hex(fill) + "\"/>\n";
    }
    void dot(double x, double y, double r, const figure::Colour& fill) {
        out_ += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" fill=\"" + hex(fill) +
                "\" fill-opacity=\"0.6\"/>\n";
    }
    void polyline(const std::vector<std::pair<double, double>>& points, const figure::Colour& colour, double width) {
        if (points.size() < 2) return;
        out_ += "<polyline fill=\"none\" stroke=\"" + hex(colour) + "\" stroke-width=\"" + num(width) + "\" points=\"";
        for (const auto& [x, y] : points) out_ += num(x) + "," + num(y) + " ";
        out_.back() = '"';
        out_ += "/>\n";
    }
    // Text whose baseline is at y.
    void text(const std::string& text, double x, double y, double px, const figure::Colour& colour,
              const char* anchor = "start", bool bold = false) {
        out_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + num(px) + "\" fill=\"" + hex(colour) +
                "\"";
        if (std::string(anchor) != "start") out_ += std::string(" text-anchor=\"") + anchor + "\"";
        if (bold) out_ += " font-weight=\"bold\"";
        out_ += ">" + xmlEscaped(text) + "</text>\n";
    }
    std::string done() { return out_ + "</svg>"; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::string out_;
    int width_, height_;
};

// A plot area with its axes, ticks and labels.
struct Axes {
    figure::Rect area;
    plot_math::LinearMap toX{0, 1, 0, 1}, toY{0, 1, 0, 1};
};

Axes drawAxes(Svg& svg, const figure::Rect& area, const plot_math::Range& x, const plot_math::Range& y,
              const std::string& xTitle, const std::string& yTitle) {
    Axes axes{area,
              {x.low, x.high, double(area.x), double(area.right())},
              {y.low, y.high, double(area.bottom()), double(area.y)}};
    const plot_math::Ticks xTicks = plot_math::roundTicks(x, 6), yTicks = plot_math::roundTicks(y, 4);
    for (int k = 0; k < yTicks.count; ++k) {
        const double py = axes.toY.toPixel(yTicks.value(k));
        svg.line(area.x, py, area.right(), py, figure::gridColour, 1);
        svg.text(plot_math::tickLabel(yTicks, k), area.x - 4, py + 4, 11, figure::textColour, "end");
    }
    for (int k = 0; k < xTicks.count; ++k) {
        const double px = axes.toX.toPixel(xTicks.value(k));
        svg.line(px, area.bottom(), px, area.bottom() + 4, axisColour, 1);
        svg.text(plot_math::tickLabel(xTicks, k), px, area.bottom() + 16, 11, figure::textColour, "middle");
    }
    svg.line(area.x, area.bottom(), area.right(), area.bottom(), axisColour, 1);
    svg.line(area.x, area.y, area.x, area.bottom(), axisColour, 1);
    svg.text(xTitle, area.x + area.width / 2.0, area.bottom() + 30, 11, figure::textColour, "middle");
    if (!yTitle.empty()) svg.text(yTitle, area.x, area.y - 6, 11, figure::textColour);
    return axes;
}

void channelKey(Svg& svg, double right, double y) {
    for (int c = tables::channels - 1; c >= 0; --c) {
        const double x = right - (tables::channels - c) * 44;
        svg.line(x, y - 4, x + 14, y - 4, figure::channelColour(c), 3);
        svg.text("CH" + std::to_string(c), x + 17, y, 11, figure::textColour);
    }
}

// A figure's values over the lot's boards, one outline per channel, with the
// verdict's limits as dashed red lines.
std::string histogram(const lot::Lot& lot, const lot::FigureInfo& info, const qa_limits::Limits& limits) {
    Svg svg(440, 210);
    const int f = static_cast<int>(info.figure);
    svg.text(std::string(info.title) + " (" + info.unit + ")", 8, 16, 13, figure::textColour, "start", true);
    std::array<std::vector<double>, tables::channels> values;
    plot_math::Extent extent;
    for (const lot::BoardEntry& board : lot.boards)
        for (int c = 0; c < tables::channels; ++c) {
            const double value = lot.counted(board).channels[c][f];
            if (!std::isfinite(value)) continue;
            values[c].push_back(value);
            extent.add(value);
        }
    if (extent.empty) {
        svg.text("measured on no board of the lot", 220, 110, 13, figure::messageColour, "middle");
        return svg.done();
    }
    const lot::FigureLimits bounds = lot::figureLimits(info.figure, limits);
    for (double limit : {bounds.low, bounds.high})
        if (std::isfinite(limit)) extent.add(limit);
    plot_math::Range x = plot_math::axisRange(extent, 0.04);
    const bool counts = std::string(info.unit) == "cells";
    int bins = 24;
    double width = x.span() / bins;
    if (counts) {  // whole numbers: one bin per value where that is few enough
        // At least five values wide, so a lot without defects still has an axis.
        x = {std::floor(extent.low) - 0.5, std::max(std::ceil(extent.high), std::floor(extent.low) + 4) + 0.5};
        bins = static_cast<int>(x.span());
        width = 1;
        if (bins > 40) {
            width = std::ceil(x.span() / 24);
            bins = static_cast<int>(std::ceil(x.span() / width));
            x.high = x.low + bins * width;
        }
    }
    std::array<std::vector<int>, tables::channels> counted;
    int most = 1;
    for (int c = 0; c < tables::channels; ++c) {
        counted[c].assign(static_cast<std::size_t>(bins), 0);
        for (double value : values[c]) {
            const int bin = std::min(bins - 1, std::max(0, static_cast<int>((value - x.low) / width)));
            most = std::max(most, ++counted[c][static_cast<std::size_t>(bin)]);
        }
    }
    const Axes axes = drawAxes(svg, {46, 40, 380, 126}, x, {0, most * 1.08}, "", "boards");
    channelKey(svg, 432, 32);
    for (int c = 0; c < tables::channels; ++c) {
        std::vector<std::pair<double, double>> outline;
        const double shift = (c - 1.5) * 0.8;  // channels that agree stay apart
        for (int b = 0; b < bins; ++b) {
            const double y = axes.toY.toPixel(counted[c][static_cast<std::size_t>(b)]);
            outline.push_back({axes.toX.toPixel(x.low + b * width) + shift, y});
            outline.push_back({axes.toX.toPixel(x.low + (b + 1) * width) + shift, y});
        }
        outline.insert(outline.begin(), {outline.front().first, axes.toY.toPixel(0)});
        outline.push_back({outline.back().first, axes.toY.toPixel(0)});
        svg.polyline(outline, figure::channelColour(c), 1.5);
    }
    for (double limit : {bounds.low, bounds.high}) {
        if (!std::isfinite(limit)) continue;
        const double px = axes.toX.toPixel(limit);
        svg.line(px, axes.area.y, px, axes.area.bottom(), limitColour, 1.5, "5,3");
        // The label beside the line, on the side with room for it.
        const bool left = px > axes.area.x + axes.area.width * 0.75;
        svg.text("limit " + number_format::significant(limit, 4), left ? px - 3 : px + 3, axes.area.y + 10, 10,
                 limitColour, left ? "end" : "start");
    }
    return svg.done();
}

figure::Colour heat(int boards, int most) {
    if (boards <= 0) return figure::goodCellColour;
    const double t = most > 1 ? static_cast<double>(boards - 1) / (most - 1) : 1;
    const auto mix = [t](int from, int to) { return static_cast<std::uint8_t>(std::lround(from + (to - from) * t)); };
    return {mix(254, 165), mix(204, 0), mix(92, 38)};
}

// The lot's defects by cell position: a row per channel, each cell shaded by
// the number of boards with a defect there.
std::string cellMap(const lot::Lot& lot) {
    constexpr double cellWidth = 2.6, rowHeight = 22, left = 46, top = 34;
    Svg svg(760, 200);
    svg.text("Boards with a defect in each cell", 8, 16, 13, figure::textColour, "start", true);
    int most = 0;
    for (const auto& row : lot.cellBoards)
        for (int boards : row) most = std::max(most, boards);
    for (int c = 0; c < tables::channels; ++c) {
        const double y = top + c * (rowHeight + 2);
        svg.text("CH" + std::to_string(c), left - 6, y + 15, 11, figure::textColour, "end");
        const auto& row = lot.cellBoards[c];
        for (int first = 0; first < tables::cells;) {
            int end = first;
            while (end < tables::cells && row[end] == row[first]) ++end;
            svg.rect(left + first * cellWidth, y, (end - first) * cellWidth, rowHeight, heat(row[first], most));
            first = end;
        }
        if (lot.channelBoards[c] > 0)
            svg.text("channel: " + std::to_string(lot.channelBoards[c]), left + tables::cells * cellWidth + 6, y + 15,
                     10, figure::textColour);
    }
    const double axisY = top + tables::channels * (rowHeight + 2) + 2;
    for (int cell = 0; cell <= tables::cells; cell += 32) {
        const double x = left + std::min(cell, tables::cells - 1) * cellWidth + cellWidth / 2;
        svg.line(x, axisY, x, axisY + 4, axisColour, 1);
        svg.text(std::to_string(std::min(cell, tables::cells - 1)), x, axisY + 16, 11, figure::textColour, "middle");
    }
    svg.text("cell", left + tables::cells * cellWidth / 2, axisY + 30, 11, figure::textColour, "middle");
    // The key: none, one board, and the most any cell has.
    double x = left;
    const double keyY = axisY + 40;
    std::vector<int> shown = {0, 1};
    if (most > 2) shown.push_back((most + 1) / 2);
    if (most > 1) shown.push_back(most);
    for (int boards : shown) {
        svg.rect(x, keyY - 10, 14, 12, heat(boards, most));
        const std::string label = boards == 0 ? "none" : std::to_string(boards) + (boards == 1 ? " board" : " boards");
        svg.text(label, x + 18, keyY, 11, figure::textColour);
        x += 30 + figure::textWidth(label, 11);
    }
    return svg.done();
}

// One station's figure against the time of each test, with its running median.
std::string trendPlot(const lot::Lot& lot, const lot::StationTrend& station, lot::Figure figure, double origin,
                      double unitSeconds, const std::string& unitName) {
    Svg svg(760, 220);
    const int f = static_cast<int>(figure);
    const std::array<std::vector<double>, tables::channels>& trend =
        figure == lot::Figure::NoiseMedian ? station.noiseTrend : station.spreadTrend;
    svg.text(std::string(lot::figureInfo(figure).title) + " at " + station.station + " (" +
                 lot::figureInfo(figure).unit + "), with the running median of the last " +
                 std::to_string(lot::trendWindow) + " tests",
             8, 16, 13, figure::textColour, "start", true);
    std::vector<double> at;
    plot_math::Extent xs, ys;
    for (std::size_t k : station.runs) {
        std::int64_t seconds = 0;
        const double x = lot::parseTime(lot.runs[k].time, seconds) ? (seconds - origin) / unitSeconds : 0;
        at.push_back(x);
        xs.add(x);
        for (int c = 0; c < tables::channels; ++c)
            if (std::isfinite(lot.runs[k].channels[c][f])) ys.add(lot.runs[k].channels[c][f]);
    }
    const Axes axes =
        drawAxes(svg, {56, 40, 690, 136}, plot_math::axisRange(xs), plot_math::axisRange(ys), unitName, "");
    channelKey(svg, 752, 32);
    for (int c = 0; c < tables::channels; ++c) {
        std::vector<std::pair<double, double>> line;
        for (std::size_t k = 0; k < station.runs.size(); ++k) {
            const double value = lot.runs[station.runs[k]].channels[c][f];
            const double px = axes.toX.toPixel(at[k]);
            if (std::isfinite(value)) svg.dot(px, axes.toY.toPixel(value), 2.5, figure::channelColour(c));
            if (std::isfinite(trend[c][k])) line.push_back({px, axes.toY.toPixel(trend[c][k])});
        }
        svg.polyline(line, figure::channelColour(c), 1.5);
    }
    return svg.done();
}

const char* pageStyle = R"(
@page { size: A4; margin: 14mm; }
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #111; margin: 0 auto; max-width: 190mm; }
h1 { font-size: 16pt; margin: 0 0 4pt 0; }
h2 { font-size: 12pt; margin: 14pt 0 4pt 0; border-bottom: 1px solid #bbb; }
h3 { font-size: 10pt; margin: 8pt 0 2pt 0; }
h2, h3 { break-after: avoid; page-break-after: avoid; }
table { border-collapse: collapse; margin: 4pt 0; }
th, td { border: 1px solid #bbb; padding: 2pt 5pt; text-align: right; }
th:first-child, td:first-child { text-align: left; }
td.text, th.text { text-align: left; }
tr { break-inside: avoid; page-break-inside: avoid; }
.summary { font-size: 16pt; font-weight: bold; margin: 6pt 0; }
.pass { color: #0a6b0a; }
.fail { color: #b00000; }
.note { color: #555; }
.identity td, .identity th { border: none; padding: 1pt 8pt 1pt 0; text-align: left; }
.population td, .population th { font-size: 8.5pt; padding: 1pt 3pt; }
figure { margin: 8pt 0; break-inside: avoid; page-break-inside: avoid; }
figure.half { display: inline-block; width: 49%; margin: 4pt 0; vertical-align: top; }
svg { width: 100%; height: auto; }
)";

std::string row(const std::vector<std::string>& cells, const char* tag = "td") {
    std::string out = "<tr>";
    for (const std::string& cell : cells) out += std::string("<") + tag + ">" + cell + "</" + tag + ">";
    return out + "</tr>\n";
}

std::string figureNames(const std::vector<lot::Figure>& figures) {
    std::string out;
    for (lot::Figure f : figures) out += (out.empty() ? "" : ", ") + std::string(lot::figureInfo(f).name);
    return out;
}

}  // namespace

std::string summaryLine(const lot::Lot& lot) {
    return "Lot: " + std::to_string(lot.boards.size()) + " boards, " + std::to_string(lot.passed) + " passed, " +
           std::to_string(lot.failed) + " failed, " + std::to_string(lot.incomplete) + " incomplete, " +
           std::to_string(lot.outlierBoardCount()) + " outliers";
}

std::string jsonText(const lot::Lot& lot, const Context& context) {
    Json out;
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
        Json attempts = Json::array(), verdicts = Json::array(), changed = Json::array();
        for (std::size_t k : retest.runs) {
            attempts.push_back(lot.runs[k].attempt);
            verdicts.push_back(verdictText(lot.runs[k].passed, lot.runs[k].incomplete));
        }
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

    const auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
    out["selection"] = {
        {"since", orNull(context.since)}, {"until", orNull(context.until)}, {"station", orNull(context.station)}};
    out["database"] = context.database;
    out["limits_file"] = context.limitsFromFile ? Json(qa_limits::limitsFile) : Json(nullptr);
    out["time"] = context.time;
    out["program"] = {{"name", context.program}, {"version", context.version}};
    return out.dump(2) + "\n";
}

std::string pageText(const lot::Lot& lot, const Context& context) {
    std::string page;
    page += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n";
    page += "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"UTF-8\"/>\n";
    page += "<title>Lot report</title>\n<style>" + std::string(pageStyle) + "</style>\n</head>\n<body>\n";
    page += "<h1>Lot report</h1>\n";
    page += "<p class=\"summary\" id=\"summary\">" + xmlEscaped(summaryLine(lot)) + "</p>\n";

    const auto field = [](const char* name, const std::string& value) {
        return std::string("<tr><th>") + name + "</th><td>" + value + "</td></tr>\n";
    };
    page += "<table class=\"identity\">\n";
    page += field("Database", xmlEscaped(context.database));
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
    page += field("Limits", context.limitsFromFile ? std::string(qa_limits::limitsFile) : "the defaults");
    page += field("Program", xmlEscaped(context.program + " " + context.version));
    page += field("Time", xmlEscaped(context.time));
    page += "</table>\n";
    page +=
        "<p class=\"note\">Each board counts with its latest attempt that is not revoked. A robust spread is 1.4826 "
        "times the median absolute deviation, never taken below the figure's floor.</p>\n";

    page += "<h2>Outlier boards</h2>\n";
    if (lot.outliers.empty()) {
        page += "<p>None.</p>\n";
    } else {
        page += "<table class=\"outliers\">\n" +
                row({"Board", "Verdict", "Figure", "Channel", "Value", "Median", "Distance (spreads)"}, "th");
        for (const lot::OutlierBoard& o : lot.outliers) {
            const auto board = std::find_if(lot.boards.begin(), lot.boards.end(),
                                            [&](const lot::BoardEntry& b) { return b.board == o.board; });
            const bool passed = board != lot.boards.end() && board->passed;
            const bool incomplete = board != lot.boards.end() && board->incomplete;
            page += row({xmlEscaped(o.board),
                         std::string("<span class=\"") + (passed && !incomplete ? "pass\">" : "fail\">") +
                             verdictText(passed, incomplete) + "</span>",
                         lot::figureInfo(o.figure).name, std::to_string(o.channel), pageNumber(o.value),
                         pageNumber(o.median), pageNumber(o.distance, 4)});
        }
        page += "</table>\n";
    }

    page += "<h2>Population</h2>\n<table class=\"population\">\n";
    page += row({"Figure", "Unit", "Floor", "CH0 median", "CH0 spread", "CH1 median", "CH1 spread", "CH2 median",
                 "CH2 spread", "CH3 median", "CH3 spread"},
                "th");
    for (const lot::FigureInfo& info : lot::figureTable()) {
        std::vector<std::string> cells = {info.name, info.unit, pageNumber(info.spreadFloor)};
        for (int c = 0; c < tables::channels; ++c) {
            const lot::Population& p = lot.population[static_cast<int>(info.figure)][c];
            cells.push_back(p.boards > 0 ? pageNumber(p.median) : "-");
            cells.push_back(p.boards > 0 ? pageNumber(p.spread) : "-");
        }
        page += row(cells);
    }
    page += "</table>\n";
    for (const lot::FigureInfo& info : lot::figureTable())
        page += "<figure class=\"half\">\n" + histogram(lot, info, context.limits) + "\n</figure>";
    page += "\n";

    page += "<h2>Recurring cells</h2>\n";
    if (lot.recurringCells.empty()) {
        page += "<p>None.</p>\n";
    } else {
        page += "<table class=\"recurring\">\n" + row({"Channel", "Cell", "Kind", "Boards"}, "th");
        for (const lot::RecurringCell& r : lot.recurringCells)
            page += row({std::to_string(r.channel), std::to_string(r.cell), r.kind, std::to_string(r.boards)});
        page += "</table>\n";
    }
    page += "<figure>\n" + cellMap(lot) + "\n</figure>\n";

    page += "<h2>Retests</h2>\n";
    if (lot.retests.empty()) {
        page += "<p>No board was tested more than once.</p>\n";
    } else {
        page += "<p id=\"verdict-changes\">Verdict changed on " + std::to_string(lot.verdictChanges) + " of " +
                std::to_string(lot.retests.size()) + " retested boards (share " +
                pageNumber(lot.verdictChangeShare(), 4) + ") between their last two attempts.</p>\n";
        page += "<table class=\"retests\">\n" + row({"Board", "Attempts", "Cells that changed"}, "th");
        for (const lot::Retest& retest : lot.retests) {
            std::string changed;
            for (const lot::ChangedCell& cell : retest.changedCells)
                changed += (changed.empty() ? "" : ", ") + std::to_string(cell.channel) + ":" + cellName(cell.cell) +
                           " " + (cell.before.empty() ? "none" : cell.before) + " \u2192 " +
                           (cell.after.empty() ? "none" : cell.after);
            page += "<tr><td>" + xmlEscaped(retest.board) + "</td><td class=\"text\">" + attemptsText(lot, retest) +
                    "</td><td class=\"text\">" + (changed.empty() ? "none" : changed) + "</td></tr>\n";
        }
        page += "</table>\n";
        page += "<h3>The tester's repeatability</h3>\n<table class=\"repeatability\">\n";
        page += row({"Kind", "Cells flagged in either attempt", "In one only", "Share"}, "th");
        for (const lot::KindRepeatability& kind : lot.repeatability)
            page += row(
                {kind.kind, std::to_string(kind.flagged), std::to_string(kind.differing), pageNumber(kind.share(), 4)});
        page +=
            "</table>\n<p class=\"note\">A good tester gives the same board the same answer: the share should "
            "be near 0.</p>\n";
    }

    page += "<h2>Stations</h2>\n";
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
    std::string firstTime;
    for (const lot::Run& run : lot.runs) {
        std::int64_t seconds = 0;
        if (lot::parseTime(run.time, seconds) && seconds == first) firstTime = run.time;
    }
    const std::string unitName = std::string(unit) + " since " + firstTime;
    for (const lot::StationTrend& station : lot.stations) {
        page += "<h3>" + xmlEscaped(station.station) + ": " + std::to_string(station.runs.size()) + " tests</h3>\n";
        for (lot::Figure f : {lot::Figure::NoiseMedian, lot::Figure::PedestalSpread})
            page += "<figure>\n" + trendPlot(lot, station, f, static_cast<double>(first), unitSeconds, unitName) +
                    "\n</figure>\n";
    }
    page += "<h3>Yield by day</h3>\n";
    if (lot.days.empty()) {
        page += "<p>No board.</p>\n";
    } else {
        page += "<table class=\"yield\">\n" + row({"Day", "Boards", "Passed", "Failed", "Yield"}, "th");
        for (const lot::DayYield& day : lot.days)
            page += row({xmlEscaped(day.day), std::to_string(day.passed + day.failed), std::to_string(day.passed),
                         std::to_string(day.failed), pageNumber(100 * day.yield(), 4) + " %"});
        page += "</table>\n";
    }

    page += "<h2>Boards</h2>\n<table class=\"boards\">\n";
    page += row({"Board", "Attempts", "Verdict", "Run", "Outlier figures"}, "th");
    for (const lot::BoardEntry& board : lot.boards)
        page += "<tr><td>" + xmlEscaped(board.board) + "</td><td>" + std::to_string(board.attempts) +
                "</td><td class=\"" + (board.passed && !board.incomplete ? "pass" : "fail") + "\">" +
                verdictText(board.passed, board.incomplete) + "</td><td class=\"text\">" +
                xmlEscaped(lot.counted(board).runId) + "</td><td class=\"text\">" + figureNames(board.outlierFigures) +
                "</td></tr>\n";
    page += "</table>\n</body>\n</html>\n";
    return page;
}

text_files::WholeFileWrite write(const std::string& dir, const lot::Lot& lot, const Context& context) {
    const std::string prefix = dir.empty() ? "" : dir + "/";
    const std::string pageName = prefix + pageFile, dataName = prefix + dataFile;
    const std::string page = pageText(lot, context), data = jsonText(lot, context);
    return text_files::writeWholeFiles({{pageName.c_str(), page}, {dataName.c_str(), data}});
}

}  // namespace lot_report
