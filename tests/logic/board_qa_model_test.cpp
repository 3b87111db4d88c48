// The board checks against the board model's truth: pedestal runs and scans
// made in-process from its events, over several seeds.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "defect_list.h"
#include "logic/analysis/board_qa.h"
#include "logic/analysis/plot_math.h"
#include "logic/board/event_packet.h"
#include "logic/formats/data_files.h"
#include "model/board_model.h"
#include "scratch_dir.h"

namespace {

using board_qa::Defect;
using board_qa::DefectKind;
using defect_test::describe;
using defect_test::expectDefects;
using defect_test::ExpectedDefect;

constexpr int pedestalEvents = 300;
// A scan step's pedestals are medians of this many events: their noise is
// about 1.25 x 1.5 / sqrt(50) = 0.27 counts, far below what is claimed of
// the fits, and a scan of 170 steps stays quick under the sanitizers.
constexpr int scanEvents = 50;
constexpr int firstCode = 10, codeStep = 20, lastCode = 3390;

board_model::Settings modelOf(const std::string& text, std::uint64_t seed) {
    const text_files::Loaded<board_model::Settings> load = board_model::parseModel(text, "test model");
    EXPECT_TRUE(load.ok()) << load.error;
    board_model::Settings settings = load.value;
    settings.seed = seed;
    return settings;
}

// A run of the board's events at its current code, as `ped` takes it.
std::unique_ptr<statistics::PedestalRun> runOf(board_model::Board& board, int events) {
    auto run = std::make_unique<statistics::PedestalRun>(events);
    event_packet::Packet packet;
    tables::ChannelTable samples;
    for (int e = 0; e < events; ++e) {
        board.makeEvent(packet);
        event_packet::unpackSamples(packet, samples);
        run->addEvent(e, samples);
    }
    return run;
}

board_qa::PedestalQa pedestalRun(board_model::Board& board, const qa_limits::Limits& limits = {}) {
    board.setDacCode(board_model::initialDacCode);
    return board_qa::analysePedestalRun(*runOf(board, pedestalEvents), limits);
}

// Each step's medians, as `scan` keeps them.
std::vector<tables::ScanStep> scanOf(board_model::Board& board, int from = firstCode, int to = lastCode) {
    std::vector<tables::ScanStep> steps;
    for (int code = from; code <= to; code += codeStep) {
        board.setDacCode(static_cast<unsigned>(code));
        tables::ChannelTable pedestals;
        runOf(board, scanEvents)->medians(pedestals);
        steps.push_back(data_files::scanStep(code, pedestals));
    }
    return steps;
}

// ---- a healthy board

TEST(BoardModelChecks, HealthyBoardHasNoDefectOverTenSeeds) {
    const qa_limits::Limits limits;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        board_model::Board board(modelOf("", seed));
        const board_qa::PedestalQa pedestal = pedestalRun(board, limits);
        const board_qa::ScanQa scan = board_qa::analyseScan(scanOf(board), limits);
        const std::string what = "seed " + std::to_string(seed);
        expectDefects(pedestal.defects, {}, what + ", pedestal run");
        expectDefects(scan.defects, {}, what + ", scan");
        expectDefects(board_qa::combineDefects(&pedestal, &scan).defects, {}, what + ", both");
        // and inside the verdict's bounds
        for (int c = 0; c < tables::channels; ++c) {
            EXPECT_GT(pedestal.channels[c].noiseMedian, limits.noiseMedianMin) << what;
            EXPECT_LT(pedestal.channels[c].noiseMedian, limits.noiseMedianMax) << what;
            EXPECT_LT(scan.channels[c].gainSpread, limits.gainSpreadMax) << what;
            EXPECT_LT(scan.channels[c].inlMax, limits.inlMax) << what;
        }
    }
}

// The RMS of rounded samples of noise sigma is sqrt(sigma^2 + 1/12): 2 %
// above sigma at 1.5 counts, inside the bounds claimed.
TEST(BoardModelChecks, NoiseWithinFifteenPerCentOfTheTruthAndMediansWithinThree) {
    for (std::uint64_t seed : {3u, 4u, 5u}) {
        board_model::Board board(modelOf("", seed));
        const board_qa::PedestalQa qa = pedestalRun(board);
        int within = 0;
        for (int c = 0; c < tables::channels; ++c) {
            std::vector<double> truth;
            for (int i = 0; i < tables::cells; ++i) {
                const double sigma = board.truth(c, i).noise;
                within += std::fabs(qa.noise[c][i] - sigma) <= 0.15 * sigma;
                truth.push_back(sigma);
            }
            std::nth_element(truth.begin(), truth.begin() + 128, truth.end());
            const double truthMedian = (truth[128] + *std::max_element(truth.begin(), truth.begin() + 128)) / 2;
            EXPECT_NEAR(qa.channels[c].noiseMedian, truthMedian, 0.03 * truthMedian)
                << "seed " << seed << ", channel " << c;
        }
        EXPECT_GE(within, 0.99 * tables::pedestalEntries) << "seed " << seed;
    }
}

// ---- noise the cells share

// Over several seeds, against the truth: channel 1 picks up 3 counts, channel
// 2 one count and has a dead cell, channel 0 picks up nothing, channel 3 is
// dead. Where the cells share noise, the coherent noise is that noise within
// 10 % (the RMS of 300 values is known to 4 %), and the incoherent noise
// stays at the cells' own while their RMS swells. Without it, the coherent
// noise is the cells' noise / sqrt(live cells) within 15 %, well inside the
// limit. A dead channel has neither figure.
TEST(BoardModelChecks, CoherentNoiseFollowsTheTruthOverSeeds) {
    const qa_limits::Limits limits;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        board_model::Board board(
            modelOf("common_noise 1 3\ncommon_noise 2 1\ndead 2 9 0\ndead_channel 3\ncommon_noise 3 3\n", seed));
        const board_qa::PedestalQa qa = pedestalRun(board, limits);
        ASSERT_TRUE(qa.sharedNoiseKnown);
        for (int c = 0; c < tables::channels; ++c) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " channel " + std::to_string(c));
            const coherent_noise::ChannelNoise& measured = qa.sharedNoise[c];
            if (c == 3) {
                EXPECT_FALSE(measured.known);
                continue;
            }
            ASSERT_TRUE(measured.known);
            // Each live cell's own noise as read: Gaussian, then rounded to a count.
            std::vector<double> own;
            double ownVariance = 0;
            for (int i = 0; i < tables::cells; ++i) {
                const double sigma = board.truth(c, i).noise;
                if (sigma == 0) continue;
                own.push_back(std::sqrt(sigma * sigma + 1.0 / 12));
                ownVariance += own.back() * own.back();
            }
            const double live = static_cast<double>(own.size());
            EXPECT_EQ(live, c == 2 ? 255 : 256);
            std::nth_element(own.begin(), own.begin() + own.size() / 2, own.end());
            const double ownMedian = own[own.size() / 2];
            const double shared = board.commonNoise(c);
            if (shared > 0) {
                EXPECT_NEAR(measured.coherent, shared, 0.1 * shared);
                EXPECT_GT(qa.channels[c].noiseMedian, 1.1 * measured.incoherent) << "the cells' RMS holds both";
            } else {
                const double expected = std::sqrt(ownVariance / live) / std::sqrt(live);
                EXPECT_NEAR(measured.coherent, expected, 0.15 * expected);
                EXPECT_LT(measured.coherent, limits.coherentNoiseMax);
            }
            EXPECT_NEAR(measured.incoherent, ownMedian, 0.03 * ownMedian);
        }
    }
}

// ---- one fault of every kind

const char* const faultyModel =
    "dead 0 17 0\n"         // pinned at 0
    "dead 0 60 1500\n"      // no noise, no response
    "noisy 0 200 8\n"       //
    "gain_cell 0 90 1.2\n"  // 20 spreads above 1.00
    "stuck_bit 1 3 1\n"     // crossed by the pedestals themselves
    "spikes 2 100 0.05 200\n"
    "pedestal_cell 2 30 2600\n"  // 10 spreads above 2300
    "dead_channel 3\n";

// What a pedestal run of the faulty model finds; the spiking cell 2:100 is
// `spikingCell` (noisy where the spike fractions are not known).
std::vector<ExpectedDefect> faultyPedestalDefects(DefectKind spikingCell) {
    return {{0, 17, DefectKind::Dead},
            {0, 60, DefectKind::Dead},
            {0, 200, DefectKind::Noisy},
            {1, board_qa::wholeChannel, DefectKind::StuckBit},
            {2, 30, DefectKind::PedestalOutlier},
            {2, 100, spikingCell},
            {3, board_qa::wholeChannel, DefectKind::DeadChannel}};
}

TEST(BoardModelChecks, OneFaultOfEveryKindGivesExactlyItsDefect) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        board_model::Board board(modelOf(faultyModel, seed));
        const board_qa::PedestalQa pedestal = pedestalRun(board);
        const board_qa::ScanQa scan = board_qa::analyseScan(scanOf(board), qa_limits::Limits());
        const std::string what = "seed " + std::to_string(seed);
        expectDefects(pedestal.defects, faultyPedestalDefects(DefectKind::Spikes), what + ", pedestal run");
        expectDefects(scan.defects,
                      {{0, 17, DefectKind::Dead},
                       {0, 60, DefectKind::Dead},
                       {0, 90, DefectKind::GainOutlier},
                       {1, board_qa::wholeChannel, DefectKind::StuckBit},
                       {3, board_qa::wholeChannel, DefectKind::DeadChannel}},
                      what + ", scan");
        const board_qa::BoardDefects both = board_qa::combineDefects(&pedestal, &scan);
        expectDefects(both.defects,
                      {{0, 17, DefectKind::Dead},
                       {0, 60, DefectKind::Dead},
                       {0, 90, DefectKind::GainOutlier},
                       {0, 200, DefectKind::Noisy},
                       {1, board_qa::wholeChannel, DefectKind::StuckBit},
                       {2, 30, DefectKind::PedestalOutlier},
                       {2, 100, DefectKind::Spikes},
                       {3, board_qa::wholeChannel, DefectKind::DeadChannel}},
                      what + ", both");
        ASSERT_EQ(both.channels[1].stuckBits.size(), 1u) << what;
        EXPECT_EQ(both.channels[1].stuckBits[0].bit, 3) << what;
        EXPECT_EQ(both.channels[1].stuckBits[0].level, 1) << what;
        // Every cell the model flags, outside the stuck and dead channels,
        // has its defect.
        for (int c = 0; c < 3; c += 2)
            for (int i = 0; i < tables::cells; ++i) {
                const bool flagged = board.truth(c, i).flags != 0;
                const bool found = std::any_of(both.defects.begin(), both.defects.end(),
                                               [&](const Defect& d) { return d.channel == c && d.cell == i; });
                EXPECT_EQ(found, flagged) << what << ", cell " << c << ":" << i;
            }
    }
}

// ---- each cell's response

// Gain and offset of every cell without a fault, on a healthy board and
// beside the faults.
TEST(BoardModelChecks, GainWithinOnePerCentAndOffsetWithinTwoCounts) {
    for (const char* model : {"", faultyModel})
        for (std::uint64_t seed : {6u, 7u}) {
            board_model::Board board(modelOf(model, seed));
            const board_qa::ScanQa scan = board_qa::analyseScan(scanOf(board), qa_limits::Limits());
            int checked = 0;
            for (int c = 0; c < tables::channels; ++c)
                for (int i = 0; i < tables::cells; ++i) {
                    const board_model::CellTruth& truth = board.truth(c, i);
                    if (truth.flags != 0) continue;
                    const board_qa::CellFit& fit = scan.fits[c][i];
                    ASSERT_TRUE(fit.fitted) << c << ":" << i;
                    ASSERT_NEAR(fit.gain, truth.gain, 0.01 * truth.gain) << "seed " << seed << ", " << c << ":" << i;
                    // The line at code 0 (no curvature in these models).
                    ASSERT_NEAR(fit.offset, board.level(c, i, 0), 2) << "seed " << seed << ", " << c << ":" << i;
                    ++checked;
                }
            EXPECT_GE(checked, 500) << "the healthy cells of channels 0 and 2 at least";
        }
}

// The model bends each channel's response by CURVATURE ((code - 1700) /
// 1690)^2: the line through it leaves the ends above it (or below, for a
// negative curvature) by about two thirds of that. Each cell's largest
// residual is what the same line through its noiseless levels gives, give or
// take what the medians add: they are whole counts of noisy samples, and the
// largest residual picks the step they put farthest out (half a count on
// average, under two at worst).
TEST(BoardModelChecks, InlFollowsTheCurvatureOnEitherSideOfTheLine) {
    const std::string model = "curvature 0 6\ncurvature 1 -6\ncurvature 2 -15\ncurvature 3 0\n";
    for (std::uint64_t seed : {8u, 9u}) {
        board_model::Board board(modelOf(model, seed));
        const std::vector<tables::ScanStep> steps = scanOf(board);
        const board_qa::ScanQa scan = board_qa::analyseScan(steps, qa_limits::Limits());
        double offBy = 0;
        for (int c = 0; c < tables::channels; ++c) {
            for (int i = 0; i < tables::cells; ++i) {
                // The noiseless line through the steps the fit used.
                std::vector<double> codes, levels;
                for (const tables::ScanStep& step : steps) {
                    const double measured = step.pedestals[c][i];
                    if (measured <= 4 || measured >= 4091) continue;
                    codes.push_back(step.code);
                    levels.push_back(board.level(c, i, static_cast<unsigned>(step.code)));
                }
                const plot_math::LineFit line = plot_math::fitLine(codes.data(), levels.data(), codes.size());
                double expected = 0;
                for (std::size_t k = 0; k < codes.size(); ++k) {
                    const double residual = levels[k] - (line.slope * codes[k] + line.offset);
                    if (std::fabs(residual) > std::fabs(expected)) expected = residual;
                }
                const board_qa::CellFit& fit = scan.fits[c][i];
                ASSERT_EQ(fit.steps, static_cast<int>(codes.size())) << c << ":" << i;
                ASSERT_NEAR(fit.inlSigned, expected, 2.0) << "seed " << seed << ", " << c << ":" << i;
                offBy += std::fabs(fit.inlSigned - expected);
                ASSERT_EQ(fit.inl, std::fabs(fit.inlSigned));
            }
        }
        EXPECT_LT(offBy / tables::pedestalEntries, 0.75) << "seed " << seed;
        // Above the line for a positive curvature, below for a negative one.
        EXPECT_GT(scan.fits[0][5].inlSigned, 3) << seed;
        EXPECT_LT(scan.fits[1][5].inlSigned, -3) << seed;
        EXPECT_LT(scan.fits[2][5].inlSigned, -8) << seed;
        EXPECT_NEAR(scan.channels[2].inlMax, 15 * 2 / 3.0, 1.5) << seed;
        EXPECT_LT(scan.channels[3].inlMax, 2) << seed;
        expectDefects(scan.defects, {}, "curved, seed " + std::to_string(seed));
    }
}

// ---- stuck bits and the scan's range

// Bit 10 held at 0 changes nothing at the pedestals (2300: bit 10 is 0) nor
// in a scan that stays below 1024 counts; a whole scan crosses it.
TEST(BoardModelChecks, StuckBitFoundOnlyWhereTheScanCrossesIt) {
    board_model::Board board(modelOf("stuck_bit 2 10 0\n", 11));
    const board_qa::PedestalQa pedestal = pedestalRun(board);
    expectDefects(pedestal.defects, {}, "pedestal run");
    const board_qa::ScanQa low = board_qa::analyseScan(scanOf(board, firstCode, 890), qa_limits::Limits());
    for (int c = 0; c < tables::channels; ++c) EXPECT_TRUE(low.channels[c].stuckBits.empty()) << c;
    expectDefects(low.defects, {}, "codes 10 to 890");
    const board_qa::ScanQa whole = board_qa::analyseScan(scanOf(board), qa_limits::Limits());
    expectDefects(whole.defects, {{2, board_qa::wholeChannel, DefectKind::StuckBit}}, "whole scan");
    ASSERT_EQ(whole.channels[2].stuckBits.size(), 1u);
    EXPECT_EQ(whole.channels[2].stuckBits[0].bit, 10);
    EXPECT_EQ(whole.channels[2].stuckBits[0].level, 0);
}

// ---- the files

// What is written and read back gives the same checks.
TEST(BoardModelChecks, FilesReadBackGiveTheSameDefects) {
    const ScratchWorkingDirectory directory("board_qa_model_test");
    board_model::Board board(modelOf(faultyModel, 12));
    const board_qa::PedestalQa pedestal = pedestalRun(board);
    ASSERT_TRUE(data_files::writeNoiseTable(pedestal.noise).ok());
    ASSERT_TRUE(data_files::writeSpikesTable(pedestal.spikeFraction).ok());
    ASSERT_TRUE(data_files::writePedestalTable(pedestal.pedestals).ok());
    ASSERT_TRUE(data_files::writeCoherentNoise(pedestal.sharedNoise).ok());
    std::vector<tables::ScanStep> steps;
    {
        text_files::OutputFile file(data_files::scanCellsFile);
        for (int code = firstCode; code <= lastCode; code += codeStep) {
            board.setDacCode(static_cast<unsigned>(code));
            tables::ChannelTable pedestals;
            runOf(board, scanEvents)->medians(pedestals);
            data_files::writeScanCellsLine(file, code, pedestals);
            steps.push_back(data_files::scanStep(code, pedestals));
        }
        ASSERT_TRUE(file.close());
    }
    tables::ChannelTable pedestals{};
    tables::FloatTable noise{}, spikes{};
    ASSERT_TRUE(data_files::complete(data_files::loadPedestals(pedestals)));
    ASSERT_TRUE(data_files::complete(data_files::loadNoise(noise)));
    ASSERT_TRUE(data_files::complete(data_files::loadSpikes(spikes)));
    const text_files::Loaded<coherent_noise::BoardNoise> shared = data_files::loadCoherentNoise();
    ASSERT_TRUE(shared.ok()) << shared.error;
    coherent_noise::BoardNoise sharedAsWritten = pedestal.sharedNoise;
    data_files::roundAsWritten(sharedAsWritten);
    for (int c = 0; c < tables::channels; ++c) {
        EXPECT_EQ(shared.value[c].known, c != 3) << "channel 3 has no live cell";
        EXPECT_EQ(shared.value[c].coherent, sharedAsWritten[c].coherent) << c;
        EXPECT_EQ(shared.value[c].incoherent, sharedAsWritten[c].incoherent) << c;
    }
    const text_files::Loaded<std::vector<tables::ScanStep>> load = data_files::loadScanCells();
    ASSERT_TRUE(load.ok()) << load.error;
    ASSERT_EQ(load.value.size(), steps.size());

    const qa_limits::Limits limits;
    const board_qa::ScanQa scan = board_qa::analyseScan(steps, limits);
    const board_qa::ScanQa reread = board_qa::analyseScan(load.value, limits);
    EXPECT_EQ(describe(reread.defects), describe(scan.defects));
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) ASSERT_EQ(reread.fits[c][i].gain, scan.fits[c][i].gain);
    // The tables, spike fractions and all, tell what the run found; without
    // the spike fractions the spiking cell's swollen RMS makes it noisy.
    const board_qa::PedestalQa tables = board_qa::classifyPedestals(pedestals, &noise, limits, &spikes, &shared.value);
    EXPECT_EQ(board_qa::pedestalSummary(tables), board_qa::pedestalSummary(pedestal));
    const board_qa::PedestalQa noSpikes = board_qa::classifyPedestals(pedestals, &noise, limits);
    expectDefects(noSpikes.defects, faultyPedestalDefects(DefectKind::Noisy),
                  "from PED_DATA.txt and PED_NOISE.txt alone");
}

}  // namespace
