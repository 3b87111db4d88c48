// The store on SQLite: one file, several writers queueing on its write lock.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "results/backend.h"

namespace results {

namespace {

struct ConnectionClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// Runs on every way out of query() and insertRows(), a throw included, so no half-stepped
// statement is left holding the connection's locks.
struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// Long enough for another program's store (a few milliseconds) or import
// (a second for many reports) to finish.
constexpr int busyTimeoutMs = 60000;

class SqliteBackend : public Backend {
public:
    SqliteBackend(const std::string& path, const std::string& shown, bool makeFolder) : shown_(shown) {
        // Without makeFolder a missing folder makes the open below fail: SQLITE_OPEN_CREATE makes
        // the file, not the folders above it.
        if (makeFolder) {
            std::error_code error;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
            if (error)
                fail("cannot make the folder " + std::filesystem::path(path).parent_path().string() + " (" +
                     error.message() + ")");
        }
        sqlite3* raw = nullptr;
        const int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // SQLite can hand back a handle even when the open fails, so db_ owns it before the code
        // is checked and closes it when fail() throws. A null handle has no message of its own,
        // hence sqlite3_errstr.
        db_.reset(raw);
        if (code != SQLITE_OK) fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
        sqlite3_extended_result_codes(raw, 1);
        sqlite3_busy_timeout(raw, busyTimeoutMs);
        // A report opens and closes the store each time: the write-ahead log
        // is folded into the file as it fills, not (with its syncs) at every close.
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // A file that is not a database opens without complaint: read it
        // before anything could write to it.
        query("SELECT count(*) FROM sqlite_master");
        // Readers can go on while one writer works, and the mode stays with the file.
        query("PRAGMA journal_mode = WAL");
        query("PRAGMA foreign_keys = ON");
        // With the write-ahead log this skips the sync at each commit: a power cut may lose the
        // last commits but leaves the file consistent.
        query("PRAGMA synchronous = NORMAL");
    }

    Rows query(const std::string& sql, const std::vector<Value>& parameters = {}) override {
        Statement statement = prepare(sql);
        bindAll(statement.get(), sql, parameters);
        Rows rows;
        for (;;) {
            const int code = sqlite3_step(statement.get());
            if (code == SQLITE_DONE) break;
            // A failure part way through throws, so the rows gathered so far are dropped rather
            // than returned as a short result.
            if (code != SQLITE_ROW) fail(sqlite3_errmsg(db_.get()));
            const int columns = sqlite3_column_count(statement.get());
            Row row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) row[static_cast<std::size_t>(c)] = column(statement.get(), c);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Takes the write lock before the first read. A plain BEGIN would ask for it at the first
    // write, where SQLite can refuse at once instead of waiting out the busy timeout.
    void beginWrite() override { query("BEGIN IMMEDIATE"); }
    void commit() override { query("COMMIT"); }
    // Some errors, a full disk for one, make SQLite roll back by itself; autocommit is then on
    // again and there is nothing to undo. It calls sqlite3_exec because query() throws, which
    // would end the program from a noexcept method.
    void rollback() noexcept override {
        if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // One prepared statement reused for every row, inside the caller's transaction.
    void insertRows(const char* table, const std::vector<Column>& columns) override {
        std::string sql = std::string("INSERT INTO ") + table + " (";
        std::string marks;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            sql += (k ? ", " : "") + std::string(columns[k].name);
            marks += (k ? ", ?" : "?") + std::to_string(k + 1);
        }
        // Columns run_id and channel of defects give "INSERT INTO defects (run_id, channel) VALUES
        // (?1, ?2)". Names go into the text unquoted, so they must be plain identifiers; only
        // values are bound.
        sql += ") VALUES (" + marks + ")";
        Statement statement = prepare(sql);
        // The first column sets the row count, so every other column must hold at least as many
        // values.
        const std::size_t rows = columns.empty() ? 0 : columns[0].values.size();
        for (std::size_t r = 0; r < rows; ++r) {
            // A stepped statement must be reset before it takes new bindings. Reset keeps the old
            // ones, but each parameter is bound again below.
            sqlite3_reset(statement.get());
            for (std::size_t k = 0; k < columns.size(); ++k)
                bind(statement.get(), static_cast<int>(k + 1), columns[k].values[r]);
            if (sqlite3_step(statement.get()) != SQLITE_DONE) fail(sqlite3_errmsg(db_.get()));
        }
    }

    void lockSchema() override {}  // BEGIN IMMEDIATE already holds the file
    const char* forUpdate() const override { return ""; }
    std::vector<std::string> schemaStatements() const override { return schemaFor("REAL"); }
    bool hasTable(const std::string& name) override {
        return !query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {name}).empty();
    }

private:
    [[noreturn]] void fail(const std::string& reason) const { throw Error(shown_ + ": " + reason); }

    // SQLite compiles only the first statement of a text, so each call must pass one statement.
    Statement prepare(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db_.get()));
        return Statement(raw);
    }

    // $N is a named parameter to SQLite: found by its name, so a statement
    // may use them in any order and more than once.
    void bindAll(sqlite3_stmt* statement, const std::string& sql, const std::vector<Value>& parameters) {
        for (std::size_t k = 0; k < parameters.size(); ++k) {
            const std::string name = "$" + std::to_string(k + 1);
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            // A parameter the SQL never mentions is an error here, while one it mentions without a
            // value given stays NULL.
            if (index == 0) fail("statement has no parameter " + name + ": " + sql);
            bind(statement, index, parameters[k]);
        }
    }

    // SQLITE_TRANSIENT has SQLite copy the text, so value need not outlive the call. A value that
    // is neither number nor text is bound as NULL.
    void bind(sqlite3_stmt* statement, int index, const Value& value) {
        int code = SQLITE_OK;
        if (const auto* i = std::get_if<std::int64_t>(&value.v))
            code = sqlite3_bind_int64(statement, index, *i);
        else if (const auto* d = std::get_if<double>(&value.v))
            code = sqlite3_bind_double(statement, index, *d);
        else if (const auto* s = std::get_if<std::string>(&value.v))
            code = sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else
            code = sqlite3_bind_null(statement, index);
        if (code != SQLITE_OK) fail(sqlite3_errmsg(db_.get()));
    }

    // Goes by the type of the stored value, not the column's declared type. The text must be
    // fetched before its byte count, since the fetch may convert the value; using the count keeps
    // zero bytes inside the text.
    static Value column(sqlite3_stmt* statement, int c) {
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, c)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(statement, c));
        case SQLITE_NULL: return Value();
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
        }
    }

    std::string shown_;
    std::unique_ptr<sqlite3, ConnectionClose> db_;
};

}  // namespace

std::unique_ptr<Backend> openSqlite(const std::string& path, const std::string& shown, bool makeFolder) {
    return std::make_unique<SqliteBackend>(path, shown, makeFolder);
}

}  // namespace results
