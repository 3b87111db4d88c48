// The noise a channel's cells share in an event against runs whose shared
// and own parts are known exactly, and against Gaussian noise.
#include "logic/analysis/coherent_noise.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr int events = 300;
using Channel = std::array<bool, tables::cells>;

Channel allLive() {
    Channel live;
    live.fill(true);
    return live;
}

// A run in which channel `noisy` holds, in event e and cell i,
//     pedestal(i) + shared(e) + own * (+1 or -1),
// the sign alternating from cell to cell and from event to event: over any
// even number of cells the own parts cancel in every event, so the event's
// mean deviation is shared(e) exactly and each cell's residual is +-own.
// The other channels read their pedestals.
struct KnownRun {
    std::unique_ptr<statistics::PedestalRun> run = std::make_unique<statistics::PedestalRun>(events);
    tables::ChannelTable pedestals{};
    double sharedRms = 0;

    KnownRun(int noisy, int sharedAmplitude, int own) {
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i) pedestals[c][i] = 2000 + 100 * c + (i * 37) % 61;
        double sumSquares = 0;
        tables::ChannelTable samples{};
        for (int e = 0; e < events; ++e) {
            // -A, 0, +A, 0, ...: an RMS of A / sqrt(2).
            const int shared = (e % 4 == 0 ? -1 : e % 4 == 2 ? 1 : 0) * sharedAmplitude;
            sumSquares += double(shared) * shared;
            samples = pedestals;
            for (int i = 0; i < tables::cells; ++i) samples[noisy][i] += shared + ((i + e) % 2 == 0 ? own : -own);
            run->addEvent(e, samples);
        }
        sharedRms = std::sqrt(sumSquares / events);
    }
};

TEST(CoherentNoise, SharedAndOwnPartsToldApart) {
    const struct {
        const char* what;
        int shared, own;
    } cases[] = {
        {"shared only", 4, 0},
        {"own only", 0, 3},
        {"both", 6, 2},
        {"neither", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KnownRun known(2, c.shared, c.own);
        const coherent_noise::BoardNoise noise = coherent_noise::measure(
            *known.run, known.pedestals, coherent_noise::LiveCells{allLive(), allLive(), allLive(), allLive()});
        EXPECT_NEAR(known.sharedRms, c.shared / std::sqrt(2.0), 1e-12);
        for (int ch = 0; ch < tables::channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            EXPECT_TRUE(noise[ch].known);
            EXPECT_NEAR(noise[ch].coherent, ch == 2 ? known.sharedRms : 0.0, 1e-9);
            EXPECT_NEAR(noise[ch].incoherent, ch == 2 ? c.own : 0.0, 1e-9);
        }
    }
}

// Cells that are not live enter neither figure, whatever they read: here
// they read 0 in half the events, which would swamp both.
TEST(CoherentNoise, OnlyLiveCellsCount) {
    KnownRun known(1, 4, 2);
    Channel live = allLive();
    tables::ChannelTable samples{};
    auto run = std::make_unique<statistics::PedestalRun>(events);
    for (int e = 0; e < events; ++e) {
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i) samples[c][i] = known.run->cellValues(c, i)[e];
        // Two cells, one of each sign, so that the live cells' own parts still cancel.
        for (int i : {17, 18}) samples[1][i] = e % 2 ? 0 : 4095;
        run->addEvent(e, samples);
    }
    live[17] = live[18] = false;
    const coherent_noise::ChannelNoise noise = coherent_noise::measureChannel(*run, 1, known.pedestals[1], live);
    ASSERT_TRUE(noise.known);
    EXPECT_NEAR(noise.coherent, known.sharedRms, 1e-9);
    EXPECT_NEAR(noise.incoherent, 2, 1e-9);

    const coherent_noise::ChannelNoise withThem =
        coherent_noise::measureChannel(*run, 1, known.pedestals[1], allLive());
    EXPECT_GT(withThem.coherent, 2 * known.sharedRms);

    live.fill(false);
    const coherent_noise::ChannelNoise none = coherent_noise::measureChannel(*run, 1, known.pedestals[1], live);
    EXPECT_FALSE(none.known);
    EXPECT_EQ(none.coherent, 0);
    EXPECT_EQ(none.incoherent, 0);
}

// The deviation is from the pedestals given: pedestals 1 or 2 counts low,
// 1.5 on average, make a channel without noise read 1.5 counts coherent,
// while its cells' own noise stays nothing.
TEST(CoherentNoise, DeviationIsFromThePedestals) {
    const KnownRun known(0, 0, 0);
    std::array<std::int32_t, tables::cells> low = known.pedestals[0];
    for (int i = 0; i < tables::cells; ++i) low[i] -= 1 + i % 2;
    const coherent_noise::ChannelNoise noise = coherent_noise::measureChannel(*known.run, 0, low, allLive());
    EXPECT_NEAR(noise.coherent, 1.5, 1e-9);
    EXPECT_NEAR(noise.incoherent, 0, 1e-9);
}

// Cells that differ from the event's shared deviation by a constant have no
// noise of their own, exactly, also when that deviation is a third of a count
// (three live cells, one a count above its pedestal in every event): the
// residuals' sums are taken in whole counts.
TEST(CoherentNoise, ConstantResidualsReadNoOwnNoiseExactly) {
    auto run = std::make_unique<statistics::PedestalRun>(events);
    tables::ChannelTable samples{};
    Channel live{};
    live[0] = live[1] = live[2] = true;
    std::array<std::int32_t, tables::cells> pedestals{};
    pedestals.fill(2000);
    double sumSquares = 0;
    for (int e = 0; e < events; ++e) {
        const int step = (e * 7) % 5;  // the same for every cell of the event
        for (int i = 0; i < 3; ++i) samples[2][i] = 2000 + step + (i == 0 ? 1 : 0);
        const double shared = step + 1.0 / 3;
        sumSquares += shared * shared;
        run->addEvent(e, samples);
    }
    const coherent_noise::ChannelNoise noise = coherent_noise::measureChannel(*run, 2, pedestals, live);
    ASSERT_TRUE(noise.known);
    EXPECT_EQ(noise.incoherent, 0.0);
    EXPECT_NEAR(noise.coherent, std::sqrt(sumSquares / events), 1e-12);
}

// The incoherent noise is the median of the cells' RMS: a few cells far
// noisier than the rest do not move it, and with an even count it is the
// mean of the middle two.
TEST(CoherentNoise, IncoherentIsTheMedianOfTheCells) {
    auto run = std::make_unique<statistics::PedestalRun>(events);
    tables::ChannelTable samples{};
    Channel live{};
    // Four live cells in pairs of opposite sign: own noise 1, 1, 3, 3 (cells
    // 0-3), then a fifth of 9 in cell 4 with its opposite in cell 5.
    const int own[] = {1, 1, 3, 3, 9, 9};
    for (int e = 0; e < events; ++e) {
        for (int i = 0; i < 6; ++i) samples[0][i] = 100 + ((i + e) % 2 == 0 ? own[i] : -own[i]);
        run->addEvent(e, samples);
    }
    std::array<std::int32_t, tables::cells> at100;
    at100.fill(100);
    for (int i = 0; i < 4; ++i) live[i] = true;
    EXPECT_NEAR(coherent_noise::measureChannel(*run, 0, at100, live).incoherent, 2, 1e-9) << "1, 1, 3, 3";
    live[4] = live[5] = true;
    EXPECT_NEAR(coherent_noise::measureChannel(*run, 0, at100, live).incoherent, 3, 1e-9) << "1, 1, 3, 3, 9, 9";
}

// Gaussian noise of its own in every cell, rounded as an ADC does: the mean
// of 256 cells keeps 1/16 of it; a shared Gaussian part comes out as itself,
// and the cells' own noise is not moved by it.
TEST(CoherentNoise, GaussianNoiseOverSeeds) {
    const double own = 1.5, rounded = std::sqrt(own * own + 1.0 / 12);
    for (const double shared : {0.0, 3.0}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("shared " + std::to_string(shared) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            std::normal_distribution<double> gaussian;
            auto run = std::make_unique<statistics::PedestalRun>(events);
            tables::ChannelTable pedestals{}, samples{};
            for (auto& channel : pedestals)
                for (int i = 0; i < tables::cells; ++i) channel[i] = 2000 + i;
            double sumSquares = 0;
            for (int e = 0; e < events; ++e) {
                const double common = shared * gaussian(random);
                sumSquares += common * common;
                for (int c = 0; c < tables::channels; ++c)
                    for (int i = 0; i < tables::cells; ++i)
                        samples[c][i] = static_cast<std::int32_t>(
                            std::floor(pedestals[c][i] + common + own * gaussian(random) + 0.5));
                run->addEvent(e, samples);
            }
            const coherent_noise::ChannelNoise noise = coherent_noise::measureChannel(*run, 0, pedestals[0], allLive());
            // Over 300 events an RMS is known to about 4 %: the own noise's
            // 1/16 is checked to 15 %; the shared part, drawn here, to 2 %.
            if (shared == 0) {
                EXPECT_NEAR(noise.coherent, rounded / 16, 0.15 * rounded / 16);
            } else {
                const double expected = std::sqrt(sumSquares / events + rounded * rounded / tables::cells);
                EXPECT_NEAR(noise.coherent, expected, 0.02 * expected);
            }
            EXPECT_NEAR(noise.incoherent, rounded, 0.03 * rounded);
        }
    }
}

}  // namespace
