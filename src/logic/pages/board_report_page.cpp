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
#include "logic/pages/page.h"

namespace board_report {

namespace {

using markup_text::xmlEscaped;

// Numbers on the page: a few significant digits, with a decimal point whatever the locale.
std::string shortNumber(double value, int digits = 4) { return page::number(value, digits); }

using page::row;

// Every table that has a row per channel names it through this, so a dead channel is marked alike
// in all of them: "2 (dead)".
std::string channelLabel(int channel, const board_qa::ChannelDefects& found) {
    return std::to_string(channel) + (found.deadChannel ? " (dead)" : "");
}

// The document's head, the title, the verdict and what the verdict leaves out.
std::string headSection(const Report& report) {
    const Identity& id = report.identity;
    const Verdict verdict = report.verdict();
    std::string page = page::prologue("Board report: " + id.key());
    page += "<h1>Board report: " + xmlEscaped(id.key()) + "</h1>\n";
    // The class picks the colour of the banner; a verdict that is neither pass nor fail is shown
    // as incomplete.
    const std::string verdictClass = verdict == Verdict::pass   ? "pass"
                                     : verdict == Verdict::fail ? "fail"
                                                                : "incomplete";
    page += "<div class=\"verdict " + verdictClass + "\">" + verdictName(verdict) + "</div>\n";
    if (verdict == Verdict::fail)
        page += "<p class=\"fail\">" + std::to_string(report.problems()) + " of " +
                std::to_string(report.checks.size()) + " checks failed.</p>\n";
    // Two kinds of gap. A required one is the reason for an incomplete report, so its note says
    // what would complete it. The other was switched off by a limit of 0, so its note names that
    // limit and leaves the verdict to the remaining checks.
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
    // Only the coherent noise file gets a note, because its absence fails checks; the JSON report
    // lists all missing files under missing_files.
    for (const std::string& file : report.missingFiles())
        if (file == data_files::coherentFile)
            page += "<p class=\"note fail\">" + file +
                    " is missing: the coherent noise is unknown, its checks fail, and the report cannot pass until "
                    "ped is run again.</p>\n";
    return page;
}

// Fields that were not given keep their row with a dash or a phrase, so the table has the same
// shape for each board; only the row for an emulated board comes and goes.
std::string identitySection(const Report& report) {
    const Identity& id = report.identity;
    std::string page = "<table class=\"identity\">\n";
    // A heading cell and its value: a <th> inside a <td> is not a table.
    const auto field = [](const char* name, const std::string& value) {
        // The value goes in as markup, unescaped. Callers must pass text from the board, the
        // operator or the program through xmlEscaped first, as the calls below do.
        return std::string("<tr><th>") + name + "</th><td>" + value + "</td></tr>\n";
    };
    page += field("Serial number", id.serial.empty() ? "none given" : xmlEscaped(id.serial));
    page += field("Name", id.name.empty() ? "-" : xmlEscaped(id.name));
    // The bus decides for both: without one, the device is not shown either.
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
    // One line of the grid. The pointers refer to the elements of report.checks, so they hold for
    // as long as the report is not changed. The first check supplies the comparison and limit for
    // the whole row, which is sound because only checks that agree on both are put together.
    struct CheckRow {
        std::string what;  // the check's name without its channel
        const Check* first;
        std::array<const Check*, tables::channels> channels{};
    };
    std::vector<CheckRow> grid;
    for (const Check& check : report.checks) {
        // Drops the first word, so that a name like "CH2 noise" is filed under "noise" for all
        // channels. A name without a space stays whole: find gives npos, and npos + 1 wraps round
        // to 0.
        const std::string what = check.name.substr(check.name.find(' ') + 1);
        auto same = [&](const CheckRow& r) {
            // Limits are compared exactly. If one check had two different limits it would get two
            // rows, each with its own limit in the second column, rather than one row with a limit
            // that is wrong for some channels.
            return r.what == what && r.first->comparison[0] == check.comparison[0] && r.first->limit == check.limit;
        };
        auto at = std::find_if(grid.begin(), grid.end(), same);
        // Rows stay in the order in which their checks first appear. The insertion may move the
        // grid in memory, so the iterator is taken from its result.
        if (at == grid.end()) at = grid.insert(grid.end(), CheckRow{what, &check, {}});
        // A check that belongs to no channel still gets its row, with a dash in each channel
        // column.
        if (check.channel >= 0 && check.channel < tables::channels) at->channels[check.channel] = &check;
    }
    // The header names four channels while the rows loop over tables::channels, so the two must be
    // changed together.
    std::string page = "<h2>Checks</h2>\n" + page::tableStart("checks", {"Check", "Limit", "CH0", "CH1", "CH2", "CH3"});
    for (const CheckRow& r : grid) {
        page += "<tr><td>" + xmlEscaped(r.what) + "</td><td>" + (r.first->comparison[0] == '<' ? "&lt;= " : "&gt;= ") +
                shortNumber(r.first->limit) + "</td>";
        // The order of the tests matters: first whether the channel has this check at all, then
        // whether its value is a number, and only then pass or fail. A value that could not be
        // measured is thus never printed as a figure.
        for (const Check* check : r.channels) {
            if (check == nullptr)
                page += "<td>-</td>";
            else if (!std::isfinite(check->value))
                page += "<td class=\"fail failed\">not measured</td>";
            else if (check->passed)
                page += "<td class=\"pass\">" + shortNumber(check->value) + "</td>";
            else
                page += "<td class=\"fail failed\">" + shortNumber(check->value) + " FAIL</td>";
        }
        page += "</tr>\n";
    }
    page += page::tableEnd() +
            "<p class=\"note\">Each channel's measured value against the limit; FAIL where it is outside, and "
            "where it could not be measured.</p>\n";
    return page;
}

// Two tables, the pedestal run's and the scan's: one with every column
// is wider than an A4 page.
std::string channelsSection(const Report& report) {
    // Stands in the gain and INL columns of a channel that the scan found dead.
    const std::string unmeasured = "not measured";
    std::string page = "<h2>Channels</h2>\n<h3>Pedestal run</h3>\n" +
                       page::tableStart("", {"Channel", "Pedestal median", "Pedestal spread", "Noise median",
                                             "Noise max", "Dead", "Noisy", "Pedestal outliers", "Spiking"});
    for (int c = 0; c < tables::channels; ++c) {
        const board_qa::PedestalChannel& run = report.pedestal.channels[c];
        const board_qa::ChannelDefects& found = report.defects.channels[c];
        const bool noise = report.pedestal.noiseKnown;
        // The cells must match the header above in number and order, nine of them here. Medians
        // get six significant digits and the spreads and noise three, since a median is large
        // compared with the differences that matter in it.
        page += row({channelLabel(c, found), shortNumber(run.pedestalMedian, 6), shortNumber(run.pedestalSpread, 3),
                     noise ? shortNumber(run.noiseMedian, 3) : "-", noise ? shortNumber(run.noiseMax, 3) : "-",
                     std::to_string(deadCellCount(found)), std::to_string(found.noisyCells.size()),
                     std::to_string(found.pedestalOutliers.size()), std::to_string(found.spikingCells.size())});
    }
    page += page::tableEnd();
    // Beside the cells' noise, what they share in an event and what is their own.
    page +=
        "<h3>Noise the cells share</h3>\n" + page::tableStart("", {"Channel", "Coherent noise", "Incoherent noise"});
    for (int c = 0; c < tables::channels; ++c) {
        const coherent_noise::ChannelNoise& shared = report.pedestal.sharedNoise[c];
        // Both flags are needed: the run's, for whether shared noise was worked out at all, and
        // the channel's own. Either one false puts dashes in the row.
        const bool known = report.pedestal.sharedNoiseKnown && shared.known;
        page += row({channelLabel(c, report.defects.channels[c]), known ? shortNumber(shared.coherent, 3) : "-",
                     known ? shortNumber(shared.incoherent, 3) : "-"});
    }
    page += page::tableEnd() +
            "<p class=\"note\">Counts RMS. Coherent: the live cells' mean deviation from their pedestals, "
            "over the run's events; incoherent: the median cell RMS with that taken away.</p>\n";
    // Stuck bits are found by the pedestal run too: without a scan they have a table of their own.
    if (report.haveScan) {
        page += "<h3>DAC scan</h3>\n" + page::tableStart("", {"Channel", "Gain median", "Gain spread", "Gain outliers",
                                                              "Largest INL", "Stuck bits"});
    } else {
        page += "<h3>Stuck bits</h3>\n" + page::tableStart("", {"Channel", "Stuck bits"});
    }
    // The same loop fills whichever of the two tables was opened above, so its rows must have six
    // cells with a scan and two without. The response is read only when there is a scan.
    for (int c = 0; c < tables::channels; ++c) {
        const board_qa::ChannelDefects& found = report.defects.channels[c];
        const board_qa::ScanChannel& response = report.scan.channels[c];
        const std::string stuck = board_qa::stuckBitText(found.stuckBits);
        // The scan's own dead flag decides here, while the "(dead)" in the label comes from the
        // defects. Stuck bits are still listed, as they do not depend on a gain.
        if (report.haveScan && response.dead)
            page += row({channelLabel(c, found), unmeasured, unmeasured, "-", unmeasured, stuck});
        else if (report.haveScan)
            page +=
                row({channelLabel(c, found), shortNumber(response.gainMedian, 5), shortNumber(response.gainSpread, 3),
                     std::to_string(found.gainOutliers.size()), shortNumber(response.inlMax, 3), stuck});
        else
            page += row({channelLabel(c, found), stuck});
    }
    page += page::tableEnd();
    return page;
}

// A row per defect, in the order the report holds them. A defect of a whole channel shows "all"
// where the JSON has null.
std::string defectsSection(const Report& report) {
    std::string page = "<h2>Defects</h2>\n";
    if (report.defects.defects.empty()) return page + "<p>None.</p>\n";
    page += page::tableStart("defects", {"Channel", "Cell", "Kind", "Value", "Measure"});
    for (const board_qa::Defect& d : report.defects.defects)
        page += row({std::to_string(d.channel), d.cell == board_qa::wholeChannel ? "all" : std::to_string(d.cell),
                     acquisition::defectName(d.kind), shortNumber(d.value), board_qa::measureName(d.measure)});
    page += page::tableEnd();
    return page;
}

// The board's stored runs, when the results database gave them.
std::string historySection(const Report& report) {
    // With no stored runs the heading is left out too, unlike the defects, where an empty list is
    // itself a result worth printing.
    if (report.history.empty()) return std::string();
    std::string page = "<h2>History</h2>\n<ul class=\"history\">\n";
    for (const std::string& line : report.history) page += "<li>" + xmlEscaped(line) + "</li>\n";
    return page + "</ul>\n";
}

// The caption is text and is escaped; the SVG is markup and goes in as it is, since escaping it
// would print its source on the page.
std::string figureText(const Figure& figure) {
    return "<figure>\n<figcaption>" + xmlEscaped(figure.caption) + "</figcaption>\n" + figure.svg + "\n</figure>\n";
}

// Figures marked as timing are passed over here and placed by timingSection, so none is shown
// twice.
std::string plotsSection(const std::vector<Figure>& figures) {
    std::string page = "<h2>Plots</h2>\n";
    for (const Figure& figure : figures)
        if (!figure.timing) page += figureText(figure);
    return page;
}

// Each channel's period and widths from tcal, with their plot; or that the
// timing was not measured.
std::string timingSection(const Report& report, const std::vector<Figure>& figures) {
    std::string page = "<h2>Timing</h2>\n";
    // The sentence is put together from pieces: the opening without a full stop, the clause about
    // timing_required if that limit is set, and the full stop with the closing tag. Returning here
    // also leaves out the timing figures.
    if (!report.haveTiming) {
        page += "<p>Timing: not measured (no tcal in this session, no TIMING_CAL.txt)";
        if (report.limits.timingRequired != 0) page += "; timing_required 1 makes the report incomplete without it";
        return page + ".</p>\n";
    }
    page += "<table>\n";
    page += row({"Channel", "Period (ps)", "Sampling rate (GS/s)", "Width spread", "Shortest (ps, cell)",
                 "Longest (ps, cell)", "Timing defects"},
                "th");
    for (int c = 0; c < tables::channels; ++c) {
        const timing_calibration::ChannelTiming& measured = report.timing.timing.channels[c];
        const board_qa::ChannelDefects& found = report.defects.channels[c];
        // Must come before the arithmetic below, which divides by the period and picks out widths
        // that a channel without a sine does not have. The row still fills all seven columns.
        if (!measured.sine) {
            page += row({channelLabel(c, found), "no sine", "-", "-", "-", "-", "-"});
            continue;
        }
        // The last cell's width is the period, not a measurement.
        int shortest = 0, longest = 0;
        // The bound stops one cell early: with 256 cells, i ends at 254. Both searches start from
        // cell 0 and use strict comparisons, so of equal widths the lowest cell is named.
        for (int i = 0; i + 1 < tables::cells; ++i) {
            if (measured.widths[i] < measured.widths[shortest]) shortest = i;
            if (measured.widths[i] > measured.widths[longest]) longest = i;
        }
        std::string cells;
        for (int cell : found.timingCells) cells += (cells.empty() ? "" : ", ") + std::to_string(cell);
        // The period is in picoseconds, so 1000 / period is in GS/s: 200 ps gives 5. The spread is
        // a fraction, printed as a percentage: 0.012 becomes 1.2 %.
        page += row({channelLabel(c, found), shortNumber(measured.period, 6), shortNumber(1000 / measured.period, 5),
                     shortNumber(100 * report.timing.channels[c].spread, 3) + " %",
                     shortNumber(measured.widths[shortest], 4) + " (" + std::to_string(shortest) + ")",
                     shortNumber(measured.widths[longest], 4) + " (" + std::to_string(longest) + ")",
                     cells.empty() ? "none" : cells});
    }
    page +=
        "</table>\n<p class=\"note\">Each cell's sampling interval from a sine at the inputs (tcal); the last "
        "cell's, from cell 255 round to cell 0, is never between two samples of an event and is given as the "
        "period.</p>\n";
    // The timing plots follow their table, in the order they were given.
    for (const Figure& figure : figures)
        if (figure.timing) page += figureText(figure);
    return page;
}

}  // namespace

// The head must come first and the epilogue last, since they open and close the document. The
// sections between only read the report and the figures, so they can change places without
// affecting one another.
std::string pageText(const Report& report, const std::vector<Figure>& figures) {
    return headSection(report) + identitySection(report) + checksSection(report) + channelsSection(report) +
           defectsSection(report) + timingSection(report, figures) + historySection(report) + plotsSection(figures) +
           page::epilogue();
}

}  // namespace board_report
