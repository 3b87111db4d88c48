// The lot report's cost against the size of the lot: 1,000 and 2,000 boards
// stored directly in a SQLite results database (each with its channel
// figures, a few defects and every cell's results, some tested twice), then
// what `usb_tester_results lot` does: the lot read, analysed, and both files
// written. The report should grow with the lot, not faster.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "logic/analysis/lot.h"
#include "logic/pages/lot_report.h"
#include "results/lot_source.h"
#include "results/results_store.h"

namespace bench {

namespace {

// A board's run as a report would store it, its figures drawn around a
// healthy board's.
results::RunRecord madeRun(std::mt19937& random, const std::string& board, int day, int attempt) {
    std::normal_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> cell(0, 255), channel(0, 3), defects(1, 3), chance(0, 9);
    results::RunRecord record;
    record.board = {board, board, ""};
    results::Run& run = record.run;
    run.runId = results::newRunId();
    run.board = board;
    char time[40];
    std::snprintf(time, sizeof time, "2026-%02d-%02dT%02d:%02d:00+0100", 9 + day / 28, 1 + day % 28, 8 + attempt,
                  static_cast<int>(random() % 60));
    run.time = time;
    run.station = "bench" + std::to_string(1 + random() % 3);
    run.operatorName = "bench";
    run.program = "usb_tester";
    run.version = "bench";
    run.limits = "";
    // The report itself is never read by the lot: a stand-in of a small report's size.
    record.reportJson = "{\"padding\": \"" + std::string(4000, 'x') + "\"}";
    const int found = chance(random) == 0 ? defects(random) : 0;  // one board in ten fails
    run.verdict = found == 0 ? "PASS" : "FAIL";
    run.problems = found;
    for (int c = 0; c < 4; ++c) {
        results::ChannelResult ch;
        ch.channel = c;
        ch.pedestalMedian = 2300 + 2.3 * unit(random);
        ch.pedestalSpread = 30 + 1.5 * unit(random);
        ch.noiseMedian = 1.5 + 0.01 * unit(random);
        ch.noiseMax = 1.68 + 0.03 * unit(random);
        ch.gainMedian = 1 + 0.0008 * unit(random);
        ch.gainSpread = 0.01 + 0.0005 * unit(random);
        ch.inlMax = 1 + 0.1 * unit(random);
        record.channels.push_back(ch);
    }
    for (int k = 0; k < found; ++k) {
        const int c = channel(random);
        record.channels[c].deadCells += 1;
        record.defects.push_back({c, cell(random), "dead", 0, "noise"});
    }
    for (int k = 0; k < 1024; ++k) {
        results::CellResult c;
        c.channel = k / 256;
        c.cell = k % 256;
        c.pedestal = 2300 + 30 * unit(random);
        c.noise = 1.5 + 0.05 * unit(random);
        c.spikeFraction = 0.0;
        c.gain = 1 + 0.01 * unit(random);
        c.offset = -2300 + c.pedestal.value();
        c.inl = 1 + 0.1 * unit(random);
        record.cells.push_back(c);
    }
    return record;
}

// A fresh database of `boards` boards, one in ten tested twice.
std::string makeLot(int boards) {
    const std::string path = "lot-" + std::to_string(boards) + ".sqlite";
    results::Location location;
    std::string error;
    results::parseLocation("sqlite:" + path, location, error);
    results::Store store(location);
    std::mt19937 random(static_cast<unsigned>(boards));
    for (int b = 0; b < boards; ++b) {
        char name[16];
        std::snprintf(name, sizeof name, "SN%05d", b);
        const int attempts = b % 10 == 0 ? 2 : 1;
        for (int a = 1; a <= attempts; ++a) store.store(madeRun(random, name, b * 56 / boards, a));
    }
    return path;
}

// What `usb_tester_results lot DIR` does once the database is open.
std::string lotReport(results::Store& store) {
    const lot::Lot lot = lot::analyse(results::readLot(store, {}), lot::Settings{});
    lot_report::Context context;
    context.program = "bench";
    context.database = store.shown();
    const text_files::Written written = lot_report::write(".", lot, context);
    if (!written.ok()) say("  %s", written.failureMessage().c_str());
    return lot_report::summaryLine(lot);
}

}  // namespace

void lotReport(const Options& options) {
    const int reps = 3 * options.reps;  // each run is short
    heading("Lot report of a SQLite results database: 2,000 boards against 1,000 (median of %d runs)", reps);
    const int sizes[2] = {1000, 2000};
    std::string paths[2];
    std::unique_ptr<results::Store> stores[2];
    for (int k = 0; k < 2; ++k) {
        const double madeMs = timeMs([&] { paths[k] = makeLot(sizes[k]); });
        say("  %-70s %8.0f ms\n", ("made directly: " + std::to_string(sizes[k]) + " boards in the database").c_str(),
            madeMs);
        results::Location location;
        std::string error;
        results::parseLocation("sqlite:" + paths[k], location, error);
        stores[k] = std::make_unique<results::Store>(location);
        const std::string summary = lotReport(*stores[k]);  // once before timing: the file in the page cache
        say("    %s; the database %.0f MB\n", summary.c_str(), std::filesystem::file_size(paths[k]) / 1e6);
    }
    // The two sizes in turn, so that a load on the machine falls on both alike.
    std::vector<double> times[2];
    for (int r = 0; r < reps; ++r)
        for (int k = 0; k < 2; ++k) times[k].push_back(timeMs([&] { lotReport(*stores[k]); }));
    // Where the time goes: the three queries, the analysis, the two texts.
    for (int k = 0; k < 2; ++k) {
        std::vector<double> read, analysed, texts;
        for (int r = 0; r < reps; ++r) {
            std::vector<lot::Run> runs;
            read.push_back(timeMs([&] { runs = results::readLot(*stores[k], {}); }));
            lot::Lot lot;
            analysed.push_back(timeMs([&] { lot = lot::analyse(runs, lot::Settings{}); }));
            texts.push_back(timeMs([&] {
                lot_report::pageText(lot, lot_report::Context{});
                lot_report::jsonText(lot, lot_report::Context{});
            }));
        }
        say("    %d boards: read %.1f ms, analyse %.1f ms, page and JSON %.1f ms\n", sizes[k], median(read),
            median(analysed), median(texts));
    }
    double ms[2];
    for (int k = 0; k < 2; ++k) {
        ms[k] = median(times[k]);
        say("  %-70s %8.0f ms\n",
            ("lot report of " + std::to_string(sizes[k]) + " boards: read, analyse, write both files").c_str(), ms[k]);
        stores[k].reset();
        ::unlink(paths[k].c_str());
    }
    judge("lot report, 2,000 boards / 1,000 boards", ms[1] / ms[0], 2.2);
}

}  // namespace bench
