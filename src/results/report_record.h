// A board report's JSON (BOARD_REPORT.json) read into what the store keeps.
#pragma once
#include <string>

#include "results/results_store.h"

namespace results {

// False, with `error` saying what is missing or wrong, for a text that is not
// a board report. A report made before reports had a run_id gets one made
// from its text, so that importing it twice stores it once.
bool recordFromReport(const std::string& text, RunRecord& out, std::string& error);

}  // namespace results
