// Logging runs: pedestal-corrected samples of many events, one value per line.
#include "base.h"
#include "logic/output_file.h"
#include "logic/statistics.h"

namespace {
// Channels count from zero here, so index 2 is the one the file name LOG_DATA_CH3.txt calls 3.
constexpr int thirdChannel = 2;
}

// The pedestal table is loaded first, so the differences use the values in the file rather than
// the ones measured last. A stop is looked at between events only, so the lines of a started event
// are written in full.
void MainWND::LOG_DATA() {
    LOAD_DNL_LUT();
    LOAD_PED();
    const int events = statistics::logEvents;
    OutputFile log("LOG_DATA.txt");
    OutputFile thirdChannelLog("LOG_DATA_CH3.txt");
    int taken = 0;
    // taken counts finished events; comparing it with events after the loop tells a stopped run
    // from a full one.
    for (; taken < events && !stopRequested; ++taken) {
        appendProgress("READOUT", taken + 1, events);
        triggerAndRead();
        for (int c = 0; c < event_packet::channels; ++c)
            for (int i = 0; i < event_packet::cells; ++i) {
                // The line is formatted once and reused, so both files carry the same text for
                // that channel.
                const std::string_view line = log.writeDifferenceLine(samples[c][i], pedestals[c][i]);
                if (c == thirdChannel) thirdChannelLog.write(line);
            }
        log.flush();
        thirdChannelLog.flush();
        wxMilliSleep(pauses.logEventMs);
    }
    if (!log.close()) append(log.failureMessage());
    if (!thirdChannelLog.close()) append(thirdChannelLog.failureMessage());
    if (taken < events)
        appendStopped(taken, events, "events");
    else
        append("......DONE READ\n");
}

// Works with the pedestals already in memory and loads none. Each event and channel also loses its
// own baseline: sample 620, pedestal 600 and baseline 15 give 20 - 15 = 5.
void MainWND::LOG_DATA_DC() {
    const int events = statistics::dcEvents;
    OutputFile log("LOG_DATA_DC.txt");
    int taken = 0;
    for (; taken < events && !stopRequested; ++taken) {
        appendProgress("READOUT", taken + 1, events);
        triggerAndRead();
        std::array<std::array<float, event_packet::cells>, event_packet::channels> corrected;
        std::array<float, event_packet::channels> baseline;
        for (int c = 0; c < event_packet::channels; ++c) {
            for (int i = 0; i < event_packet::cells; ++i)
                corrected[c][i] = static_cast<float>(samples[c][i]) - static_cast<float>(pedestals[c][i]);
            // The baseline is computed on a copy, so corrected keeps its cell order for the write
            // loop below.
            std::array<float, event_packet::cells> ordered = corrected[c];
            baseline[c] = statistics::dcBaseline(ordered);
        }
        for (int c = 0; c < event_packet::channels; ++c)
            for (int i = 0; i < event_packet::cells; ++i) log.writeFloatLine(corrected[c][i] - baseline[c]);
        log.flush();
    }
    if (!log.close()) append(log.failureMessage());
    if (taken < events)
        appendStopped(taken, events, "events");
    else
        append("......DONE READ\n");
}
