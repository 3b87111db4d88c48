/*
 * Reads a board report's JSON into a RunRecord and, going back, puts the cells' figures into a
 * stored report again. recordFromReport gets the cells in one of two ways: by scanning the raw
 * text when it is laid out as the tester writes it, else by parsing the whole text. Both give
 * CellArrays, which cellsFrom spreads over one CellResult per cell. The helpers refuse a report by
 * throwing NotAReport, which recordFromReport turns into false and a reason. A report with cells
 * is stored with cellsKeptAsRows in their place, and reportWithCells swaps that marker for the
 * figures, so the two must agree on names and order.
 */
#include "results/report_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "logic/board/tables.h"

namespace results {

namespace {

using Json = nlohmann::ordered_json;

constexpr int channels = tables::channels;
constexpr int cellsPerChannel = tables::cells;

// A reason the text is not a report; caught in recordFromReport.
struct NotAReport {
    std::string reason;
};

// Returns a reference into the object, so the object must outlive its use. Asking for number_float
// accepts a number of any kind: the parser gives 3 an integer type and 3.0 a float type, and
// comparing types exactly would refuse the 3.
const Json& member(const Json& object, const char* name, Json::value_t type, const char* what) {
    const auto found = object.find(name);
    if (found == object.end()) throw NotAReport{std::string("no '") + name + "'"};
    const bool numberWanted = type == Json::value_t::number_float;
    if (numberWanted ? !found->is_number() : found->type() != type)
        throw NotAReport{std::string("'") + name + "' is not " + what};
    return *found;
}

std::string text(const Json& object, const char* name) {
    return member(object, name, Json::value_t::string, "a string").get<std::string>();
}

// A string member that may be null or absent.
std::string optionalText(const Json& object, const char* name) {
    // A member of another type also reads as empty here; unlike optionalNumber, this never refuses
    // the report.
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A figure: a number, or null (or absent) for one not measured; anything
// else is refused rather than taken as not measured.
std::optional<double> optionalNumber(const Json& value, const std::string& what) {
    if (value.is_number()) return value.get<double>();
    if (value.is_null()) return std::nullopt;
    throw NotAReport{what + " is not a number or null"};
}

std::optional<double> optionalNumber(const Json& object, const char* name, const std::string& where = "") {
    const auto found = object.find(name);
    // The name and `where` go into the refusal, as in "'noise_max' of channel 2 is not a number or
    // null".
    return found != object.end() ? optionalNumber(*found, "'" + std::string(name) + "'" + where) : std::nullopt;
}

// The report lists the items themselves and the record keeps only how many there are. A member
// that is absent or not an array counts as 0.
int countOf(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_array() ? static_cast<int>(found->size()) : 0;
}

// Reports from before there was a run_id: one made from the text, so the
// same file always gets the same one. Two 64-bit FNV-1a hashes, UUID-shaped.
std::string idFromText(const std::string& text) {
    // The halves differ in their starting value and in the constant added to b at each step. Any
    // change to this arithmetic gives a report without an id another one than it got before, so it
    // would no longer match its stored run.
    std::uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : text) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    char out[37];
    // The 36 characters and the closing zero fill `out` exactly. The fixed 8 is the UUID's version
    // digit, and 0x8000 over 14 bits of b sets the variant: top bits 0xF234 are masked to 0x3234
    // and become b234, so that group starts with 8, 9, a or b.
    std::snprintf(out, sizeof out, "%08x-%04x-8%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return out;
}

// One NAME=VALUE line per limit, in the report's own order, since ordered_json keeps it:
// {"a":1,"b":2.5} gives "a=1" and "b=2.5", each ended by a newline. A string value keeps its JSON
// quotes.
std::string limitsText(const Json& limits) {
    std::string out;
    for (const auto& [name, value] : limits.items()) out += name + "=" + value.dump() + "\n";
    return out;
}

// The cells' figures: each name with its values (absent: not measured).
using CellArrays = std::vector<std::pair<std::string, std::vector<std::optional<double>>>>;

// A report from before tcal has no widths: they are then unmeasured.
const struct {
    const char* name;
    std::optional<double> CellResult::*field;
    // True lets the array be missing; one that is there must still have its full length.
    bool optional;
} cellColumns[] = {
    {"pedestal", &CellResult::pedestal, false},
    {"noise", &CellResult::noise, false},
    {"spike_fraction", &CellResult::spikeFraction, false},
    {"gain", &CellResult::gain, false},
    {"offset", &CellResult::offset, false},
    {"inl", &CellResult::inl, false},
    {"width_ps", &CellResult::widthPs, true},
};

// Each array runs through channel 0's cells, then channel 1's and so on: the value at index
// cellsPerChannel + 5 is cell 5 of channel 1. The cells are made in that same order, which
// PostgresBackend::insertCells relies on when it takes a channel's cells as one run counted from
// 0.
void cellsFrom(const CellArrays& arrays, RunRecord& out) {
    out.cells.resize(channels * cellsPerChannel);
    for (int k = 0; k < channels * cellsPerChannel; ++k) {
        out.cells[k].channel = k / cellsPerChannel;
        out.cells[k].cell = k % cellsPerChannel;
    }
    for (const auto& column : cellColumns) {
        const std::vector<std::optional<double>>* values = nullptr;
        // The search does not stop at a match, so of two arrays with one name the later counts.
        // Names not in cellColumns are passed over.
        for (const auto& [name, given] : arrays)
            if (name == column.name) values = &given;
        // The field then stays empty in every cell, which means not measured.
        if (values == nullptr && column.optional) continue;
        if (values == nullptr) throw NotAReport{std::string("no '") + column.name + "'"};
        // Checked before the copy below, which indexes out.cells by the array's own length.
        if (values->size() != out.cells.size())
            throw NotAReport{std::string("'cells' '") + column.name + "' has " + std::to_string(values->size()) +
                             " values, not " + std::to_string(out.cells.size())};
        for (std::size_t k = 0; k < values->size(); ++k) out.cells[k].*column.field = (*values)[k];
    }
}

void readCells(const Json& report, RunRecord& out) {
    const auto found = report.find("cells");
    // out.cells stays empty, and recordFromReport then keeps the report's text unchanged.
    if (found == report.end() || found->is_null()) return;  // a report from before the cells were kept
    if (!found->is_object()) throw NotAReport{"'cells' is not an object"};
    CellArrays arrays;
    for (const auto& column : cellColumns) {
        if (column.optional && !found->contains(column.name)) continue;
        const Json& values = member(*found, column.name, Json::value_t::array, "an array");
        std::vector<std::optional<double>> read;
        read.reserve(values.size());
        for (std::size_t k = 0; k < values.size(); ++k) {
            // Checked here so that the refusal can name the array and the position; the
            // optionalNumber call below then has nothing left to refuse.
            if (!values[k].is_number() && !values[k].is_null())
                throw NotAReport{std::string("'cells' '") + column.name + "' value " + std::to_string(k) +
                                 " is not a number or null"};
            read.push_back(optionalNumber(values[k], ""));
        }
        arrays.emplace_back(column.name, std::move(read));
    }
    cellsFrom(arrays, out);
}

// The cells' arrays as the tester writes them read without a JSON value for
// each of their thousands of numbers: an object of arrays of numbers and
// nulls, nothing else. False for anything else (the whole text is then read
// as JSON and judged so).
class CellScanner {
public:
    // Only the two pointers are kept, so the text must outlive the scanner.
    CellScanner(const char* begin, const char* end) : p_(begin), end_(end) {}

    // On false, `out` may already hold some arrays and the position has moved on: the caller has
    // to clear the one and drop the scanner. Names and lengths are not judged here but in
    // cellsFrom.
    bool object(CellArrays& out) {
        if (!take('{')) return false;
        if (take('}')) return true;
        do {
            std::string name;
            if (!string(name) || !take(':') || !take('[')) return false;
            std::vector<std::optional<double>> values;
            values.reserve(channels * cellsPerChannel);
            if (!take(']')) {
                do {
                    std::optional<double> value;
                    if (!number(value)) return false;
                    values.push_back(value);
                } while (take(','));
                if (!take(']')) return false;
            }
            out.emplace_back(std::move(name), std::move(values));
        } while (take(','));
        return take('}');
    }
    // What follows: the report's closing brace and white space, to the end.
    bool closes() {
        if (!take('}')) return false;
        space();
        return p_ == end_;
    }

private:
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    // Skips white space first, then moves past the character only if it is the one asked for. A
    // false answer therefore leaves the next character in place, and the loops can use it to test
    // for a comma or a closing bracket.
    bool take(char c) {
        space();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // A plain name: letters, digits and underscores.
    bool string(std::string& out) {
        if (!take('"')) return false;
        const char* start = p_;
        while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_')) ++p_;
        // A backslash ends the name too, so one written with escapes is left to the JSON parser.
        if (p_ >= end_ || *p_ != '"') return false;
        out.assign(start, p_);
        ++p_;
        return true;
    }
    // JSON's number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, or null.
    bool number(std::optional<double>& out) {
        space();
        if (end_ - p_ >= 4 && std::equal(p_, p_ + 4, "null")) {
            p_ += 4;
            out.reset();
            return true;
        }
        const char* start = p_;
        const auto digits = [&] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ > from;
        };
        if (p_ < end_ && *p_ == '-') ++p_;
        // A leading 0 stands alone: for 01 the number ends after the 0, and the caller fails on
        // the 1, finding neither a comma nor a bracket.
        if (p_ < end_ && *p_ == '0')
            ++p_;
        else if (!digits())
            return false;
        // Steps past the point, then wants at least one digit, so "1." is refused.
        if (p_ < end_ && *p_ == '.' && (++p_, !digits())) return false;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        double value = 0;
        // The grammar is checked above because from_chars alone would also take words such as inf
        // and nan. A number beyond a double's range, such as 1e999, fails here and sends the
        // report to the JSON parser.
        const auto result = std::from_chars(start, p_, value);
        if (result.ec != std::errc() || result.ptr != p_) return false;
        out = value;
        return true;
    }

    const char* p_;
    const char* end_;
};

// The key the tester's report gives its cells, the last member at two spaces of indent.
const std::string cellsKey = ",\n  \"cells\": ";

}  // namespace

bool recordFromReport(const std::string& text_, RunRecord& out, std::string& error) {
    // Nothing of an earlier report may remain, as the lists and run.problems below are added to.
    // After a refusal, `out` may be partly filled.
    out = RunRecord();
    // A report as the tester writes it: the members before the cells read
    // as JSON, the cells' arrays scanned; anything else read whole as JSON.
    Json report;  // const but for the move into the stored text at the end
    CellArrays scanned;
    std::size_t cellsAt = std::string::npos;
    if (text_.rfind("{\n  \"", 0) == 0) {
        // JSON allows no raw line break inside a string, so in valid JSON this match is a real
        // key, and the exact two spaces rule out members nested deeper.
        const std::size_t at = text_.find(cellsKey);
        CellScanner scanner(text_.data() + (at == std::string::npos ? 0 : at + cellsKey.size()),
                            text_.data() + text_.size());
        // The order matters: object() stops just after the cells' closing brace, and closes() then
        // makes sure that nothing but the report's own brace follows.
        if (at != std::string::npos && scanner.object(scanned) && scanner.closes()) {
            // The cut falls before the comma that precedes the cells, so a new brace completes the
            // object: {"a": 1, "cells": {...}} is parsed as {"a": 1}, line breaks aside.
            report = Json::parse(text_.substr(0, at) + "\n}", nullptr, false);
            // A second "cells" among the earlier members leaves the choice to the full parse.
            // cellsAt is set only here, and from then on it tells which way was taken.
            if (!report.is_discarded() && report.is_object() && !report.contains("cells")) cellsAt = at;
        }
    }
    if (cellsAt == std::string::npos) {
        // A scan that failed midway may have left arrays behind.
        scanned.clear();
        report = Json::parse(text_, nullptr, false);
    }
    // With exceptions turned off, the parser marks bad text as discarded instead of throwing.
    if (report.is_discarded()) {
        error = "not JSON";
        return false;
    }
    try {
        if (!report.is_object()) throw NotAReport{"not a JSON object"};
        Run& run = out.run;
        run.verdict = text(report, "verdict");
        if (run.verdict != "PASS" && run.verdict != "FAIL" && run.verdict != "INCOMPLETE")
            throw NotAReport{"'verdict' is '" + run.verdict + "', not PASS, FAIL or INCOMPLETE"};
        run.partial = member(report, "partial", Json::value_t::boolean, "true or false").get<bool>();
        const Json& board = member(report, "board", Json::value_t::object, "an object");
        out.board.key = text(board, "key");
        if (out.board.key.empty()) throw NotAReport{"the board's 'key' is empty"};
        out.board.serial = optionalText(board, "serial");
        out.board.name = optionalText(board, "name");
        run.board = out.board.key;
        run.emulated = optionalText(board, "emulated");
        const Json& program = member(report, "program", Json::value_t::object, "an object");
        run.program = text(program, "name");
        run.version = text(program, "version");
        run.time = text(report, "time");
        run.station = optionalText(report, "station");
        run.operatorName = optionalText(report, "operator");
        run.limits = limitsText(member(report, "limits", Json::value_t::object, "an object"));
        for (const Json& check : member(report, "checks", Json::value_t::array, "an array")) {
            if (!check.is_object()) throw NotAReport{"a check is not an object"};
            if (!member(check, "passed", Json::value_t::boolean, "true or false").get<bool>()) ++run.problems;
        }

        const Json& channelList = member(report, "channels", Json::value_t::array, "an array");
        if (channelList.size() != channels) throw NotAReport{"'channels' does not list 4 channels"};
        for (const Json& c : channelList) {
            if (!c.is_object()) throw NotAReport{"a channel is not an object"};
            ChannelResult r;
            r.channel = member(c, "channel", Json::value_t::number_float, "a number").get<int>();
            r.deadChannel = member(c, "dead_channel", Json::value_t::boolean, "true or false").get<bool>();
            const std::string where = " of channel " + std::to_string(r.channel);
            r.pedestalMedian = optionalNumber(c, "pedestal_median", where);
            r.pedestalSpread = optionalNumber(c, "pedestal_spread", where);
            r.noiseMedian = optionalNumber(c, "noise_median", where);
            r.noiseMax = optionalNumber(c, "noise_max", where);
            r.gainMedian = optionalNumber(c, "gain_median", where);
            r.gainSpread = optionalNumber(c, "gain_spread", where);
            r.inlMax = optionalNumber(c, "inl_max", where);
            r.coherentNoise = optionalNumber(c, "coherent_noise", where);
            r.incoherentNoise = optionalNumber(c, "incoherent_noise", where);
            r.samplingPeriodPs = optionalNumber(c, "sampling_period_ps", where);
            r.widthSpread = optionalNumber(c, "width_spread", where);
            r.deadCells = countOf(c, "dead_cells");
            r.noisyCells = countOf(c, "noisy_cells");
            r.pedestalOutliers = countOf(c, "pedestal_outliers");
            r.gainOutliers = countOf(c, "gain_outliers");
            r.spikingCells = countOf(c, "spiking_cells");
            r.stuckBits = countOf(c, "stuck_bits");
            out.channels.push_back(r);
        }
        for (const Json& d : member(report, "defects", Json::value_t::array, "an array")) {
            if (!d.is_object()) throw NotAReport{"a defect is not an object"};
            DefectResult r;
            r.channel = member(d, "channel", Json::value_t::number_float, "a number").get<int>();
            // A defect without a numeric cell leaves r.cell at its default.
            if (const auto cell = d.find("cell"); cell != d.end() && cell->is_number()) r.cell = cell->get<int>();
            r.kind = text(d, "kind");
            // A value that is absent or null is recorded as 0; one of another type refuses the
            // report.
            r.value = optionalNumber(d, "value", " of a defect").value_or(0);
            r.measure = optionalText(d, "measure");
            out.defects.push_back(r);
        }
        if (cellsAt != std::string::npos)
            cellsFrom(scanned, out);
        else
            readCells(report, out);

        // Absent, null or empty: a report from before there were run ids.
        const auto givenId = report.find("run_id");
        // Any other value counts as given, so a run_id of 5 is refused below rather than replaced
        // by a made one.
        const bool hasId = givenId != report.end() && !givenId->is_null() && *givenId != "";
        if (hasId && (!givenId->is_string() || !isRunId(givenId->get<std::string>())))
            throw NotAReport{"'run_id' is not a UUID"};
        // The whole text is hashed, so even a change in white space gives another id.
        run.runId = hasId ? givenId->get<std::string>() : idFromText(text_);
        if (const auto attempt = report.find("attempt"); attempt != report.end() && attempt->is_number_integer())
            run.attempt = attempt->get<int>();
    } catch (const NotAReport& notReport) {
        error = "not a board report: " + notReport.reason;
        return false;
    } catch (const nlohmann::json::exception& e) {
        error = std::string("not a board report: ") + e.what();
        return false;
    }
    if (out.cells.empty()) {
        out.reportJson = text_;
    } else {
        // Without white space: Store::reportJson gives it back laid out.
        Json stored = std::move(report);
        // An existing "cells" keeps its place among the members; after a scan the marker is added
        // at the end, where the cells were.
        stored["cells"] = cellsKeptAsRows;
        out.reportJson = stored.dump();
    }
    return true;
}

std::string reportWithCells(const std::string& stored, const std::vector<CellResult>& cells) {
    // A plain search spares parsing a report that never had the marker.
    if (stored.find(std::string("\"") + cellsKeptAsRows + "\"") == std::string::npos) return stored;
    Json report = Json::parse(stored, nullptr, false);
    // The same words may stand in some other member, so "cells" itself must hold them. The object
    // check comes first because value() throws on anything else.
    if (report.is_discarded() || !report.is_object() || report.value("cells", Json()) != cellsKeptAsRows) return stored;
    const struct {
        // The names must match those in cellColumns, and a figure added there belongs here too.
        // The arrays are written in this order.
        const char* name;
        std::optional<double> CellResult::*field;
    } columns[] = {
        {"pedestal", &CellResult::pedestal},
        {"noise", &CellResult::noise},
        {"spike_fraction", &CellResult::spikeFraction},
        {"gain", &CellResult::gain},
        {"offset", &CellResult::offset},
        {"inl", &CellResult::inl},
        {"width_ps", &CellResult::widthPs},
    };
    // The widths only where the report had them: one from before tcal
    // (its channels without a sampling period) gets back what it held.
    const Json& channels = report.value("channels", Json::array());
    // Only the key's presence in the first channel counts: a null period still brings the widths
    // back, as nulls where unmeasured.
    const bool widthsKept = channels.is_array() && !channels.empty() && channels[0].is_object() &&
                            channels[0].contains("sampling_period_ps");
    Json figures = Json::object();
    for (const auto& column : columns) {
        if (column.field == &CellResult::widthPs && !widthsKept) continue;
        Json values = Json::array();
        // Values follow the order of `cells`, so the caller must pass them by channel and then by
        // cell, as cellsFrom laid them out.
        for (const CellResult& cell : cells) {
            const std::optional<double>& value = cell.*column.field;
            // Whole numbers as the report writes them (a pedestal is a whole count).
            if (!value)
                values.push_back(nullptr);
            else if (*value == static_cast<double>(static_cast<long long>(*value)) && std::fabs(*value) < 1e15)
                values.push_back(static_cast<long long>(*value));
            else
                values.push_back(*value);
        }
        figures[column.name] = std::move(values);
    }
    report["cells"] = std::move(figures);
    // An indent of 2 gives the layout recordFromReport looks for, so when the cells come last the
    // result can be scanned again.
    return report.dump(2) + "\n";
}

}  // namespace results
