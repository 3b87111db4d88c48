// The results store, the same tests on SQLite and on PostgreSQL: a run read
// back as stored, attempts per board (also with two processes storing at
// once), the whole-or-nothing transaction, duplicates, revoking, the schema's
// version.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "database_fixture.h"
#include "results/history.h"
#include "results/report_record.h"
#include "results/results_store.h"
#include "results/schema.h"

using namespace results;
using results_test::Database;

namespace {

// A run whose every figure differs from its neighbours', with NULLs where a
// report leaves figures out (no noise for channel 3, no scan for odd cells).
RunRecord sampleRecord(const std::string& board, int variant = 0) {
    // The run id is made anew on each call, so two calls with the same arguments give two
    // different runs. An odd variant gives a FAIL with two problems and a model name, an even one
    // a PASS with no problems and an empty model text.
    RunRecord record;
    // The second field repeats the board name when that begins with "SN" and is empty otherwise:
    // "SN-7" gives "SN-7", "A" gives "".
    record.board = {board, board.rfind("SN", 0) == 0 ? board : "", "bench name"};
    results::Run& run = record.run;
    run.runId = newRunId();
    run.board = board;
    // The modulo keeps the minute to one digit, so variants 2 and 12 both give 10:02. Tests that
    // store many variants therefore have runs with equal or falling times, and attempt numbers
    // can't be checked against the time.
    run.time = "2026-12-15T10:0" + std::to_string(variant % 10) + ":00+0100";
    run.station = "bench-" + std::to_string(variant);
    // The quote and semicolon would end a string literal if this value were pasted into the
    // statement's text. The run reads back equal only if the value is passed as data.
    run.operatorName = "op'erator; DROP TABLE runs; --";
    run.program = "usb_tester";
    run.version = "1.0.0";
    run.verdict = variant % 2 ? "FAIL" : "PASS";
    // Partial follows the remainder by 3 and the verdict the remainder by 2, so they vary
    // independently: variant 1 is a partial FAIL, variant 4 a partial PASS, variant 2 a whole
    // PASS.
    run.partial = variant % 3 == 1;
    run.problems = variant % 2 ? 2 : 0;
    run.limits = "max_dead_cells=0\nnoise_median_min=0.5\n";
    run.emulated = variant % 2 ? "model faulty.txt" : "";
    record.reportJson = "{\"verdict\": \"" + run.verdict + "\", \"variant\": " + std::to_string(variant) + "}";
    for (int c = 0; c < 4; ++c) {
        ChannelResult ch;
        ch.channel = c;
        ch.deadChannel = c == 2;
        // Halves and quarters like these are exact in binary. The thirds and long decimals below
        // are not, so a column that rounds a double to fewer digits fails the exact comparison.
        ch.pedestalMedian = 2300.5 + c + variant;
        ch.pedestalSpread = 29.75 + c;
        // The comma joins both assignments under the one condition, so channel 3 has neither noise
        // figure.
        if (c != 3) ch.noiseMedian = 1.5 + 0.1 * c, ch.noiseMax = 1.0 / 3.0 + c;
        ch.gainMedian = 0.987654321 + c;
        ch.gainSpread = 1e-5 * (c + 1);
        ch.inlMax = 5.25 + c;
        // Each count is one more than the one before it, so two columns swapped on the way in or
        // out show up: channel 1 has 1, 2, 3, 4 and 5.
        ch.deadCells = c, ch.noisyCells = c + 1, ch.pedestalOutliers = c + 2, ch.gainOutliers = c + 3,
        ch.spikingCells = c + 4, ch.stuckBits = c == 1 ? 2 : 0;
        record.channels.push_back(ch);
    }
    // A defect of a whole channel has no cell, one of a single cell names it. The list is in
    // channel order, and expectSameRows compares it by position, so the store has to return that
    // same order.
    record.defects = {{0, 17, "noisy", 4.5, "noise"},
                      {1, std::nullopt, "stuck_bit", 9, "bit"},
                      {2, std::nullopt, "dead_channel", 0, "noise"},
                      {3, 255, "gain_outlier", 1.25 + variant, "gain"}};
    // Four channels of 256 cells, numbered straight through: k = 300 is channel 1, cell 44. That
    // cell's noise is 1 + 300/1024 = 1.29296875 and its spike fraction 1/301.
    for (int k = 0; k < 1024; ++k) {
        CellResult cell;
        cell.channel = k / 256;
        cell.cell = k % 256;
        cell.pedestal = 2000 + k + variant;
        if (cell.channel != 3) cell.noise = 1 + k / 1024.0;
        cell.spikeFraction = k % 7 == 0 ? 0.0 : 1.0 / (k + 1);
        // Odd cells keep gain, offset and inl empty, so values and NULLs alternate down these
        // three columns. A reader that skipped a NULL would shift the cells after it and fail the
        // comparison.
        if (k % 2 == 0) {
            cell.gain = 1 + k * 1e-6;
            cell.offset = -2300.125 + k;
            cell.inl = 0.1 * (k % 13);
        }
        record.cells.push_back(cell);
    }
    return record;
}

// The attempt is left out because the store assigns it; the caller checks it separately. The
// checks don't stop at the first difference, so one failure lists each field that differs.
void expectSameRun(const results::Run& got, const results::Run& want) {
    EXPECT_EQ(got.runId, want.runId);
    EXPECT_EQ(got.board, want.board);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.station, want.station);
    EXPECT_EQ(got.operatorName, want.operatorName);
    EXPECT_EQ(got.program, want.program);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.verdict, want.verdict);
    EXPECT_EQ(got.partial, want.partial);
    EXPECT_EQ(got.problems, want.problems);
    EXPECT_EQ(got.limits, want.limits);
    EXPECT_EQ(got.emulated, want.emulated);
    EXPECT_EQ(got.revoked, want.revoked);
}

// Exact equality: a stored double comes back as the same double.
void expectSameRows(Store& store, const RunRecord& record) {
    const std::string& id = record.run.runId;
    // A failed ASSERT leaves this helper but not the test that called it. The size checks come
    // before the loops because both lists are indexed with the same number.
    const auto channels = store.channelResults(id);
    ASSERT_EQ(channels.size(), record.channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const ChannelResult &got = channels[c], &want = record.channels[c];
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(got.channel, want.channel);
        EXPECT_EQ(got.deadChannel, want.deadChannel);
        EXPECT_EQ(got.pedestalMedian, want.pedestalMedian);
        EXPECT_EQ(got.pedestalSpread, want.pedestalSpread);
        // An empty figure equals only another empty one, so a missing noise stored as 0 would fail
        // here for channel 3.
        EXPECT_EQ(got.noiseMedian, want.noiseMedian);
        EXPECT_EQ(got.noiseMax, want.noiseMax);
        EXPECT_EQ(got.gainMedian, want.gainMedian);
        EXPECT_EQ(got.gainSpread, want.gainSpread);
        EXPECT_EQ(got.inlMax, want.inlMax);
        EXPECT_EQ(std::make_tuple(got.deadCells, got.noisyCells, got.pedestalOutliers, got.gainOutliers,
                                  got.spikingCells, got.stuckBits),
                  std::make_tuple(want.deadCells, want.noisyCells, want.pedestalOutliers, want.gainOutliers,
                                  want.spikingCells, want.stuckBits));
    }
    const auto defects = store.defects(id);
    ASSERT_EQ(defects.size(), record.defects.size());
    for (std::size_t k = 0; k < defects.size(); ++k) {
        EXPECT_EQ(defects[k].channel, record.defects[k].channel);
        EXPECT_EQ(defects[k].cell, record.defects[k].cell);
        EXPECT_EQ(defects[k].kind, record.defects[k].kind);
        EXPECT_EQ(defects[k].value, record.defects[k].value);
        EXPECT_EQ(defects[k].measure, record.defects[k].measure);
    }
    const auto cells = store.cellResults(id);
    ASSERT_EQ(cells.size(), record.cells.size());
    // Counts the cells that differ, while at most three of them get a message of their own. A
    // fault touching all 1024 cells thus gives three messages and the total.
    int differing = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const CellResult &got = cells[k], &want = record.cells[k];
        const bool same = got.channel == want.channel && got.cell == want.cell && got.pedestal == want.pedestal &&
                          got.noise == want.noise && got.spikeFraction == want.spikeFraction && got.gain == want.gain &&
                          got.offset == want.offset && got.inl == want.inl;
        if (!same && differing++ < 3) ADD_FAILURE() << "cell " << k << " read back differently";
    }
    EXPECT_EQ(differing, 0);
    // Compared as text, so a report parsed and written again with other spacing or key order would
    // not pass.
    EXPECT_EQ(store.reportJson(id), record.reportJson);
}

class StoreTest : public ::testing::TestWithParam<results_test::Backend> {
protected:
    // Built from the test's parameter. GoogleTest makes a new fixture object for each test, so
    // each one starts with its own Database.
    Database database{GetParam()};
};

TEST_P(StoreTest, RunReadBackAsStoredWithEveryCell) {
    auto store = database.open();
    // Variant 1 is a partial FAIL with a model name, variant 2 a whole PASS with an empty one, so
    // both states of these fields go through the database.
    const RunRecord first = sampleRecord("SN-0001", 1);
    ASSERT_EQ(store->store(first), Store::Outcome::stored);
    const RunRecord second = sampleRecord("SN-0001", 2);
    ASSERT_EQ(store->store(second), Store::Outcome::stored);

    // Read through a second connection: what was committed, not what one connection remembers.
    auto reader = database.open();
    // The runs of a board are expected oldest attempt first, which is why index 0 is compared with
    // the first record.
    const auto runs = reader->runsOf("SN-0001");
    ASSERT_EQ(runs.size(), 2u);
    expectSameRun(runs[0], first.run);
    expectSameRun(runs[1], second.run);
    EXPECT_EQ(runs[0].attempt, 1);
    EXPECT_EQ(runs[1].attempt, 2);
    expectSameRows(*reader, first);
    expectSameRows(*reader, second);
    // The presence check has to be an ASSERT, since the next line dereferences the result. An id
    // never stored gives an empty result, not an error.
    ASSERT_TRUE(reader->run(second.run.runId).has_value());
    EXPECT_EQ(reader->run(second.run.runId)->attempt, 2);
    EXPECT_FALSE(reader->run(newRunId()).has_value());
}

TEST_P(StoreTest, AttemptsCountPerBoard) {
    auto store = database.open();
    const std::vector<std::string> order = {"A", "B", "A", "C", "A", "B"};
    for (std::size_t k = 0; k < order.size(); ++k) store->store(sampleRecord(order[k], static_cast<int>(k)));
    // Board A is stored at positions 0, 2 and 4 of the order and still gets 1, 2, 3: the runs of
    // other boards in between use up no numbers.
    const std::map<std::string, std::vector<int>> want = {{"A", {1, 2, 3}}, {"B", {1, 2}}, {"C", {1}}};
    for (const auto& [board, attempts] : want) {
        std::vector<int> got;
        for (const results::Run& run : store->runsOf(board)) got.push_back(run.attempt);
        EXPECT_EQ(got, attempts) << board;
    }
    EXPECT_EQ(store->allRuns().size(), order.size());
    EXPECT_TRUE(store->runsOf("D").empty());
}

TEST_P(StoreTest, SameRunStoredOnce) {
    auto store = database.open();
    const RunRecord record = sampleRecord("SN-7");
    EXPECT_EQ(store->store(record), Store::Outcome::stored);
    // The record keeps its run id, and that makes it the same run. The counts below would be 2 and
    // 2048 if the second call had added rows.
    EXPECT_EQ(store->store(record), Store::Outcome::alreadyStored);
    EXPECT_EQ(store->runsOf("SN-7").size(), 1u);
    EXPECT_EQ(store->cellResults(record.run.runId).size(), 1024u);
}

// The attempt and the earlier runs are known to the maker before anything
// is written; a maker that throws leaves nothing, not even the board.
TEST_P(StoreTest, MakerSeesAttemptAndAFailureStoresNothing) {
    auto store = database.open();
    const RunRecord first = sampleRecord("SN-9", 0);
    store->store(first);

    int seenAttempt = 0;
    std::vector<std::string> seenEarlier;
    const RunRecord second = sampleRecord("SN-9", 1);
    // This form takes the id and board first and asks the callback for the record once the attempt
    // is known. The callback has run by the time the call returns, so the variables it captures by
    // reference can be read right after.
    store->store(second.run.runId, second.board, [&](const Attempt& attempt) {
        seenAttempt = attempt.number;
        for (const results::Run& run : attempt.earlier) seenEarlier.push_back(run.runId);
        return second;
    });
    EXPECT_EQ(seenAttempt, 2);
    EXPECT_EQ(seenEarlier, std::vector<std::string>{first.run.runId});

    // The maker's own exception has to come through with its type unchanged. The lambda names its
    // return type because a body that only throws would otherwise be deduced as void.
    EXPECT_THROW(store->store(newRunId(), {"SN-NEW", "", ""},
                              [](const Attempt&) -> RunRecord { throw std::runtime_error("files not written"); }),
                 std::runtime_error);
    EXPECT_TRUE(store->runsOf("SN-NEW").empty());

    // A row the database refuses half-way (a verdict it does not know) takes the run's other rows with it.
    RunRecord bad = sampleRecord("SN-9", 3);
    // Variant 3 is otherwise a complete record, so the verdict alone makes it fail.
    bad.run.verdict = "MAYBE";
    EXPECT_THROW(store->store(bad), Error);
    EXPECT_EQ(store->runsOf("SN-9").size(), 2u);
    EXPECT_TRUE(store->cellResults(bad.run.runId).empty());
    EXPECT_TRUE(store->defects(bad.run.runId).empty());
    // The store still works after the failed transaction.
    EXPECT_EQ(store->store(sampleRecord("SN-9", 4)), Store::Outcome::stored);
    // The refused run used up no number: two runs were stored before it, so the next one is
    // attempt 3 and not 4.
    EXPECT_EQ(store->runsOf("SN-9").back().attempt, 3);
}

TEST_P(StoreTest, RevokedRunKeptButNotCompared) {
    auto store = database.open();
    RunRecord one = sampleRecord("SN-5", 0), two = sampleRecord("SN-5", 1), three = sampleRecord("SN-5", 2);
    // The defects are replaced by short lists so the comparison can be followed by hand. Cell 2 of
    // channel 0 is noisy in attempts 1 and 3 with values 5 and 6, and must count as the same
    // defect although its value changed.
    one.defects = {{0, 1, "dead", 0, "noise"}, {0, 2, "noisy", 5, "noise"}};
    two.defects = {{3, 3, "dead", 0, "noise"}};
    three.defects = {{0, 2, "noisy", 6, "noise"}, {1, 7, "spikes", 0.1, "spike_fraction"}};
    for (const RunRecord* r : {&one, &two, &three}) store->store(*r);

    // Before the revoke the latest attempt is compared with the one directly before it, 3 with 2.
    History history = historyOf(*store, "SN-5");
    EXPECT_EQ(history.previousAttempt, 2);
    EXPECT_EQ(history.latestAttempt, 3);

    // The result tells whether a run with that id was there to revoke; an unknown id gives false
    // and does not throw.
    EXPECT_TRUE(store->revoke(two.run.runId, "wrong board name"));
    EXPECT_FALSE(store->revoke(newRunId(), "no such run"));
    const auto runs = store->runsOf("SN-5");
    // The revoked run is still listed and keeps its place and number, so index 1 is still attempt
    // 2.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[1].revoked);
    EXPECT_EQ(runs[1].revokedReason, "wrong board name");
    EXPECT_FALSE(runs[0].revoked);

    // Attempt 3 is now compared with attempt 1: the noisy cell stayed, one dead cell went, a spiking one came.
    history = historyOf(*store, "SN-5");
    EXPECT_EQ(history.previousAttempt, 1);
    EXPECT_EQ(history.latestAttempt, 3);
    ASSERT_EQ(history.added.size(), 1u);
    EXPECT_EQ(defectText(history.added[0]), "CH1 cell 7 spikes");
    ASSERT_EQ(history.gone.size(), 1u);
    EXPECT_EQ(defectText(history.gone[0]), "CH0 cell 1 dead");
    const auto lines = historyLines(history);
    // The lines are indexed below, so their number is checked first. The attempts come first, one
    // line each, which puts attempt 2 at index 1 and the summary at index 3.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_NE(lines[1].find("(revoked: wrong board name)"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[3], "Attempt 3 since attempt 1: 1 new defect, 1 gone");
}

// Two processes storing 50 runs each of the same three boards at once:
// every board's attempts run 1..N with no gap and no repeat.
TEST_P(StoreTest, TwoProcessesStoringAtOnce) {
    // The returned store is not kept. Each child opens a Store of its own after the fork, because
    // two processes can't share one database connection.
    database.open();  // the schema, before the race
    const char* boards[] = {"SN-A", "SN-B", "SN-C"};
    constexpr int runsEach = 50;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            int status = 0;
            try {
                Store store(database.location());
                for (int k = 0; k < runsEach; ++k) {
                    // The second process starts one board further on, so both keep meeting on the
                    // same boards. Over 50 runs each, SN-A gets 17 + 16 = 33 runs, SN-B 17 + 17 =
                    // 34 and SN-C 16 + 17 = 33.
                    RunRecord record = sampleRecord(boards[(k + p) % 3], k);
                    record.cells.resize(64);  // the race is in the attempts, not the bulk rows
                    store.store(record);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child %d: %s\n", p, e.what());
                status = 1;
            }
            // The child leaves by _exit so that it runs neither the destructors and exit handlers
            // copied from the parent nor the rest of the test. Its status is the only way the
            // parent learns of an exception.
            _exit(status);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WIFEXITED is asked first because the exit status means nothing for a process ended by a
        // signal; such an end also counts as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a storing process failed";
    }
    auto store = database.open();
    std::size_t total = 0;
    for (const char* board : boards) {
        const auto runs = store->runsOf(board);
        total += runs.size();
        // With the runs in attempt order, index k must hold k + 1. Attempts 1, 2, 2 fail at index
        // 2 and 1, 3 at index 1, so both a repeat and a gap are caught.
        for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].attempt, static_cast<int>(k + 1)) << board;
    }
    // The children don't look at what store returns, so this total shows a run that was not
    // stored, for instance because both processes made the same run id.
    EXPECT_EQ(total, 2u * runsEach);
}

// Killed in the middle of storing many runs: each run there is whole.
TEST_P(StoreTest, KilledWhileStoringLeavesWholeRunsOnly) {
    database.open();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            Store store(database.location());
            // Far more runs than can be stored before the kill, spread over four boards. A child
            // that did finish would exit normally and fail the WIFSIGNALED check below.
            for (int k = 0; k < 100000; ++k) store.store(sampleRecord("SN-K" + std::to_string(k % 4), k));
        } catch (...) {
        }
        _exit(0);
    }
    // Kill it once a few runs are in, while it is surely writing more.
    auto watcher = database.open();
    const auto start = std::chrono::steady_clock::now();
    // Looks every 20 ms for at most 60 seconds. Running out of time is not reported here: the test
    // goes on to the kill, and the check for at least five runs then fails.
    while (watcher->allRuns().size() < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(37));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the process is gone, and its connection with it, before the database is
    // opened and read again.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the storing process ended before it was killed";

    auto store = database.open();  // opens after the kill; SQLite recovers its journal here
    const auto runs = store->allRuns();
    ASSERT_GE(runs.size(), 5u);
    for (const results::Run& run : runs) {
        // The numbers are those of sampleRecord: 4 channels, 4 defects and 1024 cells. A run
        // committed in pieces would show fewer in one of the three tables.
        EXPECT_EQ(store->channelResults(run.runId).size(), 4u) << run.runId;
        EXPECT_EQ(store->defects(run.runId).size(), 4u) << run.runId;
        EXPECT_EQ(store->cellResults(run.runId).size(), 1024u) << run.runId;
    }
    // And storing goes on where it stopped.
    store->store(sampleRecord("SN-K0", 1));
    // The killed process may have been storing on this board. The attempts must still run from 1
    // without a gap, including the run just added.
    const auto after = store->runsOf("SN-K0");
    for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].attempt, static_cast<int>(k + 1));
}

// A database made by a newer tester is refused with that reason and left alone.
TEST_P(StoreTest, NewerSchemaRefused) {
    { database.open()->store(sampleRecord("SN-1")); }
    {
        // Opened below the Store, whose check of the version would refuse the database once the
        // number is raised. The inner scopes close each connection before the next step.
        auto raw = database.backend() == results_test::Backend::sqlite ? openSqlite(database.file(), "db", false)
                                                                       : openPostgres(database.url(), "db");
        raw->query("UPDATE schema_version SET version = $1", {schemaVersion + 1});
    }
    try {
        database.open();
        // Reached only if open did not throw. An exception of another type than Error is not
        // caught here and fails the test as well.
        FAIL() << "a newer schema was opened";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos) << e.what();
    }
    auto raw = database.backend() == results_test::Backend::sqlite ? openSqlite(database.file(), "db", false)
                                                                   : openPostgres(database.url(), "db");
    // Read back through a raw connection again: the version is still the raised one and the one
    // run is still there, so the refused open neither lowered the number nor emptied the table.
    EXPECT_EQ(raw->query("SELECT version FROM schema_version")[0][0].integer(), schemaVersion + 1);
    EXPECT_EQ(raw->query("SELECT count(*) FROM runs")[0][0].integer(), 1);
}

// Every column the schema describes comes back as it went in, read through
// the descriptions themselves: a column added later is covered here without
// a line of its own.
TEST_P(StoreTest, EveryDescribedColumnRoundTrips) {
    // sampleRecord leaves the coherent and incoherent noise, the sampling period and the widths
    // unset, so they are filled in here. Otherwise these columns would be compared only as empty
    // against empty.
    RunRecord record = sampleRecord("SN-RT", 1);
    for (ChannelResult& c : record.channels)
        c.coherentNoise = 0.125 + c.channel, c.incoherentNoise = 1.0 / 7 + c.channel;
    // Channel 3 keeps its incoherent noise, so the two columns are seen to be empty independently
    // of each other.
    record.channels[3].coherentNoise.reset();
    // tcal's figures: channel 3 without a sine has none.
    for (ChannelResult& c : record.channels)
        if (c.channel != 3) c.samplingPeriodPs = 199.987654321 + c.channel, c.widthSpread = 0.1 + 1.0 / (7 + c.channel);
    for (CellResult& cell : record.cells)
        if (cell.channel != 3) cell.widthPs = 183.251 + cell.cell / 3.0 + cell.channel;
    auto store = database.open();
    ASSERT_EQ(store->store(record), Store::Outcome::stored);
    ASSERT_TRUE(store->revoke(record.run.runId, "round trip"));
    // From here the record is brought in line with what the store itself sets, so that it can
    // serve as the expected run.
    record.run.revoked = true;
    record.run.revokedReason = "round trip";
    auto reader = database.open();
    const auto same = [](const auto& table, const auto& got, const auto& want, const std::string& where) {
        // One generic lambda serves each table: the column description reads its field from both
        // rows and the values are compared as text. Columns not mapped to a field are passed over,
        // as there is nothing to read them from.
        for (const auto& column : table.columns) {
            if (column.mapped()) {
                EXPECT_EQ(column.get(got).text(), column.get(want).text()) << where << " " << column.name;
            }
        }
    };
    const results::Run run = *reader->run(record.run.runId);
    record.run.attempt = 1;
    // The time of the revoke can't be known beforehand, so it is copied from the stored run and
    // only checked for not being empty.
    record.run.revokedAt = run.revokedAt;
    EXPECT_FALSE(run.revokedAt.empty());
    same(schema::runs(), run, record.run, "runs");
    const auto channels = reader->channelResults(record.run.runId);
    ASSERT_EQ(channels.size(), record.channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k)
        same(schema::channelResults(), channels[k], record.channels[k], "channel " + std::to_string(k));
    const auto defects = reader->defects(record.run.runId);
    ASSERT_EQ(defects.size(), record.defects.size());
    for (std::size_t k = 0; k < defects.size(); ++k)
        same(schema::defects(), defects[k], record.defects[k], "defect " + std::to_string(k));
    const auto cells = reader->cellResults(record.run.runId);
    ASSERT_EQ(cells.size(), record.cells.size());
    // A step of 97 takes 11 cells, from 0 to 970, and touches all four channels. Being odd, it
    // alternates between even cells, which have a gain, and odd ones, which have none.
    for (std::size_t k = 0; k < cells.size(); k += 97)
        same(schema::cellResults(), cells[k], record.cells[k], "cell " + std::to_string(k));
    const auto board = reader->board("SN-RT");
    ASSERT_TRUE(board.has_value());
    same(schema::boards(), *board, record.board, "board");
}

// A full session's run (the version-1 fixture's healthy board: every cell's
// pedestal, noise and line) takes at most 60 kB of the database.
TEST_P(StoreTest, AStoredRunTakesAtMost60kB) {
    // Opened read-only because the fixture is an input shared between runs of the tests and must
    // not change.
    auto fixture = openSqlite(std::string(USB_TESTER_FIXTURES) + "/v1.sqlite", "fixture", false, Access::readOnly);
    const std::string report =
        fixture->query("SELECT report FROM runs WHERE board = 'V1-A' AND attempt = 2")[0][0].text();
    // The report is already copied into a string, so the fixture's connection can be closed here.
    fixture.reset();
    constexpr int runs = 40;
    {
        auto store = database.open();
        for (int k = 0; k < runs; ++k) {
            nlohmann::ordered_json copy = nlohmann::ordered_json::parse(report);
            // Each copy needs an id of its own. With the fixture's id, the second copy would come
            // back as alreadyStored and the size would be that of a single run.
            copy["run_id"] = newRunId();
            RunRecord record;
            std::string error;
            ASSERT_TRUE(recordFromReport(copy.dump(2), record, error)) << error;
            ASSERT_EQ(record.cells.size(), 1024u);
            ASSERT_EQ(store->store(record), Store::Outcome::stored);
        }
    }
    // The store was closed at the end of the block above, so the size is taken with the writing
    // connection gone.
    double bytes = 0;
    if (database.backend() == results_test::Backend::sqlite) {
        bytes = static_cast<double>(std::filesystem::file_size(database.file()));
    } else {
        auto admin = openPostgres(database.url(), "db");
        // pg_total_relation_size counts a table's indexes and its out-of-line values too.
        // Selecting only ordinary tables (relkind 'r') keeps the indexes from being counted a
        // second time.
        bytes = admin
                    ->query(
                        "SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c JOIN pg_namespace n ON "
                        "n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relkind = 'r'")[0][0]
                    .real();
        // Compressed the quick way, where the server has it (Debian's does).
        EXPECT_EQ(admin
                      ->query("SELECT DISTINCT pg_column_compression(pedestal) FROM cell_figures WHERE "
                              "pg_column_compression(pedestal) IS NOT NULL")
                      .at(0)
                      .at(0)
                      .text(),
                  "lz4");
    }
    // An average over 40 runs, so the limit of 61440 bytes a run allows 2457600 bytes in total.
    // The empty tables and part-filled pages are included, spread over the runs.
    EXPECT_LE(bytes / runs, 60.0 * 1024) << bytes / runs / 1024 << " kB a run";
}

// Each test above runs once per backend, and the lambda puts the backend's name in the test's
// name. GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest,
                         ::testing::Values(results_test::Backend::sqlite, results_test::Backend::postgres),
                         [](const auto& info) { return std::string(results_test::backendName(info.param)); });

}  // namespace
