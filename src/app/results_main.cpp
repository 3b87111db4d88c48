// usb_tester_results: the results database without a board or a display:
// import reports, a board's history, revoking a run, a spreadsheet of runs.
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "app/results_lot.h"

#include "logic/board/tables.h"
#include "logic/formats/input_file.h"
#include "logic/formats/number_format.h"
#include "logic/formats/output_file.h"
#include "results/history.h"
#include "results/outbox.h"
#include "results/report_record.h"
#include "results/results_store.h"

namespace {

// Exit statuses, in rising order of gravity: importing joins two results with std::max, which
// relies on done being below failed.
constexpr int done = 0;
constexpr int failed = 1;
constexpr int badUse = 2;

// Prefix of the messages on standard error, also handed to the lot report as its program name.
const char* program = "usb_tester_results";

// The format holds six %s, one for each command's line, and the call passes the program name six
// times. A new command line needs one more of both, or printf reads an argument that is not there.
// Help asked for goes to standard output.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: %s [--database URL] import [--unstored] [--from URL] FILE...\n"
                 "       %s [--database URL] history BOARD\n"
                 "       %s [--database URL] revoke RUN_ID --reason TEXT\n"
                 "       %s [--database URL] unrevoke RUN_ID\n"
                 "       %s [--database URL] export FILE.csv\n"
                 "       %s [--database URL] lot DIR [--since DATE] [--until DATE] [--station NAME]\n"
                 "                      [--include-simulated]\n"
                 "  import FILE...   store board reports (BOARD_REPORT.json); a run stored before is said\n"
                 "                   so and not stored twice; a file that is not a report is refused;\n"
                 "                   --unstored: the reports waiting in unstored/ of this folder too;\n"
                 "                   --from URL: every run of that database this one lacks, revocations\n"
                 "                   kept, each the board's next attempt here\n"
                 "  history BOARD    the board's runs (its serial number, else its name), one line per\n"
                 "                   attempt with its run id, then the defects new and gone since the\n"
                 "                   attempt before\n"
                 "  revoke RUN_ID --reason TEXT  mark a run that should not count; it stays, shown as revoked\n"
                 "                   (a run revoked already stays as it was, with its first reason)\n"
                 "  unrevoke RUN_ID  make a revoked run count again\n"
                 "  export FILE.csv  one row per run: board, attempt, verdict and the channel figures\n"
                 "  lot DIR          the lot report: DIR/LOT_REPORT.html and DIR/LOT_REPORT.json, each\n"
                 "                   board by its latest attempt not revoked against the others, recurring\n"
                 "                   cells, retests, each station's trend; --since and --until (YYYY-MM-DD,\n"
                 "                   the test's local day, both included) and --station choose the runs;\n"
                 "                   the simulated board's runs only with --include-simulated\n"
                 "  --database URL   a file path or sqlite:PATH (SQLite), postgresql://... (libpq's URI;\n"
                 "                   its environment variables and password file apply); without it\n"
                 "                   USB_TESTER_DATABASE, else $XDG_DATA_HOME/usb-tester/results.sqlite\n"
                 "  --help           this text\n"
                 "exit status: 0 done, 1 failed, 2 bad use\n",
                 program, program, program, program, program, program);
}

// Returns the status as well as printing, so that main can refuse a command line in one return
// statement.
int badUsage(const std::string& message) {
    std::fprintf(stderr, "%s: %s (try --help)\n", program, message.c_str());
    return badUse;
}

// A report is a few hundred kB: anything far larger is no report.
constexpr std::size_t largestReport = 64u << 20;

// The file read through the bounded reader of regular files; false with the
// reason (a directory, a FIFO, too large, cannot be read).
bool readReport(const std::string& path, std::string& text, std::string& error) {
    // On failure text is left as it was and error alone is set. The bound of 64 << 20 is 67108864
    // bytes, which the message shifts back to 64 MB.
    text_files::Loaded<std::string> read = text_files::readBoundedFile(path.c_str(), largestReport);
    if (read.ok()) {
        text = std::move(read.value);
        return true;
    }
    // The more telling reasons come first: a directory is recognised by the system's own error
    // text before the general case of a file that is not regular.
    if (read.reason == text_files::Reason::tooLarge)
        error = "larger than " + std::to_string(largestReport >> 20) + " MB, no board report";
    else if (read.cause == "Is a directory")
        error = "a directory, not a board report";
    else if (read.reason == text_files::Reason::notRegular)
        error = "not a regular file (" + read.cause + ")";
    else
        error = "cannot open (" + read.cause + ")";
    return false;
}

// A report and a stored run are the same when they say the same, but for
// the attempt (which the file may not carry).
bool sameReport(const std::string& a, const std::string& b) {
    // The third argument makes a parse failure give a discarded value instead of an exception.
    // Comparing parsed values ignores spacing and the order of keys: {"attempt": 2, "x": 1} and
    // {"x":1} are the same here.
    nlohmann::json left = nlohmann::json::parse(a, nullptr, false), right = nlohmann::json::parse(b, nullptr, false);
    // Erasing by key throws on a value that is not an object, such as an array, hence the check.
    if (left.is_object()) left.erase("attempt");
    if (right.is_object()) right.erase("attempt");
    // Text that does not parse equals nothing, not even an identical copy of itself.
    return !left.is_discarded() && left == right;
}

// Stores the files one by one in the order given. A file that fails is reported and passed over
// and the rest still go in; status keeps the failure, so a single bad file makes the whole import
// return failed.
int importReports(results::Store& store, const std::vector<std::string>& files) {
    int status = done;
    for (const std::string& file : files) {
        std::string text, error;
        results::RunRecord record;
        if (!readReport(file, text, error)) {
            std::fprintf(stderr, "%s: %s: %s; not stored\n", program, file.c_str(), error.c_str());
            status = failed;
            continue;
        }
        if (!results::recordFromReport(text, record, error)) {
            std::fprintf(stderr, "%s: %s: %s; not stored\n", program, file.c_str(), error.c_str());
            status = failed;
            continue;
        }
        // Both are copied out now because store() below takes the record by move, and the messages
        // after it still need them.
        const std::string runId = record.run.runId, board = record.board.key;
        try {
            // A run id known to the database is no error by itself. Only when the stored report
            // says something else is it a failure, since the user would otherwise believe that the
            // new content had been kept.
            if (store.store(std::move(record)) == results::Store::Outcome::alreadyStored) {
                // The attempt is the database's, so it is read back from there and not from the
                // file; an empty result prints as 0.
                const auto run = store.run(runId);
                if (!sameReport(store.reportJson(runId), text)) {
                    std::fprintf(stderr,
                                 "%s: %s: run %s is stored already (attempt %d of %s) with other content; the "
                                 "stored run is kept, this one not stored\n",
                                 program, file.c_str(), runId.c_str(), run ? run->attempt : 0,
                                 run ? run->board.c_str() : board.c_str());
                    status = failed;
                    continue;
                }
                std::printf("%s: already stored as attempt %d of %s (run %s)\n", file.c_str(), run ? run->attempt : 0,
                            board.c_str(), runId.c_str());
            } else {
                const auto run = store.run(runId);
                std::printf("%s: stored as attempt %d of %s\n", file.c_str(), run ? run->attempt : 0, board.c_str());
            }
        } catch (const results::Error& e) {
            // Caught for each file, so that a database error on one does not keep the next from
            // being tried.
            std::fprintf(stderr, "%s: %s: not stored: %s\n", program, file.c_str(), e.what());
            status = failed;
        }
    }
    return status;
}

// Every run of another database that this one lacks (by run id), with its
// revocation; each the board's next attempt here, in the order of the
// source's attempts. Run twice, it copies nothing.
int importFrom(results::Store& target, const results::Location& sourceLocation) {
    // The source is opened read-only, so copying leaves it as it is. An error while opening or
    // reading it is not caught here: it goes up to main and ends the import, whereas an error in
    // storing a run costs that run alone.
    results::Store source(sourceLocation, results::Access::readOnly);
    int copied = 0, there = 0, status = done;
    for (const results::Run& run : source.allRuns()) {
        // The run id alone decides; the contents of the two runs are not compared. This is what
        // lets a copy that was cut short be started again: runs already here are counted and
        // passed over.
        if (target.run(run.runId)) {
            ++there;
            continue;
        }
        const std::string text = source.reportJson(run.runId);
        results::RunRecord record;
        std::string error;
        // The report is parsed first, as for a file, so that the record is filled the same way.
        if (!results::recordFromReport(text, record, error)) {
            // A report the store kept but that is no longer read as one: its rows as they are.
            record = results::RunRecord();
            // The record was made anew just above, so nothing half read from the failed parse
            // remains. The report text is kept unchanged, and channels, defects and cells come
            // from the source's own rows.
            record.reportJson = text;
            record.channels = source.channelResults(run.runId);
            record.defects = source.defects(run.runId);
            record.cells = source.cellResults(run.runId);
        }
        // The source's row replaces what the report gave, on both paths. It carries the
        // revocation, which was made after the report was written and so cannot be read from it.
        record.run = run;
        // Without a board row in the source, the run's board key alone stands for the board, with
        // the other fields empty.
        record.board = source.board(run.board).value_or(results::BoardIdentity{run.board, "", ""});
        try {
            target.store(std::move(record));
            ++copied;
        } catch (const results::Error& e) {
            std::fprintf(stderr, "%s: run %s: not copied: %s\n", program, run.runId.c_str(), e.what());
            status = failed;
        }
    }
    // Printed even when some runs failed; those are in neither number, and each has its own line
    // on standard error.
    std::printf("Copied %d run%s from %s (%d there already)\n", copied, copied == 1 ? "" : "s", source.shown().c_str(),
                there);
    return status;
}

// A board without runs is a failure, with the message on standard error, so a mistyped name does
// not look like an empty history.
int showHistory(results::Store& store, const std::string& board) {
    const results::History history = results::historyOf(store, board);
    if (history.runs.empty()) {
        std::fprintf(stderr, "%s: no runs of %s stored in %s\n", program, board.c_str(), store.shown().c_str());
        return failed;
    }
    std::printf("History of %s:\n", board.c_str());
    for (const std::string& line : results::historyLines(history, 20, true)) std::printf("%s\n", line.c_str());
    return done;
}

// Text goes out bare unless it holds a comma, a quote or a line break, any of which would split
// the field or the row. Otherwise it is put in quotes and each inner quote doubled: 5" cable, long
// becomes "5"" cable, long".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A figure that was not measured becomes an empty field, which a spreadsheet can tell from a
// measured 0.
std::string csvNumber(const std::optional<double>& value) {
    return value ? number_format::shortest(*value) : std::string();
}

// Builds the whole table in memory, one row per run, revoked ones included with their reason. The
// header and the rows are written by separate code and agree by order alone: the names in figures
// must stay in step with the nine measured values and then the six counts appended below. A new
// figure has to go into both, at the same place.
int exportRuns(results::Store& store, const std::string& file) {
    const char* figures[] = {"pedestal_median", "pedestal_spread",  "noise_median", "noise_max",
                             "coherent_noise",  "incoherent_noise", "gain_median",  "gain_spread",
                             "inl_max",         "dead_cells",       "noisy_cells",  "pedestal_outliers",
                             "gain_outliers",   "spiking_cells",    "stuck_bits"};
    std::string csv =
        "run_id,board,attempt,time,station,operator,program,version,verdict,partial,problems,emulated,revoked,"
        "revoked_reason,revoked_at";
    // Columns go channel by channel: all fifteen figures of ch0, then those of ch1, and so on, the
    // same for each run whatever channels it tested.
    for (int c = 0; c < tables::channels; ++c)
        for (const char* figure : figures) csv += ",ch" + std::to_string(c) + "_" + figure;
    csv += "\r\n";
    const std::vector<results::Run> runs = store.allRuns();
    for (const results::Run& run : runs) {
        csv += csvField(run.runId) + "," + csvField(run.board) + "," + std::to_string(run.attempt) + "," +
               csvField(run.time) + "," + csvField(run.station) + "," + csvField(run.operatorName) + "," +
               csvField(run.program) + "," + csvField(run.version) + "," + run.verdict + "," +
               (run.partial ? "1" : "0") + "," + std::to_string(run.problems) + "," + csvField(run.emulated) + "," +
               (run.revoked ? "1" : "0") + "," + csvField(run.revokedReason) + "," + csvField(run.revokedAt);
        // One query per run, on top of the one that listed them.
        std::vector<results::ChannelResult> channels = store.channelResults(run.runId);
        for (int c = 0; c < tables::channels; ++c) {
            // Looked up by channel number, not by position, as a run may lack some channels or
            // hold them in another order.
            const results::ChannelResult* ch = nullptr;
            for (const auto& r : channels)
                if (r.channel == c) ch = &r;
            // A channel without results still takes its columns. Each field is preceded by its
            // comma, so fifteen commas make fifteen empty fields and the next channel stays under
            // its own headings.
            if (ch == nullptr) {
                csv += std::string(std::size(figures), ',');
                continue;
            }
            for (const auto& value :
                 {ch->pedestalMedian, ch->pedestalSpread, ch->noiseMedian, ch->noiseMax, ch->coherentNoise,
                  ch->incoherentNoise, ch->gainMedian, ch->gainSpread, ch->inlMax})
                csv += "," + csvNumber(value);
            for (int count : {ch->deadCells, ch->noisyCells, ch->pedestalOutliers, ch->gainOutliers, ch->spikingCells,
                              ch->stuckBits})
                csv += "," + std::to_string(count);
        }
        csv += "\r\n";
    }
    // Written once, after all the reading is over: a database error on the way throws before this
    // line, and a file of that name from an earlier export is not touched.
    const text_files::Written written = text_files::writeWholeFile(file.c_str(), csv);
    if (!written.ok()) {
        std::fprintf(stderr, "%s: %s", program, written.failureMessage().c_str());
        return failed;
    }
    std::printf("Exported %zu runs to %s\n", runs.size(), file.c_str());
    return done;
}

// SIGINT or SIGTERM while the program waits for a database: the wait ends
// and the program with it, saying so.
volatile std::sig_atomic_t stopSignal = 0;

// Does nothing but set the flag. A handler may interrupt the program anywhere, even inside malloc
// or printf, so printing or cleaning up here would not be allowed; the flag's type is the one C++
// guarantees for this use.
void onStopSignal(int signal) { stopSignal = signal; }

// Replaces the default action of both signals, which would end the process on the spot. From then
// on a signal only sets the flag, and stopping is up to the code that asks the callback given to
// the results library.
void endWaitsOnStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // No other signal is held back while the handler runs.
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait in poll() returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    results::setInterruption([] { return stopSignal != 0; });
}

}  // namespace

// Works in three stages: read the options and words, check them against the command, then open the
// database and run it. Everything wrong with the command line is found in the first two and
// returns 2, so a mistyped command never touches a database. The last stage returns 0 or 1, and
// its database errors end in the one catch at the bottom. The signal handlers come first because
// opening a database may already wait.
int main(int argc, char** argv) {
    endWaitsOnStopSignals();
    std::string database;
    std::string reason;
    bool haveReason = false;
    results::LotSelection selection;
    bool haveSelection = false;
    bool includeSimulated = false;
    bool unstored = false;  // import: the reports waiting in unstored/
    std::string from;       // import: the database to copy runs from
    std::vector<std::string> words;
    // Options may stand before or after the command and its arguments; whatever is no option is
    // gathered in words. An option that takes its value from the next argument moves the index on,
    // and takes that argument even when it starts with a dash.
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return done;
        }
        // The lot's selection: --since DATE, --until DATE, --station NAME (or --since=DATE).
        std::string* bound = arg.rfind("--since", 0) == 0     ? &selection.since
                             : arg.rfind("--until", 0) == 0   ? &selection.until
                             : arg.rfind("--station", 0) == 0 ? &selection.station
                                                              : nullptr;
        // With no equals sign, find gives npos and substr returns the whole argument, so name is
        // right for both forms: --since=2024-05-01 and --since 2024-05-01 both give --since.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // The test above matched only the beginning, so --sinced gets this far with bound set. The
        // comparison of the full name turns it away, and it ends as an unknown option.
        if (bound != nullptr && (name == "--since" || name == "--until" || name == "--station")) {
            if (equals != std::string::npos) {
                *bound = arg.substr(equals + 1);
            } else {
                if (a + 1 >= argc) return badUsage(arg + " needs a value");
                *bound = argv[++a];
            }
            // Checked at once, so that the comparison of the two days further down can count on
            // the fixed form.
            if (name != "--station" && !results_lot::isDay(*bound))
                return badUsage(name + " takes a day as YYYY-MM-DD, not '" + *bound + "'");
            if (name == "--station" && bound->empty()) return badUsage("--station needs a name");
            haveSelection = true;
            continue;
        }
        if (arg == "--include-simulated" || arg == "--unstored") {
            (arg == "--unstored" ? unstored : includeSimulated) = true;
            continue;
        }
        if (arg == "--from" || arg.rfind("--from=", 0) == 0) {
            if (arg == "--from" && a + 1 >= argc) return badUsage("--from needs a URL");
            from = arg == "--from" ? argv[++a] : arg.substr(7);
            // Catches both --from= and an empty argument after --from; an empty from means further
            // down that the option was not given.
            if (from.empty()) return badUsage("--from needs a URL");
            continue;
        }
        if (arg == "--database" || arg == "--reason") {
            if (a + 1 >= argc) return badUsage(arg + " needs a value");
            (arg == "--database" ? database : reason) = argv[++a];
            // Remembers that the option was there, even with an empty text, so that --reason ""
            // with another command is still refused.
            haveReason = haveReason || arg == "--reason";
        } else if (arg.rfind("--database=", 0) == 0) {
            // 11 is the length of --database= with its equals sign; 9 does the same for --reason=
            // below.
            database = arg.substr(11);
        } else if (arg.rfind("--reason=", 0) == 0) {
            reason = arg.substr(9);
            haveReason = true;
        } else if (arg == "--") {
            // Everything after a bare -- is a word, which allows a board or file whose name starts
            // with a dash: history -- -B7.
            for (++a; a < argc; ++a) words.emplace_back(argv[a]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A single dash is not caught here but taken as a word.
            return badUsage("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty()) return badUsage("no command (import, history, revoke, unrevoke, export or lot)");
    const std::string command = words[0];
    // The command's own arguments, without its name. The checks below fix their number, which is
    // why rest[0] can be read later without looking.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "import") {
        // Import is the one command that may come without a word after it, as long as another
        // source of runs is named.
        if (rest.empty() && !unstored && from.empty())
            return badUsage("import needs at least one FILE, --unstored or --from URL");
    } else if (command == "history" || command == "export") {
        if (rest.size() != 1)
            return badUsage(command + (command == "history" ? " takes one BOARD" : " takes one FILE"));
    } else if (command == "revoke") {
        if (rest.size() != 1) return badUsage("revoke takes one RUN_ID");
        if (!haveReason || reason.empty()) return badUsage("revoke needs --reason TEXT");
    } else if (command == "unrevoke") {
        if (rest.size() != 1) return badUsage("unrevoke takes one RUN_ID");
    } else if (command == "lot") {
        if (rest.size() != 1) return badUsage("lot takes one DIR");
    } else {
        return badUsage("unknown command '" + command + "'");
    }
    // An option that belongs to another command is refused, not ignored, so nobody takes it to
    // have had an effect.
    if (haveReason && command != "revoke") return badUsage("--reason is for revoke");
    if ((unstored || !from.empty()) && command != "import") return badUsage("--unstored and --from are for import");
    // The source's URL is tried before the target is opened: a typing error then counts as bad use
    // and no file has been stored yet.
    if (!from.empty()) {
        results::Location source;
        std::string fromError;
        if (!results::parseLocation(from, source, fromError)) return badUsage("--from: " + fromError);
        if (source.kind == results::Location::Kind::none) return badUsage("--from: 'none' holds no runs");
    }
    if ((haveSelection || includeSimulated) && command != "lot")
        return badUsage("--since, --until, --station and --include-simulated are for lot");
    // Comparing the texts compares the days, because both are YYYY-MM-DD with leading zeros:
    // 2024-09-30 sorts before 2024-10-01. The same day for both is accepted and gives one day.
    if (!selection.since.empty() && !selection.until.empty() && selection.until < selection.since)
        return badUsage("--until " + selection.until + " is before --since " + selection.since);

    results::Location location;
    std::string error;
    if (!results::chooseLocation(database, location, error)) return badUsage(error);
    // A database of 'none' is a valid setting but leaves these commands no work, so it counts as
    // failed and not as bad use.
    if (location.kind == results::Location::Kind::none) {
        std::fprintf(stderr, "%s: the database is 'none': nothing to %s\n", program, command.c_str());
        return failed;
    }
    try {
        // Reading commands never make, migrate or lock the database.
        const bool reading = command == "history" || command == "export" || command == "lot";
        results::Store store(location, reading ? results::Access::readOnly : results::Access::write);
        if (command == "import") {
            // The named files go first, then the other database, then the waiting reports. A
            // failure in one step does not hold back the next unless it throws, and status ends as
            // the worst of them.
            int status = importReports(store, rest);
            if (!from.empty()) {
                results::Location source;
                std::string fromError;
                // The result can be ignored: the same text was parsed successfully during the
                // checks above.
                results::parseLocation(from, source, fromError);
                status = std::max(status, importFrom(store, source));
            }
            if (unstored) {
                // Reports still waiting are listed one by one, and any of them turns the exit
                // status to failed even when all the rest went in.
                const results::outbox::Flushed flushed = results::outbox::flush(store);
                std::printf("Stored %d report%s that waited in %s/\n", flushed.stored, flushed.stored == 1 ? "" : "s",
                            results::outbox::folder);
                for (const std::string& problem : flushed.problems)
                    std::fprintf(stderr, "%s: %s; still waiting\n", program, problem.c_str());
                if (!flushed.problems.empty()) status = failed;
            }
            return status;
        }
        if (command == "history") return showHistory(store, rest[0]);
        if (command == "export") return exportRuns(store, rest[0]);
        if (command == "lot")
            return results_lot::run(store, {rest[0], selection, includeSimulated}, program, USB_TESTER_VERSION);
        const bool revoking = command == "revoke";
        // Both calls return false when they changed nothing. The run is then looked up to say why:
        // it does not exist, or it is already in the state asked for.
        if (revoking ? store.revoke(rest[0], reason) : store.unrevoke(rest[0])) {
            if (revoking)
                std::printf("Revoked run %s: %s\n", rest[0].c_str(), reason.c_str());
            else
                std::printf("Run %s counts again\n", rest[0].c_str());
            return done;
        }
        // Asked for only after the change was refused, so that the usual case needs no second
        // query. A run already revoked shows its first reason, as the new one was not taken.
        const auto run = store.run(rest[0]);
        if (!run)
            std::fprintf(stderr, "%s: no run %s in %s\n", program, rest[0].c_str(), store.shown().c_str());
        else if (revoking)
            std::fprintf(stderr, "%s: run %s was revoked already%s: %s (that reason is kept)\n", program,
                         rest[0].c_str(), run->revokedAt.empty() ? "" : (" on " + run->revokedAt).c_str(),
                         run->revokedReason.c_str());
        else
            std::fprintf(stderr, "%s: run %s is not revoked\n", program, rest[0].c_str());
        return failed;
    } catch (const results::Error& e) {
        // Reached by errors from opening the database and by those not dealt with for a single
        // file or run.
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return failed;
    }
}
