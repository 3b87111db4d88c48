// The lot: which run counts, the population and its outliers, recurring
// cells, retests, station trends and yields, on small tables of runs whose
// every figure is worked out by hand.
#include "logic/analysis/lot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using lot::Figure;

constexpr int noiseMedian = static_cast<int>(Figure::NoiseMedian);
constexpr int pedestalSpread = static_cast<int>(Figure::PedestalSpread);

// A run whose every channel reads the same healthy figures but the ones a case sets.
lot::Run run(const std::string& board, int attempt, bool passed = true,
             const std::string& time = "2026-11-02T10:00:00+0100", const std::string& station = "bench1") {
    lot::Run r;
    r.runId = board + "-" + std::to_string(attempt);
    r.board = board;
    r.attempt = attempt;
    r.passed = passed;
    r.time = time;
    r.station = station;
    for (auto& channel : r.channels) {
        channel = lot::unmeasured();
        channel[static_cast<int>(Figure::PedestalMedian)] = 2300;
        channel[pedestalSpread] = 30;
        channel[noiseMedian] = 1.5;
        channel[static_cast<int>(Figure::NoiseMax)] = 1.7;
        channel[static_cast<int>(Figure::DeadCells)] = 0;
        channel[static_cast<int>(Figure::NoisyCells)] = 0;
        channel[static_cast<int>(Figure::OutlierCells)] = 0;
        channel[static_cast<int>(Figure::SpikingCells)] = 0;
    }
    return r;
}

lot::Run withNoise(lot::Run r, int channel, double noise) {
    r.channels[channel][noiseMedian] = noise;
    return r;
}

lot::Run withDefects(lot::Run r, std::vector<lot::DefectRecord> defects) {
    r.defects = std::move(defects);
    return r;
}

const lot::Settings defaults;

TEST(LotPopulation, MedianAndSpreadAsWorkedOutByHand) {
    // Channel 0's noise medians; the other channels read 1.5 everywhere.
    struct Case {
        const char* what;
        std::vector<double> values;
        double median;
        double spread;  // 1.4826 x MAD
    };
    const Case cases[] = {
        // deviations from 1.4: 0.4 0.2 0 0.2 3.6, their median 0.2
        {"odd count", {1.0, 1.2, 1.4, 1.6, 5.0}, 1.4, 1.4826 * 0.2},
        // median (2 + 3) / 2; deviations 1.5 0.5 0.5 7.5, their median (0.5 + 1.5) / 2
        {"even count", {1, 2, 3, 10}, 2.5, 1.4826 * 1.0},
        // the order of the boards does not matter
        {"unsorted", {5.0, 1.6, 1.0, 1.4, 1.2}, 1.4, 1.4826 * 0.2},
        // deviations 0.5 0.5 0 0, their median 0.25
        {"two alike", {1.5, 1.5, 1.0, 2.0}, 1.5, 1.4826 * 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<lot::Run> runs;
        for (std::size_t k = 0; k < c.values.size(); ++k)
            runs.push_back(withNoise(run("B" + std::to_string(k), 1), 0, c.values[k]));
        const lot::Lot result = lot::analyse(runs, defaults);
        const lot::Population& population = result.population[noiseMedian][0];
        EXPECT_EQ(population.boards, static_cast<int>(c.values.size()));
        EXPECT_NEAR(population.median, c.median, 1e-12);
        EXPECT_NEAR(population.rawSpread, c.spread, 1e-12);
        EXPECT_NEAR(population.spread, std::max(c.spread, lot::figureInfo(Figure::NoiseMedian).spreadFloor), 1e-12);
    }
}

TEST(LotPopulation, OutlierNamedWithItsFigureValueMedianAndDistance) {
    std::vector<lot::Run> runs;
    const double values[] = {1.0, 1.2, 1.4, 1.6, 5.0};
    for (int k = 0; k < 5; ++k) runs.push_back(withNoise(run("B" + std::to_string(k), 1), 2, values[k]));
    const lot::Lot result = lot::analyse(runs, defaults);
    ASSERT_EQ(result.outliers.size(), 1u);
    const lot::OutlierBoard& outlier = result.outliers[0];
    EXPECT_EQ(outlier.board, "B4");
    EXPECT_EQ(outlier.figure, Figure::NoiseMedian);
    EXPECT_EQ(outlier.channel, 2);
    EXPECT_DOUBLE_EQ(outlier.value, 5.0);
    EXPECT_NEAR(outlier.median, 1.4, 1e-12);
    EXPECT_NEAR(outlier.distance, 3.6 / (1.4826 * 0.2), 1e-9);
    EXPECT_EQ(result.outlierBoardCount(), 1);
    ASSERT_EQ(result.boards.size(), 5u);
    EXPECT_EQ(result.boards[4].outlierFigures, std::vector<Figure>{Figure::NoiseMedian});
    // A board that passed is named all the same: it passed in every run here.
    EXPECT_TRUE(result.boards[4].passed);
}

TEST(LotPopulation, FactorIsAStrictBoundAndComesFromTheLimits) {
    // Median 1.4 and spread 1.4826 x 0.2 = 0.29652: B4 lies 3.6 / 0.29652 = 12.14 spreads out.
    std::vector<lot::Run> runs;
    const double values[] = {1.0, 1.2, 1.4, 1.6, 5.0};
    for (int k = 0; k < 5; ++k) runs.push_back(withNoise(run("B" + std::to_string(k), 1), 0, values[k]));
    const double distance = 3.6 / (1.4826 * 0.2);
    EXPECT_TRUE(lot::analyse(runs, {distance + 1e-6, 3}).outliers.empty());
    EXPECT_EQ(lot::analyse(runs, {distance - 1e-6, 3}).outliers.size(), 1u);

    const text_files::Loaded<qa_limits::Limits> load =
        qa_limits::parseLimits("lot_outlier_factor 13\nrecurring_cell_boards 7\n");
    ASSERT_TRUE(load.ok()) << load.error;
    const lot::Settings settings = lot::Settings::fromLimits(load.value);
    EXPECT_EQ(settings.outlierFactor, 13);
    EXPECT_EQ(settings.recurringBoards, 7);
    EXPECT_TRUE(lot::analyse(runs, settings).outliers.empty());
    EXPECT_EQ(lot::Settings::fromLimits(qa_limits::Limits()).outlierFactor, 5);
    EXPECT_EQ(lot::Settings::fromLimits(qa_limits::Limits()).recurringBoards, 3);
}

TEST(LotPopulation, EmptyOneBoardAndAllEqualLots) {
    const lot::Lot empty = lot::analyse({}, defaults);
    EXPECT_TRUE(empty.boards.empty());
    EXPECT_EQ(empty.passed + empty.failed, 0);
    EXPECT_EQ(empty.population[noiseMedian][0].boards, 0);
    EXPECT_TRUE(empty.outliers.empty());
    EXPECT_TRUE(empty.days.empty());
    EXPECT_EQ(empty.verdictChangeShare(), 0);

    // One board, or twenty that read exactly alike: MAD 0, the floor holds, nobody is named.
    for (int boards : {1, 20}) {
        SCOPED_TRACE(boards);
        std::vector<lot::Run> runs;
        for (int k = 0; k < boards; ++k) runs.push_back(run("B" + std::to_string(k), 1));
        const lot::Lot result = lot::analyse(runs, defaults);
        EXPECT_EQ(static_cast<int>(result.boards.size()), boards);
        for (const lot::FigureInfo& info : lot::figureTable()) {
            const lot::Population& population = result.population[static_cast<int>(info.figure)][1];
            SCOPED_TRACE(info.name);
            EXPECT_GT(info.spreadFloor, 0);
            if (population.boards == 0) continue;  // the scan's figures: no board measured them
            EXPECT_EQ(population.rawSpread, 0);
            EXPECT_EQ(population.spread, info.spreadFloor);
            EXPECT_TRUE(std::isfinite(population.median));
        }
        EXPECT_TRUE(result.outliers.empty());
        EXPECT_EQ(result.outlierBoardCount(), 0);
    }
}

TEST(LotPopulation, FiguresNotMeasuredStayOutOfThePopulation) {
    // Two boards with a scan (gain median 1.0 and 1.1), three without.
    std::vector<lot::Run> runs;
    for (int k = 0; k < 5; ++k) runs.push_back(run("B" + std::to_string(k), 1));
    runs[0].channels[0][static_cast<int>(Figure::GainMedian)] = 1.0;
    runs[1].channels[0][static_cast<int>(Figure::GainMedian)] = 1.1;
    const lot::Lot result = lot::analyse(runs, defaults);
    const lot::Population& gain = result.population[static_cast<int>(Figure::GainMedian)][0];
    EXPECT_EQ(gain.boards, 2);
    EXPECT_NEAR(gain.median, 1.05, 1e-12);
    EXPECT_NEAR(gain.rawSpread, 1.4826 * 0.05, 1e-12);
    EXPECT_TRUE(result.outliers.empty());
}

TEST(LotBoards, EachBoardCountsWithItsLatestAttemptNotRevoked) {
    std::vector<lot::Run> runs = {
        run("A", 1, true),  run("A", 3, true),  // revoked below: attempt 2 counts
        run("A", 2, false), run("B", 1, false),
        run("B", 2, true),  run("C", 1, true),  // its only run revoked: C is not in the lot
    };
    runs[1].revoked = true;
    runs[5].revoked = true;
    const lot::Lot result = lot::analyse(runs, defaults);
    EXPECT_EQ(result.revokedRuns, 2);
    ASSERT_EQ(result.boards.size(), 2u);
    EXPECT_EQ(result.boards[0].board, "A");
    EXPECT_EQ(result.boards[0].attempts, 2);
    EXPECT_FALSE(result.boards[0].passed);
    EXPECT_EQ(result.counted(result.boards[0]).attempt, 2);
    EXPECT_EQ(result.boards[1].board, "B");
    EXPECT_TRUE(result.boards[1].passed);
    EXPECT_EQ(result.counted(result.boards[1]).runId, "B-2");
    EXPECT_EQ(result.passed, 1);
    EXPECT_EQ(result.failed, 1);
    for (const lot::Run& r : result.runs) EXPECT_FALSE(r.revoked) << r.runId;
}

TEST(LotCells, RecurringCellsCountBoardsOnTheirCountedRuns) {
    const lot::DefectRecord dead17{1, 17, "dead"};
    std::vector<lot::Run> runs = {
        withDefects(run("A", 1), {dead17, {1, 17, "dead"}}),  // the same defect twice: one board
        withDefects(run("B", 1), {dead17, {2, 5, "noisy"}}),
        withDefects(run("C", 1), {dead17, {2, 5, "noisy"}, {3, lot::wholeChannel, "stuck_bit"}}),
        withDefects(run("D", 1), {{1, 17, "noisy"}, {3, lot::wholeChannel, "stuck_bit"}}),
        // E's first attempt had the dead cell; its counted second one does not.
        withDefects(run("E", 1), {dead17, {2, 5, "noisy"}}),
        run("E", 2),
    };
    const lot::Lot result = lot::analyse(runs, defaults);
    ASSERT_EQ(result.recurringCells.size(), 1u);
    EXPECT_EQ(result.recurringCells[0].channel, 1);
    EXPECT_EQ(result.recurringCells[0].cell, 17);
    EXPECT_EQ(result.recurringCells[0].kind, "dead");
    EXPECT_EQ(result.recurringCells[0].boards, 3);
    // The map counts a cell's defects of any kind: 1:17 on A, B, C (dead) and D (noisy).
    EXPECT_EQ(result.cellBoards[1][17], 4);
    EXPECT_EQ(result.cellBoards[2][5], 2);
    EXPECT_EQ(result.cellBoards[0][0], 0);
    EXPECT_EQ(result.channelBoards[3], 2);
    EXPECT_EQ(result.channelBoards[1], 0);

    // With two boards enough, 2:5 noisy recurs too.
    const lot::Lot two = lot::analyse(runs, {5, 2});
    ASSERT_EQ(two.recurringCells.size(), 2u);
    EXPECT_EQ(two.recurringCells[1].channel, 2);
    EXPECT_EQ(two.recurringCells[1].cell, 5);
    EXPECT_EQ(two.recurringCells[1].kind, "noisy");
    EXPECT_EQ(two.recurringCells[1].boards, 2);
}

TEST(LotRetests, AttemptsChangedCellsAndRepeatability) {
    std::vector<lot::Run> runs = {
        // R: failed, then passed; 0:5 noisy both times, 0:9 spikes only the second time,
        // the stuck bit only the first.
        withDefects(run("R", 1, false), {{0, 5, "noisy"}, {1, lot::wholeChannel, "stuck_bit"}}),
        withDefects(run("R", 2, true), {{0, 5, "noisy"}, {0, 9, "spikes"}}),
        // S: three attempts, the last two alike; the first does not enter the comparison.
        withDefects(run("S", 1, false), {{2, 2, "dead"}}),
        withDefects(run("S", 2, true), {{0, 5, "noisy"}}),
        withDefects(run("S", 3, true), {{0, 5, "noisy"}}),
        // T: 3:7 noisy, then dead.
        withDefects(run("T", 1, false), {{3, 7, "noisy"}}),
        withDefects(run("T", 2, false), {{3, 7, "dead"}}),
        run("U", 1),
    };
    const lot::Lot result = lot::analyse(runs, defaults);
    ASSERT_EQ(result.retests.size(), 3u);
    const lot::Retest& r = result.retests[0];
    EXPECT_EQ(r.board, "R");
    ASSERT_EQ(r.runs.size(), 2u);
    EXPECT_EQ(result.runs[r.runs[0]].attempt, 1);
    EXPECT_EQ(result.runs[r.runs[1]].attempt, 2);
    EXPECT_TRUE(r.verdictChanged);
    ASSERT_EQ(r.changedCells.size(), 2u);
    EXPECT_EQ(r.changedCells[0].channel, 0);
    EXPECT_EQ(r.changedCells[0].cell, 9);
    EXPECT_EQ(r.changedCells[0].before, "");
    EXPECT_EQ(r.changedCells[0].after, "spikes");
    EXPECT_EQ(r.changedCells[1].channel, 1);
    EXPECT_EQ(r.changedCells[1].cell, lot::wholeChannel);
    EXPECT_EQ(r.changedCells[1].before, "stuck_bit");
    EXPECT_EQ(r.changedCells[1].after, "");

    const lot::Retest& s = result.retests[1];
    EXPECT_EQ(s.board, "S");
    EXPECT_EQ(s.runs.size(), 3u);
    EXPECT_FALSE(s.verdictChanged);
    EXPECT_TRUE(s.changedCells.empty());

    const lot::Retest& t = result.retests[2];
    ASSERT_EQ(t.changedCells.size(), 1u);
    EXPECT_EQ(t.changedCells[0].before, "noisy");
    EXPECT_EQ(t.changedCells[0].after, "dead");
    EXPECT_FALSE(t.verdictChanged);

    // One of three retested boards changed its verdict.
    EXPECT_EQ(result.verdictChanges, 1);
    EXPECT_NEAR(result.verdictChangeShare(), 1.0 / 3, 1e-12);

    // Per kind, over R (2 vs 1), S (3 vs 2) and T (2 vs 1):
    //   dead:      T 3:7 in one            -> 1 of 1
    //   noisy:     R 0:5 both, S 0:5 both, T 3:7 in one -> 1 of 3
    //   spikes:    R 0:9 in one            -> 1 of 1
    //   stuck_bit: R 1:all in one          -> 1 of 1
    ASSERT_EQ(result.repeatability.size(), 4u);
    struct Expected {
        const char* kind;
        int flagged, differing;
    };
    const Expected expected[] = {{"dead", 1, 1}, {"noisy", 3, 1}, {"spikes", 1, 1}, {"stuck_bit", 1, 1}};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(expected[k].kind);
        EXPECT_EQ(result.repeatability[k].kind, expected[k].kind);
        EXPECT_EQ(result.repeatability[k].flagged, expected[k].flagged);
        EXPECT_EQ(result.repeatability[k].differing, expected[k].differing);
    }
    EXPECT_NEAR(result.repeatability[1].share(), 1.0 / 3, 1e-12);
}

TEST(LotStations, TrendByTimeWithARunningMedianOfTheLastNine) {
    // Eleven tests at bench1, given out of order and in two time zones:
    // test k is at 09:00 UTC on day k + 1 with channel 0's noise median k.
    std::vector<lot::Run> runs;
    for (int k = 10; k >= 0; --k) {
        char time[40];
        if (k % 2 == 0)
            std::snprintf(time, sizeof time, "2026-11-%02dT10:00:00+0100", k + 1);
        else
            std::snprintf(time, sizeof time, "2026-11-%02dT04:00:00-05:00", k + 1);
        runs.push_back(withNoise(run("B" + std::to_string(k), 1, k != 3, time), 0, k));
    }
    runs.push_back(withNoise(run("X", 1, true, "2026-11-05T12:00:00Z", "bench2"), 0, 7));
    const lot::Lot result = lot::analyse(runs, defaults);
    ASSERT_EQ(result.stations.size(), 2u);
    const lot::StationTrend& bench1 = result.stations[0];
    EXPECT_EQ(bench1.station, "bench1");
    ASSERT_EQ(bench1.runs.size(), 11u);
    for (std::size_t k = 0; k < 11; ++k)
        EXPECT_EQ(result.runs[bench1.runs[k]].channels[0][noiseMedian], static_cast<double>(k)) << k;
    const std::vector<double>& trend = bench1.noiseTrend[0];
    ASSERT_EQ(trend.size(), 11u);
    EXPECT_EQ(trend[0], 0);    // 0
    EXPECT_EQ(trend[1], 0.5);  // 0 1
    EXPECT_EQ(trend[4], 2);    // 0 .. 4
    EXPECT_EQ(trend[8], 4);    // 0 .. 8
    EXPECT_EQ(trend[9], 5);    // 1 .. 9
    EXPECT_EQ(trend[10], 6);   // 2 .. 10
    EXPECT_EQ(bench1.spreadTrend[2][10], 30);
    EXPECT_EQ(result.stations[1].station, "bench2");
    EXPECT_EQ(result.stations[1].noiseTrend[0], std::vector<double>{7});

    // Yield by the local day of each board's test: B3 failed on 2026-11-04.
    ASSERT_EQ(result.days.size(), 11u);
    EXPECT_EQ(result.days[0].day, "2026-11-01");
    EXPECT_EQ(result.days[3].day, "2026-11-04");
    EXPECT_EQ(result.days[3].failed, 1);
    EXPECT_EQ(result.days[3].passed, 0);
    EXPECT_EQ(result.days[4].day, "2026-11-05");
    EXPECT_EQ(result.days[4].passed, 2);  // B4 and X
    EXPECT_EQ(result.days[4].yield(), 1);
}

TEST(LotTime, ParsesTheReportsTimesAndRefusesOthers) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"1970-01-01T00:00:00", true, 0},
        {"1970-01-02T01:00:00+0100", true, 86400},
        {"1970-01-01T19:00:00-05:00", true, 86400},
        {"2000-03-01T00:00:00+0000", true, 951868800},  // after a leap day
        {"2026-12-15T22:30:05.250+0000", true, 1797373805},
        {"2026-12-15 22:30:05", true, 1797373805},
        {"2026-12-15", false, 0},
        {"2026-13-01T00:00:00", false, 0},
        {"2026-12-15T22:30:05+01", false, 0},
        {"2026-12-15T22:30:05 junk", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t seconds = -1;
        EXPECT_EQ(lot::parseTime(c.text, seconds), c.ok);
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

}  // namespace
