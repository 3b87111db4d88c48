#include "logic/statistics.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "logic/number_format.h"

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

}  // namespace
