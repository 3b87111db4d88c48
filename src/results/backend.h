// What the store needs of a database: statements with bound parameters, a
// write transaction, bulk rows, and the few places where the two dialects
// differ. Statements use $1, $2, ... for their parameters on both backends.
#pragma once
#include <cstdint>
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
    std::string text() const;
    std::optional<double> optionalReal() const { return isNull() ? std::nullopt : std::optional<double>(real()); }
};

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// The type of a bulk column, for the dialects that need it.
enum class ColumnType { integer, real, text };
struct Column {
    const char* name;
    ColumnType type;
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
    virtual void insertRows(const char* table, const std::vector<Column>& columns) = 0;
    // Takes the lock that makes the schema once when two programs start at once.
    virtual void lockSchema() = 0;
    // " FOR UPDATE" where a selected row can be locked, else nothing (SQLite
    // holds the whole database from beginWrite on).
    virtual const char* forUpdate() const = 0;
    // The schema's statements in this dialect.
    virtual std::vector<std::string> schemaStatements() const = 0;
    // Whether a table of that name exists.
    virtual bool hasTable(const std::string& name) = 0;
};

std::unique_ptr<Backend> openSqlite(const std::string& path, const std::string& shown, bool makeFolder);
std::unique_ptr<Backend> openPostgres(const std::string& uri, const std::string& shown);

// The schema with {ID}-style words filled in per dialect: {REAL} a double,
// {TEXT} text.
std::vector<std::string> schemaFor(const char* realType);

}  // namespace results
