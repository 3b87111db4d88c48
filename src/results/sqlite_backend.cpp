// The store on SQLite: one file, several writers queueing on its write lock.
// The last connection to close folds the write-ahead log into the file, so
// that the file alone holds every run once the programs have ended.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "results/backend.h"
#include "results/schema.h"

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

// What is at the database's path, in words, when it cannot be a database
// file; empty for a regular file or nothing.
std::string notAFile(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return "a directory, not a database file";
    if (S_ISFIFO(info.st_mode)) return "a FIFO, not a database file";
    if (S_ISSOCK(info.st_mode)) return "a socket, not a database file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not a database file";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return std::string();
}

std::string folderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A path as a file: URI (for immutable=1).
std::string uriOf(const std::string& path) {
    const std::string absolute = std::filesystem::absolute(path).string();
    std::string out = "file:";
    for (const char c : absolute) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "?immutable=1";
}

class SqliteBackend : public Backend {
public:
    SqliteBackend(const std::string& path, const std::string& shown, bool makeFolder, Access access) : shown_(shown) {
        if (makeFolder) {
            std::error_code error;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
            if (error)
                fail("cannot make the folder " + std::filesystem::path(path).parent_path().string() + " (" +
                     error.message() + ")");
        }
        // Said plainly before SQLite would say "unable to open database file" or "disk I/O error".
        struct stat info {};
        const bool exists = ::stat(path.c_str(), &info) == 0;
        if (exists && !notAFile(info).empty()) fail(notAFile(info));
        if (!exists && access == Access::readOnly) fail("no such database (nothing is stored there)");
        if (!exists && ::access(folderOf(path).c_str(), W_OK) != 0)
            fail(std::string("cannot create the database: ") + std::strerror(errno));

        const int flags =
            access == Access::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        open(path, flags);
        if (access == Access::readOnly) {
            // A database in write-ahead mode needs its -shm file to be read;
            // in a folder this user cannot write, with no writer there (no
            // -wal file), it is read as the file alone.
            try {
                query("SELECT count(*) FROM sqlite_master");
            } catch (const Error&) {
                const int code = sqlite3_extended_errcode(db_.get());
                const bool noLog = ::access((path + "-wal").c_str(), F_OK) != 0;
                if ((code & 0xFF) != SQLITE_CANTOPEN && (code & 0xFF) != SQLITE_READONLY) throw;
                if (!noLog) throw;
                open(uriOf(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
            }
        }
        // A file that is not a database opens without complaint: read it
        // before anything could write to it.
        query("SELECT count(*) FROM sqlite_master");
        query("PRAGMA foreign_keys = ON");
        if (access == Access::write) {
            query("PRAGMA synchronous = NORMAL");
            // The log folded into the file every 40 MB, not every 4: an
            // import of many runs syncs the file a tenth as often.
            query("PRAGMA wal_autocheckpoint = 10000");
        }
    }

    // Several writers share the file through its write-ahead log: set once
    // the schema is there (a migration of a file in another journal mode
    // runs in that mode, whose rollback leaves the file as it was).
    void opened() override {
        if (query("PRAGMA journal_mode")[0][0].text() == "wal") return;
        // The change needs the file to itself: it waits for others as a write does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
        for (;;) {
            try {
                query("PRAGMA journal_mode = WAL");
                return;
            } catch (const Error&) {
                if ((sqlite3_extended_errcode(db_.get()) & 0xFF) != SQLITE_BUSY ||
                    std::chrono::steady_clock::now() > deadline)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    Rows query(const std::string& sql, const std::vector<Value>& parameters = {}) override {
        sqlite3_stmt* statement = prepared(sql);
        // Reset however the statement ends, so that it holds no lock.
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{statement};
        bindAll(statement, sql, parameters);
        Rows rows;
        for (;;) {
            const int code = sqlite3_step(statement);
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) fail(sqlite3_errmsg(db_.get()));
            const int columns = sqlite3_column_count(statement);
            Row row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) row[static_cast<std::size_t>(c)] = column(statement, c);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void beginWrite() override { query("BEGIN IMMEDIATE"); }
    void commit() override {
        // A schema change has the foreign keys off: what it left must still hold.
        if (changingSchema_ && !query("PRAGMA foreign_key_check").empty())
            fail("the schema change left rows that refer to nothing");
        query("COMMIT");
    }
    void rollback() noexcept override {
        if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // One prepared statement reused for every row, inside the caller's transaction.
    void insertRows(const char* table, const std::vector<BulkColumn>& columns) override {
        std::string sql = std::string("INSERT INTO ") + table + " (";
        std::string marks;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            sql += (k ? ", " : "") + std::string(columns[k].name);
            marks += (k ? ", ?" : "?") + std::to_string(k + 1);
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_stmt* statement = prepared(sql);
        const std::size_t rows = columns.empty() ? 0 : columns[0].values.size();
        for (std::size_t r = 0; r < rows; ++r) {
            sqlite3_reset(statement);
            for (std::size_t k = 0; k < columns.size(); ++k)
                bind(statement, static_cast<int>(k + 1), columns[k].values[r]);
            if (sqlite3_step(statement) != SQLITE_DONE) {
                const std::string reason = sqlite3_errmsg(db_.get());
                sqlite3_reset(statement);
                fail(reason);
            }
        }
        sqlite3_reset(statement);
    }

    void lockSchema() override {}  // BEGIN IMMEDIATE already holds the file
    const char* forUpdate() const override { return ""; }
    Dialect dialect() const override { return Dialect::sqlite; }
    bool hasTable(const std::string& name) override {
        return !query("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = $1", {name}).empty();
    }

    // A row per cell, keyed by the run's integer key: a few bytes of key a
    // cell, each value bound straight from the cell.
    void insertCells(std::int64_t runKey, const std::vector<CellResult>& cells) override {
        std::vector<const schema::Column<CellResult>*> mapped;
        std::string sql = std::string("INSERT INTO ") + schema::cellStorage + " (cell_key", marks = "?1";
        for (const auto& c : schema::cellResults().columns)
            if (c.mapped() && std::string(c.name) != "channel" && std::string(c.name) != "cell") {
                mapped.push_back(&c);
                sql += std::string(", ") + c.name;
                marks += ", ?" + std::to_string(mapped.size() + 1);
            }
        sqlite3_stmt* statement = prepared(sql + ") VALUES (" + marks + ")");
        for (const CellResult& cell : cells) {
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, schema::cellKey(runKey, cell.channel, cell.cell));
            for (std::size_t k = 0; k < mapped.size(); ++k)
                bind(statement, static_cast<int>(k + 2), mapped[k]->get(cell));
            if (sqlite3_step(statement) != SQLITE_DONE) {
                const std::string reason = sqlite3_errmsg(db_.get());
                sqlite3_reset(statement);
                fail(reason);
            }
        }
        sqlite3_reset(statement);
    }

    // PRAGMA foreign_keys is ignored inside a transaction: set around it.
    void changeSchema(const std::function<void()>& step) override {
        query("PRAGMA foreign_keys = OFF");
        changingSchema_ = true;
        try {
            step();
        } catch (...) {
            changingSchema_ = false;
            rollback();
            query("PRAGMA foreign_keys = ON");
            throw;
        }
        changingSchema_ = false;
        query("PRAGMA foreign_keys = ON");
    }

private:
    [[noreturn]] void fail(const std::string& reason) const { throw Error(shown_ + ": " + reason); }

    void open(const std::string& name, int flags) {
        statements_.clear();
        db_.reset();
        sqlite3* raw = nullptr;
        // A connection serves one thread at a time (each store is its
        // session's): SQLite's own lock around every call is not needed.
        const int code = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        db_.reset(raw);
        if (code != SQLITE_OK) fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
        sqlite3_extended_result_codes(raw, 1);
        sqlite3_busy_handler(raw, waitForTheLock, nullptr);
    }

    // Another program's write: waited for a few milliseconds at a time, up
    // to the timeout, or until an interruption is asked for.
    static int waitForTheLock(void*, int count) {
        if (interruptionAsked() || count * 5 >= busyTimeoutMs) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 1;
    }

    // Each statement is prepared once per connection and kept.
    sqlite3_stmt* prepared(const std::string& sql) {
        const auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second.get();
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                               nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db_.get()));
        return statements_.emplace(sql, Statement(raw)).first->second.get();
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
    // After db_: finalized before the connection closes.
    std::unordered_map<std::string, Statement> statements_;
    bool changingSchema_ = false;
};

}  // namespace

std::unique_ptr<Backend> openSqlite(const std::string& path, const std::string& shown, bool makeFolder, Access access) {
    return std::make_unique<SqliteBackend>(path, shown, makeFolder, access);
}

}  // namespace results
