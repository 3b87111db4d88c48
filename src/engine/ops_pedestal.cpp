// Pedestals: measured as per-cell medians of a run of events, stored in and
// loaded from PED_DATA.txt.
#include "engine/engine.h"
#include "logic/data_files.h"
#include "logic/statistics.h"

void Engine::GENERATE_PED() {
    const StoppableRun run(*this);
    runPedestals(true);
}

Engine::PedestalOutcome Engine::runPedestals(bool reportStop) {
    PedestalOutcome outcome;
    statistics::PedestalRun run(pedestalEvents);
    append("START PED_READOUT......\n");
    for (int e = 0; e < pedestalEvents; ++e) {
        if (console_.stopRequested()) {
            if (reportStop) appendStopped(e, pedestalEvents, "events");
            outcome.stopped = true;
            return outcome;
        }
        appendProgress("PED_READOUT", e + 1, pedestalEvents);
        if (!triggerAndRead()) ++outcome.failedReadouts;
        run.addEvent(e, state_.samples);
    }
    // Medians of stale or missing samples would replace a good table.
    if (outcome.failedReadouts > 0) {
        appendf("%s not written: %d of %d readouts failed; pedestals unchanged\n", data_files::pedestalFile,
                outcome.failedReadouts, pedestalEvents);
    } else {
        run.medians(state_.pedestals);
        state_.pedestalsKnown = true;
        console_.tablesChanged();
        text_files::OutputFile file(data_files::pedestalFile);
        data_files::writePedestalTable(file, state_.pedestals);
        appendIfFailed(file);
    }
    append("......DONE PED_READOUT\n");
    return outcome;
}

void Engine::LOAD_PED() {
    if (!loadPedestalTable().empty()) entryFailed_ = true;
}

std::string Engine::loadPedestalTable() {
    const data_files::TableLoad load = data_files::loadPedestals(state_.pedestals);
    if (load.read.valuesRead > 0) {
        state_.pedestalsKnown = true;
        console_.tablesChanged();
    }
    append(load.complete() ? std::string("PED LOADED!\n") : load.shortfallMessage());
    return load.runSummary();
}
