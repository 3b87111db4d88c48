// The board checks' cost: a pedestal run's noise, spikes and defects, added
// at the end of the run, beside the run's own work per event; and the
// per-cell fits of a whole scan.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "engine/engine.h"
#include "harness.h"
#include "logic/analysis/board_qa.h"
#include "logic/analysis/statistics.h"
#include "logic/formats/data_files.h"

namespace bench {

namespace {

// The simulated board returns one fixed pattern, without noise; the checks
// are timed on a run of what a board gives: rounded noise of 1.5 counts
// around pedestals spread over 200 counts, and a few spiking cells.
std::unique_ptr<statistics::PedestalRun> noisyRun(int events) {
    auto run = std::make_unique<statistics::PedestalRun>(events);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1.5);
    std::uniform_real_distribution<double> chance(0, 1);
    tables::ChannelTable samples{};
    for (int e = 0; e < events; ++e) {
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i) {
                double value = 2200 + (i * 37) % 200 + noise(random);
                if (i % 64 == 5 && chance(random) < 0.05) value += 60;
                samples[c][i] = static_cast<std::int32_t>(std::lround(value));
            }
        run->addEvent(e, samples);
    }
    return run;
}

// 170 steps of codes 10 .. 3390: lines of 1.2 counts per code clipped at 0
// and 4095, a little curvature and the medians' rounding.
std::vector<tables::ScanStep> wholeScan() {
    std::vector<tables::ScanStep> steps;
    std::mt19937 random(11);
    std::normal_distribution<double> wobble(0, 0.1);
    for (int code = Engine::scanFirstCode; code < static_cast<int>(Engine::scanCodeLimit);
         code += Engine::scanCodeStep) {
        tables::ScanStep step;
        step.code = code;
        const double bend = 4 * std::pow((code - 1700) / 1690.0, 2);
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i) {
                const double level = -300 + (i * 37) % 60 + (1.2 + 0.002 * (i % 7)) * code + bend + wobble(random);
                step.pedestals[c][i] = static_cast<float>(std::lround(std::min(4095.0, std::max(0.0, level))));
            }
        steps.push_back(step);
    }
    return steps;
}

}  // namespace

void qaAnalysis(const Options& options) {
    const int events = Engine::pedestalEvents;
    const int reps = options.reps;
    heading("Board checks: a `ped` run's noise and defects, per event; the fits of a whole scan (median of %d runs)",
            reps);
    QuietBatchConsole console;
    Engine engine(console);
    const qa_limits::Limits limits;
    const std::unique_ptr<statistics::PedestalRun> run = noisyRun(events);
    const std::vector<tables::ScanStep> steps = wholeScan();

    // The run as the engine holds it on the simulated board, for its medians
    // (which reorder the values: a fresh copy for each).
    statistics::PedestalRun simulated(events);
    {
        const Readout readout = simulatedReadout();
        tables::ChannelTable samples{};
        event_packet::unpackSamples(readout.packet, samples);
        for (int e = 0; e < events; ++e) simulated.addEvent(e, samples);
    }
    std::vector<statistics::PedestalRun> copies(static_cast<std::size_t>(reps), simulated);

    // What the checks do at the end of a run: every cell's median, spread and
    // spikes, the classification, and PED_NOISE.txt written whole.
    const auto checks = [&] {
        const board_qa::PedestalQa qa = board_qa::analysePedestalRun(*run, limits);
        data_files::writeNoiseTable(qa.noise);
        return qa.defects.size();
    };
    EngineParts(engine).pedestalRun();
    checks();
    std::vector<double> with, added, medians, fits, reads;
    for (int r = 0; r < reps; ++r) {
        with.push_back(timeMs([&] { EngineParts(engine).pedestalRun(); }) / events);
        added.push_back(timeMs(checks) / events);
        medians.push_back(timeMs([&] {
                              tables::ChannelTable pedestals;
                              copies[static_cast<std::size_t>(r)].medians(pedestals);
                          }) /
                          events);
        fits.push_back(timeMs([&] { board_qa::analyseScan(steps, limits); }));
        // The least the fits must do: read every value of the scan once.
        reads.push_back(timeMs([&] {
            double sum = 0;
            for (const tables::ScanStep& step : steps)
                for (const auto& channel : step.pedestals)
                    for (float v : channel) sum += v;
            volatile double kept = sum;
            (void)kept;
        }));
    }
    const double withMs = median(with), addedMs = median(added), mediansMs = median(medians);
    // The run takes its pedestals from the checks' one pass over the values:
    // without the checks it would compute the medians alone in their place.
    const double withoutMs = withMs - addedMs + mediansMs;
    say("  %-70s %8.4f ms/event\n", "with: Engine::GENERATE_PED / 300 (simulated board, no window)", withMs);
    say("  %-70s %8.4f ms/event\n", "  its checks: analysePedestalRun + PED_NOISE.txt, on a noisy run, / 300", addedMs);
    say("  %-70s %8.4f ms/event\n", "  the medians alone (PedestalRun::medians / 300)", mediansMs);
    say("  %-70s %8.4f ms/event\n", "without: the medians in place of the checks", withoutMs);
    judge("ped per event, with / without the checks", withMs / withoutMs, 1.05);

    // Where the checks' time goes.
    std::vector<double> spreadsMs, classifyMs, textMs, writeMs;
    auto spreads = std::make_unique<statistics::SpreadTable>();
    const board_qa::PedestalQa qa = board_qa::analysePedestalRun(*run, limits);
    const statistics::OutlierRule spikes{limits.spikeFactor, limits.spikeNoiseFloor};
    for (int r = 0; r < reps; ++r) {
        spreadsMs.push_back(timeMs([&] { run->spreads(*spreads, spikes); }) / events);
        classifyMs.push_back(timeMs([&] { board_qa::classifyPedestals(qa.pedestals, &qa.noise, limits); }) / events);
        textMs.push_back(timeMs([&] { data_files::noiseTableText(qa.noise); }) / events);
        writeMs.push_back(timeMs([&] { data_files::writeNoiseTable(qa.noise); }) / events);
    }
    say("  where the checks' time goes (median ms/event):\n");
    say("    %-68s %8.4f\n", "PedestalRun::spreads (medians, noise, spikes)", median(spreadsMs));
    say("    %-68s %8.4f\n", "classifyPedestals", median(classifyMs));
    say("    %-68s %8.4f\n", "  noiseTableText", median(textMs));
    say("    %-68s %8.4f\n", "writeNoiseTable (the text, then the file written whole)", median(writeMs));

    const double fitsMs = median(fits);
    say("  %-70s %8.3f ms\n", "fits of a whole scan: analyseScan, 170 steps x 1024 cells", fitsMs);
    say("  %-70s %8.3f ms\n", "  (for scale: one pass reading every value of the scan)", median(reads));
    judge("whole-scan fits / 50 ms", fitsMs / 50, 1.0);
}

}  // namespace bench
