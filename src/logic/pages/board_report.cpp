// Judging the board: a check per measured value against its limit, and the verdict.
#include "logic/pages/board_report.h"

#include <cmath>

#include "logic/formats/data_files.h"

namespace board_report {

namespace {

// Limits are inclusive: 2 dead cells against a limit of 2 pass. Only the first character of the
// comparison is looked at, and anything but '<' means a lower bound. The check keeps the pointer,
// not a copy of the text, so pass a string literal.
void add(Report& report, int channel, const std::string& what, double value, const char* comparison, double limit) {
    // A value not measured (NaN) passes neither comparison.
    const bool passed = comparison[0] == '<' ? value <= limit : value >= limit;
    report.checks.push_back({"CH" + std::to_string(channel) + " " + what, channel, value, comparison, limit, passed});
}

}  // namespace

// For a dead channel the list is not consulted, so the count does not depend on what it holds.
int deadCellCount(const board_qa::ChannelDefects& channel) {
    return channel.deadChannel ? tables::cells : static_cast<int>(channel.deadCells.size());
}

// Boards with neither serial nor name all share one key.
std::string Identity::key() const {
    if (!serial.empty()) return serial;
    if (!name.empty()) return name;
    return unnamedBoard;
}

// Lists the coherent noise file too, although notJudged does not: without that file the check is
// still made, and fails.
std::vector<std::string> Report::missingFiles() const {
    std::vector<std::string> missing;
    if (!pedestal.noiseKnown) missing.emplace_back(data_files::noiseFile);
    if (!pedestal.spikesKnown) missing.emplace_back(data_files::spikesFile);
    if (!pedestal.sharedNoiseKnown) missing.emplace_back(data_files::coherentFile);
    return missing;
}

const char* verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::incomplete: return "INCOMPLETE";
    }
    // Reached only by a value outside the enum, which must not read as a pass.
    return "FAIL";
}

// Rebuilt from the flags and limits at each call, so it follows later changes to the report.
// Entries that are not required are listed as well; verdict and verdictLine skip those. Timing
// entries can be marked required outright, because timingNotMeasured returns nothing when the
// limits do not ask for timing.
std::vector<NotJudged> Report::notJudged() const {
    std::vector<NotJudged> left;
    if (!pedestal.noiseKnown)
        left.push_back({std::string("no ") + data_files::noiseFile, "the noisy cells and the noise medians", true, ""});
    if (!pedestal.spikesKnown)
        left.push_back({std::string("no ") + data_files::spikesFile, "the spiking cells", true, ""});
    if (!haveScan)
        left.push_back(
            {"no scan", "gains, INL and the stuck bits a scan finds", limits.scanRequired != 0, "scan_required"});
    // The timing is part of a full session only where timing_required asks for it.
    for (const std::string& why : timingNotMeasured())
        left.push_back(
            {why, why == "no timing calibration" ? "the cells' widths" : "its cells' widths", true, "timing_required"});
    return left;
}

std::vector<std::string> Report::timingNotMeasured() const {
    std::vector<std::string> why;
    if (limits.timingRequired == 0) return why;
    // notJudged compares against this exact text to choose its wording, so the two must change
    // together.
    if (!haveTiming) return {"no timing calibration"};
    // A live channel where tcal saw no sine (its input not connected).
    for (int c = 0; c < tables::channels; ++c)
        if (!timing.channels[c].sine && !defects.channels[c].deadChannel)
            why.push_back("no sine at CH" + std::to_string(c));
    return why;
}

Verdict Report::verdict() const {
    // Failures come first: a board with a failed check and no scan is FAIL, not INCOMPLETE.
    if (problems() > 0) return Verdict::fail;
    for (const NotJudged& left : notJudged())
        if (left.required) return Verdict::incomplete;
    return Verdict::pass;
}

// Counts checks, not cells: five dead cells over the limit are one problem.
int Report::problems() const {
    int failed = 0;
    for (const Check& check : checks) failed += check.passed ? 0 : 1;
    return failed;
}

// Copies the measurements into the report, combines their defects, then adds the checks channel by
// channel. A null scan or timing means it was not made, and its checks are then left out rather
// than failed. No verdict is stored: it is derived from the checks and flags when asked for.
Report judge(Identity identity, const qa_limits::Limits& limits, bool limitsFromFile,
             const board_qa::PedestalQa& pedestal, const board_qa::ScanQa* scan, const board_qa::TimingQa* timing) {
    Report report;
    report.identity = std::move(identity);
    report.limits = limits;
    report.limitsFromFile = limitsFromFile;
    report.pedestal = pedestal;
    // The flag is what tells a scan that was not made from one with default values.
    report.haveScan = scan != nullptr;
    if (scan) report.scan = *scan;
    report.haveTiming = timing != nullptr;
    if (timing) report.timing = *timing;
    // Has to run before the loop, which takes its defect counts from the combined result and not
    // from a single measurement.
    report.defects =
        board_qa::combineDefects(&report.pedestal, scan ? &report.scan : nullptr, timing ? &report.timing : nullptr);

    for (int c = 0; c < tables::channels; ++c) {
        const board_qa::ChannelDefects& found = report.defects.channels[c];
        const board_qa::PedestalChannel& run = pedestal.channels[c];
        add(report, c, "dead cells", deadCellCount(found), "<=", limits.maxDeadCells);
        if (pedestal.noiseKnown) add(report, c, "noisy cells", found.noisyCells.size(), "<=", limits.maxNoisyCells);
        // The sizes are added, so a cell in both lists counts twice: 2 pedestal and 1 gain
        // outliers give 3.
        add(report, c, "outlier cells", found.pedestalOutliers.size() + found.gainOutliers.size(),
            "<=", limits.maxOutlierCells);
        if (pedestal.spikesKnown)
            add(report, c, "spiking cells", found.spikingCells.size(), "<=", limits.maxSpikingCells);
        if (pedestal.noiseKnown) {
            // One median is checked against both bounds, so with the lowest limit not above the
            // highest a number can fail only one of them, while NaN fails both.
            add(report, c, "lowest noise median", run.noiseMedian, ">=", limits.noiseMedianMin);
            add(report, c, "highest noise median", run.noiseMedian, "<=", limits.noiseMedianMax);
        }
        if (scan) {
            // A channel with no live cell has no gains to spread and no line
            // to depart from: not measured, and so not passing.
            const board_qa::ScanChannel& response = scan->channels[c];
            // A channel the scan found dead therefore adds two failed checks here.
            const double notMeasured = std::nan("");
            add(report, c, "gain spread", response.dead ? notMeasured : response.gainSpread,
                "<=", limits.gainSpreadMax);
            add(report, c, "largest INL", response.dead ? notMeasured : response.inlMax, "<=", limits.inlMax);
        }
        // A pedestal run finds stuck bits too, where its pedestals cross them.
        add(report, c, "stuck bits", found.stuckBits.size(), "<=", 0);
        // Unknown (no PED_COHERENT.txt, or no live cell to measure it) fails:
        // a report without it cannot pass.
        const coherent_noise::ChannelNoise& shared = pedestal.sharedNoise[c];
        // Both flags are needed: the first covers the whole run, the second this channel.
        const bool sharedKnown = pedestal.sharedNoiseKnown && shared.known;
        add(report, c, "coherent noise", sharedKnown ? shared.coherent : std::nan(""), "<=", limits.coherentNoiseMax);
        // A live channel without a sine gets no failed check here. When timing is required,
        // timingNotMeasured reports it, which makes the verdict incomplete instead.
        if (timing && timing->channels[c].sine && !found.deadChannel) {
            add(report, c, "width spread", timing->channels[c].spread, "<=", limits.widthSpreadMax);
            // The bound is fixed at 0, so a single cell with a timing defect fails the channel,
            // whatever the limits file says about counts.
            add(report, c, "timing defects", found.timingCells.size(), "<=", 0);
        }
    }
    return report;
}

std::string verdictLine(const Report& report) {
    switch (report.verdict()) {
    case Verdict::pass: return "Board report: PASS";
    case Verdict::incomplete: {
        // Names only the required gaps, joined by "; ", so a scan that the limits do not ask for
        // is not mentioned.
        std::string reasons;
        for (const NotJudged& left : report.notJudged())
            if (left.required)
                reasons += (reasons.empty() ? "" : "; ") + left.why + ": " + left.what + " were not judged";
        return "Board report: INCOMPLETE (" + reasons + ")";
    }
    case Verdict::fail: break;
    }
    // Gives only the number of failed checks; measurements that were also left out do not show in
    // this line.
    const int problems = report.problems();
    return "Board report: FAIL (" + std::to_string(problems) + (problems == 1 ? " problem)" : " problems)");
}

}  // namespace board_report
