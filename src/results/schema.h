// The results database described once: each table's columns with their SQL
// type and the field of the record they hold. The schema, the inserts, the
// selects and the decoding of rows are all made from these descriptions, on
// both backends; the migrations take an older database to this version.
//
// Adding a column: one line in its table below (name, type, constraint, the
// field, and the version that added it), the version raised in
// results_store.h, and a step in migrations() that adds it to a database of
// the version before (schema.cpp). docs/architecture.md says more.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "results/backend.h"

namespace results::schema {

// How each backend spells a type.
const char* sqlType(SqlType type, Dialect dialect);

// One column: the database's side (name, type, what follows the type in
// CREATE TABLE, the schema version that added it) and the record's side
// (how its field becomes a value and back). A column with no field is one
// the store fills itself: a key, the report's text.
template <typename Record>
struct Column {
    const char* name;
    SqlType type;
    const char* constraint;
    Value (*get)(const Record&) = nullptr;
    void (*set)(Record&, const Value&) = nullptr;
    int since = 1;

    bool mapped() const { return get != nullptr; }
};

template <typename Record>
struct Table {
    const char* name;
    std::vector<Column<Record>> columns;
    const char* tableConstraints;  // after the columns: keys, uniqueness

    const Column<Record>* find(const std::string& column) const {
        for (const auto& c : columns)
            if (column == c.name) return &c;
        return nullptr;
    }
};

namespace detail {

template <typename T>
struct MemberOf;
template <typename R, typename F>
struct MemberOf<F R::*> {
    using Record = R;
    using Field = F;
};

// A field's value; empty text and absent numbers are NULL.
inline Value toValue(const std::string& text) { return text.empty() ? Value() : Value(text); }
inline Value toValue(bool flag) { return Value(flag); }
inline Value toValue(int number) { return Value(number); }
inline Value toValue(double number) { return Value(number); }
template <typename T>
Value toValue(const std::optional<T>& value) {
    return value ? toValue(*value) : Value();
}

inline void fromValue(const Value& v, std::string& out) { out = v.text(); }
inline void fromValue(const Value& v, bool& out) { out = v.integer() != 0; }
inline void fromValue(const Value& v, int& out) { out = static_cast<int>(v.integer()); }
inline void fromValue(const Value& v, double& out) { out = v.isNull() ? std::nan("") : v.real(); }
template <typename T>
void fromValue(const Value& v, std::optional<T>& out) {
    if (v.isNull()) {
        out.reset();
        return;
    }
    T value{};
    fromValue(v, value);
    out = value;
}

template <typename F>
constexpr SqlType typeOf() {
    if constexpr (std::is_same_v<F, std::string>)
        return SqlType::text;
    else if constexpr (std::is_same_v<F, double> || std::is_same_v<F, std::optional<double>>)
        return SqlType::real;
    else
        return SqlType::integer;
}

}  // namespace detail

// A column holding the field `Member`, its SQL type taken from the field's.
template <auto Member>
Column<typename detail::MemberOf<decltype(Member)>::Record> field(const char* name, const char* constraint,
                                                                  int since = 1) {
    using Record = typename detail::MemberOf<decltype(Member)>::Record;
    using Field = typename detail::MemberOf<decltype(Member)>::Field;
    return {name,
            detail::typeOf<Field>(),
            constraint,
            [](const Record& r) { return detail::toValue(r.*Member); },
            [](Record& r, const Value& v) { detail::fromValue(v, r.*Member); },
            since};
}

// A column the store fills itself.
template <typename Record>
Column<Record> own(const char* name, SqlType type, const char* constraint, int since = 1) {
    return {name, type, constraint, nullptr, nullptr, since};
}

// The tables of this version. A record's mapped columns in the order given
// here are what select() reads and decode() fills.
const Table<BoardIdentity>& boards();
const Table<Run>& runs();
const Table<ChannelResult>& channelResults();
const Table<DefectResult>& defects();
// The per-cell figures as `cell_results` shows them (a table in version 1,
// a view over the compact storage since 2).
const Table<CellResult>& cellResults();

// "a, b, c": the mapped columns a database of `version` has, each prefixed.
template <typename Record>
std::string selectList(const Table<Record>& table, int version, const std::string& prefix = "") {
    std::string out;
    for (const auto& c : table.columns)
        if (c.mapped() && c.since <= version) out += (out.empty() ? "" : ", ") + prefix + c.name;
    return out;
}

// A record from a row selected with selectList(table, version), from `first` on.
template <typename Record>
Record decode(const Table<Record>& table, int version, const Row& row, std::size_t first = 0) {
    Record record{};
    std::size_t k = first;
    for (const auto& c : table.columns)
        if (c.mapped() && c.since <= version) c.set(record, row[k++]);
    return record;
}

// The bulk columns of records, for Backend::insertRows: the mapped columns
// from each record, the store's own from `owned` (by name; the same in every
// row). A database-made key is left out.
using Owned = std::vector<std::pair<std::string, Value>>;
template <typename Record>
std::vector<BulkColumn> bulkColumns(const Table<Record>& table, const std::vector<Record>& records,
                                    const Owned& owned) {
    std::vector<BulkColumn> out;
    for (const auto& c : table.columns) {
        if (c.type == SqlType::rowKey) continue;
        BulkColumn column{c.name, c.type, {}};
        if (c.mapped()) {
            column.values.reserve(records.size());
            for (const Record& r : records) column.values.push_back(c.get(r));
        } else {
            Value value;
            for (const auto& [name, given] : owned)
                if (name == c.name) value = given;
            column.values.assign(records.size(), value);
        }
        out.push_back(std::move(column));
    }
    return out;
}

// The column's definition in CREATE TABLE or ADD COLUMN.
template <typename Record>
std::string columnDefinition(const Column<Record>& c, Dialect dialect) {
    std::string sql = std::string(c.name) + " " + sqlType(c.type, dialect);
    if (*c.constraint) sql += std::string(" ") + c.constraint;
    return sql;
}

// CREATE TABLE for a table as `version` has it.
template <typename Record>
std::string createTable(const Table<Record>& table, Dialect dialect, int version, const char* name = nullptr) {
    std::string sql = std::string("CREATE TABLE ") + (name ? name : table.name) + " (";
    bool first = true;
    for (const auto& c : table.columns) {
        if (c.since > version) continue;
        sql += (first ? "" : ", ") + columnDefinition(c, dialect);
        first = false;
    }
    if (*table.tableConstraints) sql += std::string(", ") + table.tableConstraints;
    return sql + ")";
}

// "ALTER TABLE t ADD COLUMN ..." for a column a step adds.
template <typename Record>
std::string addColumn(const Table<Record>& table, const char* column, Dialect dialect) {
    return std::string("ALTER TABLE ") + table.name + " ADD COLUMN " + columnDefinition(*table.find(column), dialect);
}

// The cells' compact storage (since version 2) under the `cell_results`
// view: on SQLite a row per cell keyed by the run's integer run_key, on
// PostgreSQL a row per channel holding an array per figure.
constexpr const char* cellStorage = "cell_figures";
std::string createCellStorage(Dialect dialect, int version);
std::string createCellView(Dialect dialect, int version);
// The key of a cell's row on SQLite.
std::int64_t cellKey(std::int64_t runKey, int channel, int cell);
// The statements of a step that adds the cell figure `column` (described
// in cellResults() with since = version) to the storage and the view.
std::vector<std::string> addCellFigure(const char* column, Dialect dialect, int version);

// Every statement that makes an empty database of this version.
std::vector<std::string> statementsOfNewDatabase(Dialect dialect);

// One step from a version to the next, run inside the migration's
// transaction; it throws Error to refuse, and then nothing of it stays.
struct Step {
    int from;  // the version it starts from; it ends at from + 1
    const char* what;
    void (*run)(Backend& db, Dialect dialect);
};
const std::vector<Step>& migrations();

}  // namespace results::schema
