// The store on a PostgreSQL server, through libpq: parameters and results as
// text, bulk rows as arrays unnested by the server in one statement.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "results/backend.h"
#include "results/schema.h"

namespace results {

namespace {

struct ConnectionFinish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
// A result has to be cleared even when its statement failed; the owning pointer does so on the way
// out of a throw too.
struct ResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// Any number of the schema's advisory lock: one program makes the tables.
constexpr const char* schemaLockKey = "7302150023";

// libpq's messages span lines ("...failed: Connection refused\n\tIs the
// server running..."): one line for a terminal line of its own, its
// sentences kept apart.
std::string oneLine(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\n') {
            out += text[k];
            continue;
        }
        while (k + 1 < text.size() && (text[k + 1] == '\t' || text[k + 1] == ' ' || text[k + 1] == '\n')) ++k;
        if (k + 1 < text.size()) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (!out.empty() && std::string(".?!:;").find(out.back()) == std::string::npos) out += '.';
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// An array literal: {1,NULL,"text with \"quotes\""}.
std::string arrayLiteral(const std::vector<Value>& values, SqlType type) {
    std::string out = "{";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k) out += ',';
        if (values[k].isNull()) {
            out += "NULL";
        } else if (type == SqlType::text) {
            out += '"';
            for (char c : values[k].text()) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        } else {
            out += values[k].text();
        }
    }
    return out + "}";
}

const char* arrayType(SqlType type) {
    switch (type) {
    case SqlType::integer:
    case SqlType::rowKey: return "bigint[]";
    case SqlType::real: return "double precision[]";
    case SqlType::text: return "text[]";
    }
    return "text[]";
}

// Without a processor of its own libpq prints the server's notices to stderr, in the middle of the
// program's output.
void ignoreNotice(void*, const char*) {}

class PostgresBackend : public Backend {
public:
    PostgresBackend(const std::string& uri, const std::string& shown, Access access) : shown_(shown) {
        connect(uri);
        PQsetNoticeProcessor(connection_.get(), ignoreNotice, nullptr);
        // The server then refuses any change this connection would make.
        if (access == Access::readOnly) query("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        // A run's cell arrays are compressed as they are stored: lz4 takes a
        // fraction of the server's default's time for the same size here. A
        // server built without it keeps its default.
        if (access == Access::write) {
            try {
                query("SET default_toast_compression = 'lz4'");
            } catch (const Error&) {
            }
        }
    }

    Rows query(const std::string& sql, const std::vector<Value>& parameters = {}) override {
        std::vector<std::string> texts;
        std::vector<const char*> values;
        texts.reserve(parameters.size());
        for (const Value& p : parameters) texts.push_back(p.text());
        for (std::size_t k = 0; k < parameters.size(); ++k)
            values.push_back(parameters[k].isNull() ? nullptr : texts[k].c_str());
        if (!PQsendQueryParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0))
            fail(oneLine(PQerrorMessage(connection_.get())));
        Result result = lastResult();
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(oneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection_.get())));
        Rows rows;
        const int count = PQntuples(result.get()), columns = PQnfields(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            Row row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c)
                if (!PQgetisnull(result.get(), r, c))
                    row[static_cast<std::size_t>(c)] = Value(std::string(PQgetvalue(result.get(), r, c)));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // BEGIN by itself locks no rows; a writer that reads before it writes depends on forUpdate for
    // that.
    void beginWrite() override { query("BEGIN"); }
    void commit() override { query("COMMIT"); }
    // Goes to libpq directly because query can throw. With no transaction open there is nothing to
    // do, and PQclear accepts the null result a broken connection may give.
    void rollback() noexcept override {
        if (PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) PQclear(PQexec(connection_.get(), "ROLLBACK"));
    }

    // One statement for all rows: each column goes as one array parameter.
    void insertRows(const char* table, const std::vector<BulkColumn>& columns) override {
        std::string sql = std::string("INSERT INTO ") + table + " (";
        std::string arrays;
        std::vector<Value> parameters;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            sql += (k ? ", " : "") + std::string(columns[k].name);
            arrays += (k ? ", $" : "$") + std::to_string(k + 1) + "::" + arrayType(columns[k].type);
            parameters.emplace_back(arrayLiteral(columns[k].values, columns[k].type));
        }
        sql += ") SELECT * FROM unnest(" + arrays + ")";
        query(sql, parameters);
    }

    void lockSchema() override { query(std::string("SELECT pg_advisory_xact_lock(") + schemaLockKey + ")"); }
    const char* forUpdate() const override { return " FOR UPDATE"; }
    Dialect dialect() const override { return Dialect::postgres; }
    bool hasTable(const std::string& name) override {
        return !query(
                    "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND "
                    "table_name = $1",
                    {name})
                    .empty();
    }

    // A row per channel, an array per figure: one statement for the run's cells.
    void insertCells(std::int64_t runKey, const std::vector<CellResult>& cells) override {
        std::vector<const schema::Column<CellResult>*> figures;
        std::string sql = std::string("INSERT INTO ") + schema::cellStorage + " (run_key, channel";
        for (const auto& c : schema::cellResults().columns)
            if (c.mapped() && std::string(c.name) != "channel" && std::string(c.name) != "cell") {
                figures.push_back(&c);
                sql += std::string(", ") + c.name;
            }
        sql += ") VALUES ";
        std::vector<Value> parameters;
        for (std::size_t first = 0; first < cells.size();) {
            const int channel = cells[first].channel;
            std::size_t end = first;
            while (end < cells.size() && cells[end].channel == channel) ++end;
            // The arrays are indexed by the cell.
            for (std::size_t k = first; k < end; ++k)
                if (cells[k].cell != static_cast<int>(k - first)) fail("a channel's cells are not all there in order");
            parameters.push_back(runKey);
            parameters.push_back(channel);
            sql += std::string(first == 0 ? "" : ", ") + "($" + std::to_string(parameters.size() - 1) + ", $" +
                   std::to_string(parameters.size());
            for (const auto* figure : figures) {
                std::vector<Value> values;
                values.reserve(end - first);
                for (std::size_t k = first; k < end; ++k) values.push_back(figure->get(cells[k]));
                parameters.emplace_back(arrayLiteral(values, SqlType::real));
                sql += ", $" + std::to_string(parameters.size()) + "::double precision[]";
            }
            sql += ")";
            first = end;
        }
        query(sql, parameters);
    }

    // Schema changes are transactions like any other on the server.
    void changeSchema(const std::function<void()>& step) override { step(); }

private:
    [[noreturn]] void fail(const std::string& reason) const { throw Error(shown_ + ": " + reason); }

    // Waits for the socket, a fifth of a second at a time, so that an
    // interruption is seen; false when the deadline passed.
    bool waitFor(bool reading, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (interruptionAsked()) fail("given up: a stop was asked for");
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd watched{PQsocket(connection_.get()), static_cast<short>(reading ? POLLIN : POLLOUT), 0};
            const int ready = ::poll(&watched, 1, 200);
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) fail(std::string("cannot wait for the server: ") + std::strerror(errno));
        }
    }

    // libpq's connection, step by step: bounded by connect_timeout (the
    // URL's, else ours) and ended by an interruption.
    void connect(const std::string& uri) {
        const std::string timeout = std::to_string(connectTimeoutSeconds);
        // The URL is read after our timeout, so that one it gives wins.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {timeout.c_str(), uri.c_str(), nullptr};
        connection_.reset(PQconnectStartParams(keywords, values, 1));
        if (!connection_) fail("out of memory");
        if (PQstatus(connection_.get()) == CONNECTION_BAD) fail(oneLine(PQerrorMessage(connection_.get())));
        int seconds = connectTimeoutSeconds;
        const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(PQconninfo(connection_.get()),
                                                                                     PQconninfoFree);
        for (const PQconninfoOption* option = options.get(); option && option->keyword; ++option)
            if (std::string(option->keyword) == "connect_timeout" && option->val && std::atoi(option->val) > 0)
                seconds = std::atoi(option->val);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
            if (state == PGRES_POLLING_OK) return;
            if (state == PGRES_POLLING_FAILED) fail(oneLine(PQerrorMessage(connection_.get())));
            if (!waitFor(state == PGRES_POLLING_READING, deadline))
                fail("no answer from the server in " + std::to_string(seconds) + " s; given up");
            state = PQconnectPoll(connection_.get());
        }
    }

    // A statement's results as they come, an interruption cancelling it on
    // the server; the last one is the statement's.
    Result lastResult() {
        const auto never = std::chrono::steady_clock::time_point::max();
        while (PQisBusy(connection_.get())) {
            try {
                waitFor(true, never);
            } catch (const Error&) {
                if (PGcancel* cancel = PQgetCancel(connection_.get())) {
                    char ignored[256];
                    PQcancel(cancel, ignored, sizeof ignored);
                    PQfreeCancel(cancel);
                }
                throw;
            }
            if (!PQconsumeInput(connection_.get())) fail(oneLine(PQerrorMessage(connection_.get())));
        }
        Result last;
        while (PGresult* next = PQgetResult(connection_.get())) last.reset(next);
        return last;
    }

    std::string shown_;
    std::unique_ptr<PGconn, ConnectionFinish> connection_;
};

}  // namespace

std::unique_ptr<Backend> openPostgres(const std::string& uri, const std::string& shown, Access access) {
    return std::make_unique<PostgresBackend>(uri, shown, access);
}

}  // namespace results
