// Pedestals: measured as per-cell medians of a run of events, stored in and
// loaded from PED_DATA.txt.
#include "base.h"
#include "logic/data_files.h"
#include "logic/statistics.h"

void MainWND::GENERATE_PED() {
    const StoppableRun run(*this);
    runPedestals(true);
}

// A stop returns before the medians are taken, leaving the table, the file and the plot as they
// were. DAC_SCAN passes false for reportStop because it reports the stop itself, in steps.
MainWND::PedestalOutcome MainWND::runPedestals(bool reportStop) {
    PedestalOutcome outcome;
    statistics::PedestalRun run(pedestalEvents);
    append("START PED_READOUT......\n");
    for (int e = 0; e < pedestalEvents; ++e) {
        // Tested before the readout, so e is the number of finished events: a stop seen at e = 3
        // reports 3.
        if (stopRequested) {
            if (reportStop) appendStopped(e, pedestalEvents, "events");
            outcome.stopped = true;
            return outcome;
        }
        appendProgress("PED_READOUT", e + 1, pedestalEvents);
        // The event is added even after a failed readout, but a single failure is enough to
        // discard the medians of the whole run below.
        if (!triggerAndRead()) ++outcome.failedReadouts;
        run.addEvent(e, samples);
    }
    // Medians of stale or missing samples would replace a good table.
    if (outcome.failedReadouts > 0) {
        appendf("%s not written: %d of %d readouts failed; pedestals unchanged\n", data_files::pedestalFile,
                outcome.failedReadouts, pedestalEvents);
    } else {
        // The table in memory changes before the file is written, so a failed write still leaves
        // the new pedestals in use.
        run.medians(pedestals);
        pedestalsKnown = true;
        plotDataChanged();
        text_files::OutputFile file(data_files::pedestalFile);
        data_files::writePedestalTable(file, pedestals);
        appendIfFailed(file);
    }
    append("......DONE PED_READOUT\n");
    return outcome;
}

void MainWND::LOAD_PED() { loadPedestalTable(); }

std::string MainWND::loadPedestalTable() {
    const data_files::TableLoad load = data_files::loadPedestals(pedestals);
    // One value read is enough to mark the pedestals as known; with none, the flag keeps its
    // earlier state.
    if (load.read.valuesRead > 0) {
        pedestalsKnown = true;
        plotDataChanged();
    }
    append(load.complete() ? std::string("PED LOADED!\n") : load.shortfallMessage());
    return load.runSummary();
}
