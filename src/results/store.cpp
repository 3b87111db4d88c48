// The store over either backend: the schema, the one transaction a run is
// stored in, and the read side.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "logic/formats/number_format.h"
#include "results/backend.h"
#include "results/report_record.h"
#include "results/results_store.h"
#include "results/schema.h"

namespace results {

Value::Value(double x) {
    // NaN and the infinities are not assigned: v then keeps its default state, so no non-finite
    // number is ever held through this constructor.
    if (std::isfinite(x)) v = x;
}

// Reads whichever alternative v holds. A double is cut toward zero (2.9 gives 2) and text is
// parsed as far as its leading digits go ("12ab" gives 12). Text that does not start with a
// number, or whose number does not fit 64 bits, leaves 0.
std::int64_t Value::integer() const {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::int64_t out = 0;
        std::from_chars(s->data(), s->data() + s->size(), out);
        return out;
    }
    return 0;
}

// Tries the double first, then the integer, then text, which is parsed from its start and gives 0
// when no number is there. The three spelled-out values are caught before the parse and all become
// NaN, the infinities included.
double Value::real() const {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&v)) {
        double out = 0;
        // PostgreSQL spells these out; the store never writes them.
        if (*s == "NaN" || *s == "Infinity" || *s == "-Infinity") return std::nan("");
        std::from_chars(s->data(), s->data() + s->size(), out);
        return out;
    }
    return 0;
}

// A null gives the empty string, so a caller that must tell null from empty text has to ask
// isNull() first.
std::string Value::text() const {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return number_format::shortest(*d);
    return std::string();
}

namespace {

using schema::decode;
using schema::selectList;

// Rolls back unless committed: a throw anywhere inside leaves nothing behind.
class WriteTransaction {
public:
    // If beginWrite throws, the object was never constructed and its destructor does not run, so
    // no rollback is sent for a transaction that did not begin.
    explicit WriteTransaction(Backend& db) : db_(db) { db_.beginWrite(); }
    ~WriteTransaction() {
        if (!done_) db_.rollback();
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit() {
        db_.commit();
        // Set only after the commit has returned: a commit that throws still gets its rollback
        // from the destructor.
        done_ = true;
    }

private:
    Backend& db_;
    bool done_ = false;
};

// The version a database says it has; 0 when it names none.
int storedVersion(Backend& db) {
    // MAX over an empty table gives one row holding null, not zero rows, so the null test is what
    // catches a table without a version.
    const Rows rows = db.query("SELECT MAX(version) FROM schema_version");
    return rows.empty() || rows[0][0].isNull() ? 0 : static_cast<int>(rows[0][0].integer());
}

// Lets 1 to schemaVersion pass, older versions included; whether an older one is migrated or read
// as it is rests with the caller.
void refuseVersion(int version, const std::string& shown) {
    if (version > schemaVersion)
        throw Error(shown + ": made by a newer version of the tester (schema " + std::to_string(version) +
                    ", this one knows " + std::to_string(schemaVersion) + "); left as it is");
    if (version < 1) throw Error(shown + ": its schema_version table names no version; left as it is");
}

// Makes the schema of a new database, or brings an older one to this
// version, in one transaction that waits for any other writer: two programs
// starting on a new database make it once, and a step that fails leaves
// the database as it was. Returns the version it is at.
int makeOrMigrate(Backend& db, const std::string& shown) {
    // Most opens find the database as it should be, without a write lock.
    if (db.hasTable("schema_version")) {
        const int version = storedVersion(db);
        refuseVersion(version, shown);
        if (version == schemaVersion) return version;
    }
    db.changeSchema([&] {
        WriteTransaction transaction(db);
        db.lockSchema();
        // Asked again now that the lock is held: another program may have made the schema since
        // the first look. In that case this one goes on below and reads the version afresh.
        if (!db.hasTable("schema_version")) {
            for (const std::string& statement : schema::statementsOfNewDatabase(db.dialect())) db.query(statement);
            db.query("INSERT INTO schema_version (version) VALUES ($1)", {schemaVersion});
            transaction.commit();
            // Leaves only the lambda; makeOrMigrate itself still goes on to return schemaVersion.
            return;
        }
        int version = storedVersion(db);
        refuseVersion(version, shown);
        for (const schema::Step& step : schema::migrations()) {
            // The steps form a chain: version rises by one after each that runs, so they must be
            // listed by ascending from. A database at 1 runs the step from 1, then the one from 2,
            // and is at 3; steps below the stored version are skipped.
            if (step.from != version) continue;
            try {
                step.run(db, db.dialect());
            } catch (const Error& e) {
                // The new error passes through the transaction's destructor, which also undoes the
                // steps that had already succeeded.
                throw Error(shown + ": cannot bring schema " + std::to_string(version) + " to " +
                            std::to_string(version + 1) + " (" + step.what + "): " + e.what() + "; left as it was");
            }
            ++version;
        }
        // A gap in the steps stops the chain early. This check comes before the UPDATE so that a
        // half-migrated database is never labelled with the current version.
        if (version != schemaVersion)
            throw Error(shown + ": no way from schema " + std::to_string(version) + " to " +
                        std::to_string(schemaVersion) + "; left as it was");
        db.query("UPDATE schema_version SET version = $1", {schemaVersion});
        transaction.commit();
    });
    return schemaVersion;
}

// A run as this version reads it: a partial PASS of version 1 is what
// version 2 made of it, incomplete.
Run runFrom(const Row& row, int version) {
    Run run = decode(schema::runs(), version, row);
    // Changed in the returned Run only; the stored row keeps its PASS. A database opened for
    // reading is not migrated, so old rows do arrive here.
    if (version < 2 && run.verdict == "PASS" && run.partial) run.verdict = "INCOMPLETE";
    return run;
}

std::vector<Run> runsFrom(const Rows& rows, int version) {
    std::vector<Run> runs;
    runs.reserve(rows.size());
    for (const Row& row : rows) runs.push_back(runFrom(row, version));
    return runs;
}

// When a board was first stored, UTC.
std::string utcNow() {
    // Also stamps revocations. With a four-digit year the text is 20 characters, well inside the
    // buffer, and its fixed width makes text order the same as time order.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

// The run's row; returns its run_key.
std::int64_t insertRun(Backend& db, const RunRecord& record) {
    std::string columns, marks;
    std::vector<Value> values;
    for (const auto& c : schema::runs().columns) {
        // The key is left out of the values because it is assigned by the database, or by the
        // subquery added below for SQLite.
        if (c.type == SqlType::rowKey) continue;
        // A column with no mapping to a Run field takes the report text, so a new unmapped column
        // in the schema would be filled with the report as well.
        values.push_back(c.mapped() ? c.get(record.run) : Value(record.reportJson));
        columns += (columns.empty() ? "" : ", ") + std::string(c.name);
        // The value was pushed just before, so the size is its 1-based placeholder number: the
        // first column gets $1, the second $2. Skipped columns use up no number.
        marks += (marks.empty() ? "$" : ", $") + std::to_string(values.size());
    }
    // SQLite numbers the key itself under the write lock it holds; the server with its sequence.
    if (db.dialect() == Dialect::sqlite) {
        columns += ", run_key";
        marks += ", (SELECT COALESCE(MAX(run_key), 0) + 1 FROM runs)";
    }
    const Rows key = db.query("INSERT INTO runs (" + columns + ") VALUES (" + marks + ") RETURNING run_key", values);
    // at() throws if no row came back, so a missing key cannot be mistaken for key 0.
    return key.at(0).at(0).integer();
}

// The run's row goes in first because the cells refer to it by the run_key it returns; channels
// and defects carry the run_id instead. Empty lists are skipped. It opens no transaction, so the
// caller must hold one for the parts to appear together.
void insertRecord(Backend& db, const RunRecord& record) {
    const std::int64_t runKey = insertRun(db, record);
    const schema::Owned owner = {{"run_id", Value(record.run.runId)}};
    if (!record.channels.empty())
        db.insertRows("channel_results", schema::bulkColumns(schema::channelResults(), record.channels, owner));
    if (!record.defects.empty())
        db.insertRows("defects", schema::bulkColumns(schema::defects(), record.defects, owner));
    if (!record.cells.empty()) db.insertCells(runKey, record.cells);
}

}  // namespace

Store::Store(const Location& location, Access access) : shown_(location.shown) {
    switch (location.kind) {
    case Location::Kind::sqlite:
        db_ = openSqlite(location.target, location.shown, location.isDefault && access == Access::write, access);
        break;
    case Location::Kind::postgres: db_ = openPostgres(location.target, location.shown, access); break;
    case Location::Kind::none: throw Error("no database: the location is 'none'");
    }
    // Only write access makes or migrates the schema. opened() is called once the schema is at the
    // current version.
    if (access == Access::write) {
        version_ = makeOrMigrate(*db_, shown_);
        db_->opened();
        return;
    }
    if (!db_->hasTable("schema_version") || !db_->hasTable("runs"))
        throw Error(shown_ + ": not a results database (it has no runs)");
    // A reader accepts an older database and remembers its version, which the read methods then
    // pass on to choose and decode the columns.
    version_ = storedVersion(*db_);
    refuseVersion(version_, shown_);
}

Store::~Store() = default;

Store::Outcome Store::store(const std::string& runId, const BoardIdentity& board,
                            const std::function<RunRecord(const Attempt&)>& make) {
    return storeRun(runId, board, make, true);
}

Store::Outcome Store::storeRun(const std::string& runId, const BoardIdentity& board,
                               const std::function<RunRecord(const Attempt&)>& make, bool wantEarlier) {
    WriteTransaction transaction(*db_);
    // Returning here lets the transaction roll back with nothing written, and make is not called.
    if (!db_->query("SELECT 1 FROM runs WHERE run_id = $1", {runId}).empty()) return Outcome::alreadyStored;
    // The board's row is made if new, then held until the commit: a second
    // station storing a run of this board waits here for this one's attempt.
    if (db_->query("SELECT 1 FROM boards WHERE board = $1", {board.key}).empty())
        db_->query(
            "INSERT INTO boards (board, serial, name, first_stored) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (board) DO NOTHING",
            {board.key, schema::detail::toValue(board.serial), schema::detail::toValue(board.name), utcNow()});
    // An empty clause means the backend has no row lock to ask for, and the SELECT is left out.
    if (*db_->forUpdate())
        db_->query(std::string("SELECT board FROM boards WHERE board = $1") + db_->forUpdate(), {board.key});
    Attempt attempt;
    if (wantEarlier) {
        attempt.earlier = runsOf(board.key);
        // runsOf sorts by attempt, so the last run has the highest number: after attempts 1, 2 and
        // 3 this one is 4.
        attempt.number = attempt.earlier.empty() ? 1 : attempt.earlier.back().attempt + 1;
    } else {
        // Gets the same number without loading the earlier runs; COALESCE turns the null of a
        // board without runs into 0, so its first attempt is 1.
        attempt.number = static_cast<int>(
            db_->query("SELECT COALESCE(MAX(attempt), 0) + 1 FROM runs WHERE board = $1", {board.key})[0][0].integer());
    }
    // Called inside the transaction, after the attempt number is fixed. If it throws, a board row
    // added above is rolled back too.
    RunRecord record = make(attempt);
    // These fields are overwritten whatever make put in them, so the stored row agrees with the
    // identity and number settled under the lock.
    record.run.runId = runId;
    record.run.board = board.key;
    record.run.attempt = attempt.number;
    record.board = board;
    insertRecord(*db_, record);
    transaction.commit();
    return Outcome::stored;
}

// Stores a finished record, but its attempt number is still assigned anew. The id and board are
// copied first because storeRun uses its references to them after the lambda has moved the record
// away. The lambda may run only once.
Store::Outcome Store::store(RunRecord record) {
    const std::string runId = record.run.runId;
    const BoardIdentity board = record.board;
    return storeRun(
        runId, board, [&](const Attempt&) { return std::move(record); }, false);
}

// The column list and the decoding are given the same version_, so they agree on which columns a
// row holds. storeRun relies on the ascending attempt order.
std::vector<Run> Store::runsOf(const std::string& board) {
    return runsFrom(
        db_->query("SELECT " + selectList(schema::runs(), version_) + " FROM runs WHERE board = $1 ORDER BY attempt",
                   {board}),
        version_);
}

std::vector<Run> Store::allRuns() {
    return runsFrom(db_->query("SELECT " + selectList(schema::runs(), version_) + " FROM runs ORDER BY board, attempt"),
                    version_);
}

std::optional<Run> Store::run(const std::string& runId) {
    const Rows rows =
        db_->query("SELECT " + selectList(schema::runs(), version_) + " FROM runs WHERE run_id = $1", {runId});
    if (rows.empty()) return std::nullopt;
    return runFrom(rows[0], version_);
}

std::vector<ChannelResult> Store::channelResults(const std::string& runId) {
    const Rows rows = db_->query("SELECT " + selectList(schema::channelResults(), version_) +
                                     " FROM channel_results WHERE run_id = $1 ORDER BY channel",
                                 {runId});
    std::vector<ChannelResult> out;
    for (const Row& r : rows) out.push_back(decode(schema::channelResults(), version_, r));
    return out;
}

// Sorting on "cell IS NOT NULL" first puts null cells ahead on both backends; by default SQLite
// sorts nulls first and PostgreSQL last.
std::vector<DefectResult> Store::defects(const std::string& runId) {
    // The order the report lists them in: channel-major, a channel's own defects first.
    const Rows rows = db_->query("SELECT " + selectList(schema::defects(), version_) +
                                     " FROM defects WHERE run_id = $1 "
                                     "ORDER BY channel, cell IS NOT NULL, cell, kind, value",
                                 {runId});
    std::vector<DefectResult> out;
    for (const Row& r : rows) out.push_back(decode(schema::defects(), version_, r));
    return out;
}

std::vector<CellResult> Store::cellResults(const std::string& runId) {
    const Rows rows = db_->query("SELECT " + selectList(schema::cellResults(), version_) +
                                     " FROM cell_results WHERE run_id = $1 ORDER BY channel, cell",
                                 {runId});
    std::vector<CellResult> out;
    out.reserve(rows.size());
    for (const Row& r : rows) out.push_back(decode(schema::cellResults(), version_, r));
    return out;
}

// An unknown run gives the empty string, not an error. For version 2 and later the result is put
// together from the stored text and a second query for the cells.
std::string Store::reportJson(const std::string& runId) {
    const Rows rows = db_->query("SELECT report FROM runs WHERE run_id = $1", {runId});
    if (rows.empty()) return std::string();
    // Since version 2 the cells are kept once, as rows, not in the text too.
    if (version_ < 2) return rows[0][0].text();
    return reportWithCells(rows[0][0].text(), cellResults(runId));
}

// The test for revoked = 0 makes a second revoke change nothing, so the first reason and time
// stay. False therefore means either an unknown run or one already revoked.
bool Store::revoke(const std::string& runId, const std::string& reason) {
    WriteTransaction transaction(*db_);
    const Rows changed = db_->query(
        "UPDATE runs SET revoked = 1, revoked_reason = $2, revoked_at = $3 WHERE run_id = $1 AND revoked = 0 "
        "RETURNING run_id",
        {runId, reason, utcNow()});
    transaction.commit();
    return !changed.empty();
}

// Clears the reason and time along with the flag, so they are not kept once a run is restored.
// False means unknown or not revoked.
bool Store::unrevoke(const std::string& runId) {
    WriteTransaction transaction(*db_);
    const Rows changed = db_->query(
        "UPDATE runs SET revoked = 0, revoked_reason = NULL, revoked_at = NULL WHERE run_id = $1 AND revoked = 1 "
        "RETURNING run_id",
        {runId});
    transaction.commit();
    return !changed.empty();
}

std::vector<std::string> Store::stations() {
    std::vector<std::string> out;
    for (const Row& row : db_->query("SELECT DISTINCT station FROM runs ORDER BY station"))
        out.push_back(row[0].text());
    return out;
}

std::optional<BoardIdentity> Store::board(const std::string& key) {
    const Rows rows =
        db_->query("SELECT " + selectList(schema::boards(), version_) + " FROM boards WHERE board = $1", {key});
    if (rows.empty()) return std::nullopt;
    return decode(schema::boards(), version_, rows[0]);
}

}  // namespace results
