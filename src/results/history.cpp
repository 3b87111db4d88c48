/*
 * Gathers a board's runs, finds the defects that differ between the last two runs not revoked, and
 * renders the result as lines of text. historyOf reads everything from the store, while
 * historyWith appends a run the caller holds and takes that run's defects from memory. Both hand
 * their History to compareLatest, which relies on the runs being oldest first and leaves the
 * attempt numbers at 0 when fewer than two runs count. historyLines works from the finished
 * History alone and takes that 0 as its sign to stop after the attempt lines.
 */
#include "results/history.h"

#include <algorithm>
#include <tuple>

namespace results {

namespace {

// The defect's value is left out, so a stuck bit whose value changes from 3 to 5 in the same cell
// is still the same defect. A defect without a cell gets -1, which keeps it apart from one in cell
// 0.
auto identity(const DefectResult& d) { return std::make_tuple(d.channel, d.cell.value_or(-1), d.kind); }

bool sameDefect(const DefectResult& a, const DefectResult& b) { return identity(a) == identity(b); }

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Fills in the comparison of the last two runs that count.
void compareLatest(Store& store, History& history, const std::vector<DefectResult>* latestDefects) {
    // These point into history.runs and hold only while that vector is not resized; the code below
    // writes only other fields of history.
    std::vector<const Run*> counted;
    for (const Run& run : history.runs)
        if (!run.revoked) counted.push_back(&run);
    if (counted.size() < 2) return;
    const Run& latest = *counted.back();
    const Run& previous = *counted[counted.size() - 2];
    history.latestAttempt = latest.attempt;
    history.previousAttempt = previous.attempt;
    // The caller's defects belong to the last run in the list. When that run is revoked, the
    // latest one that counts is an earlier run, and its defects must come from the store.
    const std::vector<DefectResult> latestStored = latestDefects != nullptr && latest.runId == history.runs.back().runId
                                                       ? *latestDefects
                                                       : store.defects(latest.runId);
    compareDefects(store.defects(previous.runId), latestStored, history.added, history.gone);
}

}  // namespace

// The outputs are cleared before the inputs are read, so neither may be the same vector as an
// input. Each output keeps the order of the list its defects come from.
void compareDefects(const std::vector<DefectResult>& previous, const std::vector<DefectResult>& latest,
                    std::vector<DefectResult>& added, std::vector<DefectResult>& gone) {
    added.clear();
    gone.clear();
    for (const DefectResult& d : latest)
        if (std::none_of(previous.begin(), previous.end(), [&](const DefectResult& p) { return sameDefect(p, d); }))
            added.push_back(d);
    for (const DefectResult& d : previous)
        if (std::none_of(latest.begin(), latest.end(), [&](const DefectResult& l) { return sameDefect(l, d); }))
            gone.push_back(d);
}

History historyOf(Store& store, const std::string& board) {
    History history;
    history.board = board;
    history.runs = store.runsOf(board);
    compareLatest(store, history, nullptr);
    return history;
}

History historyWith(Store& store, const std::string& board, std::vector<Run> earlier, const Run& latest,
                    const std::vector<DefectResult>& latestDefects) {
    History history;
    history.board = board;
    history.runs = std::move(earlier);
    history.runs.push_back(latest);
    compareLatest(store, history, &latestDefects);
    return history;
}

std::string defectText(const DefectResult& defect) {
    std::string text = "CH" + std::to_string(defect.channel);
    if (defect.cell) text += " cell " + std::to_string(*defect.cell);
    text += " " + defect.kind;
    if (defect.kind == "stuck_bit") text += " " + std::to_string(static_cast<long long>(defect.value));
    return text;
}

std::vector<std::string> historyLines(const History& history, std::size_t defectsShown, bool runIds) {
    std::vector<std::string> lines;
    if (history.runs.empty()) {
        lines.push_back("No runs of " + history.board + " stored.");
        return lines;
    }
    for (const Run& run : history.runs) {
        std::string line = "attempt " + std::to_string(run.attempt) + "  " + run.time + "  " +
                           (run.station.empty() ? "-" : run.station) + "  " + run.verdict +
                           (run.partial ? " (partial)" : "") + "  " + plural(run.problems, "problem", "problems") +
                           (runIds ? "  run " + run.runId : std::string());
        if (run.revoked) line += "  (revoked: " + run.revokedReason + ")";
        lines.push_back(line);
    }
    if (history.previousAttempt == 0) return lines;
    lines.push_back("Attempt " + std::to_string(history.latestAttempt) + " since attempt " +
                    std::to_string(history.previousAttempt) + ": " +
                    plural(history.added.size(), "new defect", "new defects") + ", " +
                    std::to_string(history.gone.size()) + " gone");
    const auto list = [&](const char* label, const std::vector<DefectResult>& defects) {
        // With defectsShown at 20 and 25 new defects, 20 lines are followed by "and 5 more new";
        // with 20 or fewer there is no closing line.
        for (std::size_t k = 0; k < defects.size() && k < defectsShown; ++k)
            lines.push_back(std::string("  ") + label + ": " + defectText(defects[k]));
        if (defects.size() > defectsShown)
            lines.push_back("  and " + std::to_string(defects.size() - defectsShown) + " more " + label);
    };
    list("new", history.added);
    list("gone", history.gone);
    return lines;
}

}  // namespace results
