#include "logic/analysis/statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "logic/formats/number_format.h"

namespace {

constexpr int pedestalEvents = 300;
using Events = std::array<std::uint32_t, pedestalEvents>;

TEST(PedestalMedian, AnyOrderOfZeroTo299Gives150) {
    std::mt19937 random(3);
    Events values;
    std::iota(values.begin(), values.end(), 0u);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(values.begin(), values.end(), random);
        Events copy = values;
        EXPECT_EQ(statistics::pedestalMedian(copy), 150u);
    }
    std::reverse(values.begin(), values.end());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(statistics::pedestalMedian(values), 150u);
}

struct MedianCase {
    const char* what;
    int count;  // the first `count` values are `value`, the rest `other`
    std::uint32_t value;
    std::uint32_t other;
    std::uint32_t expected;
};

TEST(PedestalMedian, MajoritiesAndTheUpperMiddle) {
    const MedianCase cases[] = {
        {"151 equal, rest above", 151, 7, 1000, 7},
        {"151 equal, rest below", 151, 7, 0, 7},
        {"150 equal, rest above: the upper middle is not theirs", 150, 7, 1000, 1000},
        {"150 equal, rest below", 150, 7, 0, 7},
        // As signed values the high ones would sort first and give 5.
        {"unsigned order: values from 2^31 sort last", 150, 0xffffffffu, 5, 0xffffffffu},
        {"unsigned order: 2^31 above 2^31 - 1", 150, 0x80000000u, 0x7fffffffu, 0x80000000u},
    };
    std::mt19937 random(5);
    for (const MedianCase& c : cases) {
        Events values;
        for (int k = 0; k < pedestalEvents; ++k) values[k] = k < c.count ? c.value : c.other;
        std::shuffle(values.begin(), values.end(), random);
        EXPECT_EQ(statistics::pedestalMedian(values), c.expected) << c.what;
    }
}

// Each cell gets its own shuffled run, so an index mix-up between channel,
// cell and event shows as a wrong median.
TEST(PedestalRun, MedianOfEveryCell) {
    auto run = std::make_unique<statistics::PedestalRun>(pedestalEvents);
    tables::ChannelTable samples{};
    for (int e = 0; e < pedestalEvents; ++e) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) samples[c][i] = 1000 * c + i + (e * 7 + c + i) % 300;
        run->addEvent(e, samples);
    }
    tables::ChannelTable pedestals{};
    run->medians(pedestals);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(pedestals[c][i], 1000 * c + i + 150) << c << "," << i;
}

// The board's words are 16 bits: a run keeps them whole, the highest too,
// and reads them right either side of the middle word.
TEST(PedestalRun, KeepsTheBoardsWholeWords) {
    statistics::PedestalRun run(3);
    const std::uint16_t words[5][3] = {
        {65535, 65534, 65535}, {40000, 0, 40000}, {4096, 4095, 4097}, {32768, 32767, 32769}, {0, 65535, 0}};
    const struct {
        int channel, cell;
        const std::uint16_t* values;
        std::uint32_t median;
        double mean;
    } cells[] = {{0, 0, words[0], 65535, 65534 + 2.0 / 3},
                 {1, 7, words[1], 40000, 80000 / 3.0},
                 {3, 255, words[2], 4096, 4096},
                 {2, 100, words[3], 32768, 32768},
                 {2, 101, words[4], 0, 65535 / 3.0}};
    tables::ChannelTable samples{};
    for (int e = 0; e < 3; ++e) {
        for (const auto& cell : cells) samples[cell.channel][cell.cell] = cell.values[e];
        run.addEvent(e, samples);
    }
    statistics::SpreadTable spreads{};
    run.spreads(spreads);
    for (const auto& cell : cells) {
        for (int e = 0; e < 3; ++e) EXPECT_EQ(run.cellValues(cell.channel, cell.cell)[e], cell.values[e]);
        EXPECT_EQ(spreads[cell.channel][cell.cell].median, cell.median) << cell.values[0];
        EXPECT_NEAR(spreads[cell.channel][cell.cell].mean, cell.mean, 1e-9) << cell.values[0];
    }
    tables::ChannelTable pedestals{};
    run.medians(pedestals);
    for (const auto& cell : cells) EXPECT_EQ(pedestals[cell.channel][cell.cell], static_cast<int>(cell.median));
}

struct BaselineCase {
    const char* what;
    std::array<float, 256> values;
    float expected;
};

std::array<float, 256> baselineValues(float (*valueOf)(int)) {
    std::array<float, 256> values;
    for (int k = 0; k < 256; ++k) values[k] = valueOf(k);
    return values;
}

TEST(DcBaseline, ElementsAt128And129) {
    const BaselineCase cases[] = {
        {"k - 100: not the middle pair (27.5)", baselineValues([](int k) { return k - 100.0f; }), 28.5f},
        {"all equal", baselineValues([](int) { return -3.0f; }), -3.0f},
        {"129 low, 127 high", baselineValues([](int k) { return k < 129 ? 1.0f : 5.0f; }), 3.0f},
        {"128 low, 128 high", baselineValues([](int k) { return k < 128 ? 1.0f : 5.0f; }), 5.0f},
        {"130 low, 126 high", baselineValues([](int k) { return k < 130 ? 1.0f : 5.0f; }), 1.0f},
    };
    std::mt19937 random(11);
    for (const BaselineCase& c : cases) {
        for (int round = 0; round < 5; ++round) {
            std::array<float, 256> values = c.values;
            std::shuffle(values.begin(), values.end(), random);
            EXPECT_EQ(statistics::dcBaseline(values), c.expected) << c.what;
        }
    }
}

struct AverageCase {
    const char* what;
    std::array<std::int32_t, 256> pedestals;
    float expected;
    const char* text;
};

std::array<std::int32_t, 256> pedestalValues(std::int32_t (*valueOf)(int)) {
    std::array<std::int32_t, 256> values;
    for (int k = 0; k < 256; ++k) values[k] = valueOf(k);
    return values;
}

TEST(ChannelAverage, SinglePrecisionInCellOrder) {
    const AverageCase cases[] = {
        {"0..255", pedestalValues([](int k) { return k; }), 127.5f, "127.5"},
        {"2..255 and two zeros", pedestalValues([](int k) { return k < 254 ? k + 2 : 0; }), 127.49609375f, "127.496"},
        {"sum 262145", pedestalValues([](int k) { return k == 0 ? 1025 : 1024; }), 1024.00390625f, "1024"},
        {"all 7", pedestalValues([](int) { return 7; }), 7.0f, "7"},
        {"negative", pedestalValues([](int k) { return -k; }), -127.5f, "-127.5"},
        // In single precision, 2^24 + 1 stays 2^24 at every step.
        {"2^24 first, then ones", pedestalValues([](int k) { return k == 0 ? 16777216 : 1; }), 65536.0f, "65536"},
    };
    for (const AverageCase& c : cases) {
        const float average = statistics::channelAverage(c.pedestals);
        EXPECT_EQ(average, c.expected) << c.what;
        EXPECT_EQ(number_format::formatFloat(average), c.text) << c.what;
    }
}

// ---- a cell's spread over a pedestal run

struct SpreadCase {
    const char* what;
    std::vector<std::uint32_t> values;
    std::uint32_t median;
    double mean, rms, lowerQuartile, upperQuartile;
};

std::vector<std::uint32_t> valuesOf(int count, std::uint32_t (*valueOf)(int)) {
    std::vector<std::uint32_t> values(count);
    for (int k = 0; k < count; ++k) values[k] = valueOf(k);
    return values;
}

// The quartiles count each integer as the unit interval around it: Q(p) =
// v - 0.5 + (p * count - below) / equal.
TEST(CellSpread, MedianMomentsAndGroupedQuartiles) {
    const SpreadCase cases[] = {
        {"300 equal values: quartiles a quarter count either side", valuesOf(300, [](int) { return 7u; }), 7, 7, 0,
         6.75, 7.25},
        {"150 tens, 150 twelves", valuesOf(300, [](int k) { return k < 150 ? 10u : 12u; }), 12, 11, 1, 10, 12},
        {"0..299, counted in a histogram", valuesOf(300, [](int k) { return static_cast<std::uint32_t>(k); }), 150,
         149.5, 86.60206, 74.5, 224.5},
        {"0, 10, ..., 2990: too wide for the histogram, sorted instead",
         valuesOf(300, [](int k) { return static_cast<std::uint32_t>(10 * k); }), 1500, 1495, 866.0206, 749.5, 2249.5},
        {"values near 2^32: sums taken from the lowest",
         valuesOf(300, [](int k) { return 0xffffff00u + static_cast<std::uint32_t>(k % 2); }), 0xffffff01u,
         4294967040.5, 0.5, 4294967040.0, 4294967041.0},
        {"three values", std::vector<std::uint32_t>{5, 1, 3}, 3, 3, std::sqrt(8.0 / 3), 0.5 + 0.75, 4.5 + 0.25},
    };
    std::mt19937 random(17);
    statistics::SpreadScratch scratch;
    for (const SpreadCase& c : cases) {
        std::vector<std::uint32_t> values = c.values;
        std::shuffle(values.begin(), values.end(), random);
        const std::vector<std::uint32_t> before = values;
        const statistics::CellSpread spread =
            statistics::cellSpread(values.data(), static_cast<int>(values.size()), scratch);
        EXPECT_EQ(spread.median, c.median) << c.what;
        EXPECT_NEAR(spread.mean, c.mean, 1e-6) << c.what;
        EXPECT_NEAR(spread.rms, c.rms, 1e-3) << c.what;
        EXPECT_NEAR(spread.lowerQuartile, c.lowerQuartile, 1e-9) << c.what;
        EXPECT_NEAR(spread.upperQuartile, c.upperQuartile, 1e-9) << c.what;
        EXPECT_EQ(values, before) << c.what << ": the values are only read";
    }
}

// Rounded normal noise of 1.5 counts: whole-count quartiles would give an
// interquartile range of 1, 2 or 3 counts (0.74 to 2.2 sigma; 3 for a mean
// halfway between counts); the grouped ones come within a few per cent
// (rounding widens them a little) whatever the mean's fraction.
TEST(CellSpread, InterquartileOfRoundedNoiseGivesItsSigma) {
    std::mt19937 random(23);
    statistics::SpreadScratch scratch;
    for (double fraction : {0.0, 0.25, 0.5, 0.75}) {
        std::normal_distribution<double> noise(2300 + fraction, 1.5);
        std::vector<std::uint32_t> values(30000);
        for (std::uint32_t& v : values) v = static_cast<std::uint32_t>(std::lround(noise(random)));
        const statistics::CellSpread spread =
            statistics::cellSpread(values.data(), static_cast<int>(values.size()), scratch);
        EXPECT_NEAR(spread.interquartile() / 1.349, 1.5, 0.1) << "mean 2300 + " << fraction;
        // Rounding adds 1/12 count squared to the variance.
        EXPECT_NEAR(spread.rms, std::sqrt(1.5 * 1.5 + 1.0 / 12), 0.03) << "mean 2300 + " << fraction;
    }
}

// Values farther than factor * max(robust sigma, floor) from the median, in
// a cell counted into the histogram and in one that must be sorted.
TEST(CellSpread, ValuesOutsideTheRulesDistance) {
    // 200 values at 2000 +- 3 (29 each of 1997 to 2000, 28 each of 2001 to
    // 2003) and 10 spikes each at +40 and -40: quartiles 1998.05 and 2001.89,
    // a robust sigma of 2.85.
    std::vector<std::uint32_t> narrow;
    for (int k = 0; k < 200; ++k) narrow.push_back(2000 + k % 7 - 3);
    for (int k = 0; k < 10; ++k) {
        narrow.push_back(2040);
        narrow.push_back(1960);
    }
    std::vector<std::uint32_t> wide = narrow;  // the first value far from the rest: sorted
    wide.insert(wide.begin(), 9000);
    struct Case {
        const char* what;
        statistics::OutlierRule rule;
        int narrowOutside, wideOutside;
    };
    const Case cases[] = {
        {"no rule counts none", {}, 0, 0},
        {"6 sigma: the spikes (and the far value)", {6, 0.5}, 20, 21},
        {"1 sigma: the values at +-3 too", {1, 0.5}, 20 + 29 + 28, 21 + 29 + 28},
        {"a floor of 10 counts: 60 covers the spikes", {6, 10}, 0, 1},
        {"15 sigma: 42.7, beyond the spikes", {15, 0.5}, 0, 1},
    };
    statistics::SpreadScratch scratch;
    for (const Case& c : cases) {
        const statistics::CellSpread inHistogram =
            statistics::cellSpread(narrow.data(), static_cast<int>(narrow.size()), scratch, c.rule);
        EXPECT_EQ(inHistogram.outside, c.narrowOutside) << c.what;
        const statistics::CellSpread sorted =
            statistics::cellSpread(wide.data(), static_cast<int>(wide.size()), scratch, c.rule);
        EXPECT_EQ(sorted.outside, c.wideOutside) << c.what;
        // The histogram was left clear: the next cell's figures are its own.
        const statistics::CellSpread again =
            statistics::cellSpread(narrow.data(), static_cast<int>(narrow.size()), scratch, c.rule);
        EXPECT_EQ(again.outside, inHistogram.outside) << c.what;
        EXPECT_EQ(again.rms, inHistogram.rms) << c.what;
    }
}

// Every cell its own values, so a channel, cell or event mix-up shows; one
// cell wide enough to be sorted rather than counted.
TEST(PedestalRun, SpreadsOfEveryCell) {
    auto run = std::make_unique<statistics::PedestalRun>(pedestalEvents);
    tables::ChannelTable samples{};
    for (int e = 0; e < pedestalEvents; ++e) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) samples[c][i] = 1000 * c + i + (e % 3) * (1 + c);
        samples[3][255] = e < 100 ? 0 : 4095;
        run->addEvent(e, samples);
    }
    // Values base, base + step and base + 2 step, 100 each: quartiles base +
    // 0.25 and base + 2 step - 0.25, a robust sigma of (2 step - 0.5) / 1.349,
    // more than half a step.
    auto spreads = std::make_unique<statistics::SpreadTable>();
    auto within = std::make_unique<statistics::SpreadTable>();
    auto floored = std::make_unique<statistics::SpreadTable>();
    run->spreads(*spreads, {0.5, 0});
    run->spreads(*within, {1, 0});
    run->spreads(*floored, {0.5, 10});
    tables::ChannelTable medians{};
    run->medians(medians);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            const statistics::CellSpread& spread = (*spreads)[c][i];
            ASSERT_EQ(static_cast<std::int32_t>(spread.median), medians[c][i]) << c << "," << i;
            if (c == 3 && i == 255) continue;
            const double step = 1 + c, base = 1000 * c + i;
            ASSERT_EQ(spread.median, base + step) << c << "," << i;
            ASSERT_NEAR(spread.rms, step * std::sqrt(2.0 / 3), 1e-9) << c << "," << i;
            ASSERT_EQ(spread.lowerQuartile, base + 0.25) << c << "," << i;
            ASSERT_EQ(spread.upperQuartile, base + 2 * step - 0.25) << c << "," << i;
            ASSERT_EQ(spread.outside, 200) << c << "," << i;
            ASSERT_EQ((*within)[c][i].outside, 0) << c << "," << i;
            ASSERT_EQ((*floored)[c][i].outside, 0) << c << "," << i;
        }
    // 100 zeros, 200 at 4095.
    const statistics::CellSpread& wide = (*spreads)[3][255];
    EXPECT_EQ(wide.median, 4095u);
    EXPECT_NEAR(wide.rms, 4095 * std::sqrt(2.0) / 3, 1e-6);
    EXPECT_EQ(wide.lowerQuartile, 0.25);
    EXPECT_EQ(wide.upperQuartile, 4095.125);
    EXPECT_EQ(wide.outside, 100);
}

// The median and robust spread of a board's or a lot's figures.
TEST(FigureMedian, MiddleOrMeanOfTheMiddleTwo) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    const Case cases[] = {
        {{}, 0}, {{4}, 4}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{5, 5, 1, 5}, 5}, {{-1, 1e9, 2, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(statistics::median(c.values), c.median);
}

TEST(FigureMedian, RobustSpreadIgnoresAFewOutliers) {
    // Distances from 10: 1 1 0 1 1 90 -> median 1.
    const std::vector<double> values = {9, 11, 10, 9, 11, 100};
    EXPECT_DOUBLE_EQ(statistics::robustSpread(values, 10), statistics::madToSigma * 1);
    EXPECT_DOUBLE_EQ(statistics::robustSpread({}, 10), 0);
    // Normally spread values: the standard deviation.
    std::mt19937 random(7);
    std::normal_distribution<double> normal(50, 3);
    std::vector<double> many(20001);
    for (double& v : many) v = normal(random);
    EXPECT_NEAR(statistics::robustSpread(many, statistics::median(many)), 3, 0.1);
}

}  // namespace
