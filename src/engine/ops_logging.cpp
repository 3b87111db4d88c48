// Logging runs: pedestal-corrected samples of many events, one value per line.
#include "engine/engine.h"
#include "logic/analysis/statistics.h"
#include "logic/formats/data_files.h"

namespace {
// Said at the end of a run when some of its events were not new data.
std::string failedEventsLine(int failed, int events) {
    if (failed == 0) return std::string();
    return std::to_string(failed) + " of " + std::to_string(events) +
           " events came from failed readouts (no new data)\n";
}
}  // namespace

void Engine::LOG_DATA() {
    const StoppableRun run(*this);
    // Said again at the end: the run's progress lines push the load lines out of sight.
    std::string tablesUsed = loadDnlTables();
    tablesUsed += loadPedestalTable();
    text_files::OutputFile log(data_files::logFile);
    text_files::OutputFile channelLog(data_files::channelLogFile);
    int taken = 0, failed = 0;
    for (; taken < logEvents && !console_.stopRequested(); ++taken) {
        appendProgress("READOUT", taken + 1, logEvents);
        if (!triggerAndRead()) ++failed;
        data_files::writeLogEvent(log, channelLog, state_.samples, state_.pedestals);
        pause(pauses.logEventMs);
    }
    appendIfFailed(log);
    appendIfFailed(channelLog);
    append(failedEventsLine(failed, taken));
    append(tablesUsed);
    if (taken < logEvents)
        appendStopped(taken, logEvents, "events");
    else
        append("......DONE READ\n");
}

void Engine::LOG_DATA_DC() {
    const StoppableRun run(*this);
    text_files::OutputFile log(data_files::dcLogFile);
    int taken = 0, failed = 0;
    for (; taken < dcEvents && !console_.stopRequested(); ++taken) {
        appendProgress("READOUT", taken + 1, dcEvents);
        if (!triggerAndRead()) ++failed;
        statistics::CorrectedEvent event;
        statistics::subtractPedestals(state_.samples, state_.pedestals, event);
        statistics::subtractBaselines(event);
        data_files::writeCorrectedEvent(log, event);
    }
    appendIfFailed(log);
    append(failedEventsLine(failed, taken));
    if (taken < dcEvents)
        appendStopped(taken, dcEvents, "events");
    else
        append("......DONE READ\n");
}
