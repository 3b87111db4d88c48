// The read side of the lot report: a whole lot in three queries, each one
// pass over its table: the selected runs, then every channel result and
// defect, each going to its run by the run's id (those of runs not selected,
// and of revoked runs, are passed over). Nothing is sorted or joined in the
// database, so the time grows with the database and no faster.
#include <unordered_map>

#include "results/backend.h"
#include "results/results_store.h"
#include "results/schema.h"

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
    for (const Row& r :
         db_->query("SELECT " + schema::selectList(schema::runs(), version_, "r.") + " FROM runs r" + where.sql,
                    where.parameters)) {
        LotRun lotRun;
        lotRun.run = schema::decode(schema::runs(), version_, r);
        if (version_ < 2 && lotRun.run.verdict == "PASS" && lotRun.run.partial) lotRun.run.verdict = "INCOMPLETE";
        if (!lotRun.run.revoked) counted[lotRun.run.runId] = out.size();
        out.push_back(std::move(lotRun));
    }

    for (const Row& r : db_->query("SELECT run_id, " + schema::selectList(schema::channelResults(), version_) +
                                   " FROM channel_results")) {
        const auto found = counted.find(r[0].text());
        if (found == counted.end()) continue;
        out[found->second].channels.push_back(schema::decode(schema::channelResults(), version_, r, 1));
    }

    for (const Row& r :
         db_->query("SELECT run_id, " + schema::selectList(schema::defects(), version_) + " FROM defects")) {
        const auto found = counted.find(r[0].text());
        if (found == counted.end()) continue;
        out[found->second].defects.push_back(schema::decode(schema::defects(), version_, r, 1));
    }
    return out;
}

}  // namespace results
