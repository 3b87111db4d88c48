// The board model against its own truth: events averaged over many seeds,
// each fault as its setting says, the packet's layout, the truth file, and
// the model file's reader with every kind of bad line.
#include "model/board_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/board/command_word.h"
#include "shipped_models.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

using board_model::Board;
using board_model::CellTruth;
using board_model::Settings;
using event_packet::Packet;

// Several tests below write these sizes out as 256, 1024 (4 x 256) and 1028 (1024 cell lines plus
// 4 channel lines), so a change of either constant needs those literals changed too.
constexpr int channels = tables::channels;
constexpr int cells = tables::cells;

// Words 0 and 1 hold the event number, so the samples start at word 2, one channel's 256 cells
// after another. Channel 3 cell 255 is word 2 + 768 + 255 = 1025, the last sample. The indices are
// not checked here.
int sample(const Packet& packet, int channel, int cell) { return packet[2 + 256 * channel + cell]; }

Settings parsed(const std::string& text) {
    const text_files::Loaded<board_model::Settings> load = board_model::parseModel(text, "test.txt");
    EXPECT_TRUE(load.ok()) << load.error;
    return load.value;
}

Settings shipped(const char* name) {
    const text_files::Loaded<board_model::Settings> load = board_model::loadModelFile(shippedModelPath(name));
    EXPECT_TRUE(load.ok()) << load.error;
    return load.value;
}

// Per-cell mean and variance of a run of events (Welford's running sums).
struct CellStats {
    int n = 0;
    double mean[channels][cells] = {};
    double m2[channels][cells] = {};

    void add(const Packet& packet) {
        // The count goes up before the loops because the update divides by it: at the first event
        // n is 1, so each mean becomes that event's sample exactly.
        ++n;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < cells; ++i) {
                const double x = sample(packet, c, i);
                // The distance to the old mean is kept because the last step multiplies it by the
                // distance to the new one. With samples 10 and 12: after the first the mean is 10
                // and m2 is 0; the second gives d = 2, mean 11 and m2 = 2 * 1 = 2, so the variance
                // is 2 / 1 = 2.
                const double d = x - mean[c][i];
                mean[c][i] += d / n;
                m2[c][i] += d * (x - mean[c][i]);
            }
    }
    // Dividing by n - 1 gives the unbiased sample variance. It needs at least two events; after a
    // single one it is 0 / 0, which is not a number.
    double variance(int c, int i) const { return m2[c][i] / (n - 1); }
};

// The statistics start empty on every call, but the board does not: it goes on from its present
// event number, random state and DAC code. A test that calls this again on one board gets new
// events, not a repeat.
CellStats runEvents(Board& board, int events) {
    CellStats stats;
    Packet packet;
    for (int e = 0; e < events; ++e) {
        board.makeEvent(packet);
        stats.add(packet);
    }
    return stats;
}

// ---- the generator

TEST(Random, GaussianHasTheNormalMomentsAndTails) {
    // The seed is fixed, so the draws are the same on every run and the limits of 5 standard
    // errors either hold each time or fail each time.
    board_model::Random random(7);
    constexpr int draws = 1'000'000;
    double sum = 0, sumSquares = 0;
    // Two-sided tail fractions beyond 1, 2, 3 and 3.6 (past the ziggurat's
    // base layer at 3.44, so its tail method is exercised).
    const double limits[] = {1.0, 2.0, 3.0, 3.6};
    // The fractions are those of a standard normal, erfc(limit / sqrt(2)), in the order of the
    // limits above.
    const double expected[] = {0.3173105, 0.0455003, 0.0026998, 0.0003182};
    int beyond[4] = {};
    for (int n = 0; n < draws; ++n) {
        const double x = random.gaussian();
        sum += x;
        sumSquares += x * x;
        // Each comparison adds 0 or 1, and a draw counts for every limit it passes: one of 3.7
        // raises all four counters.
        for (int k = 0; k < 4; ++k) beyond[k] += std::fabs(x) > limits[k];
    }
    const double mean = sum / draws, variance = sumSquares / draws - mean * mean;
    // The mean of a million unit draws has a standard error of 0.001, so it may be off by 0.005.
    // The variance has one of sqrt(2 / draws), about 0.0014, and may be off by about 0.007.
    EXPECT_NEAR(mean, 0.0, 5 / std::sqrt(draws));
    EXPECT_NEAR(variance, 1.0, 5 * std::sqrt(2.0 / draws));
    for (int k = 0; k < 4; ++k) {
        // This is the binomial standard error of a counted fraction. Beyond 3.6 about 318 of the
        // million draws are expected, with an error of about 18, so counts from about 229 to 407
        // pass.
        const double p = expected[k], se = std::sqrt(p * (1 - p) / draws);
        EXPECT_NEAR(double(beyond[k]) / draws, p, 5 * se) << "beyond " << limits[k];
    }
}

TEST(Random, UniformCoversTheUnitIntervalEvenly) {
    board_model::Random random(11);
    constexpr int draws = 200'000;
    int bins[10] = {};
    for (int n = 0; n < draws; ++n) {
        const double u = random.uniform();
        // These two are ASSERTs because the value picks the bin next: a draw of exactly 1.0 would
        // give index 10, one past the end of the array.
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ++bins[int(u * 10)];
    }
    // Each bin expects 20000 draws with a standard error of sqrt(200000 * 0.1 * 0.9), about 134,
    // so a bin may be off by about 671.
    const double se = std::sqrt(draws * 0.1 * 0.9);
    for (int b = 0; b < 10; ++b) EXPECT_NEAR(bins[b], draws / 10, 5 * se) << "bin " << b;
}

TEST(Random, TheSeedFixesTheSequence) {
    board_model::Random a(42), b(42), c(43);
    int sameAsOtherSeed = 0;
    for (int n = 0; n < 1000; ++n) {
        // Each generator is drawn from once per turn, which keeps the three at the same position
        // in their sequences. The comparisons are exact: equal seeds must give identical doubles,
        // and the neighbouring seed 43 must not give even one equal value at the same position.
        const double x = a.gaussian();
        ASSERT_EQ(x, b.gaussian()) << n;
        sameAsOtherSeed += x == c.gaussian();
    }
    EXPECT_EQ(sameAsOtherSeed, 0);
}

// ---- events against the truth

// A healthy board over several seeds: each cell's mean of 300 events lies
// within its standard error of the truth's pedestal (all within 5 SE, 99 %
// within 3 SE), and its spread is the truth's noise, widened only by rounding
// to whole counts (variance + 1/12).
TEST(BoardModel, EventsFollowTheTruthOverManySeeds) {
    constexpr int events = 300;
    // Neighbouring small seeds would show boards that come out alike or badly mixed, and the last
    // seed has all 64 bits set, so a seed cut to fewer bits or treated as signed is exercised too.
    for (const std::uint64_t seed : {1ull, 2ull, 3ull, 1234ull, 0xFFFFFFFFFFFFFFFFull}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Settings settings;
        settings.seed = seed;
        Board board(settings);
        // The DAC is left at its initial code. The comparison with t.pedestal below depends on
        // that, because the pedestal is the cell's level at code 2300 only.
        const CellStats stats = runEvents(board, events);
        int within3 = 0, beyond5 = 0, rmsBeyond5 = 0;
        double varianceRatio[channels] = {};
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < cells; ++i) {
                const CellTruth& t = board.truth(c, i);
                ASSERT_EQ(t.flags, 0u);
                // The default noise is 1.5 counts and each cell's own lies within 10 % of it, so
                // from 1.35 to 1.65.
                ASSERT_GE(t.noise, 1.5 * 0.9);
                ASSERT_LE(t.noise, 1.5 * 1.1);
                // For a noise of 1.5 the mean of 300 events has a standard error of about 0.087
                // counts, so the limit of 5 is less than half a count.
                const double se = t.noise / std::sqrt(events);
                const double off = std::fabs(stats.mean[c][i] - t.pedestal) / se;
                within3 += off <= 3;
                beyond5 += off > 5;
                // Rounding to whole counts adds an error spread evenly over one count, whose
                // variance is 1/12. For a noise of 1.5 that makes 2.25 + 0.083 = 2.333; without
                // the term the channel average below would be about 3.7 % off and fail its 2 %
                // limit.
                const double expectedVariance = t.noise * t.noise + 1.0 / 12;
                const double ratio = stats.variance(c, i) / expectedVariance;
                varianceRatio[c] += ratio / cells;
                // The variance of a Gaussian sample has a relative SE of sqrt(2/(n-1)).
                rmsBeyond5 += std::fabs(ratio - 1) > 5 * std::sqrt(2.0 / (events - 1));
            }
        EXPECT_EQ(beyond5, 0);
        // A normal spread leaves about 99.7 % of the cells within 3 standard errors, some 1021 of
        // 1024. The limit is int(1013.76) = 1013, which leaves room for chance.
        EXPECT_GE(within3, int(0.99 * channels * cells));
        EXPECT_EQ(rmsBeyond5, 0);
        // Averaged over a channel's 256 cells the variance is right within 2 %.
        for (int c = 0; c < channels; ++c) EXPECT_NEAR(varianceRatio[c], 1.0, 0.02) << "channel " << c;
    }
}

// The fixed pattern: pedestals, gains and noises spread as the settings say,
// each channel with its own.
TEST(BoardModel, FixedPatternSpreadsAsSet) {
    // A line for one channel comes after the line for all of them and replaces it for that channel
    // only. Channel 2 thus has a pedestal of its own, channel 1 a noise of its own, and the other
    // channels keep the default noise of 1.5.
    const Settings settings = parsed(
        "seed 5\n"
        "pedestal * 2000 40\n"
        "pedestal 2 1000 10\n"
        "gain * 0.8 0.05\n"
        "noise 1 3\n");
    Board board(settings);
    for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const double pedMean = c == 2 ? 1000 : 2000, pedRms = c == 2 ? 10 : 40;
        const double noise = c == 1 ? 3 : 1.5;
        double sp = 0, sp2 = 0, sg = 0, sg2 = 0, noiseLow = 1e9, noiseHigh = 0;
        for (int i = 0; i < cells; ++i) {
            const CellTruth& t = board.truth(c, i);
            sp += t.pedestal;
            sp2 += t.pedestal * t.pedestal;
            sg += t.gain;
            sg2 += t.gain * t.gain;
            noiseLow = std::min(noiseLow, t.noise);
            noiseHigh = std::max(noiseHigh, t.noise);
        }
        // The spread comes from the mean square less the squared mean, over all 256 cells.
        const double pm = sp / cells, prms = std::sqrt(sp2 / cells - pm * pm);
        const double gm = sg / cells, grms = std::sqrt(sg2 / cells - gm * gm);
        EXPECT_NEAR(pm, pedMean, 5 * pedRms / std::sqrt(cells));
        // The RMS of 256 Gaussian values is itself uncertain by 1 / sqrt(512), about 4.4 %, so 25
        // % is more than 5 standard errors. The gain spread gets the same limit.
        EXPECT_NEAR(prms, pedRms, 0.25 * pedRms);
        EXPECT_NEAR(gm, 0.8, 5 * 0.05 / std::sqrt(cells));
        EXPECT_NEAR(grms, 0.05, 0.25 * 0.05);
        // Within +-10 %, and using most of that range.
        EXPECT_GE(noiseLow, 0.9 * noise);
        EXPECT_LE(noiseHigh, 1.1 * noise);
        EXPECT_LT(noiseLow, 0.92 * noise);
        EXPECT_GT(noiseHigh, 1.08 * noise);
    }
}

// The response to the DAC: the mean at each code is the cell's level there,
// straight with its gain and bent by the curvature (0 at 1700, COUNTS at 10
// and 3390), clipped at the ends of the ADC's range.
TEST(BoardModel, ResponseFollowsGainAndCurvature) {
    Board board(
        parsed("seed 9\npedestal * 1800 20\npedestal 3 3000 20\ngain * 1.0 0.05\ncurvature 1 40\ncurvature 2 -25\n"));
    // A step of 37 takes the 7 cells 0, 37, ... 222 of each channel, enough for a formula that is
    // the same in every cell.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; i += 37) {
            const CellTruth& t = board.truth(c, i);
            const double counts = c == 1 ? 40 : c == 2 ? -25 : 0;
            // The bend at a code is counts * ((code - 1700) / 1690)^2, and the truth's pedestal is
            // the level at 2300 with the bend in it. Taking the bend off leaves the straight
            // line's value there: for 40 counts it is 40 * 0.126, about 5.0. At 1700 the bend is
            // then 0, and at 10 and 3390, both 1690 away, it is the full counts.
            const double straight2300 = t.pedestal - counts * std::pow(600.0 / 1690, 2);
            EXPECT_NEAR(board.level(c, i, 1700), straight2300 - 600 * t.gain, 1e-9);
            EXPECT_NEAR(board.level(c, i, 10), straight2300 - 2290 * t.gain + counts, 1e-9);
            EXPECT_NEAR(board.level(c, i, 3390), straight2300 + 1090 * t.gain + counts, 1e-9);
        }

    constexpr int events = 200;
    for (const unsigned code : {10u, 700u, 1700u, 2300u, 3390u, 4095u}) {
        SCOPED_TRACE("code " + std::to_string(code));
        // The code stays set for every event made after it, so the run below is made at this code
        // alone.
        board.setDacCode(code);
        ASSERT_EQ(board.dacCode(), code);
        const CellStats stats = runEvents(board, events);
        int beyond5 = 0, clippedLow = 0, clippedHigh = 0;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < cells; ++i) {
                const double level = board.level(c, i, code);
                const double se = board.truth(c, i).noise / std::sqrt(events);
                if (level < -10 || level > 4105) {
                    // Far beyond the range every sample is clipped to its end.
                    ++(level < 0 ? clippedLow : clippedHigh);
                    // The mean can be compared exactly: when every sample is the same number, the
                    // running mean takes it at the first event and each later difference is 0,
                    // which also leaves the variance at exactly 0.
                    EXPECT_EQ(stats.mean[c][i], level < 0 ? 0.0 : 4095.0);
                    EXPECT_EQ(stats.variance(c, i), 0.0);
                } else if (level > 10 && level < 4085) {
                    // Levels within 10 counts of either end are left out of both branches. There
                    // the noise may push some samples over the end, and clipping them shifts the
                    // mean away from the level. Ten counts are at least 6 times the largest noise,
                    // 1.65.
                    beyond5 += std::fabs(stats.mean[c][i] - level) > 5 * se;
                    EXPECT_EQ(board.reading(c, i, code), level);
                }
            }
        EXPECT_EQ(beyond5, 0);
        // Channels 0-2 reach -490 +- 115 at code 10, channel 3 4795 +- 90 at 4095.
        if (code == 10) {
            // Channels 0 to 2 have 768 cells, and nearly all of them fall below -10 at this code;
            // channel 3 stays near 710. The count makes sure the clipping branch was really taken.
            EXPECT_GT(clippedLow, 700);
        } else if (code == 4095) {
            // Only channel 3, with 256 cells, goes past the top; the others come to about 3600.
            EXPECT_GT(clippedHigh, 250);
        }
    }
}

// Noiseless samples: the level rounded to the nearest count, then clipped.
TEST(BoardModel, SampleIsTheLevelRoundedThenClipped) {
    // With a gain of 1 the level is pedestal + code - 2300. A pedestal of 2300.6 at code 2299
    // gives 2299.6, which rounds to 2300, where cutting off the fraction would give 2299. The last
    // two rows land on the top count itself and on the one below it, so that clipping is seen to
    // leave 4094 alone.
    const struct {
        double pedestal;
        unsigned code;
        int expected;
    } cases[] = {
        {2300.4, 2300, 2300},
        {2300.6, 2300, 2301},
        {2300.6, 2299, 2300},
        {100.0, 500, 0},
        {0.4, 2300, 0},
        {4094.6, 2300, 4095},
        {3000.0, 4095, 4095},
        {2300.0, 2300 + 1795, 4095},
        {2300.0, 2300 + 1794, 4094},
    };
    for (const auto& c : cases) {
        Settings settings;
        // Every channel gets the same values, so the first and the last sample of the packet must
        // both show the expected count. With the spreads and the noise at 0, each pedestal is
        // exactly its mean and one event is enough.
        for (auto& channel : settings.channels) {
            channel.pedestalMean = c.pedestal;
            channel.pedestalSpread = 0;
            channel.gainSpread = 0;
            channel.noise = 0;
        }
        Board board(settings);
        board.setDacCode(c.code);
        Packet packet;
        board.makeEvent(packet);
        EXPECT_EQ(sample(packet, 0, 0), c.expected) << c.pedestal << " at code " << c.code;
        EXPECT_EQ(sample(packet, 3, 255), c.expected) << c.pedestal << " at code " << c.code;
    }
}

// ---- faults

// The shipped faulty model against the healthy one with the same seed: each
// faulty cell behaves as its setting says, and every other cell reads the
// same as on the healthy board, event for event.
TEST(BoardModel, EachFaultBehavesAsSetAndLeavesTheOtherCellsAlone) {
    // The comparison only works if both files set the same seed and everything but the faults
    // alike, and if a fault does not change which random values the other cells get.
    Board faulty(shipped("faulty.txt"));
    Board healthy(shipped("healthy.txt"));
    struct Cell {
        int channel, cell;
    };
    // These places repeat what faulty.txt says. A fault moved or added there has to be followed
    // here, in the table of truths and in the count of flagged cells below.
    const Cell dead{0, 17}, noisy{0, 200}, gainOutlier{0, 90}, spiking{2, 100}, pedestalOutlier{2, 30};
    const auto is = [](Cell a, int c, int i) { return a.channel == c && a.cell == i; };

    constexpr int events = 2000;
    Packet f, h;
    int spikesSeen = 0;
    double noisySum = 0, noisySum2 = 0, outlierSum = 0;
    // Each turn makes one event on either board, which keeps them at the same event number; the
    // comparisons below are between events of the same number.
    for (int e = 0; e < events; ++e) {
        faulty.makeEvent(f);
        healthy.makeEvent(h);
        for (int i = 0; i < cells; ++i) {
            // Channel 1: bit 3 always set, the other bits as on the healthy board.
            ASSERT_EQ(sample(f, 1, i), sample(h, 1, i) | 8) << "event " << e << " cell " << i;
            ASSERT_EQ(sample(f, 3, i), 0) << "event " << e << " cell " << i;
        }
        for (int c : {0, 2})
            for (int i = 0; i < cells; ++i) {
                if (is(dead, c, i) || is(noisy, c, i) || is(gainOutlier, c, i) || is(spiking, c, i) ||
                    is(pedestalOutlier, c, i))
                    continue;
                // An exact match of the counts is asked for, noise included. An ASSERT ends the
                // test at the first mismatch, since one shift in the random values would otherwise
                // give thousands of failures.
                ASSERT_EQ(sample(f, c, i), sample(h, c, i)) << "event " << e << " channel " << c << " cell " << i;
            }
        EXPECT_EQ(sample(f, 0, 17), 0);
        const int noisyValue = sample(f, 0, 200);
        noisySum += noisyValue;
        noisySum2 += double(noisyValue) * noisyValue;
        outlierSum += sample(f, 2, 30);
        // A spike is 200 counts up; without one the cell reads as on the healthy board.
        const int lift = sample(f, 2, 100) - sample(h, 2, 100);
        if (lift != 0) {
            ++spikesSeen;
            EXPECT_NEAR(lift, 200, 12) << "event " << e;
        }
    }
    // About 100 spikes are expected in 2000 events, with a standard error of 0.0049 on the
    // fraction, so 51 to 149 of them pass.
    const double p = 0.05, se = std::sqrt(p * (1 - p) / events);
    EXPECT_NEAR(double(spikesSeen) / events, p, 5 * se);

    // The noisy cell: eight times the healthy board's noise for that cell.
    const CellTruth& noisyTruth = faulty.truth(0, 200);
    EXPECT_DOUBLE_EQ(noisyTruth.noise, 8 * healthy.truth(0, 200).noise);
    const double noisyMean = noisySum / events;
    const double noisyRms = std::sqrt(noisySum2 / events - noisyMean * noisyMean);
    // The RMS of n Gaussian values is uncertain by noise / sqrt(2n). For a noise of about 12
    // counts and 2000 events that is 0.19, so the limit is just under one count; the rounding adds
    // far less.
    EXPECT_NEAR(noisyRms, noisyTruth.noise, 5 * noisyTruth.noise / std::sqrt(2.0 * events));
    EXPECT_NEAR(noisyMean, noisyTruth.pedestal, 5 * noisyTruth.noise / std::sqrt(events));
    EXPECT_NEAR(outlierSum / events, 2600, 5 * faulty.truth(2, 30).noise / std::sqrt(events));

    // What the truth says about each of them.
    const struct {
        // Each row names a cell, the exact flags it must carry and a check of its truth against
        // the same cell on the healthy board. A fault that covers a whole channel is represented
        // by one of its cells.
        Cell cell;
        unsigned flags;
        std::function<void(const CellTruth&, const CellTruth&)> check;  // faulty, healthy
    } truths[] = {
        {dead, board_model::Dead,
         [](const CellTruth& t, const CellTruth&) {
             // The truth of a dead cell holds the value it reads, 0 in this file, as its pedestal.
             // Its gain and noise are 0 because it neither follows the DAC nor varies.
             EXPECT_EQ(t.pedestal, 0);
             EXPECT_EQ(t.gain, 0);
             EXPECT_EQ(t.noise, 0);
         }},
        {noisy, board_model::Noisy, [](const CellTruth& t, const CellTruth& o) { EXPECT_EQ(t.pedestal, o.pedestal); }},
        {gainOutlier, board_model::GainOutlier,
         [](const CellTruth& t, const CellTruth& o) {
             EXPECT_EQ(t.gain, 1.2);
             EXPECT_EQ(t.pedestal, o.pedestal);
             EXPECT_EQ(t.noise, o.noise);
         }},
        {spiking, board_model::Spikes,
         [](const CellTruth& t, const CellTruth& o) { EXPECT_EQ(t.pedestal, o.pedestal); }},
        {pedestalOutlier, board_model::PedestalOutlier,
         [](const CellTruth& t, const CellTruth& o) {
             EXPECT_EQ(t.pedestal, 2600);
             EXPECT_EQ(t.gain, o.gain);
         }},
        {{1, 0},
         board_model::StuckBit,
         [](const CellTruth& t, const CellTruth& o) {
             // The truth gives what the cell reads: the healthy pedestal rounded to a count, with
             // bit 3 then set. A pedestal of 2305.7 rounds to 2306, whose bit 3 is clear, and
             // becomes 2314; one of 2300.4 rounds to 2300, which has the bit already, and stays.
             EXPECT_EQ(t.pedestal, std::floor(o.pedestal + 0.5) + (int(std::floor(o.pedestal + 0.5)) & 8 ? 0 : 8));
         }},
        {{3, 255},
         board_model::DeadChannel,
         [](const CellTruth& t, const CellTruth&) {
             EXPECT_EQ(t.pedestal, 0);
             EXPECT_EQ(t.noise, 0);
         }},
    };
    for (const auto& t : truths) {
        SCOPED_TRACE("channel " + std::to_string(t.cell.channel) + " cell " + std::to_string(t.cell.cell));
        // The whole flag word is compared, so a cell that carries its own flag and another one as
        // well fails.
        EXPECT_EQ(faulty.truth(t.cell.channel, t.cell.cell).flags, t.flags);
        t.check(faulty.truth(t.cell.channel, t.cell.cell), healthy.truth(t.cell.channel, t.cell.cell));
    }
    // Flags only where the file put a fault.
    int flagged = 0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; ++i) flagged += faulty.truth(c, i).flags != 0;
    // Five single cells, plus every cell of channel 1 (stuck bit) and of channel 3 (dead), make
    // 517.
    EXPECT_EQ(flagged, 5 + 2 * cells);
}

// Common noise (pickup): one Gaussian value per event and channel, added to
// every live cell of the channel. Against the same model without it, each
// event moves every cell of channel 1 by that value (give or take the
// rounding: the cells' shifts lie within one count of each other), its RMS
// over the events is the setting, and the other channels read as before,
// event for event. A dead cell and a dead channel read as they did; a stuck
// bit is forced after it.
TEST(BoardModel, CommonNoiseMovesEveryLiveCellOfItsChannelTogether) {
    const std::string base = "seed 4\ndead 1 5 1234\nstuck_bit 2 0 1\ndead_channel 3\n";
    Board plain(parsed(base));
    Board pickup(parsed(base + "common_noise 1 3\ncommon_noise 2 2\ncommon_noise 3 5\n"));
    EXPECT_EQ(pickup.commonNoise(0), 0);
    EXPECT_EQ(pickup.commonNoise(1), 3);
    EXPECT_EQ(pickup.commonNoise(2), 2);
    EXPECT_EQ(pickup.commonNoise(3), 0) << "a dead channel reads no noise";
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; ++i) ASSERT_EQ(pickup.truth(c, i).noise, plain.truth(c, i).noise);

    constexpr int events = 2000;
    Packet p, q;
    double sumSquares[channels] = {};
    for (int e = 0; e < events; ++e) {
        pickup.makeEvent(p);
        plain.makeEvent(q);
        for (int i = 0; i < cells; ++i) {
            ASSERT_EQ(sample(p, 0, i), sample(q, 0, i)) << "event " << e << " cell " << i;
            ASSERT_EQ(sample(p, 3, i), 0);
            ASSERT_EQ(sample(p, 2, i) & 1, 1);
        }
        EXPECT_EQ(sample(p, 1, 5), 1234);
        for (int c : {1, 2}) {
            int lowest = 1 << 20, highest = -(1 << 20);
            double sum = 0;
            for (int i = 0; i < cells; ++i) {
                if (c == 1 && i == 5) continue;
                const int shift = sample(p, c, i) - sample(q, c, i);
                lowest = std::min(lowest, shift);
                highest = std::max(highest, shift);
                sum += shift;
            }
            // Channel 2's stuck bit 0 turns a shift of one count into up to two.
            ASSERT_LE(highest - lowest, c == 2 ? 2 : 1) << "event " << e << " channel " << c;
            const double mean = sum / (c == 1 ? cells - 1 : cells);
            sumSquares[c] += mean * mean;
        }
    }
    // The RMS of 2000 Gaussian values is known to 1.6 %.
    EXPECT_NEAR(std::sqrt(sumSquares[1] / events), 3, 0.08 * 3);
    EXPECT_NEAR(std::sqrt(sumSquares[2] / events), 2, 0.08 * 2);

    const auto lines = test_text::splitLines(pickup.truthText());
    ASSERT_EQ(lines.size(), 1028u + 4 + 1024);
    EXPECT_EQ(lines[1024], "channel 0 common_noise 0.0000");
    EXPECT_EQ(lines[1025], "channel 1 common_noise 3.0000");
    EXPECT_EQ(lines[1026], "channel 2 common_noise 2.0000");
    EXPECT_EQ(lines[1027], "channel 3 common_noise 0.0000");
    // The cell lines are those of the model without it.
    const auto plainLines = test_text::splitLines(plain.truthText());
    EXPECT_TRUE(std::equal(plainLines.begin(), plainLines.begin() + 1024, lines.begin()));
}

// A gain outlier moves with its own gain; a dead cell and a dead channel do
// not move at all; a stuck bit holds at every code.
TEST(BoardModel, FaultsHoldAtEveryDacCode) {
    // In channel 0 bit 0 is held at 0 and bit 11 at 1, so one channel shows both kinds of stuck
    // bit at once.
    Board board(parsed("gain_cell 1 7 2.5\ndead 2 9 1234\ndead_channel 3\nstuck_bit 0 0 0\nstuck_bit 0 11 1\n"));
    for (const unsigned code : {10u, 1200u, 2300u, 2900u}) {
        SCOPED_TRACE("code " + std::to_string(code));
        board.setDacCode(code);
        // The level is not clipped, so at code 10 it is 2.5 * -2290 = -5725 from the one at 2300.
        // The code is made a double first because the unsigned subtraction 10 - 2300 would wrap to
        // a huge positive number.
        EXPECT_DOUBLE_EQ(board.level(1, 7, code) - board.level(1, 7, 2300), 2.5 * (double(code) - 2300));
        EXPECT_EQ(board.reading(2, 9, code), 1234);
        Packet packet;
        for (int e = 0; e < 20; ++e) {
            board.makeEvent(packet);
            EXPECT_EQ(sample(packet, 2, 9), 1234);
            for (int i = 0; i < cells; ++i) {
                ASSERT_EQ(sample(packet, 3, i), 0);
                // The mask 0x801 picks bits 11 and 0. The result 0x800 says that the first is set
                // and the second clear, whatever the other ten bits are.
                ASSERT_EQ(sample(packet, 0, i) & 0x801, 0x800) << "cell " << i;
            }
        }
    }
}

// ---- the packet and the command words

TEST(BoardModel, PacketCountsEventsAndEndsInZeros) {
    Board board{Settings{}};
    Packet packet;
    // The packet is filled with ones beforehand, so the zeros checked at its end must have been
    // written by makeEvent().
    packet.fill(0xFFFF);
    // The event number starts at 0 and is split over two words, low half first. Event 65535 gives
    // 0xFFFF and 0, event 65536 gives 0 and 1, so the loop runs two events past the carry. Only
    // the first three and the last four are checked.
    for (std::uint32_t e = 0; e < 65538; ++e) {
        board.makeEvent(packet);
        if (e < 3 || e >= 65534) {
            EXPECT_EQ(packet[0], e & 0xFFFF) << e;
            EXPECT_EQ(packet[1], e >> 16) << e;
        }
    }
    EXPECT_EQ(board.eventsMade(), 65538u);
    for (int k = 2 + 1024; k < event_packet::packetWords; ++k) ASSERT_EQ(packet[k], 0) << "word " << k;
    // Samples fill words 2-1025: a healthy board's are all near 2300.
    for (int k = 2; k < 2 + 1024; ++k) {
        ASSERT_GT(packet[k], 2000) << "word " << k;
        ASSERT_LT(packet[k], 2600) << "word " << k;
    }
}

TEST(BoardModel, OnlyPedestalDacWordsMoveTheCode) {
    const struct {
        std::uint32_t word;
        unsigned code;  // after the word, starting from 1000
    } cases[] = {
        {command_word::pedestalDac(2300), 2300},
        {command_word::pedestalDac(10), 10},
        {command_word::pedestalDac(4095), 4095},
        {command_word::compose(0xF123, command_word::opPedestalDac), 0x123},  // bits above 11 dropped
        {command_word::softTrigger(), 1000},
        {command_word::usbSync(true), 1000},
        {command_word::settingsWord(command_word::benchTriggerSettings), 1000},
        {command_word::compose(2300, 0x0103), 1000},  // an opcode only in its low byte
    };
    Board board{Settings{}};
    EXPECT_EQ(board.dacCode(), board_model::initialDacCode);
    for (const auto& c : cases) {
        // The code is put back to 1000 before every word, so a word that should change nothing is
        // seen to leave it there and no row depends on the one before. No row sets 1000 itself.
        board.setDacCode(1000);
        board.commandWord(c.word);
        EXPECT_EQ(board.dacCode(), c.code) << std::hex << c.word;
    }
    // The events follow the code the last word set.
    Settings quiet;
    // Without noise a sample depends on the code and the fixed pattern alone, which lets the last
    // check below predict it exactly.
    for (auto& channel : quiet.channels) channel.noise = 0;
    Board a(quiet), b(quiet);
    a.commandWord(command_word::pedestalDac(2800));
    b.setDacCode(2800);
    Packet pa, pb;
    a.makeEvent(pa);
    b.makeEvent(pb);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(sample(pa, 2, 5), int(std::floor(a.level(2, 5, 2800) + 0.5)));
}

TEST(BoardModel, SameSeedSameEventsOtherSeedOthers) {
    Settings settings = shipped("faulty.txt");
    Board a(settings), b(settings);
    // The seed is changed only after the first two boards are built, so those share the file's
    // seed and the third alone has another.
    settings.seed = 2;
    Board c(settings);
    Packet pa, pb, pc;
    int samePattern = 0;
    // Cells with a fault are left out because some read a value the file gives, such as the
    // pedestal of 2600, which is the same with every seed.
    for (int i = 0; i < cells; ++i)
        if (a.truth(2, i).flags == 0) samePattern += a.truth(2, i).pedestal == c.truth(2, i).pedestal;
    EXPECT_EQ(samePattern, 0);
    int sameEvents = 0;
    for (int e = 0; e < 50; ++e) {
        // The codes run from 10 to 10 + 67 * 49 = 3293, so the boards are compared over most of
        // the DAC's range and not just at the initial code.
        const unsigned code = 10 + 67 * e;
        a.setDacCode(code);
        b.setDacCode(code);
        c.setDacCode(code);
        a.makeEvent(pa);
        b.makeEvent(pb);
        c.makeEvent(pc);
        ASSERT_EQ(pa, pb) << "event " << e;
        // The event numbers in the two packets are equal, so it is the samples that must differ.
        sameEvents += pa == pc;
    }
    EXPECT_EQ(sameEvents, 0);
    EXPECT_EQ(a.truthText(), b.truthText());
}

// ---- the truth file

TEST(BoardModel, TruthTextHasOneLinePerCellInChannelOrderThenOnePerChannel) {
    Board board(shipped("faulty.txt"));
    const auto lines = test_text::splitLines(board.truthText());
    ASSERT_EQ(lines.size(), 1028u + 4 + 1024);
    for (int c = 0; c < channels; ++c) {
        EXPECT_EQ(lines[1024 + c], "channel " + std::to_string(c) + " common_noise 0.0000");
        EXPECT_EQ(lines[1028 + c], "channel " + std::to_string(c) + " sampling_period 200.0000");
    }
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; ++i) {
            std::istringstream in(lines[1032 + 256 * c + i]);
            std::string word, extra;
            int channel = -1, cell = -1;
            double width = -1;
            in >> word >> channel >> cell >> width;
            ASSERT_FALSE(in.fail()) << lines[1032 + 256 * c + i];
            EXPECT_FALSE(in >> extra);
            EXPECT_EQ(word, "width");
            EXPECT_EQ(channel, c);
            EXPECT_EQ(cell, i);
            EXPECT_NEAR(width, board.width(c, i), 0.00005);
        }
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; ++i) {
            std::istringstream in(lines[256 * c + i]);
            int channel = -1, cell = -1;
            double pedestal = -1, gain = -1, noise = -1;
            std::string flags, extra;
            in >> channel >> cell >> pedestal >> gain >> noise >> flags;
            ASSERT_FALSE(in.fail()) << lines[256 * c + i];
            EXPECT_FALSE(in >> extra) << lines[256 * c + i];
            EXPECT_EQ(channel, c);
            EXPECT_EQ(cell, i);
            const CellTruth& t = board.truth(c, i);
            EXPECT_NEAR(pedestal, t.pedestal, 0.0005);
            EXPECT_NEAR(gain, t.gain, 0.0000005);
            EXPECT_NEAR(noise, t.noise, 0.00005);
            EXPECT_EQ(flags, board_model::flagText(t.flags));
        }
    EXPECT_EQ(lines[17], "0 17 0.000 0.000000 0.0000 dead");
    EXPECT_EQ(lines[3 * 256 + 4], "3 4 0.000 0.000000 0.0000 dead_channel");
    EXPECT_EQ(board_model::flagText(0), "-");
    EXPECT_EQ(board_model::flagText(board_model::Dead | board_model::Spikes | board_model::GainOutlier),
              "dead,spikes,gain_outlier");
}

TEST(BoardModel, WriteTruthReplacesTheWholeFileOrSaysWhy) {
    const TempDir dir;
    const std::string path = dir.path("truth.txt");
    // The old file is longer than the new text, which has 1028 short lines, so writing over it
    // without cutting it off would leave a tail of x. The macro stops the test if the helper
    // fails, because an ASSERT inside a helper returns only from the helper.
    ASSERT_NO_FATAL_FAILURE(test_text::writeText(
        path, "an older, much longer file that must not survive in part\n" + std::string(100000, 'x')));
    Board board{Settings{}};
    std::string error;
    ASSERT_TRUE(board.writeTruth(path, error)) << error;
    EXPECT_EQ(test_text::readFile(path), board.truthText());
    // Counting the directory's entries must give 1, the truth file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1) << "a temporary file was left";

    // The directory "no" was never made, so the file cannot be created there, and the message must
    // carry both the path and the system's reason.
    const std::string missing = dir.path("no/truth.txt");
    EXPECT_FALSE(board.writeTruth(missing, error));
    EXPECT_EQ(error, "Cannot write " + missing + ": No such file or directory");
}

// The board from `seed`, the events from `event_seed`: a retest of the same
// board sees the same cells with fresh noise and spikes; without an event seed,
// or with the board's own, the events are those the seed always gave.
TEST(EventSeed, SameBoardOtherEvents) {
    Settings settings = shipped("faulty.txt");
    // A spike of 300 counts in half of the events is added to channel 0 cell 3, so that 20 events
    // are enough to see whether the spikes follow the event seed.
    settings.spikes.push_back({0, 3, 0.5, 300});
    // The threshold is halfway up the spike. A noise of about 1.5 counts cannot carry a sample 150
    // counts across it, so being above it means a spike.
    const double spiked = Board(settings).reading(0, 3, 2300) + 150;
    // Every call builds a new board and makes 20 events from its start, so two results differ only
    // through the settings passed in.
    const auto events = [](const Settings& s) {
        Board board(s);
        std::vector<Packet> packets(20);
        for (Packet& p : packets) board.makeEvent(p);
        return std::make_pair(board.truthText(), packets);
    };
    const auto base = events(settings);
    Settings same = settings;
    same.eventSeed = settings.seed;
    // The results are compared inside EXPECT_TRUE, so a failure prints this message instead of
    // twenty whole packets.
    EXPECT_TRUE(events(same) == base) << "the board's own seed as event seed changed the events";

    Settings retest = settings;
    retest.eventSeed = settings.seed + 1;
    const auto other = events(retest);
    EXPECT_EQ(other.first, base.first) << "an event seed changed the board";
    int differing = 0, spikesDiffer = 0;
    for (std::size_t e = 0; e < base.second.size(); ++e) {
        // The count starts at word 2 because the event numbers in words 0 and 1 are equal in both
        // runs. If about a quarter of the 20480 samples agree by chance, some 15000 differ, well
        // above the half asked for below.
        for (int k = 2; k < 2 + channels * cells; ++k) differing += base.second[e][k] != other.second[e][k];
        spikesDiffer += (sample(base.second[e], 0, 3) > spiked) != (sample(other.second[e], 0, 3) > spiked);
    }
    // Noise of 1.5 counts rounds to the same count in about a quarter of the samples.
    EXPECT_GT(differing, 20 * channels * cells / 2);
    EXPECT_GT(spikesDiffer, 0) << "the spikes follow the board's seed, not the events'";
    // Dead cells and channels read what they always read.
    Board reference(settings);
    // A dead cell has no noise, so its reading at 2300 is the exact count, and the first event of
    // the retest is enough to compare.
    for (const auto& dead : settings.deadCells)
        EXPECT_EQ(sample(other.second[0], dead.channel, dead.cell), reference.reading(dead.channel, dead.cell, 2300));
    EXPECT_TRUE(events(retest) == other) << "the same event seed gave other events";
}

// The shared noise is an event's, not the board's: a retest of the pickup
// board with another event seed sees other per-event channel means, and with
// the board's own seed the same ones.
TEST(EventSeed, SharedNoiseFollowsTheEventSeed) {
    const auto channelMeans = [](std::optional<std::uint64_t> eventSeed) {
        Settings settings = shipped("pickup.txt");
        settings.eventSeed = eventSeed;
        Board board(settings);
        std::vector<double> means;
        Packet packet;
        for (int e = 0; e < 50; ++e) {
            board.makeEvent(packet);
            double sum = 0;
            for (int i = 0; i < cells; ++i) sum += sample(packet, 1, i) - board.truth(1, i).pedestal;
            means.push_back(sum / cells);
        }
        return means;
    };
    const std::vector<double> first = channelMeans(std::nullopt);
    EXPECT_EQ(channelMeans(1), first) << "the board's own seed as event seed";
    const std::vector<double> retest = channelMeans(2);
    // Channel 1 picks up 2 counts RMS; its cells' own noise moves the mean by
    // 1.5 / 16 counts. The same shared noise would keep the two within 0.5.
    int apart = 0;
    for (std::size_t e = 0; e < first.size(); ++e) apart += std::fabs(first[e] - retest[e]) > 0.5;
    EXPECT_GT(apart, 25) << "the retest repeated the first run's shared noise";
}

// ---- timing: the cells' widths and the sine

// Digests of events and truth that the model gave before it knew widths and
// sines (FNV-1a over 300 packets at three DAC codes, then the truth's first
// 1028 lines): a model without a sine gives exactly those events still.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t n = 0; n < size; ++n) hash = (hash ^ bytes[n]) * 1099511628211ull;
    return hash;
}

std::uint64_t eventDigest(const Settings& settings, bool withTruth = true) {
    Board board(settings);
    std::uint64_t hash = 1469598103934665603ull;
    Packet packet;
    for (int e = 0; e < 300; ++e) {
        if (e % 100 == 0) board.setDacCode(2300 - 10 * e);
        board.makeEvent(packet);
        hash = fnv1a(hash, packet.data(), packet.size() * sizeof packet[0]);
    }
    if (!withTruth) return hash;
    const std::string truth = board.truthText();
    std::size_t end = 0;
    for (int line = 0; line < 1028; ++line) end = truth.find('\n', end) + 1;
    return fnv1a(hash, truth.data(), end);
}

TEST(Timing, ModelsWithoutASineGiveTheEventsTheyGaveBefore) {
    const struct {
        const char* model;
        int eventSeed;  // 0: none; 1: the board's own; else that seed
        std::uint64_t digest;
    } cases[] = {
        {"healthy.txt", 0, 0x4b6d88099307cb9cull}, {"healthy.txt", 1, 0x4b6d88099307cb9cull},
        {"healthy.txt", 7, 0xa89b29409defbb39ull}, {"faulty.txt", 0, 0xce89ba76367b047bull},
        {"faulty.txt", 1, 0xce89ba76367b047bull},  {"faulty.txt", 7, 0x619948dea80f6ba6ull},
        {"pickup.txt", 0, 0x34afd4fb9192422full},  {"pickup.txt", 1, 0x34afd4fb9192422full},
        {"pickup.txt", 7, 0x8cf6edeaae79b89aull},
    };
    for (const auto& c : cases) {
        Settings settings = shipped(c.model);
        if (c.eventSeed != 0) settings.eventSeed = c.eventSeed == 1 ? settings.seed : c.eventSeed;
        EXPECT_EQ(eventDigest(settings), c.digest) << c.model << " event seed " << c.eventSeed;
        // The timing settings alone change nothing of the events.
        const std::uint64_t events = eventDigest(settings, false);
        settings.channels[1].samplingPeriod = 333;
        settings.channels[2].widthSpread = 0.4;
        settings.widthCells.push_back({0, 9, 3});
        EXPECT_EQ(eventDigest(settings, false), events) << c.model << " with timing settings";
    }
}

// The widths over several seeds: they sum to 256 periods, spread as set, a
// width_cell is its factor times the period (before the scaling), the times
// are the sums of the widths before, and one channel's settings leave the
// other channels' widths alone.
TEST(Timing, WidthsSpreadAsSetAndSumToTheWindow) {
    for (const std::uint64_t seed : {1ull, 2ull, 77ull, 0xFFFFFFFFFFFFFFFFull}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string common = "seed " + std::to_string(seed) + "\n";
        Board board(parsed(common + "sampling_period 1 312.5\nwidth_spread 2 0.3\nwidth_spread 3 0\n" +
                           "width_cell 1 40 0.1\nwidth_cell 1 41 2.5\n"));
        Board plain(parsed(common));
        const double periods[] = {200, 312.5, 200, 200}, spreads[] = {0.1, 0.1, 0.3, 0};
        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            EXPECT_EQ(board.samplingPeriod(c), periods[c]);
            double sum = 0, sumSquares = 0;
            for (int i = 0; i < cells; ++i) {
                ASSERT_NEAR(board.sampleTime(c, i), sum, 1e-9 * periods[c] * cells);
                const double w = board.width(c, i);
                ASSERT_GE(w, 0.0);
                sum += w;
                if (c == 1 && (i == 40 || i == 41)) continue;
                sumSquares += (w - periods[c]) * (w - periods[c]);
            }
            EXPECT_EQ(board.sampleTime(c, 0), 0);
            EXPECT_NEAR(sum, cells * periods[c], 1e-9 * sum);
            const double rms = std::sqrt(sumSquares / (c == 1 ? cells - 2 : cells)) / periods[c];
            EXPECT_NEAR(rms, spreads[c], 0.15 * spreads[c] + 0.02 * (c == 1)) << "relative RMS";
            if (c == 0) {
                for (int i = 0; i < cells; ++i) ASSERT_EQ(board.width(c, i), plain.width(c, i)) << "cell " << i;
            }
        }
        // The faulty cells, scaled with the rest: 0.1 and 2.5 in the ratio set.
        EXPECT_NEAR(board.width(1, 41) / board.width(1, 40), 25, 1e-9);
        EXPECT_NEAR(board.width(1, 40), 0.1 * 312.5, 0.1 * 312.5 * 0.03);
        EXPECT_EQ(board.truth(1, 40).flags, board_model::WidthOutlier);
        EXPECT_EQ(board_model::flagText(board.truth(1, 41).flags), "width_outlier");
        // A spread of 0 gives equal widths.
        for (int i = 0; i < cells; ++i) ASSERT_NEAR(board.width(3, i), 200, 1e-9);
    }
}

// The sine: with no noise and flat cells every sample is the level plus the
// cell's gain times A sin(2 pi f t + phase), t the cell's time, one phase per
// event and channel, spread evenly over the events; clipped at the ADC's ends;
// a dead cell and a dead channel read as without it, and stuck bits are forced.
TEST(Timing, SineIsSampledAtEachCellsTime) {
    const Settings settings = parsed(
        "seed 3\nnoise * 0\npedestal * 2000 0\ngain * 1 0.05\nsampling_period 2 400\nwidth_spread * 0.2\n"
        "sine * 100 800\nsine 1 250 2047\nsine 3 50 500\ndead 0 7 1234\nstuck_bit 3 0 1\ngain_cell 2 5 1.5\n");
    Board board(settings);
    Packet packet;
    constexpr int events = 400;
    int phaseBins[channels][8] = {};
    int clipped = 0;
    for (int e = 0; e < events; ++e) {
        board.makeEvent(packet);
        for (int c = 0; c < channels; ++c) {
            const board_model::ChannelSettings& ch = settings.channels[c];
            // The event's phase from a linear fit of a sin + b cos over the unclipped cells.
            double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
            const double omega = 2 * M_PI * ch.sineMhz * 1e-6;
            const auto signal = [&](int i) {
                return (sample(packet, c, i) - board.level(c, i, 2300)) / board.truth(c, i).gain;
            };
            const auto usable = [&](int i) {
                const int y = sample(packet, c, i);
                return y > 0 && y < 4095 && !(c == 0 && i == 7);
            };
            for (int i = 0; i < cells; ++i) {
                if (!usable(i)) continue;
                const double s = std::sin(omega * board.sampleTime(c, i)), k = std::cos(omega * board.sampleTime(c, i));
                ss += s * s, sc += s * k, cc += k * k, ys += signal(i) * s, yc += signal(i) * k;
            }
            const double det = ss * cc - sc * sc;
            const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
            EXPECT_NEAR(std::hypot(a, b), ch.sineAmplitude, 0.01 * ch.sineAmplitude)
                << "event " << e << " channel " << c;
            ++phaseBins[c][int((std::atan2(b, a) + M_PI) / (2 * M_PI) * 8) % 8];
            for (int i = 0; i < cells; ++i) {
                const double model =
                    board.level(c, i, 2300) + board.truth(c, i).gain * (a * std::sin(omega * board.sampleTime(c, i)) +
                                                                        b * std::cos(omega * board.sampleTime(c, i)));
                int expected = int(std::clamp(std::floor(model + 0.5), 0.0, 4095.0));
                if (c == 3) expected |= 1;
                if (c == 0 && i == 7) expected = 1234;
                clipped += expected == 4095 || expected == 0;
                // The stuck bit moves the fitted phase a little: a count more.
                ASSERT_LE(std::abs(sample(packet, c, i) - expected), c == 3 ? 2 : 1)
                    << "event " << e << " channel " << c << " cell " << i;
                if (c == 3) {
                    ASSERT_EQ(sample(packet, c, i) & 1, 1);
                }
            }
        }
    }
    EXPECT_GT(clipped, 1000) << "channel 1's 2047 counts on 2000 reach both ends";
    for (int c = 0; c < channels; ++c)
        for (int bin = 0; bin < 8; ++bin) EXPECT_NEAR(phaseBins[c][bin], events / 8, 25) << "channel " << c;
    // A dead channel reads 0 with a sine too.
    Board dead(parsed("sine * 100 800\ndead_channel 2\n"));
    dead.makeEvent(packet);
    for (int i = 0; i < cells; ++i) ASSERT_EQ(sample(packet, 2, i), 0);
}

// The sine's phases are events': another event seed gives others, the
// board's own the same.
TEST(Timing, SinePhasesFollowTheEventSeed) {
    const auto firstSamples = [](std::optional<std::uint64_t> eventSeed) {
        Settings settings = parsed("noise * 0\nsine * 100 800\n");
        settings.eventSeed = eventSeed;
        Board board(settings);
        std::vector<int> values;
        Packet packet;
        for (int e = 0; e < 20; ++e) {
            board.makeEvent(packet);
            values.push_back(sample(packet, 0, 0));
        }
        return values;
    };
    EXPECT_EQ(firstSamples(1), firstSamples(std::nullopt));
    const std::vector<int> a = firstSamples(std::nullopt), b = firstSamples(9);
    int differing = 0;
    for (std::size_t e = 0; e < a.size(); ++e) differing += std::abs(a[e] - b[e]) > 20;
    EXPECT_GT(differing, 15);
}

// ---- the model file

TEST(ModelFile, ReadsEverySettingWithCommentsAndAllChannels) {
    const Settings s = parsed(
        "# a comment line\n"
        "\n"
        "seed 18446744073709551615   # the largest\n"
        "pedestal * 2100 25\n"
        "pedestal 3 1900.5 0\n"
        "\tgain * 0.9 0.02\r\n"
        "noise 2 2.5\n"
        "common_noise * 0.5\n"
        "common_noise 1 3\n"
        "curvature * -12.5\n"
        "dead 1 4 4095\n"
        "noisy * 8 3\n"
        "stuck_bit 2 11 1\n"
        "stuck_bit 2 0 0\n"
        "dead_channel 0\n"
        "spikes 3 255 0.25 -100\n"
        "pedestal_cell 1 5 3000\n"
        "gain_cell 1 6 0\n"
        "sampling_period * 250\n"
        "sampling_period 2 1e5\n"
        "width_spread 1 0.5\n"
        "width_cell 3 255 0.05\n"
        "sine * 100 800\n"
        "sine 0 10000 0\n");
    EXPECT_EQ(s.seed, 18446744073709551615ull);
    for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const board_model::ChannelSettings& ch = s.channels[c];
        EXPECT_EQ(ch.pedestalMean, c == 3 ? 1900.5 : 2100);
        EXPECT_EQ(ch.pedestalSpread, c == 3 ? 0 : 25);
        EXPECT_EQ(ch.gainMean, 0.9);
        EXPECT_EQ(ch.gainSpread, 0.02);
        EXPECT_EQ(ch.noise, c == 2 ? 2.5 : 1.5);
        EXPECT_EQ(ch.commonNoise, c == 1 ? 3 : 0.5);
        EXPECT_EQ(ch.curvature, -12.5);
        EXPECT_EQ(ch.stuckMask, c == 2 ? 0x801u : 0u);
        EXPECT_EQ(ch.stuckValues, c == 2 ? 0x800u : 0u);
        EXPECT_EQ(ch.dead, c == 0);
        EXPECT_EQ(ch.samplingPeriod, c == 2 ? 100000 : 250);
        EXPECT_EQ(ch.widthSpread, c == 1 ? 0.5 : 0.1);
        EXPECT_EQ(ch.sineMhz, c == 0 ? 10000 : 100);
        EXPECT_EQ(ch.sineAmplitude, c == 0 ? 0 : 800);
        EXPECT_EQ(ch.hasSine(), c != 0);
    }
    ASSERT_EQ(s.widthCells.size(), 1u);
    EXPECT_EQ(s.widthCells[0].channel, 3);
    EXPECT_EQ(s.widthCells[0].cell, 255);
    EXPECT_EQ(s.widthCells[0].value, 0.05);
    ASSERT_EQ(s.deadCells.size(), 1u);
    EXPECT_EQ(s.deadCells[0].channel, 1);
    EXPECT_EQ(s.deadCells[0].cell, 4);
    EXPECT_EQ(s.deadCells[0].value, 4095);
    ASSERT_EQ(s.noisyCells.size(), 4u);
    for (int c = 0; c < channels; ++c) {
        EXPECT_EQ(s.noisyCells[c].channel, c);
        EXPECT_EQ(s.noisyCells[c].cell, 8);
        EXPECT_EQ(s.noisyCells[c].value, 3);
    }
    ASSERT_EQ(s.spikes.size(), 1u);
    EXPECT_EQ(s.spikes[0].probability, 0.25);
    EXPECT_EQ(s.spikes[0].height, -100);
    ASSERT_EQ(s.pedestalCells.size(), 1u);
    EXPECT_EQ(s.pedestalCells[0].value, 3000);
    ASSERT_EQ(s.gainCells.size(), 1u);
    EXPECT_EQ(s.gainCells[0].value, 0);

    EXPECT_FALSE(s.eventSeed.has_value());
    EXPECT_EQ(parsed("event_seed 0\nseed 4\n").eventSeed, std::optional<std::uint64_t>(0));

    // An empty file is the default board.
    const Settings defaults = parsed("");
    EXPECT_EQ(defaults.seed, 1u);
    EXPECT_EQ(defaults.channels[2].pedestalMean, 2300);
    EXPECT_EQ(defaults.channels[2].pedestalSpread, 30);
    EXPECT_EQ(defaults.channels[2].gainMean, 1.0);
    EXPECT_EQ(defaults.channels[2].gainSpread, 0.01);
    EXPECT_EQ(defaults.channels[2].noise, 1.5);
    EXPECT_EQ(defaults.channels[2].commonNoise, 0);
    EXPECT_EQ(defaults.channels[2].curvature, 0);
    EXPECT_EQ(defaults.channels[2].samplingPeriod, 200);
    EXPECT_EQ(defaults.channels[2].widthSpread, 0.1);
    EXPECT_FALSE(defaults.channels[2].hasSine());
    EXPECT_TRUE(defaults.widthCells.empty());
}

TEST(ModelFile, RefusesBadLinesNamingFileLineAndReason) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"nosie * 1.5\n", "m.txt:1: unknown setting 'nosie'"},
        {"# fine\nseed 3\n\npedestal * 2300\n", "m.txt:4: pedestal takes C MEAN SPREAD (3 values), got 2"},
        {"noise * 1.5 2\n", "m.txt:1: noise takes C SIGMA (2 values), got 3"},
        {"dead_channel\n", "m.txt:1: dead_channel takes C (1 value), got 0"},
        {"noise 4 1.5\n", "m.txt:1: channel '4' is not 0-3 or *"},
        {"noise -1 1.5\n", "m.txt:1: channel '-1' is not 0-3 or *"},
        {"noise all 1.5\n", "m.txt:1: channel 'all' is not 0-3 or *"},
        {"dead 0 256 0\n", "m.txt:1: cell '256' is not 0-255"},
        {"dead 0 1.5 0\n", "m.txt:1: cell '1.5' is not 0-255"},
        {"dead 0 3 4096\n", "m.txt:1: VALUE 4096 is out of range (0 to 4095)"},
        {"dead 0 3 12.5\n", "m.txt:1: VALUE '12.5' is not a whole number"},
        {"noise * -0.5\n", "m.txt:1: SIGMA -0.5 is out of range (0 to 1000)"},
        {"noise * 1,5\n", "m.txt:1: SIGMA '1,5' is not a number"},
        {"noise * nan\n", "m.txt:1: SIGMA nan is out of range (0 to 1000)"},
        {"common_noise 1\n", "m.txt:1: common_noise takes C SIGMA (2 values), got 1"},
        {"common_noise 2 -3\n", "m.txt:1: SIGMA -3 is out of range (0 to 1000)"},
        {"pedestal * 5000 30\n", "m.txt:1: MEAN 5000 is out of range (0 to 4095)"},
        {"gain * 1 -0.1\n", "m.txt:1: SPREAD -0.1 is out of range (0 to 1)"},
        {"curvature 0 5000\n", "m.txt:1: COUNTS 5000 is out of range (-4095 to 4095)"},
        {"noisy 0 1 0\n", "m.txt:1: FACTOR 0 is out of range (above 0 to 1000)"},
        {"stuck_bit 0 12 1\n", "m.txt:1: BIT 12 is out of range (0 to 11)"},
        {"stuck_bit 0 3 2\n", "m.txt:1: VALUE 2 is out of range (0 to 1)"},
        {"spikes 0 1 1.5 200\n", "m.txt:1: PROBABILITY 1.5 is out of range (0 to 1)"},
        {"spikes 0 1 0.1 9000\n", "m.txt:1: HEIGHT 9000 is out of range (-4095 to 4095)"},
        {"gain_cell 0 1 5\n", "m.txt:1: GAIN 5 is out of range (0 to 4)"},
        {"pedestal_cell 0 1 -1\n", "m.txt:1: PEDESTAL -1 is out of range (0 to 4095)"},
        {"seed -1\n", "m.txt:1: seed '-1' is not a whole number"},
        {"seed 18446744073709551616\n",
         "m.txt:1: seed 18446744073709551616 is out of range (0 to 18446744073709551615)"},
        {"seed 1\nseed 2\n", "m.txt:2: seed already given on line 1"},
        {"event_seed 2\nseed 1\nevent_seed 3\n", "m.txt:3: event_seed already given on line 1"},
        {"event_seed x\n", "m.txt:1: event_seed 'x' is not a whole number"},
        {"event_seed 18446744073709551616\n",
         "m.txt:1: event_seed 18446744073709551616 is out of range (0 to 18446744073709551615)"},
        {"event_seed\n", "m.txt:1: event_seed takes N (1 value), got 0"},
        {"dead 1 5 0\nnoise * 2\ndead 1 5 7\n", "m.txt:3: dead channel 1 cell 5 already given on line 1"},
        {"dead 1 5 0\ndead * 5 7\n", "m.txt:2: dead channel 1 cell 5 already given on line 1"},
        {"noisy 2 9 4\nnoisy 2 9 4\n", "m.txt:2: noisy of channel 2 cell 9 already given on line 1"},
        {"spikes 3 0 0.1 50\nspikes 3 0 0.2 50\n", "m.txt:2: spikes of channel 3 cell 0 already given on line 1"},
        {"pedestal_cell 0 0 1\npedestal_cell 0 0 2\n", "m.txt:2: pedestal of channel 0 cell 0 already given on line 1"},
        {"gain_cell 0 0 1\ngain_cell 0 0 2\n", "m.txt:2: gain of channel 0 cell 0 already given on line 1"},
        {"stuck_bit 1 3 1\nstuck_bit * 3 0\n", "m.txt:2: stuck bit 3 of channel 1 already given on line 1"},
        {"dead_channel 2\ndead_channel 2\n", "m.txt:2: dead channel 2 already given on line 1"},
        {"sampling_period 0 0.5\n", "m.txt:1: PS 0.5 is out of range (1 to 100000)"},
        {"sampling_period * 100001\n", "m.txt:1: PS 100001 is out of range (1 to 100000)"},
        {"sampling_period 1\n", "m.txt:1: sampling_period takes C PS (2 values), got 1"},
        {"width_spread * 0.6\n", "m.txt:1: FRACTION 0.6 is out of range (0 to 0.5)"},
        {"width_spread 2 -0.1\n", "m.txt:1: FRACTION -0.1 is out of range (0 to 0.5)"},
        {"width_cell 0 3 0.01\n", "m.txt:1: FACTOR 0.01 is out of range (0.05 to 10)"},
        {"width_cell 0 3 11\n", "m.txt:1: FACTOR 11 is out of range (0.05 to 10)"},
        {"width_cell 0 256 1\n", "m.txt:1: cell '256' is not 0-255"},
        {"width_cell 0 3 2\nwidth_cell * 3 2\n", "m.txt:2: width of channel 0 cell 3 already given on line 1"},
        {"sine * 0.5 800\n", "m.txt:1: MHZ 0.5 is out of range (1 to 10000)"},
        {"sine * 20000 800\n", "m.txt:1: MHZ 20000 is out of range (1 to 10000)"},
        {"sine 1 100 2048\n", "m.txt:1: AMPLITUDE 2048 is out of range (0 to 2047)"},
        {"sine 1 100\n", "m.txt:1: sine takes C MHZ AMPLITUDE (3 values), got 2"},
    };
    for (const auto& c : cases) {
        const text_files::Loaded<board_model::Settings> load = board_model::parseModel(c.text, "m.txt");
        EXPECT_FALSE(load.ok()) << c.text;
        EXPECT_EQ(load.error, c.error) << c.text;
        // Nothing of a refused file is kept: the settings are the defaults.
        EXPECT_EQ(load.value.seed, 1u) << c.text;
        EXPECT_FALSE(load.value.eventSeed.has_value()) << c.text;
        EXPECT_TRUE(load.value.deadCells.empty()) << c.text;
        EXPECT_EQ(load.value.channels[1].stuckMask, 0u) << c.text;
    }
    // Different settings may name the same cell, and different bits the same channel.
    EXPECT_TRUE(board_model::parseModel("dead 1 5 0\nnoisy 1 5 2\nstuck_bit 1 3 1\nstuck_bit 1 4 0\n", "m").ok());
}

TEST(ModelFile, LoadsOnlyARegularFileOfBoundedSize) {
    const TempDir dir;
    const std::string good = dir.path("good.txt"), big = dir.path("big.txt"), bad = dir.path("bad.txt"),
                      missing = dir.path("missing.txt");
    ASSERT_NO_FATAL_FAILURE(test_text::writeText(good, "seed 77\n"));
    ASSERT_NO_FATAL_FAILURE(test_text::writeText(big, std::string(board_model::maxModelFileBytes + 1, '#')));
    ASSERT_NO_FATAL_FAILURE(test_text::writeText(bad, "seed 7\n\ngain 0 1\n"));

    const text_files::Loaded<board_model::Settings> loaded = board_model::loadModelFile(good);
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(loaded.value.seed, 77u);

    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, missing + ": cannot open (No such file or directory)"},
        {dir.root(), dir.root() + ": not a regular file"},
        {big, big + ": larger than 1048576 bytes, not a model file"},
        {bad, bad + ":3: gain takes C MEAN SPREAD (3 values), got 2"},
    };
    for (const auto& c : cases) {
        const text_files::Loaded<board_model::Settings> load = board_model::loadModelFile(c.path);
        EXPECT_FALSE(load.ok()) << c.path;
        EXPECT_EQ(load.error, c.error);
    }
}

// The two shipped models: the healthy one is the defaults; the faulty one has
// one fault of every kind, no two in the same cell.
TEST(ModelFile, ShippedModels) {
    const Settings healthy = shipped("healthy.txt");
    const Settings defaults;
    Board a(healthy), b(defaults);
    // Equal truth texts mean the same pedestal, gain, noise and flags in every cell, to the digits
    // printed, and the same common noise in every channel.
    EXPECT_EQ(a.truthText(), b.truthText());

    Board faulty(shipped("faulty.txt"));
    unsigned every = 0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; ++i) {
            // The check below clears the lowest set bit and expects nothing to be left: 8 & 7 is
            // 0, while two flags such as 9 & 8 leave 8. A cell without flags gives 0 as well.
            const unsigned flags = faulty.truth(c, i).flags;
            every |= flags;
            // One flag per cell at most.
            EXPECT_EQ(flags & (flags - 1), 0u) << "channel " << c << " cell " << i;
        }
    // The flags of all cells together must fill the seven lowest bits, 127 = 0x7F, one for each
    // kind of fault. A new kind of fault needs a line in faulty.txt and a larger number here.
    EXPECT_EQ(every, 127u) << board_model::flagText(every);
}

}  // namespace
