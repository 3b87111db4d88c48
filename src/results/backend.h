// What the store needs of a database: statements with bound parameters, a
// write transaction, bulk rows, and the few places where the two dialects
// differ. Statements use $1, $2, ... for their parameters on both backends.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "results/results_store.h"

namespace results {

// A parameter or a column's value. PostgreSQL hands every column back as
// text, SQLite with its own type: the accessors convert either.
struct Value {
    std::variant<std::monostate, std::int64_t, double, std::string> v;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int x) : v(std::int64_t{x}) {}
    Value(std::int64_t x) : v(x) {}
    Value(bool x) : v(std::int64_t{x ? 1 : 0}) {}
    Value(double x);  // a non-finite number is stored as NULL
    Value(std::string x) : v(std::move(x)) {}
    Value(const char* x) : v(std::string(x)) {}
    template <typename T>
    Value(const std::optional<T>& x) {
        if (x) *this = Value(*x);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(v); }
    std::int64_t integer() const;
    double real() const;
    // Numbers in C notation whatever the locale (the shortest text that reads back), as PostgreSQL reads them.
    std::string text() const;
    std::optional<double> optionalReal() const { return isNull() ? std::nullopt : std::optional<double>(real()); }
};

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// A column's type; each backend spells it its own way (schema::sqlType).
enum class SqlType {
    integer,
    real,
    text,
    rowKey,  // a run's integer key: numbered by the store (SQLite) or the server
};

enum class Dialect { sqlite, postgres };

// Many rows' values of one column.
struct BulkColumn {
    const char* name;
    SqlType type;
    std::vector<Value> values;
};

class Backend {
public:
    virtual ~Backend() = default;
    // A statement with its parameters; the rows it returns.
    virtual Rows query(const std::string& sql, const std::vector<Value>& parameters = {}) = 0;
    // Starts the transaction a store or a schema change runs in: on SQLite it
    // takes the write lock at once, so two writers queue rather than fail.
    virtual void beginWrite() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Many rows into one table: all columns the same length.
    virtual void insertRows(const char* table, const std::vector<BulkColumn>& columns) = 0;
    // Takes the lock that lets one program at a time make or migrate the schema.
    virtual void lockSchema() = 0;
    // " FOR UPDATE" where a selected row can be locked, else nothing (SQLite
    // holds the whole database from beginWrite on).
    virtual const char* forUpdate() const = 0;
    virtual Dialect dialect() const = 0;
    // Whether a table (or a view) of that name exists.
    virtual bool hasTable(const std::string& name) = 0;
    // The schema is in place: what needs it may be set (SQLite's log).
    virtual void opened() {}
    // A run's cells into the compact storage under `cell_results`.
    virtual void insertCells(std::int64_t runKey, const std::vector<CellResult>& cells) = 0;
    // Runs `step` as a schema change: on SQLite with the foreign keys off
    // (rebuilding a table must not cascade to the rows that refer to it),
    // checked before the commit. The caller's transaction is not yet begun.
    virtual void changeSchema(const std::function<void()>& step) = 0;
};

std::unique_ptr<Backend> openSqlite(const std::string& path, const std::string& shown, bool makeFolder,
                                    Access access = Access::write);
std::unique_ptr<Backend> openPostgres(const std::string& uri, const std::string& shown, Access access = Access::write);

}  // namespace results
