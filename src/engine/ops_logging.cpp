// Logging runs: pedestal-corrected samples of many events, one value per line.
#include "engine/engine.h"
#include "engine/progress_text.h"
#include "logic/analysis/statistics.h"
#include "logic/formats/data_files.h"

namespace {
// Said at the end of a run when some of its events were not new data.
std::string failedEventsLine(int failed, int events) {
    // An empty line lets the caller append the result without a test of its own.
    if (failed == 0) return std::string();
    return std::to_string(failed) + " of " + std::to_string(events) +
           " events came from failed readouts (no new data)\n";
}
}  // namespace

void Engine::LOG_DATA() {
    // The object must have a name to last until the method returns; an unnamed temporary would be
    // destroyed at the end of this line.
    const StoppableRun run(*this);
    // Said again at the end: the run's progress lines push the load lines out of sight.
    std::string tablesUsed = loadDnlTables().runSummary;
    tablesUsed += loadPedestalTable().runSummary;
    text_files::OutputFile log(data_files::logFile);
    text_files::OutputFile channelLog(data_files::channelLogFile);
    // The two logs are held by pointer, so they must outlive this object. The sizes start empty,
    // which endLoggingRun reads as no whole event yet.
    WholeEvents whole{{&log, &channelLog}, {}};
    int taken = 0, failed = 0;
    progress_text::Pace pace;
    // A stop request is looked at only between events, so an event under way is always finished.
    for (; taken < logEvents && !console_.stopRequested(); ++taken) {
        appendProgress("READOUT", taken + 1, logEvents);
        if (pace.due())
            console_.progress(progress_text::eventOf("read", taken + 1, logEvents), Console::Progress::routine);
        // A failed readout is counted but still written, from whatever state_.samples then holds,
        // so the log keeps one entry per event.
        if (!triggerAndRead()) ++failed;
        data_files::writeLogEvent(log, channelLog, state_.samples, state_.pedestals);
        // Leaving by break skips the increment, so `taken` counts only events that every log took
        // whole.
        if (!whole.eventWritten()) break;
        pause(pauses.logEventMs);
    }
    console_.progress(progress_text::eventOf("read", taken, logEvents), Console::Progress::last);
    endLoggingRun(whole, taken, logEvents, failed, tablesUsed);
}

void Engine::LOG_DATA_DC() {
    const StoppableRun run(*this);
    text_files::OutputFile log(data_files::dcLogFile);
    WholeEvents whole{{&log}, {}};
    int taken = 0, failed = 0;
    progress_text::Pace pace;
    for (; taken < dcEvents && !console_.stopRequested(); ++taken) {
        appendProgress("READOUT", taken + 1, dcEvents);
        if (pace.due())
            console_.progress(progress_text::eventOf("read_dc", taken + 1, dcEvents), Console::Progress::routine);
        if (!triggerAndRead()) ++failed;
        statistics::CorrectedEvent event;
        // The order matters: this fills `event` from the raw samples and pedestals, and the
        // baselines are then subtracted from it in place.
        statistics::subtractPedestals(state_.samples, state_.pedestals, event);
        statistics::subtractBaselines(event);
        data_files::writeCorrectedEvent(log, event);
        if (!whole.eventWritten()) break;
    }
    console_.progress(progress_text::eventOf("read_dc", taken, dcEvents), Console::Progress::last);
    endLoggingRun(whole, taken, dcEvents, failed, std::string());
}

// All files are checked before any size is replaced. If the second log fails, the first one's size
// still dates from the previous event, so the sizes describe the same event for every log.
bool Engine::WholeEvents::eventWritten() {
    for (const text_files::OutputFile* file : files)
        if (file->failed()) return false;
    sizes.clear();
    for (const text_files::OutputFile* file : files) sizes.push_back(file->size());
    return true;
}

// A write that failed (a full disk) ends the run at once: each log is cut
// back to the last event that every log of the run took whole.
void Engine::endLoggingRun(WholeEvents& whole, int taken, int events, int failedReadouts,
                           const std::string& tablesUsed) {
    bool writeFailed = false;
    std::string logs;
    for (std::size_t n = 0; n < whole.files.size(); ++n) {
        text_files::OutputFile& file = *whole.files[n];
        // Checked afresh for each file, so a failure counts here whether or not it was what ended
        // the loop.
        writeFailed = writeFailed || file.failed();
        // Two logs are joined as "a and b", three would be "a, b and c".
        logs += (n == 0 ? "" : n + 1 == whole.files.size() ? " and " : ", ") + file.name();
    }
    std::string cutShort;
    if (writeFailed) {
        for (std::size_t n = 0; n < whole.files.size(); ++n) {
            // No sizes means that the very first event failed, so the logs are cut back to
            // nothing.
            const std::uint64_t size = whole.sizes.empty() ? 0 : whole.sizes[n];
            if (!whole.files[n]->cutTo(size))
                cutShort += whole.files[n]->name() + " could not be cut back to whole events\n";
        }
    }
    for (text_files::OutputFile* file : whole.files) appendIfFailed(*file);
    // The event whose write failed had been read as well: if the fifth fails, `taken` is 4 but
    // five readouts were made, and the failed ones are counted out of five.
    append(failedEventsLine(failedReadouts, writeFailed ? taken + 1 : taken));
    append(tablesUsed);
    // A failed write takes precedence over a stop or a full count, so the closing line names the
    // logs and how many events they keep.
    if (writeFailed) {
        append(cutShort);
        appendf("Run ended by the failed write: %s %s the first %d of %d events\n", logs.c_str(),
                whole.files.size() == 1 ? "keeps" : "keep", taken, events);
    } else if (taken < events) {
        appendStopped(taken, events, "events");
    } else {
        append("......DONE READ\n");
    }
}
