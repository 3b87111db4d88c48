// The results database: what storing a run adds to `report` (a healthy
// model board's bench session reported with the database `none` and with a
// SQLite file),
// the history of a board with 100 runs, and 1,000 reports imported as
// usb_tester_results does, with the database's size per run, into SQLite
// and (when the benchmark runs under pg_virtualenv) into PostgreSQL.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/host_facts.h"
#include "engine/engine.h"
#include "harness.h"
#include "logic/analysis/board_qa.h"
#include "logic/analysis/statistics.h"
#include "logic/board/event_packet.h"
#include "logic/formats/data_files.h"
#include "logic/formats/output_file.h"
#include "model/board_model.h"
#include "results/backend.h"
#include "results/history.h"
#include "results/report_record.h"
#include "results/results_store.h"

namespace bench {

namespace {

// The parse's result and its error text are dropped, so this suits only locations the benchmark
// builds itself: files under its own folder and the PostgreSQL URL.
results::Location locationOf(const std::string& url) {
    results::Location location;
    std::string error;
    results::parseLocation(url, location, error);
    return location;
}

// A file that can't be examined counts as 0 bytes, which shows as a size of 0.0 kB a run instead
// of stopping the benchmark.
long long fileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The report's text with another run_id: the same board's next run.
std::string withRunId(std::string text, const std::string& runId) {
    // The key is matched as literal text, with one space after the colon, so it has to follow the
    // spacing that the report's writer uses.
    const std::string key = "\"run_id\": \"";
    const std::size_t at = text.find(key);
    // The old id is overwritten in place as exactly 36 characters, the length of a UUID in text
    // form. A text without the key comes back unchanged, with the id it had.
    if (at != std::string::npos) text.replace(at + key.size(), 36, runId);
    return text;
}

// A healthy model board's bench session as the files it leaves: a pedestal
// run's tables (PED_DATA.txt and the rest) and its scan's cells
// (DAC_SCAN_CELLS.txt), from which `report` makes the session's report.
void writeModelSession() {
    const text_files::Loaded<board_model::Settings> load =
        board_model::loadModelFile(std::string(MODELS_DIR) + "/healthy.txt");
    board_model::Board board(load.value);
    // The 300 here is the number of events the loop below adds, numbered 0 to 299; change both
    // together.
    statistics::PedestalRun run(300);
    event_packet::Packet packet;
    tables::ChannelTable samples;
    for (int e = 0; e < 300; ++e) {
        board.makeEvent(packet);
        event_packet::unpackSamples(packet, samples);
        run.addEvent(e, samples);
    }
    const board_qa::PedestalQa quality = board_qa::analysePedestalRun(run, qa_limits::Limits{});
    data_files::writePedestalTable(quality.pedestals);
    data_files::writeNoiseTable(quality.noise);
    data_files::writeSpikesTable(quality.spikeFraction);
    data_files::writeCoherentNoise(quality.sharedNoise);
    // The fixed seed gives the scan the same noise each time, so its table doesn't vary between
    // benchmark runs.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.1);
    text_files::OutputFile file(data_files::scanCellsFile);
    // Codes 10, 30, ... 3390 make (3390 - 10) / 20 + 1 = 170 steps, one line of the table for
    // each.
    for (unsigned code = 10; code <= 3390; code += 20) {
        tables::ChannelTable pedestals{};
        // Adding 0.5 before the cast rounds to the nearest count for values from zero up: 812.6
        // becomes 813.1 and is kept as 813, while 812.3 becomes 812.8 and is kept as 812.
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i)
                pedestals[c][i] = static_cast<int>(board.reading(c, i, code) + noise(random) + 0.5);
        data_files::writeScanCellsLine(file, static_cast<int>(code), pedestals);
    }
    file.close();
}

// 1,000 reports imported into a database: each read, checked and stored in
// its own transaction. Prints the time, the rate and the size per run
// (`bytes` tells the database's size).
void importInto(const char* backend, const std::string& url, const std::vector<std::string>& paths, double targetRate,
                const std::function<long long()>& bytes) {
    std::size_t stored = 0;
    // The store is opened and destroyed inside the timed part, so connecting and closing count
    // towards the import, and the database is no longer held by it when its size is taken below.
    const double importMs = timeMs([&] {
        results::Store store(locationOf(url));
        for (const std::string& path : paths) {
            results::RunRecord record;
            std::string error;
            if (results::recordFromReport(readFile(path.c_str()), record, error) &&
                store.store(std::move(record)) == results::Store::Outcome::stored)
                ++stored;
        }
    });
    // The rate counts the reports offered, not those stored: 1,000 paths in 800 ms give 1,250
    // reports/s even if some were refused. The stored count is printed beside it to show that.
    const double rate = 1000.0 * static_cast<double>(paths.size()) / importMs;
    say("  import into %s of %zu reports: %.0f ms, %.0f reports/s (target >= %.0f: %s); %zu stored\n", backend,
        paths.size(), importMs, rate, targetRate, rate >= targetRate ? "met" : "MISSED", stored);
    // The size is shared among the runs really stored; the lower bound of 1 avoids a division by
    // zero when none was.
    say("  %s's size: %.1f kB a run (target <= 60)\n", backend,
        static_cast<double>(bytes()) / 1024.0 / static_cast<double>(std::max<std::size_t>(stored, 1)));
}

}  // namespace

// One report feeds every later part: the model session's files give BOARD_REPORT.json, whose text,
// under fresh run ids, fills the history database and then the files that are imported into each
// backend.
void resultsDatabase(const Options& options) {
    const int reps = std::max(3, options.reps);
    heading("Results database (median of %d reports each way)", reps);
    std::filesystem::create_directories("results-bench");
    const std::string folder = std::filesystem::absolute("results-bench").string();
    const std::string database = folder + "/results.sqlite";

    QuietBatchConsole console;
    Engine engine(console);
    writeModelSession();
    SessionInfo session;
    // The history query further down asks for this same name, so the two must stay equal.
    session.boardName = "BENCH-1";
    std::vector<double> without, with;
    // The two ways take turns, so that a slow spell of the machine falls on both. Resolving and
    // setting the session stay outside the timed part.
    for (int r = 0; r < reps; ++r) {
        session.database = "none";
        host_facts::resolve(session);
        engine.setSession(session);
        without.push_back(timeMs([&] { engine.enter("report"); }));
        session.database = database;
        host_facts::resolve(session);
        engine.setSession(session);
        with.push_back(timeMs([&] { engine.enter("report"); }));
    }
    const double reportMs = median(without), storedMs = median(with);
    say("  report alone %8.2f ms; stored in SQLite as well %8.2f ms: storing adds %.2f ms\n", reportMs, storedMs,
        storedMs - reportMs);
    // With medians of 50 ms alone and 58 ms stored, the value judged is 8 / 50 = 0.16, against the
    // limit of 0.20.
    judge("storing a run / report's own time (SQLite)", (storedMs - reportMs) / reportMs, 0.20);

    const std::string report = readFile("BOARD_REPORT.json");
    for (const char* file : {data_files::pedestalFile, data_files::noiseFile, data_files::spikesFile,
                             data_files::coherentFile, data_files::scanCellsFile})
        ::unlink(file);

    // A board with 100 stored runs: its history read and put in lines.
    {
        // A database of its own keeps the reports timed above out of this history.
        results::Store store(locationOf(folder + "/history.sqlite"));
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

    constexpr int imported = 1000;
    const std::string files = folder + "/reports";
    std::filesystem::create_directories(files);
    std::vector<std::string> paths;
    for (int k = 0; k < imported; ++k) {
        paths.push_back(files + "/report" + std::to_string(k) + ".json");
        text_files::replaceFile(paths.back().c_str(), withRunId(report, results::newRunId()));
    }
    say("  a report's JSON: %.1f kB (a full session's: every cell's pedestal, noise and line)\n",
        static_cast<double>(report.size()) / 1024.0);
    {
        // Where an import's time goes: the files read and checked alone.
        std::size_t read = 0;
        // Taking this time from an import's total leaves roughly what the database itself costs.
        // Each successful read adds 1 to the count.
        const double parseMs = timeMs([&] {
            for (const std::string& path : paths) {
                results::RunRecord record;
                std::string error;
                read += results::recordFromReport(readFile(path.c_str()), record, error);
            }
        });
        say("  the %zu files read and checked alone: %.0f ms\n", read, parseMs);
    }
    const std::string importDatabase = folder + "/import.sqlite";
    importInto("SQLite", importDatabase, paths, 1000, [&] { return fileBytes(importDatabase); });
    {
        // Where the bytes are: each table's pages.
        auto db = results::openSqlite(importDatabase, "import", false, results::Access::readOnly);
        // Sizes are cut, not rounded, to a tenth of a kB: 12,900,000 bytes over 1,000 runs is
        // 12.597 kB, which becomes 125, then 12.5. Four characters are kept, enough for values
        // below 100. dbstat lists indexes under their own names, so they can appear here too.
        std::string tables;
        for (const results::Row& row :
             db->query("SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC LIMIT 4"))
            tables += (tables.empty() ? "" : ", ") + row[0].text() + " " +
                      std::to_string(static_cast<int>(row[1].real() / 1024.0 / imported * 10) / 10.0).substr(0, 4);
        say("    kB a run in its tables: %s\n", tables.c_str());
    }

    // PostgreSQL: the server pg_virtualenv started, a schema of its own.
    if (std::getenv("PGHOST") == nullptr && std::getenv("PGPORT") == nullptr) {
        // Either variable being set is taken as the sign of a server.
        say("  PostgreSQL: no server (run the benchmark under pg_virtualenv to measure it)\n");
    } else {
        try {
            // The process id keeps the schema's name apart from that of another benchmark running
            // on the same server.
            const std::string schema = "bench_" + std::to_string(::getpid());
            // The URL names no host, port or user, so these come from the PG* environment
            // variables.
            auto admin = results::openPostgres("postgresql://", "the server");
            admin->query("CREATE SCHEMA " + schema);
            // %3D is an encoded equals sign: for process 4321 the option reads
            // -csearch_path=bench_4321, so tables created without a schema name land in the
            // benchmark's schema.
            importInto("PostgreSQL", "postgresql://?options=-csearch_path%3D" + schema, paths, 400, [&] {
                // The total relation size already includes a table's indexes and TOAST data, so
                // only tables and materialized views are summed; adding the indexes would count
                // them twice.
                return admin
                    ->query(
                        "SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c JOIN pg_namespace n ON "
                        "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind IN ('r', 'm')",
                        {schema})[0][0]
                    .integer();
            });
            admin->query("DROP SCHEMA " + schema + " CASCADE");
        } catch (const results::Error& e) {
            // A database error ends only the PostgreSQL part; the folder is still removed below.
            say("  PostgreSQL: %s\n", e.what());
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace bench
