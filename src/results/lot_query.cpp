// The read side of the lot report: a whole lot in three queries, each one
// pass over its table: the selected runs, then every channel result and
// defect, each going to its run by the run's id (those of runs not selected,
// and of revoked runs, are passed over). Nothing is sorted or joined in the
// database, so the time grows with the database and no faster.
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

Where whereOf(const LotSelection& selection) {
    Where where;
    std::vector<std::string> terms;
    const auto bound = [&](const char* term, const std::string& value) {
        where.parameters.push_back(value);
        terms.push_back(std::string(term) + "$" + std::to_string(where.parameters.size()));
    };
    if (!selection.since.empty()) bound("substr(r.time, 1, 10) >= ", selection.since);
    if (!selection.until.empty()) bound("substr(r.time, 1, 10) <= ", selection.until);
    if (!selection.station.empty()) bound("r.station = ", selection.station);
    for (std::size_t k = 0; k < terms.size(); ++k) where.sql += (k == 0 ? " WHERE " : " AND ") + terms[k];
    return where;
}

}  // namespace

std::vector<LotRun> Store::lotRuns(const LotSelection& selection) {
    std::vector<LotRun> out;
    std::unordered_map<std::string, std::size_t> counted;  // runs not revoked, by id
    const Where where = whereOf(selection);
    for (const Row& r : db_->query("SELECT r.run_id, r.board, r.attempt, r.time, r.station, r.verdict, r.partial, "
                                   "r.problems, r.revoked FROM runs r" +
                                       where.sql,
                                   where.parameters)) {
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
        if (!run.revoked) counted[run.runId] = out.size();
        out.push_back(std::move(lotRun));
    }

    for (const Row& r : db_->query("SELECT run_id, channel, dead_channel, pedestal_median, pedestal_spread, "
                                   "noise_median, noise_max, gain_median, gain_spread, inl_max, dead_cells, "
                                   "noisy_cells, pedestal_outliers, gain_outliers, spiking_cells, stuck_bits "
                                   "FROM channel_results")) {
        const auto found = counted.find(r[0].text());
        if (found == counted.end()) continue;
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

    for (const Row& r : db_->query("SELECT run_id, channel, cell, kind, value, measure FROM defects")) {
        const auto found = counted.find(r[0].text());
        if (found == counted.end()) continue;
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
