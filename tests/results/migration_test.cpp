// A database made by schema version 1 (fixtures/, made by that version's
// code: four boards' sessions, a revoked run, a partial PASS), on both
// backends: opened for writing it is brought to this version with every
// run, attempt, verdict, revocation and cell kept, and takes new runs; a
// step that fails leaves it as it was; opened for reading it is read as
// it is, unchanged.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "results/backend.h"
#include "results/results_store.h"
#include "test_text.h"

using namespace results;
using results_test::Database;
using test_text::readFile;
using test_text::writeText;

namespace {

using Json = nlohmann::json;

std::string fixture(const std::string& name) { return std::string(USB_TESTER_FIXTURES) + "/" + name; }

// Puts the version-1 database into the test's database: the SQLite file
// copied, or the PostgreSQL dump replayed into the test's schema.
void makeVersion1(const Database& database) {
    if (database.backend() == results_test::Backend::sqlite) {
        writeText(database.file(), readFile(fixture("v1.sqlite")));
        return;
    }
    std::string dump = readFile(fixture("v1_postgres.sql"));
    std::string sql;
    // psql's own commands are not SQL; the schema is the test's.
    for (const std::string& line : test_text::splitLines(dump))
        if (line.rfind("\\", 0) != 0) sql += line + "\n";
    const std::string schema = database.url().substr(database.url().find("%3D") + 3);
    for (std::size_t at = 0; (at = sql.find("fixture_v1", at)) != std::string::npos; at += schema.size())
        sql.replace(at, 10, schema);
    const std::string create = "CREATE SCHEMA " + schema + ";";
    sql.replace(sql.find(create), create.size(), "");
    PGconn* connection = PQconnectdb("postgresql://");
    ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
    PGresult* result = PQexec(connection, sql.c_str());
    EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK)
        << PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
}

std::unique_ptr<Backend> raw(const Database& database) {
    return database.backend() == results_test::Backend::sqlite ? openSqlite(database.file(), "db", false)
                                                               : openPostgres(database.url(), "db");
}

// What version 1 holds, read with plain SQL before the migration.
struct Version1 {
    Rows runs, channels, defects, cells;
};

Version1 readVersion1(Backend& db) {
    Version1 v;
    v.runs = db.query(
        "SELECT run_id, board, attempt, verdict, partial, problems, revoked, revoked_reason, report FROM runs "
        "ORDER BY board, attempt");
    v.channels = db.query(
        "SELECT run_id, channel, pedestal_median, noise_median, gain_median, dead_cells FROM channel_results "
        "ORDER BY run_id, channel");
    v.defects = db.query("SELECT run_id, channel, cell, kind FROM defects ORDER BY run_id, channel, cell, kind");
    v.cells = db.query(
        "SELECT run_id, channel, cell, pedestal, noise, spike_fraction, gain, line_offset, inl FROM cell_results "
        "ORDER BY run_id, channel, cell");
    return v;
}

std::optional<double> numberOf(const Json& value) {
    return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}

class MigrationTest : public ::testing::TestWithParam<results_test::Backend> {
protected:
    Database database{GetParam()};
};

TEST_P(MigrationTest, Version1KeepsEveryRunAndTakesNewOnes) {
    makeVersion1(database);
    const Version1 before = readVersion1(*raw(database));
    ASSERT_EQ(before.runs.size(), 4u);
    ASSERT_EQ(before.cells.size(), 4u * 1024u);

    auto store = database.open();
    EXPECT_EQ(store->version(), schemaVersion);
    const std::vector<results::Run> runs = store->allRuns();
    ASSERT_EQ(runs.size(), 4u);
    // Board, attempt, verdict and revocation as stored; the partial PASS of
    // a pedestal run alone counts as what it was: incomplete.
    const struct {
        const char* board;
        int attempt;
        const char* verdict;
        bool partial, revoked;
    } want[] = {
        {"V1-A", 1, "FAIL", false, true},
        {"V1-A", 2, "PASS", false, false},
        {"V1-B", 1, "INCOMPLETE", true, false},
        {"V1-C", 1, "FAIL", false, false},
    };
    for (std::size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(runs[k].board + " attempt " + std::to_string(runs[k].attempt));
        EXPECT_EQ(runs[k].runId, before.runs[k][0].text());
        EXPECT_EQ(runs[k].board, want[k].board);
        EXPECT_EQ(runs[k].attempt, want[k].attempt);
        EXPECT_EQ(runs[k].verdict, want[k].verdict);
        EXPECT_EQ(runs[k].partial, want[k].partial);
        EXPECT_EQ(runs[k].problems, before.runs[k][5].integer());
        EXPECT_EQ(runs[k].revoked, want[k].revoked);
        EXPECT_EQ(runs[k].revokedReason, want[k].revoked ? "fixture cable loose" : "");

        // The report as it was stored, its cells put back from the rows.
        const Json report = Json::parse(before.runs[k][8].text());
        EXPECT_EQ(Json::parse(store->reportJson(runs[k].runId)), report);
        // The shared noise taken from it.
        const auto channels = store->channelResults(runs[k].runId);
        ASSERT_EQ(channels.size(), 4u);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(channels[c].coherentNoise, numberOf(report["channels"][c]["coherent_noise"])) << c;
            EXPECT_EQ(channels[c].incoherentNoise, numberOf(report["channels"][c]["incoherent_noise"])) << c;
        }
        EXPECT_TRUE(channels[0].coherentNoise.has_value());
    }
    // V1-C's pickup: the shared noise that failed it is in its channels.
    const auto pickup = store->channelResults(runs[3].runId);
    EXPECT_GT(*pickup[1].coherentNoise, *pickup[0].coherentNoise);

    // Every cell, channel figure and defect as version 1 held them.
    const Version1 after = readVersion1(*raw(database));
    ASSERT_EQ(after.cells.size(), before.cells.size());
    int differing = 0;
    for (std::size_t k = 0; k < after.cells.size(); ++k)
        for (std::size_t c = 0; c < after.cells[k].size(); ++c)
            if (after.cells[k][c].text() != before.cells[k][c].text() && differing++ < 3)
                ADD_FAILURE() << "cell row " << k << " column " << c << ": " << after.cells[k][c].text() << " was "
                              << before.cells[k][c].text();
    EXPECT_EQ(differing, 0);
    ASSERT_EQ(after.channels.size(), before.channels.size());
    for (std::size_t k = 0; k < after.channels.size(); ++k)
        for (std::size_t c = 0; c < after.channels[k].size(); ++c)
            EXPECT_EQ(after.channels[k][c].text(), before.channels[k][c].text());
    ASSERT_EQ(after.defects.size(), before.defects.size());

    // New runs go on from the stored attempts; opening again changes nothing.
    RunRecord next;
    next.run = runs[1];
    next.run.runId = newRunId();
    next.board = {"V1-A", "", "V1-A"};
    next.reportJson = "{}";
    next.channels = store->channelResults(runs[1].runId);
    next.cells = store->cellResults(runs[1].runId);
    ASSERT_EQ(store->store(next), Store::Outcome::stored);
    store.reset();
    auto again = database.open();
    EXPECT_EQ(again->runsOf("V1-A").back().attempt, 3);
    EXPECT_EQ(again->cellResults(next.run.runId).size(), 1024u);
}

// A step that fails (a stored report that is not JSON) names the run and
// leaves every table as version 1 had it.
TEST_P(MigrationTest, FailedStepLeavesTheDatabaseAsItWas) {
    makeVersion1(database);
    const std::string damagedRun = readVersion1(*raw(database)).runs[2][0].text();
    raw(database)->query("UPDATE runs SET report = 'ped, then scan' WHERE run_id = $1", {damagedRun});
    const std::string bytes = database.file().empty() ? std::string() : readFile(database.file());
    const Version1 before = readVersion1(*raw(database));
    try {
        database.open();
        FAIL() << "the migration went through";
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("cannot bring schema 1 to 2"), std::string::npos) << message;
        EXPECT_NE(message.find("run " + damagedRun + ": its stored report is not JSON"), std::string::npos) << message;
        EXPECT_NE(message.find("left as it was"), std::string::npos) << message;
    }
    if (!database.file().empty()) {
        EXPECT_EQ(readFile(database.file()), bytes) << "the file changed";
        EXPECT_FALSE(test_text::fileExists(database.file() + "-wal"));
    }
    auto db = raw(database);
    EXPECT_EQ(db->query("SELECT version FROM schema_version")[0][0].integer(), 1);
    const Version1 after = readVersion1(*db);
    EXPECT_EQ(after.runs.size(), before.runs.size());
    EXPECT_EQ(after.cells.size(), before.cells.size());
    EXPECT_THROW(db->query("SELECT coherent_noise FROM channel_results"), Error);
    EXPECT_THROW(db->query("SELECT run_key FROM runs"), Error);
}

// Reading commands read a version-1 database as it is, and change nothing.
TEST_P(MigrationTest, ReadOnlyOpenReadsVersion1AsItIs) {
    makeVersion1(database);
    const std::string bytes = database.file().empty() ? std::string() : readFile(database.file());
    {
        Store store(database.location(), Access::readOnly);
        EXPECT_EQ(store.version(), 1);
        const auto runs = store.runsOf("V1-B");
        ASSERT_EQ(runs.size(), 1u);
        // Read as version 2 made it: a partial PASS is incomplete.
        EXPECT_EQ(runs[0].verdict, "INCOMPLETE");
        EXPECT_TRUE(runs[0].partial);
        EXPECT_EQ(store.cellResults(runs[0].runId).size(), 1024u);
        const auto channels = store.channelResults(runs[0].runId);
        ASSERT_EQ(channels.size(), 4u);
        EXPECT_FALSE(channels[0].coherentNoise.has_value()) << "version 1 has no column for it";
        EXPECT_EQ(store.lotRuns({}).size(), 4u);
        EXPECT_THROW(store.revoke(runs[0].runId, "x"), Error);
    }
    if (!database.file().empty()) {
        EXPECT_EQ(readFile(database.file()), bytes);
    }
    EXPECT_EQ(raw(database)->query("SELECT version FROM schema_version")[0][0].integer(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, MigrationTest,
                         ::testing::Values(results_test::Backend::sqlite, results_test::Backend::postgres),
                         [](const auto& info) { return std::string(results_test::backendName(info.param)); });

}  // namespace
