// Timing calibration: the keyword tcal takes events as run does from a board
// with a sine at its inputs, finds each cell's width and writes TIMING_CAL.txt.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/engine.h"
#include "logic/formats/number_format.h"
#include "logic/formats/timing_file.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double statusIntervalSeconds = 0.5;

}  // namespace

// The frequency is always read from the first argument; only the event count has a default.
void Engine::timingEntry(const keywords::Values& arguments) {
    TIMING_CAL(arguments.number(0), arguments.has(1) ? arguments.count(1) : timing_calibration::defaultEvents);
}

// The scan in memory comes first, then the scan cells file. Without a file, `known` stays false
// and `problem` empty; a file that opens but does not load also leaves `known` false, with the
// reason in `problem`.
Engine::TimingGains Engine::timingGains() const {
    TimingGains gains;
    const auto fromScan = [&](const board_qa::ScanQa& scan) {
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i) {
                const board_qa::CellFit& fit = scan.fits[c][i];
                // An unfitted cell, or one whose slope is zero or negative, is handed on as gain
                // 0.
                gains.gains[c][i] = fit.fitted && fit.gain > 0 ? fit.gain : 0;
            }
    };
    if (state_.scanQa) {
        fromScan(*state_.scanQa);
        gains.known = true;
        gains.source = "the scan in memory";
        return gains;
    }
    const text_files::Loaded<std::vector<tables::ScanStep>> load = data_files::loadScanCells();
    if (!load.opened()) return gains;
    if (!load.ok()) {
        gains.problem = load.error + "; its gains are not used\n";
        return gains;
    }
    // The steps from the file are fitted afresh under the current limits; the result serves these
    // gains only and is not put in state_.scanQa.
    fromScan(board_qa::analyseScan(load.value, currentLimits().limits));
    gains.known = true;
    gains.source = data_files::scanCellsFile;
    return gains;
}

void Engine::TIMING_CAL(double mhz, long events) {
    const StoppableRun stoppable(*this);
    const TimingGains gains = timingGains();
    // The pointer is to the local `gains`, which is declared first and so outlives the
    // calibration.
    timing_calibration::Calibration calibration(mhz, gains.known ? &gains.gains : nullptr);

    appendf("TIMING_CAL: a %s MHz sine, %ld events\n", number_format::shortest(mhz).c_str(), events);
    // At least 1, since the remainder by it is taken below and fewer than 10 events would give 0.
    // With 1005 events it is 100: lines at 100, 200 and so on to 1000, then one at 1005.
    const long tenth = std::max(1L, events / 10);
    int failedReadouts = 0;
    double lastStatus = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long e = 0; e < events; ++e) {
        if (console_.stopRequested()) {
            // Nothing gathered so far is kept: the file and the timing in memory stay as they
            // were.
            appendStopped(static_cast<int>(e), static_cast<int>(events), "events");
            append(std::string(timing_file::fileName) + " not written\n");
            return;
        }
        if (triggerAndRead())
            calibration.addEvent(state_.samples);
        else
            ++failedReadouts;
        if ((e + 1) % tenth == 0 || e + 1 == events) appendf("TIMING_CAL: %ld of %ld\n", e + 1, events);
        const double now = secondsSince(start);
        // The first and last events show their progress whatever the interval, so a short run
        // shows both ends.
        if (now - lastStatus >= statusIntervalSeconds || e == 0 || e + 1 == events) {
            lastStatus = now;
            console_.progress("tcal: " + std::to_string(e + 1) + " of " + std::to_string(events) + " events",
                              e + 1 == events ? Console::Progress::last : Console::Progress::routine);
        }
    }
    // Widths from some of the events would pass for a whole calibration.
    if (failedReadouts > 0) {
        appendf("%s not written: %d of %ld readouts failed; the timing in memory unchanged\n", timing_file::fileName,
                failedReadouts, events);
        return failEntry("readouts failed");
    }

    timing_calibration::BoardTiming timing = calibration.finish();
    for (int c = 0; c < tables::channels; ++c) append(timing_calibration::channelLine(c, timing.channels[c]));
    // The channel lines are already in the terminal by now, but neither the file nor the timing in
    // memory has been touched.
    if (!timing.anySine())
        return failWith("No sine seen at any input: connect the generator (" + number_format::shortest(mhz) +
                        " MHz)\n");
    append(gains.problem);
    if (gains.known)
        append("Cell gains from " + gains.source + "\n");
    else
        append("No scan's gains (none in memory, no " + std::string(data_files::scanCellsFile) +
               "): cell gains that differ by G % bend the widths by up to about G %\n");

    // Kept as the file holds it: a report after a restart judges what this one would.
    timing_file::roundAsWritten(timing);
    // Written before state_.timing is replaced, so after a failed write the memory still holds the
    // earlier timing.
    const text_files::Written written = timing_file::write(timing);
    if (!written.ok()) return failWith(written.failureMessage());
    state_.timing = timing;
    const CheckLimits limits = currentLimits();
    append(limits.problem);
    state_.timingQa = board_qa::judgeTiming(timing, limits.limits);
    append(board_qa::timingSummary(*state_.timingQa));
    showQuality();
    console_.tablesChanged();
    append(std::string("Written: ") + timing_file::fileName + "\n");
}
