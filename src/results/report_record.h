// A board report's JSON (BOARD_REPORT.json) read into what the store keeps.
#pragma once
#include <string>
#include <vector>

#include "results/results_store.h"

namespace results {

// False, with `error` saying what is missing or wrong, for a text that is not
// a board report. A report made before reports had a run_id gets one made
// from its text, so that importing it twice stores it once.
// out.reportJson is the report with its cells' figures replaced by
// cellsKeptAsRows: the store keeps them once, as rows, and
// Store::reportJson puts them back.
bool recordFromReport(const std::string& text, RunRecord& out, std::string& error);

constexpr const char* cellsKeptAsRows = "kept in cell_results";

// A stored report's text with the cells put back in their member.
std::string reportWithCells(const std::string& stored, const std::vector<CellResult>& cells);

}  // namespace results
