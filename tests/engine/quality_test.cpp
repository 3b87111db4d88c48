// The board checks the engine makes from its runs, against a board model
// whose every cell is known: the noise and defects after `ped`, the noise
// files a later `loadped` finds, and the per-cell tables and fits of a scan.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model_fixture.h"

namespace engine_test {
namespace {

using QualityTest = ModelTest;

// The files a whole pedestal run writes, its table among them.
const char* const pedestalRunFiles[] = {"PED_DATA.txt", "PED_NOISE.txt", "PED_SPIKES.txt", "PED_COHERENT.txt"};

// After the done line: a line per channel and the defective cells, the
// faulty board's faults found where the model put them. Only what a
// pedestal run can see: the gain outlier needs a scan; the stuck bit of
// channel 1 is seen in its cells' pedestals, and the jumps it makes in their
// readings are put down to it, not listed as spiking or noisy cells.
TEST_F(QualityTest, PedestalRunEndsWithTheBoardChecks) {
    const char* const clean = "defects: 0 dead, 0 noisy, 0 outliers, 0 spiking";
    const struct {
        const char* model;
        const char* channelDefects[4];  // the end of each channel's line
        const char* defects;            // the defect line
    } cases[] = {
        {"healthy.txt", {clean, clean, clean, clean}, "Defective cells: none"},
        {"faulty.txt",
         {"defects: 1 dead, 1 noisy, 0 outliers, 0 spiking", "defects: 0 dead, stuck bits 3 (always 1)",
          "defects: 0 dead, 0 noisy, 1 outliers, 1 spiking", "defects: dead channel"},
         "Defective cells: 0:17 dead, 0:200 noisy, 1:all stuck_bit 3, 2:30 pedestal_outlier, 2:100 spikes, "
         "3:all dead_channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        useModel(c.model);
        ASSERT_TRUE(enter("ped")) << terminalText();
        const std::vector<std::string> lines = terminalLines();
        ASSERT_GE(lines.size(), 6u);
        const std::size_t done = lines.size() - 6;
        EXPECT_EQ(lines[done], "......DONE PED_READOUT");
        for (int ch = 0; ch < 4; ++ch) {
            const std::string& line = lines[done + 1 + ch];
            EXPECT_EQ(line.rfind("CH" + std::to_string(ch) + ": pedestal median ", 0), 0u) << line;
            const std::string end = c.channelDefects[ch];
            EXPECT_TRUE(line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
                << line;
        }
        EXPECT_EQ(lines.back(), c.defects);
    }
}

// Each cell's noise as PED_NOISE.txt holds it is the model's, within the
// error of 300 events, for nearly every cell; and the healthy board has no defects.
TEST_F(QualityTest, PedestalRunMeasuresEachCellsNoise) {
    useModel("healthy.txt");
    ASSERT_TRUE(enter("ped")) << terminalText();
    const std::vector<std::string> lines = readLines("PED_NOISE.txt");
    ASSERT_EQ(lines.size(), 1024u);
    int close = 0;
    for (int k = 0; k < 1024; ++k) {
        const double truth = board().truth(k / 256, k % 256).noise;
        ASSERT_GT(truth, 0.0);
        close += std::fabs(std::stod(lines[k]) - truth) <= 0.15 * truth;
    }
    EXPECT_GE(close, 1014) << "cells whose noise is within 15 % of the model's";
    EXPECT_EQ(readLines("PED_SPIKES.txt").size(), 1024u);

    const std::optional<board_qa::PedestalQa>& quality = engine.state().pedestalQa;
    ASSERT_TRUE(quality.has_value());
    EXPECT_TRUE(quality->noiseKnown);
    EXPECT_TRUE(quality->defects.empty()) << board_qa::defectLine(quality->defects);
    for (int k = 0; k < 1024; ++k)
        ASSERT_EQ(quality->noise[k / 256][k % 256], std::stof(lines[k])) << "cell " << k << ": kept as written";
}

// The board picking up noise in channels 1 (2 counts) and 2 (1 count): each
// channel's line gives its coherent noise near the model's and its
// incoherent noise near the cells' own; PED_COHERENT.txt holds the figures
// the engine keeps, as written.
TEST_F(QualityTest, PedestalRunMeasuresTheNoiseTheCellsShare) {
    useModel("pickup.txt");
    ASSERT_TRUE(enter("ped")) << terminalText();
    const std::optional<board_qa::PedestalQa>& quality = state().pedestalQa;
    ASSERT_TRUE(quality.has_value());
    ASSERT_TRUE(quality->sharedNoiseKnown);
    const std::vector<std::string> file = readLines("PED_COHERENT.txt");
    ASSERT_EQ(file.size(), 4u);
    const std::vector<std::string> lines = terminalLines();
    ASSERT_GE(lines.size(), 6u);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const coherent_noise::ChannelNoise& shared = quality->sharedNoise[c];
        ASSERT_TRUE(shared.known);
        const double truth = board().commonNoise(c);
        if (truth > 0) {
            EXPECT_NEAR(shared.coherent, truth, 0.1 * truth);
        } else {
            EXPECT_NEAR(shared.coherent, 1.5 / 16, 0.02);
        }
        EXPECT_NEAR(shared.incoherent, 1.53, 0.05);
        // The file's line, and the terminal's, give the figures kept.
        std::istringstream in(file[c]);
        int channel = -1;
        double coherent = -1, incoherent = -1;
        in >> channel >> coherent >> incoherent;
        EXPECT_EQ(channel, c);
        EXPECT_EQ(coherent, shared.coherent) << file[c];
        EXPECT_EQ(incoherent, shared.incoherent) << file[c];
        char figures[64];
        std::snprintf(figures, sizeof figures, ", coherent %.3f incoherent %.2f, defects: ", shared.coherent,
                      shared.incoherent);
        EXPECT_NE(lines[lines.size() - 5 + c].find(figures), std::string::npos) << lines[lines.size() - 5 + c];
    }
}

// A run that did not take its pedestals (stopped, or one readout without
// data) writes none of its files and keeps what the last good run left.
TEST_F(QualityTest, PedestalRunNotTakenWritesNoneOfItsFiles) {
    useModel("healthy.txt");
    ASSERT_TRUE(enter("ped")) << terminalText();
    std::vector<std::string> kept;
    for (const char* file : pedestalRunFiles) kept.push_back(readFile(file));
    const tables::ChannelTable pedestals = state().pedestals;
    const tables::FloatTable noise = engine.state().pedestalQa->noise;

    const struct {
        const char* name;
        std::function<void()> fault;
        const char* says;
    } cases[] = {
        {"stopped", [this] { console.stopAfter("PED_READOUT: 120 of 300"); }, "STOPPED after 120 of 300 events"},
        {"one failed readout",
         [this] { console.atKeepAliveAfter("PED_READOUT: 150 of 300", [] { standin::queueRead({}, -ETIMEDOUT); }); },
         "PED_DATA.txt not written: 1 of 300 readouts failed; pedestals unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        enter("ped");
        EXPECT_EQ(countLines(c.says), 1) << terminalText();
        EXPECT_FALSE(test_text::endsWithBoardChecks(terminalLines())) << terminalText();
        for (std::size_t f = 0; f < kept.size(); ++f) EXPECT_EQ(readFile(pedestalRunFiles[f]), kept[f]);
        EXPECT_EQ(state().pedestals, pedestals);
        EXPECT_EQ(engine.state().pedestalQa->noise, noise);
    }
    expectDevicesBalanced();
}

// loadped brings back the noise a run left beside PED_DATA.txt; without
// PED_NOISE.txt the noise is unknown and nothing more is said.
TEST_F(QualityTest, LoadpedTakesTheNoiseWhenItIsThere) {
    useModel("healthy.txt");
    ASSERT_TRUE(enter("ped")) << terminalText();
    const tables::FloatTable measured = engine.state().pedestalQa->noise;

    RecordingConsole laterConsole;
    Engine later(laterConsole);
    ASSERT_TRUE(later.enter("loadped")) << laterConsole.terminal;
    EXPECT_EQ(laterConsole.terminal, "PED LOADED!\n");
    ASSERT_TRUE(later.state().pedestalQa.has_value());
    EXPECT_TRUE(later.state().pedestalQa->noiseKnown);
    EXPECT_TRUE(later.state().pedestalQa->spikesKnown);
    EXPECT_EQ(later.state().pedestalQa->noise, measured);
    EXPECT_TRUE(later.state().pedestalQa->sharedNoiseKnown);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(later.state().pedestalQa->sharedNoise[c].coherent, state().pedestalQa->sharedNoise[c].coherent);
        EXPECT_EQ(later.state().pedestalQa->sharedNoise[c].incoherent, state().pedestalQa->sharedNoise[c].incoherent);
    }

    ASSERT_EQ(std::remove("PED_NOISE.txt"), 0);
    ASSERT_EQ(std::remove("PED_SPIKES.txt"), 0);
    ASSERT_EQ(std::remove("PED_COHERENT.txt"), 0);
    ASSERT_TRUE(later.enter("loadped")) << laterConsole.terminal;
    EXPECT_EQ(laterConsole.terminal, "PED LOADED!\n");
    ASSERT_TRUE(later.state().pedestalQa.has_value());
    EXPECT_FALSE(later.state().pedestalQa->noiseKnown);
    EXPECT_FALSE(later.state().pedestalQa->spikesKnown);
    EXPECT_FALSE(later.state().pedestalQa->sharedNoiseKnown);
    EXPECT_EQ(later.state().pedestals, state().pedestals);
}

// A noise, spikes or shared noise file that is there but cannot be read whole
// (cut short, or a NaN in it) is named with its line and reason, its values
// are not taken, and loadped fails; the other files are still taken.
TEST_F(QualityTest, LoadpedNamesADamagedNoiseOrSpikesFile) {
    useModel("healthy.txt");
    ASSERT_TRUE(enter("ped")) << terminalText();
    const std::string noise = readFile("PED_NOISE.txt"), spikes = readFile("PED_SPIKES.txt"),
                      shared = readFile("PED_COHERENT.txt");
    struct Case {
        const char* file;
        std::string text;
        std::string says;
        bool noiseKnown;
        bool spikesKnown;
        bool sharedKnown = true;
    };
    const Case cases[] = {
        {"PED_SPIKES.txt", spikes.substr(0, spikes.size() / 2),
         "PED_SPIKES.txt:513: the file ends after 512 of 1024 values; the spiking cells are unknown", true, false},
        {"PED_NOISE.txt", "nan\n" + noise.substr(noise.find('\n') + 1),
         "PED_NOISE.txt:1: \"nan\" is not a number; the noise is unknown", false, true},
        {"PED_COHERENT.txt", "0 0.09 1.5\n1 0.09\n",
         "PED_COHERENT.txt:2: expected 3 fields (channel, coherent noise, incoherent noise), got 2; the coherent "
         "noise is unknown",
         true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        writeText("PED_NOISE.txt", noise);
        writeText("PED_SPIKES.txt", spikes);
        writeText("PED_COHERENT.txt", shared);
        writeText(c.file, c.text);
        RecordingConsole laterConsole;
        Engine later(laterConsole);
        EXPECT_FALSE(later.enter("loadped"));
        EXPECT_EQ(laterConsole.terminal, "PED LOADED!\n" + c.says + "\n");
        ASSERT_TRUE(later.state().pedestalQa.has_value());
        EXPECT_EQ(later.state().pedestalQa->noiseKnown, c.noiseKnown);
        EXPECT_EQ(later.state().pedestalQa->spikesKnown, c.spikesKnown);
        EXPECT_EQ(later.state().pedestalQa->sharedNoiseKnown, c.sharedKnown);
    }
}

// Checks DAC_SCAN_CELLS.txt against DAC_SCAN.txt and the engine's own steps:
// `codes` in order, 1024 cells on each line, and each channel's average on
// DAC_SCAN.txt's line being the mean of that channel's cells.
void expectScanFiles(const Engine& engine, const std::vector<unsigned>& codes) {
    const std::vector<std::string> cells = readLines("DAC_SCAN_CELLS.txt");
    const std::vector<std::string> averages = readLines("DAC_SCAN.txt");
    ASSERT_EQ(cells.size(), codes.size());
    ASSERT_EQ(averages.size(), codes.size());
    ASSERT_EQ(engine.state().scanCells.size(), codes.size());
    for (std::size_t s = 0; s < codes.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        const std::vector<double> values = numbersOf(cells[s]);
        ASSERT_EQ(values.size(), 1025u) << cells[s].substr(0, 80);
        EXPECT_EQ(values[0], codes[s]);
        EXPECT_EQ(engine.state().scanCells[s].code, static_cast<int>(codes[s]));
        const std::vector<double> channelAverages = numbersOf(averages[s]);
        ASSERT_EQ(channelAverages.size(), 4u) << averages[s];
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int i = 0; i < 256; ++i) {
                const double v = values[1 + 256 * c + i];
                ASSERT_EQ(v, engine.state().scanCells[s].pedestals[c][i]);
                sum += v;
            }
            EXPECT_NEAR(channelAverages[c], sum / 256, 1e-3 * std::max(1.0, sum / 256)) << "channel " << c;
        }
    }
}

std::vector<unsigned> scanCodes(int steps) {
    std::vector<unsigned> codes;
    for (int s = 0; s < steps; ++s) codes.push_back(Engine::scanFirstCode + Engine::scanCodeStep * s);
    return codes;
}

// A whole scan of the healthy board: a line per step in both files, the
// channels' averages following the model's mean response (clipped at 0 at
// the low codes), and every cell's fitted gain the model's.
TEST_F(QualityTest, WholeScanFollowsTheModel) {
    useModel("healthy.txt");
    ASSERT_TRUE(enter("scan")) << terminalText();
    ASSERT_NO_FATAL_FAILURE(expectScanFiles(engine, scanCodes(170)));

    const std::vector<std::string> averages = readLines("DAC_SCAN.txt");
    ASSERT_EQ(averages.size(), 170u);
    for (int s = 0; s < 170; ++s) {
        const unsigned code = Engine::scanFirstCode + Engine::scanCodeStep * s;
        const std::vector<double> measured = numbersOf(averages[s]);
        const std::vector<double> truth = meanResponse(code);
        ASSERT_EQ(measured.size(), 4u) << averages[s];
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(measured[c], truth[c], 0.25) << "code " << code << " channel " << c;
        }
    }
    // The low codes clip: the truth's mean there is not the straight line's.
    EXPECT_GT(meanResponse(Engine::scanFirstCode)[0], 2300.0 + (10.0 - 2300.0) + 5);

    const std::optional<board_qa::ScanQa>& scan = engine.state().scanQa;
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->steps, 170);
    EXPECT_TRUE(scan->defects.empty()) << board_qa::defectLine(scan->defects);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            const board_qa::CellFit& fit = scan->fits[c][i];
            const double truth = board().truth(c, i).gain;
            ASSERT_TRUE(fit.fitted) << c << ":" << i;
            ASSERT_NEAR(fit.gain, truth, 0.01 * truth) << c << ":" << i;
        }
}

// The faulty board's scan: every cell that the model left without a fault
// has the model's gain; the gain outlier is the model's 1.2.
TEST_F(QualityTest, FaultyScanFitsTheGainsOfItsGoodCells) {
    useModel("faulty.txt");
    ASSERT_TRUE(enter("scan")) << terminalText();
    const std::optional<board_qa::ScanQa>& scan = engine.state().scanQa;
    ASSERT_TRUE(scan.has_value());
    int compared = 0;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            const board_model::CellTruth& truth = board().truth(c, i);
            if (truth.flags & ~unsigned(board_model::GainOutlier)) continue;
            ASSERT_TRUE(scan->fits[c][i].fitted) << c << ":" << i;
            ASSERT_NEAR(scan->fits[c][i].gain, truth.gain, 0.01 * truth.gain) << c << ":" << i;
            ++compared;
        }
    // Channels 0 and 2 but their dead, noisy, spiking and pedestal outlier cells.
    EXPECT_EQ(compared, 2 * 256 - 4);
    EXPECT_NEAR(scan->fits[0][90].gain, 1.2, 0.012);
}

// A scan stopped after some steps: both files hold exactly those steps.
TEST_F(QualityTest, StoppedScanWritesTheStepsItCompleted) {
    useModel("healthy.txt");
    // The stop is seen after the sixth step's pause, before its readouts.
    console.stopAfter("waiting .....PED =110 ");
    enter("scan");
    EXPECT_EQ(countLines("STOPPED after 5 of 170 steps"), 1) << terminalText();
    ASSERT_NO_FATAL_FAILURE(expectScanFiles(engine, scanCodes(5)));
    ASSERT_TRUE(engine.state().scanQa.has_value());
    EXPECT_EQ(engine.state().scanQa->steps, 5);
}

// A scan starts without the last scan's fits: while it runs, the plots show
// no response rather than the last scan's beside this one's pedestals.
TEST_F(QualityTest, NewScanDropsTheLastScansFits) {
    useModel("healthy.txt");
    console.stopAfter("waiting .....PED =110 ");
    enter("scan");
    ASSERT_TRUE(engine.state().scanQa.has_value());
    bool lastScanShown = true;
    console.atNextKeepAlive([this, &lastScanShown] {
        lastScanShown = engine.state().scanQa.has_value() || state().quality.responseKnown;
        console.stopAsked = true;
    });
    enter("scan");
    EXPECT_FALSE(lastScanShown);
}

// A QA_LIMITS.txt that cannot be used: each entry that judges the board says
// so once, and judges by the default limits.
TEST_F(QualityTest, UnusableLimitsFileIsSaidOnceAndTheDefaultsJudge) {
    useModel("faulty.txt");
    writeText("QA_LIMITS.txt", "# bench limits\nnoise_maximum 3\n");
    const char* const problem = "QA_LIMITS.txt:2: ";
    const char* const fallback = "; the board checks used the default limits";
    for (const char* entry : {"ped", "loadped", "scan"}) {
        SCOPED_TRACE(entry);
        if (std::string(entry) == "scan") console.stopAfter("waiting .....PED =70 ");
        // What this entry wrote, whether or not it cleared the terminal first.
        const std::size_t before = terminalText().size();
        const int clears = console.terminalClears;
        enter(entry);
        const std::string text = console.terminalClears != clears ? terminalText() : terminalText().substr(before);
        const std::size_t at = text.find(problem);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find(fallback, at), std::string::npos) << text;
        EXPECT_EQ(text.find(problem, at + 1), std::string::npos) << "said more than once:\n" << text;
        // The faulty board's dead cell is still found, by the default limits.
        ASSERT_TRUE(engine.state().pedestalQa.has_value());
        EXPECT_GE(engine.state().pedestalQa->channels[0].deadCells, 1);
    }
}

}  // namespace
}  // namespace engine_test
