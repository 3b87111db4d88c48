// The store over either backend: the schema, the one transaction a run is
// stored in, and the read side.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "results/backend.h"
#include "results/results_store.h"

namespace results {

// Turns a finished report into rows and rows back into structs, over whichever backend the
// location names. Opening a Store picks the backend and then makes or checks the schema, so the
// other methods can rely on the tables. Writes go through a WriteTransaction that rolls back
// unless commit() is reached; store() takes the board's next attempt number inside it before the
// record is built and inserted. Reads are single queries whose columns are taken by position, so
// each SELECT list and the code that unpacks it must change together. The Value conversions let
// that code work whether a backend returns numbers or text.
Value::Value(double x) {
    // NaN and the infinities are dropped here, so v keeps its default; defects() reads a missing
    // figure back as NaN.
    if (std::isfinite(x)) v = x;
}

// Lenient by design of its fallbacks: a double is cut towards zero (2.9 gives 2, -2.9 gives -2),
// and text is read up to its first non-digit ("12x" gives 12). Text with no leading number, or one
// too large for 64 bits, gives 0, as does a null, so callers that must tell null from 0 test
// isNull() first.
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

double Value::real() const {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&v)) {
        double out = 0;
        // PostgreSQL spells these out; the store never writes them.
        if (*s == "NaN" || *s == "Infinity" || *s == "-Infinity") return std::nan("");
        // from_chars ignores the locale, so a decimal point is read the same everywhere. Text that
        // is no number leaves out at 0.
        std::from_chars(s->data(), s->data() + s->size(), out);
        return out;
    }
    return 0;
}

std::string Value::text() const {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        char buffer[32];
        // Writes the shortest text that reads back as the same double, so 0.1 gives "0.1". The
        // longest such text is 24 characters, which fits the buffer.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, result.ptr);
    }
    // A null becomes an empty string, the reverse of nullIfEmpty().
    return std::string();
}

// Builds the statements for a new database, one per entry because makeSchema() runs them one at a
// time. The order matters: boards comes before runs, and runs before the tables that refer to it.
// realType is the backend's name for a floating-point column. UNIQUE (board, attempt) makes the
// database itself refuse a second run with the same number. defects has no primary key, since a
// cell may have several defects and a channel's own defect has no cell.
std::vector<std::string> schemaFor(const char* realType) {
    const std::string real = realType;
    return {
        "CREATE TABLE schema_version (version INTEGER NOT NULL)",
        "CREATE TABLE boards (board TEXT PRIMARY KEY, serial TEXT, name TEXT, first_stored TEXT NOT NULL)",
        "CREATE TABLE runs ("
        " run_id TEXT PRIMARY KEY,"
        " board TEXT NOT NULL REFERENCES boards (board),"
        " attempt INTEGER NOT NULL CHECK (attempt >= 1),"
        " time TEXT NOT NULL,"
        " station TEXT NOT NULL,"
        " operator TEXT NOT NULL,"
        " program TEXT NOT NULL,"
        " version TEXT NOT NULL,"
        " verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL')),"
        " partial INTEGER NOT NULL,"
        " problems INTEGER NOT NULL,"
        " limits TEXT NOT NULL,"
        " emulated TEXT,"
        " revoked INTEGER NOT NULL DEFAULT 0,"
        " revoked_reason TEXT,"
        " report TEXT NOT NULL,"
        " UNIQUE (board, attempt))",
        "CREATE TABLE channel_results ("
        " run_id TEXT NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,"
        " channel INTEGER NOT NULL,"
        " dead_channel INTEGER NOT NULL,"
        " pedestal_median " +
            real + ", pedestal_spread " + real + ", noise_median " + real + ", noise_max " + real + ", gain_median " +
            real + ", gain_spread " + real + ", inl_max " + real +
            ", dead_cells INTEGER NOT NULL, noisy_cells INTEGER NOT NULL, pedestal_outliers INTEGER NOT NULL,"
            " gain_outliers INTEGER NOT NULL, spiking_cells INTEGER NOT NULL, stuck_bits INTEGER NOT NULL,"
            " PRIMARY KEY (run_id, channel))",
        "CREATE TABLE defects ("
        " run_id TEXT NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,"
        " channel INTEGER NOT NULL,"
        " cell INTEGER,"
        " kind TEXT NOT NULL,"
        " value " +
            real +
            ","
            " measure TEXT NOT NULL)",
        "CREATE INDEX defects_by_run ON defects (run_id)",
        "CREATE TABLE cell_results ("
        " run_id TEXT NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE,"
        " channel INTEGER NOT NULL,"
        " cell INTEGER NOT NULL,"
        " pedestal " +
            real + ", noise " + real + ", spike_fraction " + real + ", gain " + real + ", line_offset " + real +
            ", inl " + real + ", PRIMARY KEY (run_id, channel, cell))",
    };
}

namespace {

// Rolls back unless committed: a throw anywhere inside leaves nothing behind.
class WriteTransaction {
public:
    // If beginWrite() throws, the object was never built, so the destructor does not run and no
    // rollback is tried.
    explicit WriteTransaction(Backend& db) : db_(db) { db_.beginWrite(); }
    // Plain returns count too: store() and revoke() leave early without commit() and rely on this
    // to end the transaction.
    ~WriteTransaction() {
        if (!done_) db_.rollback();
    }
    // A copy would roll back a second time, or undo work that the first still meant to commit.
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit() {
        db_.commit();
        // Set only after the backend's commit returns, so a commit that throws is still followed
        // by a rollback.
        done_ = true;
    }

private:
    Backend& db_;
    bool done_ = false;
};

// Looks for the schema and makes it in one write transaction, so that two programs opening a new
// database together do not both create the tables: the second waits, then finds them made. The
// lock must come before hasTable() for this to hold.
void makeSchema(Backend& db, const std::string& shown) {
    WriteTransaction transaction(db);
    db.lockSchema();
    if (!db.hasTable("schema_version")) {
        for (const std::string& statement : db.schemaStatements()) db.query(statement);
        // Written in the same transaction as the tables, so a database never shows the tables
        // without their version.
        db.query("INSERT INTO schema_version (version) VALUES ($1)", {schemaVersion});
        transaction.commit();
        return;
    }
    const Rows rows = db.query("SELECT MAX(version) FROM schema_version");
    // MAX over an empty table still returns one row, holding NULL; that becomes 0 and is refused
    // below.
    const std::int64_t version = rows.empty() || rows[0][0].isNull() ? 0 : rows[0][0].integer();
    // With schemaVersion at 1, a stored 2 throws here, 1 passes, and 0 or less throws at the next
    // check. Neither throw has written anything.
    if (version > schemaVersion)
        throw Error(shown + ": made by a newer version of the tester (schema " + std::to_string(version) +
                    ", this one knows " + std::to_string(schemaVersion) + "); left as it is");
    if (version < 1) throw Error(shown + ": its schema_version table names no version; left as it is");
    transaction.commit();
}

// runFrom() reads these by position: run_id is r[0] and revoked_reason r[14]. A column added in
// the middle shifts every index after it.
const char* runColumns =
    "run_id, board, attempt, time, station, operator, program, version, verdict, partial, problems, limits, "
    "emulated, revoked, revoked_reason";

// Needs a row selected with runColumns. A NULL emulated or revoked_reason comes back as an empty
// string, which is how Run says "a real board" and "no reason".
Run runFrom(const Row& r) {
    Run run;
    run.runId = r[0].text();
    run.board = r[1].text();
    run.attempt = static_cast<int>(r[2].integer());
    run.time = r[3].text();
    run.station = r[4].text();
    run.operatorName = r[5].text();
    run.program = r[6].text();
    run.version = r[7].text();
    run.verdict = r[8].text();
    run.partial = r[9].integer() != 0;
    run.problems = static_cast<int>(r[10].integer());
    run.limits = r[11].text();
    run.emulated = r[12].text();
    run.revoked = r[13].integer() != 0;
    run.revokedReason = r[14].text();
    return run;
}

std::vector<Run> runsFrom(const Rows& rows) {
    std::vector<Run> runs;
    runs.reserve(rows.size());
    for (const Row& row : rows) runs.push_back(runFrom(row));
    return runs;
}

// When a board was first stored, UTC.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Fills the local struct, where gmtime would use a buffer shared between threads.
    gmtime_r(&now, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

// Keeps "not given" as NULL in the database, so SQL can tell it from real text.
Value nullIfEmpty(const std::string& text) { return text.empty() ? Value() : Value(text); }

// Writes the run's row first, since the channel, defect and cell rows refer to it, and the board's
// row must already exist. It has no transaction of its own: the caller's makes the four tables
// change together.
void insertRecord(Backend& db, const RunRecord& record) {
    const Run& r = record.run;
    // A new run goes in unrevoked whatever record.run.revoked says. The board comes from
    // record.board.key, not run.board, so it matches the row that store() locked.
    db.query(
        "INSERT INTO runs (run_id, board, attempt, time, station, operator, program, version, verdict, partial, "
        "problems, limits, emulated, revoked, revoked_reason, report) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, 0, NULL, $14)",
        {r.runId, record.board.key, r.attempt, r.time, r.station, r.operatorName, r.program, r.version, r.verdict,
         r.partial, r.problems, r.limits, nullIfEmpty(r.emulated), record.reportJson});

    // insertRows() takes whole columns, so each record is turned on its side: two channels give 16
    // columns of two values, with the run_id repeated in each row.
    std::vector<Column> channels = {
        {"run_id", ColumnType::text, {}},
        {"channel", ColumnType::integer, {}},
        {"dead_channel", ColumnType::integer, {}},
        {"pedestal_median", ColumnType::real, {}},
        {"pedestal_spread", ColumnType::real, {}},
        {"noise_median", ColumnType::real, {}},
        {"noise_max", ColumnType::real, {}},
        {"gain_median", ColumnType::real, {}},
        {"gain_spread", ColumnType::real, {}},
        {"inl_max", ColumnType::real, {}},
        {"dead_cells", ColumnType::integer, {}},
        {"noisy_cells", ColumnType::integer, {}},
        {"pedestal_outliers", ColumnType::integer, {}},
        {"gain_outliers", ColumnType::integer, {}},
        {"spiking_cells", ColumnType::integer, {}},
        {"stuck_bits", ColumnType::integer, {}},
    };
    for (const ChannelResult& c : record.channels) {
        // Must list the values in the order of the columns above. The loop runs over
        // channels.size(), so a column added there without a value here would read past the array.
        const Value values[] = {r.runId,       c.channel,    c.deadChannel,      c.pedestalMedian, c.pedestalSpread,
                                c.noiseMedian, c.noiseMax,   c.gainMedian,       c.gainSpread,     c.inlMax,
                                c.deadCells,   c.noisyCells, c.pedestalOutliers, c.gainOutliers,   c.spikingCells,
                                c.stuckBits};
        for (std::size_t k = 0; k < channels.size(); ++k) channels[k].values.push_back(values[k]);
    }
    // A report without channel figures needs no statement; its run is still stored.
    if (!record.channels.empty()) db.insertRows("channel_results", channels);

    std::vector<Column> defects = {
        {"run_id", ColumnType::text, {}}, {"channel", ColumnType::integer, {}}, {"cell", ColumnType::integer, {}},
        {"kind", ColumnType::text, {}},   {"value", ColumnType::real, {}},      {"measure", ColumnType::text, {}},
    };
    for (const DefectResult& d : record.defects) {
        const Value values[] = {r.runId, d.channel, d.cell, d.kind, d.value, d.measure};
        for (std::size_t k = 0; k < defects.size(); ++k) defects[k].values.push_back(values[k]);
    }
    if (!record.defects.empty()) db.insertRows("defects", defects);

    std::vector<Column> cells = {
        {"run_id", ColumnType::text, {}},  {"channel", ColumnType::integer, {}},
        {"cell", ColumnType::integer, {}}, {"pedestal", ColumnType::real, {}},
        {"noise", ColumnType::real, {}},   {"spike_fraction", ColumnType::real, {}},
        {"gain", ColumnType::real, {}},    {"line_offset", ColumnType::real, {}},
        {"inl", ColumnType::real, {}},
    };
    // Nine columns of up to 1024 values each are known in advance, so they are sized once.
    for (Column& column : cells) column.values.reserve(record.cells.size());
    for (const CellResult& c : record.cells) {
        // The field offset goes to the column line_offset; cellResults() maps it back.
        const Value values[] = {r.runId,         c.channel, c.cell,   c.pedestal, c.noise,
                                c.spikeFraction, c.gain,    c.offset, c.inl};
        for (std::size_t k = 0; k < cells.size(); ++k) cells[k].values.push_back(values[k]);
    }
    if (!record.cells.empty()) db.insertRows("cell_results", cells);
}

}  // namespace

// Only the default location may have its folder made. If the open or the schema check throws, db_
// is destroyed with the half-built Store, closing the connection.
Store::Store(const Location& location) : shown_(location.shown) {
    switch (location.kind) {
    case Location::Kind::sqlite: db_ = openSqlite(location.target, location.shown, location.isDefault); break;
    case Location::Kind::postgres: db_ = openPostgres(location.target, location.shown); break;
    case Location::Kind::none: throw Error("no database: the location is 'none'");
    }
    makeSchema(*db_, shown_);
}

// Defined here because the header only declares Backend, and unique_ptr needs the full type to
// delete it.
Store::~Store() = default;

// The order carries the guarantee: the run_id check, the board's lock, the attempt number, make,
// then the inserts, all in one transaction. A board stored before keeps the serial, name and
// first_stored of its first run. make runs while the lock is held, so a slow one keeps other
// writers waiting, and it must not store or revoke through this same Store, which would begin a
// transaction inside this one.
Store::Outcome Store::store(const std::string& runId, const BoardIdentity& board,
                            const std::function<RunRecord(const Attempt&)>& make) {
    WriteTransaction transaction(*db_);
    if (!db_->query("SELECT 1 FROM runs WHERE run_id = $1", {runId}).empty()) return Outcome::alreadyStored;
    // The board's row is made if new, then held until the commit: a second
    // station storing a run of this board waits here for this one's attempt.
    if (db_->query("SELECT 1 FROM boards WHERE board = $1", {board.key}).empty())
        db_->query(
            "INSERT INTO boards (board, serial, name, first_stored) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (board) DO NOTHING",
            {board.key, nullIfEmpty(board.serial), nullIfEmpty(board.name), utcNow()});
    // Needed even after the insert above, because the row may have been there already or come from
    // another station. For SQLite forUpdate() is empty, as BEGIN IMMEDIATE already keeps other
    // writers out.
    db_->query(std::string("SELECT board FROM boards WHERE board = $1") + db_->forUpdate(), {board.key});
    Attempt attempt;
    attempt.earlier = runsFrom(
        db_->query(std::string("SELECT ") + runColumns + " FROM runs WHERE board = $1 ORDER BY attempt", {board.key}));
    // Taken from the last stored attempt, not the number of rows: after 1, 2 and 3 comes 4. The
    // list must therefore stay ordered by attempt.
    attempt.number = attempt.earlier.empty() ? 1 : attempt.earlier.back().attempt + 1;
    RunRecord record = make(attempt);
    // Whatever make put in these fields is replaced, so the rows agree with the run_id that was
    // checked, the board that was locked and the attempt that was taken.
    record.run.runId = runId;
    record.run.attempt = attempt.number;
    record.board = board;
    insertRecord(*db_, record);
    transaction.commit();
    return Outcome::stored;
}

Store::Outcome Store::store(RunRecord record) {
    // Copied before the lambda moves record away: the other store() still uses both after calling
    // make, when references into record would see emptied strings.
    const std::string runId = record.run.runId;
    const BoardIdentity board = record.board;
    // Moving is possible because make is called at most once; for a run already stored it is not
    // called and record is simply dropped.
    return store(runId, board, [&](const Attempt&) { return std::move(record); });
}

// Revoked runs are included, marked by their revoked flag.
std::vector<Run> Store::runsOf(const std::string& board) {
    return runsFrom(
        db_->query(std::string("SELECT ") + runColumns + " FROM runs WHERE board = $1 ORDER BY attempt", {board}));
}

std::vector<Run> Store::allRuns() {
    return runsFrom(db_->query(std::string("SELECT ") + runColumns + " FROM runs ORDER BY board, attempt"));
}

// run_id is the primary key, so there is one row or none.
std::optional<Run> Store::run(const std::string& runId) {
    const Rows rows = db_->query(std::string("SELECT ") + runColumns + " FROM runs WHERE run_id = $1", {runId});
    if (rows.empty()) return std::nullopt;
    return runFrom(rows[0]);
}

// An unknown run and a run stored without channel figures both give an empty list; run() tells
// them apart.
std::vector<ChannelResult> Store::channelResults(const std::string& runId) {
    const Rows rows = db_->query(
        "SELECT channel, dead_channel, pedestal_median, pedestal_spread, noise_median, noise_max, gain_median, "
        "gain_spread, inl_max, dead_cells, noisy_cells, pedestal_outliers, gain_outliers, spiking_cells, stuck_bits "
        "FROM channel_results WHERE run_id = $1 ORDER BY channel",
        {runId});
    std::vector<ChannelResult> out;
    for (const Row& r : rows) {
        ChannelResult c;
        c.channel = static_cast<int>(r[0].integer());
        c.deadChannel = r[1].integer() != 0;
        c.pedestalMedian = r[2].optionalReal();
        c.pedestalSpread = r[3].optionalReal();
        c.noiseMedian = r[4].optionalReal();
        c.noiseMax = r[5].optionalReal();
        c.gainMedian = r[6].optionalReal();
        c.gainSpread = r[7].optionalReal();
        c.inlMax = r[8].optionalReal();
        c.deadCells = static_cast<int>(r[9].integer());
        c.noisyCells = static_cast<int>(r[10].integer());
        c.pedestalOutliers = static_cast<int>(r[11].integer());
        c.gainOutliers = static_cast<int>(r[12].integer());
        c.spikingCells = static_cast<int>(r[13].integer());
        c.stuckBits = static_cast<int>(r[14].integer());
        out.push_back(c);
    }
    return out;
}

// Sorting on "cell IS NOT NULL" puts false before true, so defects without a cell lead in both
// databases. Ordering by cell alone would not do, as SQLite sorts NULL first and PostgreSQL last.
std::vector<DefectResult> Store::defects(const std::string& runId) {
    // The order the report lists them in: channel-major, a channel's own defects first.
    const Rows rows = db_->query(
        "SELECT channel, cell, kind, value, measure FROM defects WHERE run_id = $1 "
        "ORDER BY channel, cell IS NOT NULL, cell, kind, value",
        {runId});
    std::vector<DefectResult> out;
    for (const Row& r : rows) {
        DefectResult d;
        d.channel = static_cast<int>(r[0].integer());
        // Without the null test, integer() would turn a whole-channel defect into one of cell 0.
        if (!r[1].isNull()) d.cell = static_cast<int>(r[1].integer());
        d.kind = r[2].text();
        // value is not optional, so a missing figure is shown as NaN rather than as a believable
        // 0. An infinite value stored earlier also comes back this way.
        d.value = r[3].isNull() ? std::nan("") : r[3].real();
        d.measure = r[4].text();
        out.push_back(d);
    }
    return out;
}

// Ordered channel by channel, then by cell, the same layout as RunRecord::cells.
std::vector<CellResult> Store::cellResults(const std::string& runId) {
    const Rows rows = db_->query(
        "SELECT channel, cell, pedestal, noise, spike_fraction, gain, line_offset, inl FROM cell_results "
        "WHERE run_id = $1 ORDER BY channel, cell",
        {runId});
    std::vector<CellResult> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
        CellResult c;
        c.channel = static_cast<int>(r[0].integer());
        c.cell = static_cast<int>(r[1].integer());
        c.pedestal = r[2].optionalReal();
        c.noise = r[3].optionalReal();
        c.spikeFraction = r[4].optionalReal();
        c.gain = r[5].optionalReal();
        c.offset = r[6].optionalReal();
        c.inl = r[7].optionalReal();
        out.push_back(c);
    }
    return out;
}

// The report column is NOT NULL, so for a stored report with any text an empty result means there
// is no such run.
std::string Store::reportJson(const std::string& runId) {
    const Rows rows = db_->query("SELECT report FROM runs WHERE run_id = $1", {runId});
    return rows.empty() ? std::string() : rows[0][0].text();
}

// The run and its figures stay in the database and it still takes up its attempt number; only the
// flag and the reason change. Revoking again replaces the reason.
bool Store::revoke(const std::string& runId, const std::string& reason) {
    WriteTransaction transaction(*db_);
    // query() returns rows, not a count of rows changed, so the run is looked up first; the
    // transaction keeps the two steps together.
    if (db_->query("SELECT 1 FROM runs WHERE run_id = $1", {runId}).empty()) return false;
    db_->query("UPDATE runs SET revoked = 1, revoked_reason = $2 WHERE run_id = $1", {runId, reason});
    transaction.commit();
    return true;
}

}  // namespace results
