// Scale: whether an event costs more late in a whole scan than early (the
// terminal fills, files grow), and the peak memory of a whole scan against a
// bare window whose terminal receives the same lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

// A window that notes when the engine wrote each step's "START PED_READOUT"
// and "DONE PED_READOUT" lines, as they reach its console and before the
// terminal's throttle (which hands the terminal its text at most 20 times a
// second); nothing but a prefix test, and a clock reading on those two lines,
// is added to an event.
class TimedConsoleFrame : public MainWND {
public:
    TimedConsoleFrame() : MainWND("USB tester", wxPoint(300, 160), wxSize(400, 400)) {
        marks_.reserve(static_cast<std::size_t>(Engine::scanSteps) * 2 + 2);
    }

    void startTiming() {
        marks_.clear();
        timing_ = true;
    }
    void stopTiming() { timing_ = false; }

    // Per step, from its START line to its DONE line (the step's events, its
    // medians and PED_DATA.txt), per event.
    std::vector<double> stepMsPerEvent() const {
        std::vector<double> steps;
        bench::Clock::time_point start{};
        bool started = false;
        for (const Mark& mark : marks_) {
            if (mark.start) {
                start = mark.time;
                started = true;
            } else if (started) {
                steps.push_back(std::chrono::duration<double, std::milli>(mark.time - start).count() /
                                Engine::pedestalEvents);
                started = false;
            }
        }
        return steps;
    }

private:
    struct Mark {
        bench::Clock::time_point time;
        bool start;
    };

    void write(std::string_view text) override {
        if (timing_) {
            // The engine writes each of these lines as one text of its own.
            if (text.rfind("START PED_READOUT", 0) == 0) {
                marks_.push_back({bench::Clock::now(), true});
            } else if (text.find("DONE PED_READOUT") != std::string_view::npos) {
                marks_.push_back({bench::Clock::now(), false});
            }
        }
        MainWND::write(text);
    }

    bool timing_ = false;
    std::vector<Mark> marks_;
};

namespace bench {

namespace {

// A progress line and two yields, an event's worth of times: the part of an
// event that the terminal's length could make grow, without the disk's noise.
double terminalMsPerEvent(MainWND& frame) {
    const int events = Engine::pedestalEvents;
    return perEventMs(events, [&](int e) {
        char line[64];
        std::snprintf(line, sizeof line, "PED_READOUT: %d of %d\n", e + 1, events);
        frame.terminal->AppendText(wxString::FromAscii(line));
        wxYield();
        wxYield();
    });
}

// Steps at each end of a scan whose median step the verdict compares.
constexpr int endSteps = 10;

double medianOf(const std::vector<double>& values, std::size_t from, std::size_t to) {
    return median(
        std::vector<double>(values.begin() + static_cast<long>(from), values.begin() + static_cast<long>(to)));
}

double meanOf(const std::vector<double>& values, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += values[i];
    return sum / static_cast<double>(to - from);
}

}  // namespace

void wholeScan(MainWND& frame) {
    frame.engine().pauses.settleMs = 0;
    runKeyword(frame, "scan");
}

// The lines a whole scan leaves in the terminal, appended as the scan does,
// with its yields but without its readouts and files.
void scanLinesOnBareWindow(MainWND& frame) {
    const int events = Engine::pedestalEvents;
    frame.Clear();
    char line[64];
    for (unsigned code = Engine::scanFirstCode; code < Engine::scanCodeLimit; code += Engine::scanCodeStep) {
        std::snprintf(line, sizeof line, "waiting .....PED =%u \n", code);
        frame.terminal->AppendText(wxString::FromAscii(line));
        wxYield();
        frame.terminal->AppendText(wxString::FromAscii("START PED_READOUT......\n"));
        for (int e = 0; e < events; ++e) {
            std::snprintf(line, sizeof line, "PED_READOUT: %d of %d\n", e + 1, events);
            frame.terminal->AppendText(wxString::FromAscii(line));
            wxYield();
            wxYield();
        }
        frame.terminal->AppendText(wxString::FromAscii("......DONE PED_READOUT\n"));
    }
}

namespace {

// The steps of whole scans through the keyword, each on a new window.
void stepTimes(int scans) {
    const int events = Engine::pedestalEvents;
    const int steps = Engine::scanSteps;
    std::vector<double> firsts, lasts, firstEnds, lastEnds, firstMeans, lastMeans, terminalEmpty, terminalFull, wholeMs;
    for (int r = 0; r < scans; ++r) {
        auto* timed = new TimedConsoleFrame;
        timed->Show(true);
        settle();
        MainWND& frame = *timed;
        runKeyword(frame, "ped");  // warm, as a bench session would be
        frame.Clear();
        terminalEmpty.push_back(terminalMsPerEvent(frame));
        timed->startTiming();
        wholeMs.push_back(timeMs([&] { wholeScan(frame); }));
        timed->stopTiming();
        const std::vector<double> perEvent = timed->stepMsPerEvent();
        const long lines = frame.terminal->GetNumberOfLines();
        terminalFull.push_back(terminalMsPerEvent(frame));
        closeFrame(&frame);
        if (static_cast<int>(perEvent.size()) != steps) {
            say("  !! scan %d: %zu steps seen on the console, %d expected\n", r + 1, perEvent.size(), steps);
            notMeasured("scan, last steps / first steps", 1.1);
            return;
        }
        firsts.push_back(perEvent.front());
        lasts.push_back(perEvent.back());
        firstEnds.push_back(medianOf(perEvent, 0, endSteps));
        lastEnds.push_back(medianOf(perEvent, perEvent.size() - endSteps, perEvent.size()));
        firstMeans.push_back(meanOf(perEvent, 0, endSteps));
        lastMeans.push_back(meanOf(perEvent, perEvent.size() - endSteps, perEvent.size()));
        say("  scan %d: %d steps, %ld terminal lines, %.1f s; ms/event at step 1 %.4f, 2 %.4f, %d %.4f, %d %.4f, "
            "%d %.4f\n",
            r + 1, steps, lines, wholeMs.back() / 1000, perEvent[0], perEvent[1], steps / 2, perEvent[steps / 2 - 1],
            steps - 1, perEvent[steps - 2], steps, perEvent[steps - 1]);
    }
    say("  a step: from the engine writing its START PED_READOUT line to its DONE line (%d events, medians, "
        "PED_DATA.txt), / %d\n",
        events, events);
    // Single steps on a shared machine are noisy; the verdict takes several steps at each end.
    const double first = median(firstEnds), last = median(lastEnds);
    say("  step 1 %.4f, step %d %.4f ms/event (medians over scans): x%.3f\n", median(firsts), steps, median(lasts),
        median(lasts) / median(firsts));
    say("  steps 1-%d %.4f, steps %d-%d %.4f ms/event (median step of each end)\n", endSteps, first,
        steps - endSteps + 1, steps, last);
    judge("scan, last steps / first steps", last / first, 1.1);
    // The few steps during which the terminal took its text cost more; the
    // median leaves them out, the mean keeps them.
    say("  steps 1-%d %.4f, steps %d-%d %.4f ms/event (mean step of each end): x%.3f\n", endSteps, median(firstMeans),
        steps - endSteps + 1, steps, median(lastMeans), median(lastMeans) / median(firstMeans));
    say("  whole scan: %.4f ms/event over %d events\n", median(wholeMs) / (static_cast<double>(steps) * events),
        steps * events);
    say("  progress line + 2 yields: %.4f ms/event on an empty terminal, %.4f after the scan: x%.3f\n",
        median(terminalEmpty), median(terminalFull), median(terminalFull) / median(terminalEmpty));
}

void peakMemory() {
    say("  peak memory, each measured in a fresh process of this program:\n");
    const ChildMemory bare = measureMemory("bare");
    const ChildMemory scan = measureMemory("scan");
    if (!bare.ok || !scan.ok) {
        say("  !! a memory child failed (bare %s, scan %s)\n", bare.ok ? "ok" : "failed", scan.ok ? "ok" : "failed");
        notMeasured("peak memory, scan / bare window", 1.2);
        return;
    }
    auto show = [&](const char* label, const ChildMemory& m) {
        say("    %-44s window shown %6.1f MB, peak %6.1f MB (+%.1f MB), %ld lines, %.1f s\n", label, m.startKb / 1024.0,
            m.peakKb / 1024.0, (m.peakKb - m.startKb) / 1024.0, m.lines, m.seconds);
    };
    show("bare window, terminal filled with the lines", bare);
    show("whole scan (`scan`, settling pause 0)", scan);
    judge("peak memory, scan / bare window", static_cast<double>(scan.peakKb) / static_cast<double>(bare.peakKb), 1.2);
}

}  // namespace

void scale(const Options& options) {
    heading("Scale: whole scans on the simulation through the keyword, settling pause 0 (%d scans)", options.scanReps);
    stepTimes(options.scanReps);
    peakMemory();
}

}  // namespace bench
