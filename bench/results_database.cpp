// The results database on SQLite: what storing a run adds to `report` (the
// same report with the database `none` and with a SQLite file), the history
// of a board with 100 runs, importing 1,000 reports as usb_tester_results
// does, and the database's size per run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "harness.h"
#include "logic/formats/output_file.h"
#include "results/history.h"
#include "results/report_record.h"
#include "results/results_store.h"

namespace bench {

namespace {

results::Location sqliteAt(const std::string& path) {
    results::Location location;
    std::string error;
    results::parseLocation(path, location, error);
    return location;
}

long long fileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The report's text with another run_id: the same board's next run.
std::string withRunId(std::string text, const std::string& runId) {
    const std::string key = "\"run_id\": \"";
    const std::size_t at = text.find(key);
    if (at != std::string::npos) text.replace(at + key.size(), 36, runId);
    return text;
}

}  // namespace

void resultsDatabase(const Options& options) {
    const int reps = std::max(3, options.reps);
    heading("Results database on SQLite (median of %d reports each way)", reps);
    std::filesystem::create_directories("results-bench");
    const std::string folder = std::filesystem::absolute("results-bench").string();
    const std::string database = folder + "/results.sqlite";

    QuietBatchConsole console;
    Engine engine(console);
    engine.enter("ped");
    SessionInfo session;
    session.boardName = "BENCH-1";
    std::vector<double> without, with;
    for (int r = 0; r < reps; ++r) {
        session.database = "none";
        engine.setSession(session);
        without.push_back(timeMs([&] { engine.enter("report"); }));
        session.database = database;
        engine.setSession(session);
        with.push_back(timeMs([&] { engine.enter("report"); }));
    }
    const double reportMs = median(without), storedMs = median(with);
    say("  report alone %8.2f ms; stored in SQLite as well %8.2f ms: storing adds %.2f ms\n", reportMs, storedMs,
        storedMs - reportMs);
    judge("storing a run / report's own time (SQLite)", (storedMs - reportMs) / reportMs, 0.20);

    const std::string report = readFile("BOARD_REPORT.json");

    // A board with 100 stored runs: its history read and put in lines.
    {
        results::Store store(sqliteAt(folder + "/history.sqlite"));
        for (int k = 0; k < 100; ++k) {
            results::RunRecord record;
            std::string error;
            if (!results::recordFromReport(withRunId(report, results::newRunId()), record, error)) {
                say("  the report's JSON was not read back: %s\n", error.c_str());
                return;
            }
            store.store(std::move(record));
        }
        std::vector<double> history;
        std::size_t lines = 0;
        for (int r = 0; r < reps; ++r)
            history.push_back(
                timeMs([&] { lines = results::historyLines(results::historyOf(store, "BENCH-1")).size(); }));
        say("  history of a board with 100 runs: %.2f ms (%zu lines)\n", median(history), lines);
    }

    // 1,000 reports imported as usb_tester_results import does: each file
    // read, checked and stored in its own transaction.
    constexpr int imported = 1000;
    const std::string files = folder + "/reports";
    std::filesystem::create_directories(files);
    std::vector<std::string> paths;
    for (int k = 0; k < imported; ++k) {
        paths.push_back(files + "/report" + std::to_string(k) + ".json");
        text_files::replaceFile(paths.back().c_str(), withRunId(report, results::newRunId()));
    }
    const std::string importDatabase = folder + "/import.sqlite";
    const double importMs = timeMs([&] {
        results::Store store(sqliteAt(importDatabase));
        for (const std::string& path : paths) {
            results::RunRecord record;
            std::string error;
            if (results::recordFromReport(readFile(path.c_str()), record, error)) store.store(std::move(record));
        }
    });
    say("  import of %d reports: %.0f ms (%.2f ms a report)\n", imported, importMs, importMs / imported);
    {
        // Where an import's time goes: the files read and checked alone.
        std::size_t read = 0;
        const double parseMs = timeMs([&] {
            for (const std::string& path : paths) {
                results::RunRecord record;
                std::string error;
                read += results::recordFromReport(readFile(path.c_str()), record, error);
            }
        });
        say("    of which the files read and checked: %.0f ms (%zu reports)\n", parseMs, read);
    }
    say("  database size: %.1f kB a run (%lld bytes for %d runs; a report's JSON is %.1f kB of it)\n",
        fileBytes(importDatabase) / 1024.0 / imported, fileBytes(importDatabase), imported, report.size() / 1024.0);
    std::filesystem::remove_all(folder);
}

}  // namespace bench
