// BOARD_REPORT.html: the report as a page a person reads and prints, in the
// order a reader looks: the verdict, who the board is, the checks, the
// channels, the defects and the plots.
#include <algorithm>
#include <array>
#include <cmath>

#include "logic/formats/data_files.h"
#include "logic/formats/markup_text.h"
#include "logic/formats/number_format.h"
#include "logic/pages/board_report.h"

namespace board_report {

namespace {

using markup_text::xmlEscaped;

const char* pageStyle = R"(
@page { size: A4; margin: 14mm; }
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #111; margin: 0 auto; max-width: 190mm; }
h1 { font-size: 16pt; margin: 0 0 4pt 0; }
h2 { font-size: 12pt; margin: 14pt 0 4pt 0; border-bottom: 1px solid #bbb; }
h3 { font-size: 10pt; margin: 8pt 0 2pt 0; }
h2, h3 { break-after: avoid; page-break-after: avoid; }
table { border-collapse: collapse; margin: 4pt 0; }
th, td { border: 1px solid #bbb; padding: 2pt 6pt; text-align: right; }
th:first-child, td:first-child { text-align: left; }
.verdict { font-size: 20pt; font-weight: bold; padding: 4pt 12pt; display: inline-block; margin: 6pt 0; }
.pass { color: #0a6b0a; }
.fail { color: #b00000; }
.verdict.pass { background: #e3f4e3; }
.verdict.fail { background: #fbe3e3; }
.incomplete { color: #8a5a00; }
.verdict.incomplete { background: #fdf0d5; }
.note { color: #555; }
td.failed { font-weight: bold; background: #fbe3e3; }
.defects th:nth-child(3), .defects td:nth-child(3), .defects th:nth-child(5), .defects td:nth-child(5) { text-align: left; }
.identity td, .identity th { border: none; padding: 1pt 8pt 1pt 0; text-align: left; }
figure { margin: 10pt 0; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 2pt; }
svg { width: 100%; height: auto; }
)";

// Numbers on the page: a few significant digits, with a decimal point whatever the locale.
std::string shortNumber(double value, int digits = 4) {
    return std::isfinite(value) ? number_format::significant(value, digits) : "-";
}

std::string row(const std::vector<std::string>& cells, const char* tag = "td") {
    std::string out = "<tr>";
    for (const std::string& cell : cells) out += std::string("<") + tag + ">" + cell + "</" + tag + ">";
    return out + "</tr>\n";
}

std::string channelLabel(int channel, const board_qa::ChannelDefects& found) {
    return std::to_string(channel) + (found.deadChannel ? " (dead)" : "");
}

// The document's head, the title, the verdict and what the verdict leaves out.
std::string headSection(const Report& report) {
    const Identity& id = report.identity;
    const Verdict verdict = report.verdict();
    std::string page;
    page += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n";
    page += "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"UTF-8\"/>\n";
    page += "<title>Board report: " + xmlEscaped(id.key()) + "</title>\n<style>" + std::string(pageStyle) +
            "</style>\n</head>\n<body>\n";
    page += "<h1>Board report: " + xmlEscaped(id.key()) + "</h1>\n";
    const std::string verdictClass = verdict == Verdict::pass   ? "pass"
                                     : verdict == Verdict::fail ? "fail"
                                                                : "incomplete";
    page += "<div class=\"verdict " + verdictClass + "\">" + verdictName(verdict) + "</div>\n";
    if (verdict == Verdict::fail)
        page += "<p class=\"fail\">" + std::to_string(report.problems()) + " of " +
                std::to_string(report.checks.size()) + " checks failed.</p>\n";
    for (const NotJudged& left : report.notJudged()) {
        if (left.required)
            page += "<p class=\"note incomplete\">Not judged (" + left.why + "): " + left.what +
                    ". A full session makes these checks; without them the report is incomplete.</p>\n";
        else
            page += "<p class=\"note\">Not judged (" + left.why + "): " + left.what +
                    ". The limits do not ask for them (" + left.limit +
                    " 0): the verdict is on the other checks.</p>\n";
    }
    if (!report.haveScan)
        page += "<p class=\"note\">Without a DAC scan the stuck bits are those the pedestal run shows.</p>\n";
    for (const std::string& file : report.missingFiles())
        if (file == data_files::coherentFile)
            page += "<p class=\"note fail\">" + file +
                    " is missing: the coherent noise is unknown, its checks fail, and the report cannot pass until "
                    "ped is run again.</p>\n";
    return page;
}

std::string identitySection(const Report& report) {
    const Identity& id = report.identity;
    std::string page = "<table class=\"identity\">\n";
    // A heading cell and its value: a <th> inside a <td> is not a table.
    const auto field = [](const char* name, const std::string& value) {
        return std::string("<tr><th>") + name + "</th><td>" + value + "</td></tr>\n";
    };
    page += field("Serial number", id.serial.empty() ? "none given" : xmlEscaped(id.serial));
    page += field("Name", id.name.empty() ? "-" : xmlEscaped(id.name));
    page += field("Bus / device", id.bus.empty() ? "-" : xmlEscaped(id.bus + " / " + id.device));
    if (!id.emulated.empty()) page += field("Emulated board", xmlEscaped(id.emulated));
    page += field("Program", xmlEscaped(id.program + " " + id.version));
    page += field("Time", xmlEscaped(id.time));
    page += field("Attempt", report.attempt > 0 ? std::to_string(report.attempt) : "not stored");
    page += field("Limits", report.limitsFromFile ? std::string(qa_limits::limitsFile) : "the defaults");
    page += "</table>\n";
    return page;
}

// A row per check and a column per channel: the same check of the four
// channels side by side, the page's first sheet left for the summary.
std::string checksSection(const Report& report) {
    struct CheckRow {
        std::string what;  // the check's name without its channel
        const Check* first;
        std::array<const Check*, tables::channels> channels{};
    };
    std::vector<CheckRow> grid;
    for (const Check& check : report.checks) {
        const std::string what = check.name.substr(check.name.find(' ') + 1);
        auto same = [&](const CheckRow& r) {
            return r.what == what && r.first->comparison[0] == check.comparison[0] && r.first->limit == check.limit;
        };
        auto at = std::find_if(grid.begin(), grid.end(), same);
        if (at == grid.end()) at = grid.insert(grid.end(), CheckRow{what, &check, {}});
        if (check.channel >= 0 && check.channel < tables::channels) at->channels[check.channel] = &check;
    }
    std::string page = "<h2>Checks</h2>\n<table>\n";
    page += row({"Check", "Limit", "CH0", "CH1", "CH2", "CH3"}, "th");
    for (const CheckRow& r : grid) {
        page += "<tr><td>" + xmlEscaped(r.what) + "</td><td>" + (r.first->comparison[0] == '<' ? "&lt;= " : "&gt;= ") +
                shortNumber(r.first->limit) + "</td>";
        for (const Check* check : r.channels) {
            if (check == nullptr)
                page += "<td>-</td>";
            else if (check->passed)
                page += "<td class=\"pass\">" + shortNumber(check->value) + "</td>";
            else
                page += "<td class=\"fail failed\">" + shortNumber(check->value) + " FAIL</td>";
        }
        page += "</tr>\n";
    }
    page +=
        "</table>\n<p class=\"note\">Each channel's measured value against the limit; FAIL where it is outside.</p>\n";
    return page;
}

// Two tables, the pedestal run's and the scan's: one with every column
// is wider than an A4 page.
std::string channelsSection(const Report& report) {
    std::string page = "<h2>Channels</h2>\n<h3>Pedestal run</h3>\n<table>\n";
    page += row({"Channel", "Pedestal median", "Pedestal spread", "Noise median", "Noise max", "Dead", "Noisy",
                 "Pedestal outliers", "Spiking"},
                "th");
    for (int c = 0; c < tables::channels; ++c) {
        const board_qa::PedestalChannel& run = report.pedestal.channels[c];
        const board_qa::ChannelDefects& found = report.defects.channels[c];
        const bool noise = report.pedestal.noiseKnown;
        page += row({channelLabel(c, found), shortNumber(run.pedestalMedian, 6), shortNumber(run.pedestalSpread, 3),
                     noise ? shortNumber(run.noiseMedian, 3) : "-", noise ? shortNumber(run.noiseMax, 3) : "-",
                     std::to_string(deadCellCount(found)), std::to_string(found.noisyCells.size()),
                     std::to_string(found.pedestalOutliers.size()), std::to_string(found.spikingCells.size())});
    }
    page += "</table>\n";
    // Beside the cells' noise, what they share in an event and what is their own.
    page += "<h3>Noise the cells share</h3>\n<table>\n";
    page += row({"Channel", "Coherent noise", "Incoherent noise"}, "th");
    for (int c = 0; c < tables::channels; ++c) {
        const coherent_noise::ChannelNoise& shared = report.pedestal.sharedNoise[c];
        const bool known = report.pedestal.sharedNoiseKnown && shared.known;
        page += row({channelLabel(c, report.defects.channels[c]), known ? shortNumber(shared.coherent, 3) : "-",
                     known ? shortNumber(shared.incoherent, 3) : "-"});
    }
    page +=
        "</table>\n<p class=\"note\">Counts RMS. Coherent: the live cells' mean deviation from their pedestals, "
        "over the run's events; incoherent: the median cell RMS with that taken away.</p>\n";
    // Stuck bits are found by the pedestal run too: without a scan they have a table of their own.
    if (report.haveScan) {
        page += "<h3>DAC scan</h3>\n<table>\n";
        page += row({"Channel", "Gain median", "Gain spread", "Gain outliers", "Largest INL", "Stuck bits"}, "th");
    } else {
        page += "<h3>Stuck bits</h3>\n<table>\n" + row({"Channel", "Stuck bits"}, "th");
    }
    for (int c = 0; c < tables::channels; ++c) {
        const board_qa::ChannelDefects& found = report.defects.channels[c];
        const board_qa::ScanChannel& response = report.scan.channels[c];
        const std::string stuck = board_qa::stuckBitText(found.stuckBits);
        if (report.haveScan)
            page +=
                row({channelLabel(c, found), shortNumber(response.gainMedian, 5), shortNumber(response.gainSpread, 3),
                     std::to_string(found.gainOutliers.size()), shortNumber(response.inlMax, 3), stuck});
        else
            page += row({channelLabel(c, found), stuck});
    }
    page += "</table>\n";
    return page;
}

std::string defectsSection(const Report& report) {
    std::string page = "<h2>Defects</h2>\n";
    if (report.defects.defects.empty()) return page + "<p>None.</p>\n";
    page += "<table class=\"defects\">\n" + row({"Channel", "Cell", "Kind", "Value", "Measure"}, "th");
    for (const board_qa::Defect& d : report.defects.defects)
        page += row({std::to_string(d.channel), d.cell == board_qa::wholeChannel ? "all" : std::to_string(d.cell),
                     acquisition::defectName(d.kind), shortNumber(d.value), board_qa::measureName(d.measure)});
    page += "</table>\n";
    return page;
}

// The board's stored runs, when the results database gave them.
std::string historySection(const Report& report) {
    if (report.history.empty()) return std::string();
    std::string page = "<h2>History</h2>\n<ul class=\"history\">\n";
    for (const std::string& line : report.history) page += "<li>" + xmlEscaped(line) + "</li>\n";
    return page + "</ul>\n";
}

std::string plotsSection(const std::vector<Figure>& figures) {
    std::string page = "<h2>Plots</h2>\n";
    for (const Figure& figure : figures)
        page +=
            "<figure>\n<figcaption>" + xmlEscaped(figure.caption) + "</figcaption>\n" + figure.svg + "\n</figure>\n";
    return page;
}

}  // namespace

std::string pageText(const Report& report, const std::vector<Figure>& figures) {
    return headSection(report) + identitySection(report) + checksSection(report) + channelsSection(report) +
           defectsSection(report) + historySection(report) + plotsSection(figures) + "</body>\n</html>\n";
}

}  // namespace board_report
