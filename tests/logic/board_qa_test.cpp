// The board checks against small synthetic boards: pedestal tables, runs of
// noisy samples and scans, each with known faults.
#include "logic/analysis/board_qa.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "defect_list.h"
#include "logic/pages/figure.h"

namespace {

using board_qa::Defect;
using board_qa::DefectKind;
using board_qa::Measure;
using board_qa::wholeChannel;
using defect_test::expectDefects;
using defect_test::ExpectedDefect;

// ---- classification of pedestal tables

// Pedestals spread by about 14 counts around 2000 + 100 c, noise 1.4-1.6.
struct PedestalBoard {
    tables::ChannelTable pedestals{};
    tables::FloatTable noise{};
    PedestalBoard() {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) {
                pedestals[c][i] = 2000 + 100 * c + static_cast<int>(std::lround(20 * std::sin(i * 1.7 + c)));
                noise[c][i] = 1.5f + 0.1f * static_cast<float>(std::sin(i * 0.37));
            }
    }
};

TEST(PedestalDefects, HealthyTableHasNoneAndItsChannelFigures) {
    const PedestalBoard board;
    const qa_limits::Limits limits;
    const board_qa::PedestalQa qa = board_qa::classifyPedestals(board.pedestals, &board.noise, limits);
    expectDefects(qa.defects, {}, "healthy");
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(qa.channels[c].pedestalMedian, 2000 + 100 * c, 2);
        // 20 sin: its median distance is 20 sin(pi/4), its spread 1.4826 times that.
        EXPECT_NEAR(qa.channels[c].pedestalSpread, 21, 1);
        EXPECT_NEAR(qa.channels[c].noiseMedian, 1.5, 0.02);
        EXPECT_NEAR(qa.channels[c].noiseMax, 1.6, 0.001);
        EXPECT_FALSE(qa.channels[c].dead);
    }
}

// One fault at a time in channel 1, cell 40 (the neighbour, cell 41, in
// the combined cases): exactly the defect it should be, and no other.
TEST(PedestalDefects, EachFaultGivesOneDefectOfItsKind) {
    struct Case {
        const char* what;
        int pedestal40;  // 0: unchanged
        float noise40;   // 0: unchanged
        std::vector<ExpectedDefect> expected;
    };
    const int healthy = 0;
    const std::vector<Case> cases = {
        {"no noise", healthy, 0.05f, {{1, 40, DefectKind::Dead, Measure::noise}}},
        {"pinned at 0, with noise", -1, 0, {{1, 40, DefectKind::Dead, Measure::pedestal}}},
        {"pinned at 4095", 4095, 0, {{1, 40, DefectKind::Dead, Measure::pedestal}}},
        {"noisy", healthy, 3.5f, {{1, 40, DefectKind::Noisy, Measure::noise}}},
        {"noisy at exactly twice the median: not yet", healthy, 3.0f, {}},
        {"far above", 2300, 0, {{1, 40, DefectKind::PedestalOutlier, Measure::pedestal}}},
        // Between 1900 and the rest (2080-2120) lies all of 1920-2047, where
        // bit 7 is 1, and no pedestal has it: a gap, not a stuck bit.
        {"far below", 1900, 0, {{1, 40, DefectKind::PedestalOutlier, Measure::pedestal}}},
        {"within six spreads", 2170, 0, {}},
        {"outlying and noisy: noisy", 2400, 4.0f, {{1, 40, DefectKind::Noisy, Measure::noise}}},
        {"outlying and no noise: dead", 2400, 0.0001f, {{1, 40, DefectKind::Dead, Measure::noise}}},
    };
    const qa_limits::Limits limits;
    for (const Case& c : cases) {
        PedestalBoard board;
        if (c.pedestal40 != 0) board.pedestals[1][40] = c.pedestal40 < 0 ? 0 : c.pedestal40;
        if (c.noise40 != 0) board.noise[1][40] = c.noise40;
        const board_qa::PedestalQa qa = board_qa::classifyPedestals(board.pedestals, &board.noise, limits);
        expectDefects(qa.defects, c.expected, c.what);
        if (qa.defects.empty()) continue;
        const Defect& defect = qa.defects[0];
        EXPECT_EQ(defect.value, defect.measure == Measure::noise ? board.noise[1][40] : board.pedestals[1][40])
            << c.what;
    }
}

TEST(PedestalDefects, DeadChannelIsOneDefectAndItsOtherChannelsStillCount) {
    PedestalBoard board;
    for (int i = 0; i < 256; ++i) board.noise[2][i] = i % 2 ? 0.0f : 0.03f;
    board.pedestals[2][7] = 4095;
    board.noise[3][9] = 5;
    const board_qa::PedestalQa qa = board_qa::classifyPedestals(board.pedestals, &board.noise, qa_limits::Limits());
    expectDefects(
        qa.defects,
        {{2, wholeChannel, DefectKind::DeadChannel, Measure::noise}, {3, 9, DefectKind::Noisy, Measure::noise}},
        "channel 2 dead");
    EXPECT_TRUE(qa.channels[2].dead);
    EXPECT_EQ(qa.channels[2].deadCells, 0);
    // Every cell dead but one: the channel lives, with 255 dead cells.
    board.noise[2][100] = 1.5f;
    const board_qa::PedestalQa one = board_qa::classifyPedestals(board.pedestals, &board.noise, qa_limits::Limits());
    EXPECT_FALSE(one.channels[2].dead);
    EXPECT_EQ(one.channels[2].deadCells, 255);
    EXPECT_EQ(one.channels[2].noiseMedian, 1.5);
}

TEST(PedestalDefects, LimitsDecide) {
    PedestalBoard board;
    board.noise[0][3] = 3.5f;
    board.pedestals[0][5] += 150;  // 166 from the median: over 6, under 10 spreads
    board.noise[0][6] = 0.15f;
    qa_limits::Limits limits;
    expectDefects(board_qa::classifyPedestals(board.pedestals, &board.noise, limits).defects,
                  {{0, 3, DefectKind::Noisy, Measure::noise}, {0, 5, DefectKind::PedestalOutlier, Measure::pedestal}},
                  "defaults");
    limits.noisyFactor = 2.5;
    limits.pedestalOutlierFactor = 10;
    limits.deadNoiseMax = 0.2;
    expectDefects(board_qa::classifyPedestals(board.pedestals, &board.noise, limits).defects,
                  {{0, 6, DefectKind::Dead, Measure::noise}}, "wider limits, a higher dead noise");
}

// All pedestals equal: the spread is 0 and its floor (2 counts) decides.
TEST(PedestalDefects, SpreadFloorKeepsAFlatChannelFromOutliersOfACount) {
    tables::ChannelTable pedestals{};
    tables::FloatTable noise{};
    for (auto& channel : pedestals) channel.fill(2300);
    for (auto& channel : noise) channel.fill(1.5f);
    pedestals[0][1] = 2301;
    pedestals[0][2] = 2312;
    pedestals[0][3] = 2287;
    const board_qa::PedestalQa qa = board_qa::classifyPedestals(pedestals, &noise, qa_limits::Limits());
    EXPECT_EQ(qa.channels[0].pedestalSpread, 0);
    expectDefects(qa.defects, {{0, 3, DefectKind::PedestalOutlier, Measure::pedestal}}, "flat channel");
}

TEST(PedestalDefects, UnknownNoiseLeavesPinnedAndOutliersOnly) {
    PedestalBoard board;
    board.pedestals[0][1] = 0;
    board.pedestals[1][2] = 3000;
    board.noise[1][3] = 0;   // not known: not dead
    board.noise[1][4] = 40;  // not known: not noisy
    const board_qa::PedestalQa qa = board_qa::classifyPedestals(board.pedestals, nullptr, qa_limits::Limits());
    EXPECT_FALSE(qa.noiseKnown);
    expectDefects(qa.defects,
                  {{0, 1, DefectKind::Dead, Measure::pedestal}, {1, 2, DefectKind::PedestalOutlier, Measure::pedestal}},
                  "noise unknown");
    const std::string summary = board_qa::pedestalSummary(qa);
    EXPECT_EQ(summary.substr(0, summary.find('\n') + 1),
              "CH0: pedestal median 2000 spread 20.8, noise unknown, defects: 1 dead, 0 outliers\n");
}

// ---- a pedestal run of noisy samples

// Rounded normal noise around 2100 + cell (within 2048-2559, where bits 9
// to 11 do not change); channel 0 holds the faults.
// Channel `stuckChannel` has the bits of stuckMask forced to stuckValue.
struct NoisyRun {
    std::unique_ptr<statistics::PedestalRun> run;
    explicit NoisyRun(unsigned seed, int events = 300, int stuckChannel = -1, int stuckMask = 0, int stuckValue = 0)
        : run(new statistics::PedestalRun(events)) {
        std::mt19937 random(seed);
        std::normal_distribution<double> unit(0, 1);
        std::uniform_real_distribution<double> chance(0, 1);
        tables::ChannelTable samples{};
        for (int e = 0; e < events; ++e) {
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < 256; ++i) {
                    double sigma = 1.5, value = 2100 + i + 7 * c;
                    if (c == 0 && i == 10) sigma = 6;                             // noisy
                    if (c == 0 && i == 20 && chance(random) < 0.05) value += 80;  // spiking
                    if (c == 0 && i == 30 && e == 150) value += 80;               // one spike only
                    if (c == 0 && i == 40 && chance(random) < 0.05) value -= 25;  // spiking downwards
                    if (c == 0 && i == 50) sigma = 0;                             // dead
                    samples[c][i] = static_cast<std::int32_t>(std::lround(value + sigma * unit(random)));
                    if (c == stuckChannel) samples[c][i] = (samples[c][i] & ~stuckMask) | stuckValue;
                }
            run->addEvent(e, samples);
        }
    }
};

// The defects of a NoisyRun's channel 0, in order.
const std::vector<ExpectedDefect> noisyRunDefects = {{0, 10, DefectKind::Noisy, Measure::noise},
                                                     {0, 20, DefectKind::Spikes, Measure::spikeFraction},
                                                     {0, 30, DefectKind::Noisy, Measure::noise},
                                                     {0, 40, DefectKind::Spikes, Measure::spikeFraction},
                                                     {0, 50, DefectKind::Dead, Measure::noise}};

TEST(PedestalRunDefects, SpikesNoiseAndDeadCellsFromTheSamples) {
    const qa_limits::Limits limits;
    for (unsigned seed : {1u, 2u, 3u}) {
        const NoisyRun noisy(seed);
        const board_qa::PedestalQa qa = board_qa::analysePedestalRun(*noisy.run, limits);
        // A spiking cell's RMS is far above twice the median, yet it is
        // spiking only; one spike in 300 events is under the fraction, and
        // the RMS it adds makes the cell noisy.
        expectDefects(qa.defects, noisyRunDefects, "seed " + std::to_string(seed));
        EXPECT_GT(qa.noise[0][20], 3 * 1.5) << "the spikes swell the RMS";
        EXPECT_NEAR(qa.spikeFraction[0][20], 0.05, 0.03);
        EXPECT_NEAR(qa.spikeFraction[0][30], 1.0 / 300, 1e-6);
        EXPECT_NEAR(qa.robustNoise[0][20], 1.5, 0.3) << "the robust noise is not moved by spikes";
        EXPECT_EQ(qa.robustNoise[0][50], limits.spikeNoiseFloor);
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(qa.channels[c].noiseMedian, std::sqrt(1.5 * 1.5 + 1.0 / 12), 0.05);
            for (int i = 0; i < 256; ++i) {
                if (c == 0 && i % 10 == 0 && i <= 50) continue;
                ASSERT_NEAR(qa.pedestals[c][i], 2100 + i + 7 * c, 1) << c << "," << i;
                ASSERT_NEAR(qa.noise[c][i], 1.53, 0.25) << c << "," << i;
                ASSERT_EQ(qa.spikeFraction[c][i], 0.0f) << c << "," << i;
            }
        }
    }
}

// The spike rule at its default limit (spikes in more than 1 % of the run's
// events): a cell that spikes in 4 of 300 events (1.3 %) is spiking; one that
// spikes in 2 (0.7 %) is not, and the RMS its two spikes add makes it noisy.
TEST(PedestalRunDefects, SpikeFractionLimitSeparatesSpikingFromNoisy) {
    struct Case {
        int cell;
        int everyNthEvent;  // the cell spikes in the events that are multiples of it
        DefectKind kind;
        double fraction;
    };
    const Case cases[] = {{60, 75, DefectKind::Spikes, 4.0 / 300}, {70, 150, DefectKind::Noisy, 2.0 / 300}};
    statistics::PedestalRun run(300);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 1.5);
    tables::ChannelTable samples{};
    for (int e = 0; e < 300; ++e) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) {
                double value = 2100 + i + noise(random);
                for (const Case& k : cases)
                    if (c == 0 && i == k.cell && e % k.everyNthEvent == 0) value += 80;
                samples[c][i] = static_cast<std::int32_t>(std::lround(value));
            }
        run.addEvent(e, samples);
    }
    const board_qa::PedestalQa qa = board_qa::analysePedestalRun(run, qa_limits::Limits());
    expectDefects(qa.defects,
                  {{0, 60, DefectKind::Spikes, Measure::spikeFraction}, {0, 70, DefectKind::Noisy, Measure::noise}},
                  "spikes in 4 and in 2 of 300 events");
    for (const Case& c : cases) EXPECT_NEAR(qa.spikeFraction[0][c.cell], c.fraction, 1e-6) << c.cell;
}

// Bit 3 held at 1 in channel 2: samples that cross a stretch where it would
// be 0 jump by 8 counts, so cells near the crossings look noisy or spiking.
// The channel's pedestals (each one of its cell's samples) never have the
// bit clear although they cover such stretches: the run finds the bit and
// reports nothing else of the channel. A bit the pedestals never cross
// (bit 10, 0 at 2100-2400) is not found. The tables as written tell the same.
TEST(PedestalRunDefects, StuckBitFromThePedestalsStandsForItsChannelsCells) {
    const qa_limits::Limits limits;
    for (const auto& [mask, value] : {std::pair<int, int>{8, 8}, {0x400 | 8, 8}}) {
        const NoisyRun noisy(5, 300, 2, mask, value);
        const board_qa::PedestalQa qa = board_qa::analysePedestalRun(*noisy.run, limits);
        std::vector<ExpectedDefect> expected = noisyRunDefects;
        expected.push_back({2, wholeChannel, DefectKind::StuckBit, Measure::bit});
        expectDefects(qa.defects, expected, "bits " + std::to_string(mask) + " held");
        ASSERT_EQ(qa.channels[2].stuckBits.size(), 1u);
        EXPECT_EQ(qa.channels[2].stuckBits[0].bit, 3);
        EXPECT_EQ(qa.channels[2].stuckBits[0].level, 1);
        EXPECT_GT(qa.channels[2].noiseMax, 3 * qa.channels[1].noiseMedian) << "the jumps are there";
        const std::string summary = board_qa::pedestalSummary(qa);
        EXPECT_NE(summary.find(", defects: 0 dead, stuck bits 3 (always 1)\nCH3"), std::string::npos) << summary;
        const board_qa::PedestalQa fromTables =
            board_qa::classifyPedestals(qa.pedestals, &qa.noise, limits, &qa.spikeFraction, &qa.sharedNoise);
        EXPECT_EQ(board_qa::pedestalSummary(fromTables), summary);
    }
}

TEST(PedestalRunDefects, SummaryLinesForTheTerminal) {
    const NoisyRun noisy(4);
    const board_qa::PedestalQa qa = board_qa::analysePedestalRun(*noisy.run, qa_limits::Limits());
    const std::string text = board_qa::pedestalSummary(qa);
    // Channel 1 holds rounded noise of 1.5 counts in every cell: an RMS of
    // sqrt(1.5^2 + 1/12) each, give or take 4 % over 300 events.
    const double rms = std::sqrt(1.5 * 1.5 + 1.0 / 12);
    EXPECT_NEAR(qa.channels[1].noiseMedian, rms, 0.05);
    EXPECT_GT(qa.channels[1].noiseMax, rms);
    EXPECT_LT(qa.channels[1].noiseMax, 1.2 * rms);
    const std::string noise = [&] {
        char figures[128];
        std::snprintf(figures, sizeof figures, "noise median %.2f max %.2f, coherent %.3f incoherent %.2f",
                      qa.channels[1].noiseMedian, qa.channels[1].noiseMax, qa.sharedNoise[1].coherent,
                      qa.sharedNoise[1].incoherent);
        return std::string(figures);
    }();
    // Pedestals 2100 + 7 c + cell: medians 2227.5 + 7 c (channel 0 without its dead cell 50),
    // spreads 1.4826 x 64.
    EXPECT_NE(text.find("CH0: pedestal median 2228 spread 94.9, noise median "), std::string::npos) << text;
    EXPECT_NE(text.find(", defects: 1 dead, 2 noisy, 0 outliers, 2 spiking\nCH1: pedestal median 2234.5 spread 94.9, " +
                        noise + ", defects: 0 dead, 0 noisy, 0 outliers, 0 spiking\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nDefective cells: 0:10 noisy, 0:20 spikes, 0:30 noisy, 0:40 spikes, 0:50 dead\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST(DefectLine, AtMostTwentyEntriesThenHowManyMore) {
    std::vector<Defect> defects = {{3, wholeChannel, DefectKind::DeadChannel, Measure::noise, 0},
                                   {1, wholeChannel, DefectKind::StuckBit, Measure::bit, 9}};
    for (int i = 0; i < 23; ++i) defects.push_back({0, i, DefectKind::Dead, Measure::noise, 0});
    const std::string line = board_qa::defectLine(defects);
    EXPECT_EQ(line.substr(0, 56), "Defective cells: 3:all dead_channel, 1:all stuck_bit 9, ");
    EXPECT_NE(line.find(", 0:17 dead and 5 more\n"), std::string::npos) << line;
    EXPECT_EQ(line.find("0:18"), std::string::npos) << line;
    EXPECT_EQ(board_qa::defectLine({}), "Defective cells: none\n");
    const std::string twenty =
        "Defective cells: 3:all dead_channel, 1:all stuck_bit 9, 0:0 dead, 0:1 dead, 0:2 dead, 0:3 dead, 0:4 dead, "
        "0:5 dead, 0:6 dead, 0:7 dead, 0:8 dead, 0:9 dead, 0:10 dead, 0:11 dead, 0:12 dead, 0:13 dead, 0:14 dead, "
        "0:15 dead, 0:16 dead, 0:17 dead";
    EXPECT_EQ(line, twenty + " and 5 more\n");
    defects.resize(20);
    EXPECT_EQ(board_qa::defectLine(defects), twenty + "\n");
}

// ---- scans

constexpr int firstCode = 10, codeStep = 20, scanSteps = 170;

// A cell's level at a code before the ADC: gain and offset vary by cell.
struct ScanBoard {
    double gain[4][256];
    double offset[4][256];
    ScanBoard() {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) {
                gain[c][i] = 1.2 + 0.004 * std::sin(i * 0.9 + c);
                offset[c][i] = -300 + 30 * std::cos(i * 1.3);
            }
    }
    // Rounded and clipped like a 12-bit sample; `adc` may then spoil bits.
    std::vector<tables::ScanStep> steps(int (*adc)(int channel, int value) = nullptr, int from = firstCode,
                                        int to = firstCode + codeStep * (scanSteps - 1)) const {
        std::vector<tables::ScanStep> result;
        for (int code = from; code <= to; code += codeStep) {
            tables::ScanStep step;
            step.code = code;
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < 256; ++i) {
                    const double level = offset[c][i] + gain[c][i] * code;
                    int value = static_cast<int>(std::lround(std::min(4095.0, std::max(0.0, level))));
                    if (adc != nullptr) value = adc(c, value);
                    step.pedestals[c][i] = static_cast<float>(value);
                }
            result.push_back(step);
        }
        return result;
    }
};

TEST(ScanFits, EachCellsLineFromTheStepsNeitherClippedNorPinned) {
    ScanBoard board;
    board.offset[2][5] = 200;  // reaches 4095 before the last step
    const std::vector<tables::ScanStep> steps = board.steps();
    const board_qa::ScanQa qa = board_qa::analyseScan(steps, qa_limits::Limits());
    EXPECT_EQ(qa.steps, 170);
    expectDefects(qa.defects, {}, "healthy scan");
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 256; ++i) {
            const board_qa::CellFit& fit = qa.fits[c][i];
            // Steps whose level is within 4 counts of 0 or 4095 are left out.
            int used = 0;
            for (const tables::ScanStep& step : steps) used += step.pedestals[c][i] > 4 && step.pedestals[c][i] < 4091;
            ASSERT_EQ(fit.steps, used) << c << "," << i;
            ASSERT_TRUE(fit.fitted);
            ASSERT_NEAR(fit.gain, board.gain[c][i], 1e-3) << c << "," << i;
            ASSERT_NEAR(fit.offset, board.offset[c][i], 1) << c << "," << i;
            // Rounding only; with a gain near 24 counts per step it drifts
            // slowly, so the residuals are not those of random rounding.
            ASSERT_LT(fit.inl, 1) << c << "," << i;
        }
        EXPECT_NEAR(qa.channels[c].gainMedian, 1.2, 0.001);
        EXPECT_LT(qa.channels[c].inlMax, 1);
        EXPECT_TRUE(qa.channels[c].stuckBits.empty());
    }
    EXPECT_LT(qa.fits[2][5].steps, 165) << "its last steps are at 4095";
}

// One point far below the line is the largest residual, with its sign.
TEST(ScanFits, LargestResidualCountsPointsBelowTheLine) {
    const ScanBoard board;
    std::vector<tables::ScanStep> steps = board.steps();
    const float exact = static_cast<float>(board.offset[1][7] + board.gain[1][7] * steps[100].code);
    for (tables::ScanStep& step : steps) step.pedestals[1][7] = static_cast<float>(1000 + 1.25 * step.code);
    steps[100].pedestals[1][7] = 1000 + 1.25f * static_cast<float>(steps[100].code) - 40;
    steps[60].pedestals[1][8] = exact + 25;  // and one above, in the next cell
    const board_qa::ScanQa qa = board_qa::analyseScan(steps, qa_limits::Limits());
    const board_qa::CellFit& below = qa.fits[1][7];
    EXPECT_NEAR(below.inlSigned, -40 * (1 - 1.0 / 170), 0.5);
    EXPECT_EQ(below.inl, -below.inlSigned);
    EXPECT_EQ(below.inlCode, steps[100].code);
    EXPECT_NEAR(below.gain, 1.25, 0.001);
    const board_qa::CellFit& above = qa.fits[1][8];
    EXPECT_GT(above.inlSigned, 20);
    EXPECT_EQ(above.inlCode, steps[60].code);
    EXPECT_GE(qa.channels[1].inlMax, below.inl);
}

TEST(ScanFits, DeadCellsAndGainOutliers) {
    ScanBoard board;
    board.gain[0][1] = 0;  // no response, at 1000
    board.offset[0][1] = 1000;
    board.gain[0][2] = 0.1;     // below a tenth of the channel's gain
    board.gain[0][3] = 0.6;     // half: an outlier, not dead
    board.gain[0][4] = 1.3;     // an outlier above
    board.gain[0][5] = 1.235;   // 3 % off: within six floors of 0.5 %
    board.offset[0][6] = 5000;  // pinned at 4095 throughout
    board.offset[0][7] = 4050;  // two steps below 4091 before it clips: too few to fit
    const board_qa::ScanQa qa = board_qa::analyseScan(board.steps(), qa_limits::Limits());
    expectDefects(qa.defects,
                  {{0, 1, DefectKind::Dead, Measure::gain},
                   {0, 2, DefectKind::Dead, Measure::gain},
                   {0, 3, DefectKind::GainOutlier, Measure::gain},
                   {0, 4, DefectKind::GainOutlier, Measure::gain},
                   {0, 6, DefectKind::Dead, Measure::fitSteps},
                   {0, 7, DefectKind::Dead, Measure::fitSteps}},
                  "faults in channel 0");
    EXPECT_EQ(qa.fits[0][6].steps, 0);
    EXPECT_EQ(qa.fits[0][7].steps, 2);
    EXPECT_EQ(qa.channels[0].deadCells, 4);
    EXPECT_EQ(qa.channels[0].gainOutliers, 2);
    // The dead cells do not weigh on the channel's figures.
    EXPECT_NEAR(qa.channels[0].gainMedian, 1.2, 0.001);
    EXPECT_LT(qa.channels[0].inlMax, 1);

    for (int i = 0; i < 256; ++i) board.gain[3][i] = 0;
    const board_qa::ScanQa dead = board_qa::analyseScan(board.steps(), qa_limits::Limits());
    EXPECT_TRUE(dead.channels[3].dead);
    ASSERT_FALSE(dead.defects.empty());
    EXPECT_EQ(dead.defects.back().kind, DefectKind::DeadChannel);
    EXPECT_EQ(dead.defects.back().channel, 3);
    EXPECT_EQ(std::count_if(dead.defects.begin(), dead.defects.end(), [](const Defect& d) { return d.channel == 3; }),
              1);
}

// A bit held at one value shows when the scan's values cover a whole
// stretch where it would have the other; not before.
TEST(ScanFits, StuckBitsFoundWhereTheScanCrossesThem) {
    const ScanBoard board;
    const auto spoil = [](int channel, int value) {
        if (channel == 1) return value | 16;      // bit 4 held at 1
        if (channel == 3) return value & ~0x200;  // bit 9 held at 0
        if (channel == 2) return value | 0x800;   // bit 11 held at 1: folds the range, never crossed
        return value;
    };
    const board_qa::ScanQa qa = board_qa::analyseScan(board.steps(spoil), qa_limits::Limits());
    ASSERT_EQ(qa.channels[1].stuckBits.size(), 1u);
    EXPECT_EQ(qa.channels[1].stuckBits[0].bit, 4);
    EXPECT_EQ(qa.channels[1].stuckBits[0].level, 1);
    ASSERT_EQ(qa.channels[3].stuckBits.size(), 1u);
    EXPECT_EQ(qa.channels[3].stuckBits[0].bit, 9);
    EXPECT_EQ(qa.channels[3].stuckBits[0].level, 0);
    EXPECT_TRUE(qa.channels[0].stuckBits.empty());
    EXPECT_TRUE(qa.channels[2].stuckBits.empty());
    const auto stuck = std::count_if(qa.defects.begin(), qa.defects.end(),
                                     [](const Defect& d) { return d.kind == DefectKind::StuckBit; });
    EXPECT_EQ(stuck, 2);

    // Codes 2870 to 3170 keep every level within 3072..3583, where bit 9 is
    // 0 anyway: held at 0 it never shows; bit 4 still does.
    const board_qa::ScanQa middle = board_qa::analyseScan(board.steps(spoil, 2870, 3170), qa_limits::Limits());
    EXPECT_EQ(middle.steps, 16);
    EXPECT_TRUE(middle.channels[3].stuckBits.empty());
    EXPECT_EQ(middle.channels[1].stuckBits.size(), 1u);
    expectDefects(middle.defects, {{1, wholeChannel, DefectKind::StuckBit, Measure::bit}}, "middle codes");
}

// ---- both together

TEST(CombinedDefects, OneDefectPerCellByOrderAndDeadChannelsAlone) {
    board_qa::PedestalQa pedestal;
    pedestal.defects = {{0, 1, DefectKind::Dead, Measure::noise, 0.01},
                        {0, 2, DefectKind::Noisy, Measure::noise, 5},
                        {0, 3, DefectKind::PedestalOutlier, Measure::pedestal, 2600},
                        {0, 4, DefectKind::Spikes, Measure::spikeFraction, 0.1},
                        {2, wholeChannel, DefectKind::DeadChannel, Measure::noise, 0}};
    board_qa::ScanQa scan;
    scan.defects = {{0, 1, DefectKind::Dead, Measure::gain, 0},
                    {0, 2, DefectKind::GainOutlier, Measure::gain, 1.4},
                    {0, 3, DefectKind::Dead, Measure::fitSteps, 1},
                    {0, 5, DefectKind::GainOutlier, Measure::gain, 0.9},
                    {1, wholeChannel, DefectKind::StuckBit, Measure::bit, 4},
                    {2, 9, DefectKind::Dead, Measure::gain, 0},
                    {3, wholeChannel, DefectKind::DeadChannel, Measure::gain, 0}};
    scan.channels[1].stuckBits = {{4, 1}};
    // Channel 1's stuck bits: bit 4 from both, bit 0 from the run; its
    // noisy and outlying cells are the bits' doing, its dead cell its own.
    pedestal.channels[1].stuckBits = {{0, 0}, {4, 1}};
    pedestal.defects.push_back({1, 6, DefectKind::Dead, Measure::noise, 0});
    pedestal.defects.push_back({1, 7, DefectKind::Noisy, Measure::noise, 9});
    scan.defects.push_back({1, 8, DefectKind::GainOutlier, Measure::gain, 1.5});
    const board_qa::BoardDefects board = board_qa::combineDefects(&pedestal, &scan);
    expectDefects(board.defects,
                  {{0, 1, DefectKind::Dead, Measure::noise},
                   {0, 2, DefectKind::Noisy, Measure::noise},
                   {0, 3, DefectKind::Dead, Measure::fitSteps},
                   {0, 4, DefectKind::Spikes, Measure::spikeFraction},
                   {0, 5, DefectKind::GainOutlier, Measure::gain},
                   {1, wholeChannel, DefectKind::StuckBit, Measure::bit},
                   {1, wholeChannel, DefectKind::StuckBit, Measure::bit},
                   {1, 6, DefectKind::Dead, Measure::noise},
                   {2, wholeChannel, DefectKind::DeadChannel, Measure::noise},
                   {3, wholeChannel, DefectKind::DeadChannel, Measure::gain}},
                  "combined");
    const board_qa::ChannelDefects& first = board.channels[0];
    EXPECT_EQ(first.deadCells, (std::vector<int>{1, 3}));
    EXPECT_EQ(first.noisyCells, (std::vector<int>{2}));
    EXPECT_EQ(first.spikingCells, (std::vector<int>{4}));
    EXPECT_EQ(first.gainOutliers, (std::vector<int>{5}));
    EXPECT_TRUE(first.pedestalOutliers.empty());
    ASSERT_EQ(board.channels[1].stuckBits.size(), 2u);
    EXPECT_EQ(board.channels[1].stuckBits[0].bit, 0);
    EXPECT_EQ(board.channels[1].stuckBits[0].level, 0);
    EXPECT_EQ(board.channels[1].stuckBits[1].bit, 4);
    EXPECT_EQ(board.channels[1].stuckBits[1].level, 1);
    EXPECT_EQ(board.channels[1].deadCells, (std::vector<int>{6}));
    EXPECT_TRUE(board.channels[1].noisyCells.empty());
    EXPECT_TRUE(board.channels[1].gainOutliers.empty());
    EXPECT_TRUE(board.channels[2].deadChannel);
    EXPECT_TRUE(board.channels[2].deadCells.empty());
    EXPECT_TRUE(board.channels[3].deadChannel);

    const board_qa::BoardDefects pedestalOnly = board_qa::combineDefects(&pedestal, nullptr);
    EXPECT_EQ(pedestalOnly.channels[0].pedestalOutliers, (std::vector<int>{3}));
    expectDefects(pedestalOnly.defects,
                  {{0, 1, DefectKind::Dead, Measure::noise},
                   {0, 2, DefectKind::Noisy, Measure::noise},
                   {0, 3, DefectKind::PedestalOutlier, Measure::pedestal},
                   {0, 4, DefectKind::Spikes, Measure::spikeFraction},
                   {1, wholeChannel, DefectKind::StuckBit, Measure::bit},
                   {1, wholeChannel, DefectKind::StuckBit, Measure::bit},
                   {1, 6, DefectKind::Dead, Measure::noise},
                   {2, wholeChannel, DefectKind::DeadChannel, Measure::noise}},
                  "pedestal run alone");
}

// A cell with two defects is reported as the more telling one, whichever
// run found which, and the defect map draws it as that kind too: spikes over
// the noise they raise, a stray gain over the pedestal it moves, a dead cell
// over anything else.
TEST(CombinedDefects, ACellIsReportedAndDrawnAsItsMostTellingDefect) {
    const struct {
        DefectKind one, other, kept;
    } cases[] = {
        {DefectKind::Noisy, DefectKind::Spikes, DefectKind::Spikes},
        {DefectKind::PedestalOutlier, DefectKind::GainOutlier, DefectKind::GainOutlier},
        {DefectKind::Spikes, DefectKind::PedestalOutlier, DefectKind::Spikes},
        {DefectKind::Noisy, DefectKind::GainOutlier, DefectKind::Noisy},
        {DefectKind::Spikes, DefectKind::Dead, DefectKind::Dead},
    };
    for (const auto& c : cases)
        for (const bool swapped : {false, true}) {
            const DefectKind fromRun = swapped ? c.other : c.one, fromScan = swapped ? c.one : c.other;
            SCOPED_TRACE(std::string(acquisition::defectName(fromRun)) + " from the run, " +
                         acquisition::defectName(fromScan) + " from the scan");
            board_qa::PedestalQa pedestal;
            pedestal.defects = {{0, 7, fromRun, Measure::noise, 1}};
            board_qa::ScanQa scan;
            scan.defects = {{0, 7, fromScan, Measure::gain, 1}};
            const board_qa::BoardDefects reported = board_qa::combineDefects(&pedestal, &scan);
            ASSERT_EQ(reported.defects.size(), 1u);
            EXPECT_EQ(reported.defects[0].kind, c.kept);
            // Both found by one run: the same cell, the same kind kept.
            pedestal.defects.push_back({0, 7, fromScan, Measure::noise, 1});
            const board_qa::BoardDefects runAlone = board_qa::combineDefects(&pedestal, nullptr);
            ASSERT_EQ(runAlone.defects.size(), 1u);
            EXPECT_EQ(runAlone.defects[0].kind, c.kept);

            acquisition::CellQuality shown;
            shown.defects = {{0, 7, fromRun, 1}, {0, 7, fromScan, 1}};
            const figure::Figure map = figure::defectsFigure(shown);
            ASSERT_EQ(map.map.rows.size(), 4u);
            EXPECT_EQ(map.map.rows[0][7], static_cast<int>(c.kept));
        }
}

// The widths against width_min_fraction and width_max_fraction times the
// period: the limits themselves pass, the last cell (never measured) is not
// judged, a channel without a sine has nothing judged.
TEST(TimingChecks, CellsOutsideTheLimitsAreTimingDefects) {
    timing_calibration::BoardTiming timing;
    for (int c = 0; c < 3; ++c) {
        timing.channels[c].sine = true;
        timing.channels[c].widths.fill(200);
        timing.channels[c].period = 200;
    }
    auto& w = timing.channels[0].widths;
    w[3] = 99.9;   // below 0.5
    w[4] = 100;    // at 0.5: good
    w[5] = 320;    // at 1.6: good
    w[6] = 320.1;  // above 1.6
    w[255] = 10;   // the last cell: not judged
    timing.channels[1].widths[0] = 500;
    timing.channels[3].widths.fill(1);  // no sine: not judged
    qa_limits::Limits limits;
    const board_qa::TimingQa qa = board_qa::judgeTiming(timing, limits);
    expectDefects(qa.defects,
                  {{0, 3, DefectKind::Timing, Measure::widthPs},
                   {0, 6, DefectKind::Timing, Measure::widthPs},
                   {1, 0, DefectKind::Timing, Measure::widthPs}},
                  "timing");
    EXPECT_EQ(qa.defects[0].value, 99.9);
    EXPECT_EQ(qa.channels[0].narrowCells, (std::vector<int>{3}));
    EXPECT_EQ(qa.channels[0].wideCells, (std::vector<int>{6}));
    EXPECT_TRUE(qa.channels[2].narrowCells.empty() && qa.channels[2].wideCells.empty());
    EXPECT_FALSE(qa.channels[3].sine);
    EXPECT_EQ(qa.channels[2].spread, 0);
    EXPECT_GT(qa.channels[0].spread, 0.04);
    EXPECT_EQ(board_qa::timingSummary(qa), "CH0: 2 timing defects (cells 3, 6)\nCH1: 1 timing defect (cell 0)\n");

    limits.widthMinFraction = 0.4;
    limits.widthMaxFraction = 2;
    expectDefects(board_qa::judgeTiming(timing, limits).defects, {{1, 0, DefectKind::Timing}}, "wider limits");

    // Beside the amplitude's defects: a noisy cell with a timing fault has
    // both; a dead channel has neither.
    board_qa::PedestalQa pedestal;
    pedestal.defects = {{1, 0, DefectKind::Noisy, Measure::noise, 5},
                        {0, wholeChannel, DefectKind::DeadChannel, Measure::noise, 0}};
    const board_qa::BoardDefects board = board_qa::combineDefects(&pedestal, nullptr, &qa);
    expectDefects(board.defects,
                  {{0, wholeChannel, DefectKind::DeadChannel}, {1, 0, DefectKind::Noisy}, {1, 0, DefectKind::Timing}},
                  "combined with timing");
    EXPECT_EQ(board.channels[1].timingCells, (std::vector<int>{0}));
    EXPECT_TRUE(board.channels[0].timingCells.empty());
}

TEST(ScanSummary, LinesForTheTerminal) {
    ScanBoard board;
    board.gain[0][3] = 0.6;
    const auto spoil = [](int channel, int value) { return channel == 1 ? value | 16 : value; };
    const board_qa::ScanQa qa = board_qa::analyseScan(board.steps(spoil), qa_limits::Limits());
    const std::string text = board_qa::scanSummary(qa);
    EXPECT_EQ(text.substr(0, text.find('\n', text.find("CH1")) + 1),
              "CH0: gain median 1.2004 spread 0.00428 counts/code, largest INL 0.9 counts, defects: 0 dead, 1 gain "
              "outliers, stuck bits none\n"
              // Bit 4 held at 1 puts every value 0 or 16 counts above its level.
              "CH1: gain median 1.2002 spread 0.00422 counts/code, largest INL 8.9 counts, defects: 0 dead, 0 gain "
              "outliers, stuck bits 4 (always 1)\n")
        << text;
    EXPECT_NE(text.find("\nDefective cells: 0:3 gain_outlier, 1:all stuck_bit 4\n"), std::string::npos) << text;
}

}  // namespace
