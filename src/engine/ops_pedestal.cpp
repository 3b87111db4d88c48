// Pedestals: measured as per-cell medians of a run of events, stored in and
// loaded from PED_DATA.txt.
#include "engine/engine.h"
#include "engine/progress_text.h"
#include "logic/analysis/board_qa.h"
#include "logic/analysis/statistics.h"
#include "logic/formats/data_files.h"

void Engine::GENERATE_PED() {
    const StoppableRun run(*this);
    if (!runPedestals(true, currentLimits()).taken()) return;
    // The board's health as this run shows it, after the done line: a line
    // per channel and the defective cells.
    append(board_qa::pedestalSummary(*state_.pedestalQa));
}

Engine::PedestalOutcome Engine::runPedestals(bool reportStop, const CheckLimits& limits) {
    PedestalOutcome outcome;
    statistics::PedestalRun run(pedestalEvents);
    append("START PED_READOUT......\n");
    // A scan's steps say how far the scan has come, not their events.
    progress_text::Pace pace;
    const auto progress = [&](int event, Console::Progress kind) {
        if (reportStop) console_.progress(progress_text::eventOf("ped", event, pedestalEvents), kind);
    };
    for (int e = 0; e < pedestalEvents; ++e) {
        if (console_.stopRequested()) {
            progress(e, Console::Progress::last);
            if (reportStop) appendStopped(e, pedestalEvents, "events");
            outcome.stopped = true;
            return outcome;
        }
        appendProgress("PED_READOUT", e + 1, pedestalEvents);
        if (pace.due()) progress(e + 1, Console::Progress::routine);
        if (!triggerAndRead()) ++outcome.failedReadouts;
        run.addEvent(e, state_.samples);
    }
    progress(pedestalEvents, Console::Progress::last);
    // Medians of stale or missing samples would replace a good table.
    if (outcome.failedReadouts > 0) {
        appendf("%s not written: %d of %d readouts failed; pedestals unchanged\n", data_files::pedestalFile,
                outcome.failedReadouts, pedestalEvents);
    } else {
        board_qa::PedestalQa measured = board_qa::measurePedestalRun(run, limits.limits);
        state_.pedestals = measured.pedestals;
        state_.pedestalsKnown = true;
        // Kept as the files hold them, and judged from there: a report made
        // after a restart, from the files, then finds what this run found.
        const std::string noiseText = data_files::roundedTableText(measured.noise);
        const std::string spikesText = data_files::roundedTableText(measured.spikeFraction);
        data_files::roundAsWritten(measured.sharedNoise);
        for (const text_files::Written& written : {data_files::writePedestalTable(state_.pedestals),
                                                   text_files::writeWholeFile(data_files::noiseFile, noiseText),
                                                   text_files::writeWholeFile(data_files::spikesFile, spikesText),
                                                   data_files::writeCoherentNoise(measured.sharedNoise)}) {
            if (!written.ok()) failWith(written.failureMessage());
        }
        if (reportStop) append(limits.problem);
        takePedestalQuality(board_qa::classifyPedestals(state_.pedestals, &measured.noise, limits.limits,
                                                        &measured.spikeFraction, &measured.sharedNoise));
        state_.pedestalQaFromRun = true;
        console_.tablesChanged();
    }
    append("......DONE PED_READOUT\n");
    return outcome;
}

void Engine::LOAD_PED() {
    const TablesLoaded loaded = loadPedestalTable();
    if (!loaded.runSummary.empty()) failEntry(loaded.shortfall);
}

Engine::TablesLoaded Engine::loadPedestalTable() {
    const text_files::Loaded<data_files::TableCount> load = data_files::loadPedestals(state_.pedestals);
    TablesLoaded loaded{data_files::shortfallMessage(load), data_files::runSummary(load)};
    append(data_files::complete(load) ? std::string("PED LOADED!\n") : loaded.shortfall);
    if (load.value.valuesRead > 0) {
        state_.pedestalsKnown = true;
        // The noise and spike fractions that go with the table, when a
        // pedestal run left them: without PED_NOISE.txt the noise is unknown,
        // and nothing more is said; a damaged one is named.
        const CheckLimits limits = currentLimits();
        FileQuality judged = classifyWithRunFiles(state_.pedestals, limits.limits);
        append(judged.problems);
        loaded.shortfall += judged.problems;
        loaded.runSummary += judged.problems;
        append(limits.problem);
        takePedestalQuality(std::move(judged.quality));
        state_.pedestalQaFromRun = false;
        console_.tablesChanged();
    }
    return loaded;
}

Engine::FileQuality Engine::classifyWithRunFiles(const tables::ChannelTable& pedestals,
                                                 const qa_limits::Limits& limits) {
    FileQuality judged;
    tables::FloatTable noise{}, spikes{};
    const text_files::Loaded<> noiseRead = data_files::readNoiseTableWhole(noise);
    const text_files::Loaded<> spikesRead = data_files::readSpikesTableWhole(spikes);
    if (noiseRead.present() && !noiseRead.ok()) judged.problems += noiseRead.error + "; the noise is unknown\n";
    if (spikesRead.present() && !spikesRead.ok())
        judged.problems += spikesRead.error + "; the spiking cells are unknown\n";
    const text_files::Loaded<coherent_noise::BoardNoise> shared = data_files::loadCoherentNoise();
    if (shared.opened() && !shared.ok()) judged.problems += shared.error + "; the coherent noise is unknown\n";
    judged.quality =
        board_qa::classifyPedestals(pedestals, noiseRead.ok() ? &noise : nullptr, limits,
                                    spikesRead.ok() ? &spikes : nullptr, shared.ok() ? &shared.value : nullptr);
    return judged;
}
