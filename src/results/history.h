// A board's history as people read it: one line per attempt, then the
// defects that came and went since the attempt before the latest.
#pragma once
#include <string>
#include <vector>

#include "results/results_store.h"

namespace results {

struct History {
    std::string board;
    std::vector<Run> runs;  // oldest first
    // The latest run that counts and the one that counted before it; 0 when
    // there are not two such runs.
    int latestAttempt = 0;
    int previousAttempt = 0;
    std::vector<DefectResult> added;  // in the latest, not in the previous
    std::vector<DefectResult> gone;   // in the previous, not in the latest
};

// The defects of two runs compared by channel, cell and kind.
void compareDefects(const std::vector<DefectResult>& previous, const std::vector<DefectResult>& latest,
                    std::vector<DefectResult>& added, std::vector<DefectResult>& gone);

// The board's stored runs and the change between its last two that count
// (revoked runs do not).
History historyOf(Store& store, const std::string& board);
// The same with one more run that is not stored yet (the report in the making).
History historyWith(Store& store, const std::string& board, std::vector<Run> earlier, const Run& latest,
                    const std::vector<DefectResult>& latestDefects);

// "CH0 cell 17 noisy" or "CH2 dead_channel".
std::string defectText(const DefectResult& defect);

// The lines, each without a line end:
//   "attempt 1  2026-12-15T10:02:11+0100  bench-3  PASS  0 problems  run RUN_ID"
//   "attempt 2  ...  FAIL  2 problems  run RUN_ID  (revoked: wrong board name)"
// ("run RUN_ID" with runIds only)
//   "Since attempt 1: 1 new defect, 0 gone"
//   "  new: CH0 cell 17 noisy"
// With runIds each attempt's line ends with its run id, as `revoke` takes it.
std::vector<std::string> historyLines(const History& history, std::size_t defectsShown = 20, bool runIds = false);

}  // namespace results
