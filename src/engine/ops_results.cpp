// The results database seen from the engine: the report's run stored in the
// same transaction that numbers its attempt, and a board's history.
#include <filesystem>

#include "engine/engine.h"
#include "logic/formats/markup_text.h"
#include "results/history.h"
#include "results/outbox.h"
#include "results/report_record.h"
#include "results/results_store.h"

namespace {

// While it lives, a stop asked for (Esc, or SIGINT/SIGTERM in a batch)
// ends a wait for the database.
class StopEndsWaits {
public:
    explicit StopEndsWaits(Console& console) {
        results::setInterruption([&console] { return console.stopRequested(); });
    }
    ~StopEndsWaits() { results::setInterruption(nullptr); }
    StopEndsWaits(const StopEndsWaits&) = delete;
    StopEndsWaits& operator=(const StopEndsWaits&) = delete;
};

// Thrown out of the store's transaction to undo it.
struct FilesNotWritten {};

results::BoardIdentity storedBoard(const board_report::Identity& identity) {
    return {identity.key(), identity.serial, identity.name};
}

// A command line's argument as the shell reads it back, quoted where needed.
std::string shellWord(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "@%+=:,./-_") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

Engine::~Engine() = default;

board_report::Identity Engine::boardIdentity() const {
    // The name and the serial string come from outside: the page and the JSON take only UTF-8.
    board_report::Identity identity;
    identity.name = markup_text::validUtf8(session_.boardName);
    identity.emulated = markup_text::validUtf8(session_.emulated);
    stdUSB::Identity board;
    link_->withBoard([&](stdUSB& usb) { usb.readIdentity(board); });
    identity.serial = markup_text::validUtf8(board.serial);
    identity.bus = board.bus;
    identity.device = board.device;
    identity.simulated = board.simulated;
    return identity;
}

Engine::StoreOutcome Engine::storeReport(board_report::Report& report,
                                         const std::function<bool(const std::string&)>& writeFiles) {
    // Not stored, the files written without an attempt.
    const auto notStored = [&](std::string line, bool failsEntry, bool storeLater) {
        report.attempt = 0;
        report.history.clear();
        const std::string json = board_report::jsonText(report);
        writeFiles(json);
        StoreOutcome outcome{std::move(line), false, failsEntry, storeLater, std::string()};
        if (!storeLater) return outcome;
        // The next report's files replace these: the run waits in the outbox, a file of its own.
        std::string error;
        const std::string kept = results::outbox::keep(report.identity.runId, json, error);
        if (kept.empty()) {
            outcome.line += "Not kept in " + std::string(results::outbox::folder) + "/: " + error + "\n";
            return outcome;
        }
        outcome.keptIn = session_.workingFolder + kept;
        const std::size_t waiting = results::outbox::waiting().size();
        outcome.line += "Kept in " + std::string(results::outbox::folder) +
                        "/ until the database takes it: " + std::to_string(waiting) +
                        (waiting == 1 ? " report waits" : " reports wait") + "\n";
        return outcome;
    };
    const results::Location& location = session_.databaseLocation;
    if (!session_.databaseProblem.empty())
        return notStored("Not stored: " + session_.databaseProblem + "\n", true, true);
    if (location.kind == results::Location::Kind::none) return notStored(std::string(), false, false);
    // Runs that would mislead a lab stay out of its database: the simulation's
    // in the default one, beside real boards; and a board nobody named, which
    // would become one board with every other unnamed one.
    if (report.identity.simulated && location.isDefault)
        return notStored("Not stored: the simulated board's runs go only into a database named with --database\n",
                         false, false);
    if (report.identity.serial.empty() && report.identity.name.empty())
        return notStored("Not stored: the board has no serial number and no name; give it one with --board-name\n",
                         true, false);
    const std::string key = report.identity.key();
    try {
        const StopEndsWaits stops(console_);
        // Opened once for the session: a report pays for its rows, not for the connection.
        if (!store_ || storeUrl_ != location.target) {
            store_.reset();
            store_ = std::make_unique<results::Store>(location);
            storeUrl_ = location.target;
        }
        results::Store& store = *store_;
        // Reports that could not be stored before go first, in their order.
        std::string waited;
        const results::outbox::Flushed flushed = results::outbox::flush(store);
        if (flushed.stored > 0)
            waited = "Stored " + std::to_string(flushed.stored) + (flushed.stored == 1 ? " report" : " reports") +
                     " that waited in " + results::outbox::folder + "/\n";
        for (const std::string& problem : flushed.problems) waited += "Still waiting: " + problem + "\n";
        store.store(report.identity.runId, storedBoard(report.identity), [&](const results::Attempt& attempt) {
            // The files carry the attempt and the history: they are written
            // while the board's row is held, before the run's rows go in.
            report.attempt = attempt.number;
            const std::string json = board_report::jsonText(report);
            results::RunRecord record;
            std::string notReport;
            if (!results::recordFromReport(json, record, notReport))
                throw results::Error("the report's own JSON: " + notReport);
            record.run.attempt = attempt.number;
            const results::History history =
                results::historyWith(store, key, attempt.earlier, record.run, record.defects);
            report.history = results::historyLines(history, 10);
            if (!writeFiles(json)) throw FilesNotWritten{};
            return record;
        });
        return {waited + "Stored in " + location.shown + " as attempt " + std::to_string(report.attempt) + " of " +
                    key + "\n",
                true, false, false, std::string()};
    } catch (const FilesNotWritten&) {
        // The entry fails on the files; a report that is not there is not a run.
        report.attempt = 0;
        report.history.clear();
        return {};
    } catch (const results::Error& e) {
        // A server gone or a file taken away: the next report connects afresh.
        store_.reset();
        // The files must not name an attempt that was not stored.
        return notStored(std::string("Not stored: ") + e.what() + "\n", true, true);
    }
}

std::string Engine::importHint(const std::string& jsonPath) const {
    std::string command = "usb_tester_results";
    const results::Location& location = session_.databaseLocation;
    bool hadPassword = false;
    if (session_.databaseProblem.empty() && !location.isDefault) {
        // A command that pastes as it stands, from any folder: the file's
        // absolute path, a URL with no password in it.
        const std::string database = location.kind == results::Location::Kind::sqlite
                                         ? std::filesystem::absolute(location.target).lexically_normal().string()
                                         : results::urlWithoutPassword(location.target, hadPassword);
        command += " --database " + shellWord(database);
    }
    return "To store it later: " + command + " import " + shellWord(jsonPath) +
           (hadPassword ? " (the password from PGPASSWORD or ~/.pgpass)" : "") + "\n";
}

void Engine::showHistory() {
    const std::string key = boardIdentity().key();
    const results::Location& location = session_.databaseLocation;
    if (!session_.databaseProblem.empty()) {
        failWith("History: " + session_.databaseProblem + "\n");
        return;
    }
    if (location.kind == results::Location::Kind::none) {
        failWith("History: no results database (it is 'none')\n");
        return;
    }
    try {
        const StopEndsWaits stops(console_);
        results::Store store(location, results::Access::readOnly);
        const results::History history = results::historyOf(store, key);
        append("History of " + key + " in " + location.shown + ":\n");
        for (const std::string& line : results::historyLines(history, 20, true)) append(line + "\n");
    } catch (const results::Error& e) {
        failWith(std::string("History: ") + e.what() + "\n");
    }
}
