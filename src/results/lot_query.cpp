// The read side of the lot report: a whole lot in three queries (its runs,
// their channel results, their defects), each with the same selection.
#include <cmath>
#include <unordered_map>

#include "results/backend.h"
#include "results/results_store.h"

namespace results {

namespace {

// The WHERE clause of a selection on `runs` (named r), with its parameters
// bound: only the clause's shape depends on which bounds are given.
struct Where {
    std::string sql;
    std::vector<Value> parameters;
};

Where whereOf(const LotSelection& selection, bool countedOnly) {
    Where where;
    std::vector<std::string> terms;
    const auto bound = [&](const char* term, const std::string& value) {
        where.parameters.push_back(value);
        terms.push_back(std::string(term) + "$" + std::to_string(where.parameters.size()));
    };
    if (!selection.since.empty()) bound("substr(r.time, 1, 10) >= ", selection.since);
    if (!selection.until.empty()) bound("substr(r.time, 1, 10) <= ", selection.until);
    if (!selection.station.empty()) bound("r.station = ", selection.station);
    if (countedOnly) terms.push_back("r.revoked = 0");
    for (std::size_t k = 0; k < terms.size(); ++k) where.sql += (k == 0 ? " WHERE " : " AND ") + terms[k];
    return where;
}

}  // namespace

std::vector<LotRun> Store::lotRuns(const LotSelection& selection) {
    std::vector<LotRun> out;
    std::unordered_map<std::string, std::size_t> byId;
    const Where all = whereOf(selection, false);
    for (const Row& r : db_->query("SELECT r.run_id, r.board, r.attempt, r.time, r.station, r.verdict, r.partial, "
                                   "r.problems, r.revoked FROM runs r" +
                                       all.sql + " ORDER BY r.board, r.attempt",
                                   all.parameters)) {
        LotRun lotRun;
        Run& run = lotRun.run;
        run.runId = r[0].text();
        run.board = r[1].text();
        run.attempt = static_cast<int>(r[2].integer());
        run.time = r[3].text();
        run.station = r[4].text();
        run.verdict = r[5].text();
        run.partial = r[6].integer() != 0;
        run.problems = static_cast<int>(r[7].integer());
        run.revoked = r[8].integer() != 0;
        byId[run.runId] = out.size();
        out.push_back(std::move(lotRun));
    }

    const Where counted = whereOf(selection, true);
    for (const Row& r :
         db_->query("SELECT c.run_id, c.channel, c.dead_channel, c.pedestal_median, c.pedestal_spread, "
                    "c.noise_median, c.noise_max, c.gain_median, c.gain_spread, c.inl_max, c.dead_cells, "
                    "c.noisy_cells, c.pedestal_outliers, c.gain_outliers, c.spiking_cells, c.stuck_bits "
                    "FROM channel_results c JOIN runs r ON r.run_id = c.run_id" +
                        counted.sql + " ORDER BY c.run_id, c.channel",
                    counted.parameters)) {
        const auto found = byId.find(r[0].text());
        if (found == byId.end()) continue;  // stored after the runs were read
        ChannelResult c;
        c.channel = static_cast<int>(r[1].integer());
        c.deadChannel = r[2].integer() != 0;
        c.pedestalMedian = r[3].optionalReal();
        c.pedestalSpread = r[4].optionalReal();
        c.noiseMedian = r[5].optionalReal();
        c.noiseMax = r[6].optionalReal();
        c.gainMedian = r[7].optionalReal();
        c.gainSpread = r[8].optionalReal();
        c.inlMax = r[9].optionalReal();
        c.deadCells = static_cast<int>(r[10].integer());
        c.noisyCells = static_cast<int>(r[11].integer());
        c.pedestalOutliers = static_cast<int>(r[12].integer());
        c.gainOutliers = static_cast<int>(r[13].integer());
        c.spikingCells = static_cast<int>(r[14].integer());
        c.stuckBits = static_cast<int>(r[15].integer());
        out[found->second].channels.push_back(c);
    }

    for (const Row& r :
         db_->query("SELECT d.run_id, d.channel, d.cell, d.kind, d.value, d.measure "
                    "FROM defects d JOIN runs r ON r.run_id = d.run_id" +
                        counted.sql + " ORDER BY d.run_id, d.channel, d.cell IS NOT NULL, d.cell, d.kind",
                    counted.parameters)) {
        const auto found = byId.find(r[0].text());
        if (found == byId.end()) continue;
        DefectResult d;
        d.channel = static_cast<int>(r[1].integer());
        if (!r[2].isNull()) d.cell = static_cast<int>(r[2].integer());
        d.kind = r[3].text();
        d.value = r[4].isNull() ? std::nan("") : r[4].real();
        d.measure = r[5].text();
        out[found->second].defects.push_back(d);
    }
    return out;
}

}  // namespace results
