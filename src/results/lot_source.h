// The lot as the results database holds it: its runs read with a few
// queries and turned into the records the lot's analysis works on.
#pragma once
#include <vector>

#include "logic/analysis/lot.h"
#include "results/results_store.h"

namespace results {

lot::Run lotRunOf(const LotRun& stored);

// The selected runs of the database, revoked ones included (the analysis
// leaves them out and counts them).
std::vector<lot::Run> readLot(Store& store, const LotSelection& selection);

}  // namespace results
