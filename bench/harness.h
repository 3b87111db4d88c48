// The benchmark's harness: clock and medians, the report and its verdicts,
// the window a figure runs on, and peak memory measured in a fresh process.
// Each figure is one file that calls the tester's own code; main.cpp lists them.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "engine/engine.h"
#include "logic/board/event_packet.h"
#include "window/base.h"

// The engine's operations one at a time, without a keyword's clearing
// around them: the figures time a run, and an event's parts, on their own.
class EngineParts {
public:
    explicit EngineParts(Engine& engine) : engine_(engine) {}
    void pedestalRun() { engine_.GENERATE_PED(); }
    void softTrigger() { engine_.SOFT_TRIG(); }
    void readEvent() { engine_.Read(false); }

private:
    Engine& engine_;
};

namespace bench {

struct Options {
    int reps = 9;      // runs of each figure (a figure may take more when its runs are short)
    int scanReps = 1;  // whole scans
};

// One section of the report. Its function prints the section's heading and
// lines, and calls judge() for each ratio that has a target.
struct Figure {
    const char* name;  // for --only
    void (*run)(const Options&);
    bool window;  // times the window, so needs an X display; the others run the engine alone
};
// A figure to run, with its number in main.cpp's table (from 1).
struct ChosenFigure {
    int number;
    const Figure* figure;
};

// Work whose peak memory is measured in a fresh process of this program, on
// a window shown there first (see measureMemory).
struct MemoryWork {
    const char* name;
    void (*run)(MainWND&);
};

// ---- time

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start);
double median(std::vector<double> values);

template <typename Work>
double timeMs(Work&& work) {
    const auto start = Clock::now();
    work();
    return msSince(start);
}

// Work called once per event, e = 0 .. events-1; the mean per event.
template <typename Work>
double perEventMs(int events, Work&& work) {
    const auto start = Clock::now();
    for (int e = 0; e < events; ++e) work(e);
    return msSince(start) / events;
}

// ---- report

// printf to the standard output the program started with (the transport's
// lines go to /dev/null).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "== N. TEXT", N the number of the figure running.
void heading(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the ratio against its target and keeps it for the summary.
void judge(const std::string& what, double ratio, double limit);
// A verdict for a figure that could not be measured: always a miss.
void notMeasured(const std::string& what, double limit);

// ---- the tester

// Lets the frame map and paint before anything is timed.
void settle();
MainWND* newFrame();
void closeFrame(MainWND* frame);
// The keyword path the operator takes: entry text, then Enter.
void runKeyword(MainWND& frame, const char* keyword);

// One readout of the simulated transport, the transaction Read makes.
struct Readout {
    event_packet::Packet packet{};
    int count = 0;
};
Readout simulatedReadout();

std::string readFile(const char* name);

// A log stream that goes nowhere, for an engine's console in a figure.
struct NullLog {
    NullLog();
    ~NullLog();
    NullLog(const NullLog&) = delete;
    NullLog& operator=(const NullLog&) = delete;
    std::FILE* file;
};

// The batch front end's console with its log in /dev/null. The board link's
// diagnostics, which a batch sends to standard error, go to standard output
// here, which the benchmark sends to /dev/null: a figure times the tester's
// work, not the terminal the report is read on.
// The log is a base so that it is open before the console takes it.
class QuietBatchConsole : private NullLog, public batch::BatchConsole {
public:
    QuietBatchConsole() : NullLog(), batch::BatchConsole(NullLog::file) {}
    void transportDiagnostic(std::string_view text, transport_diagnostics::Kind) override {
        transport_diagnostics::toStandardOutput(text);
    }
};

// ---- memory

struct ChildMemory {
    long startKb = 0;      // resident after the window is shown
    long startPeakKb = 0;  // high-water mark then
    long peakKb = 0;       // high-water mark after the work
    long lines = 0;        // terminal lines at the end
    double seconds = 0;    // the work's wall time
    bool ok = false;
};
// Runs the work of that name (a row of main.cpp's table) in a fresh process:
// the high-water mark only rises, and heap freed by earlier work stays
// mapped, so a peak measured here would count everything run before.
ChildMemory measureMemory(const char* work);

// ---- driver (main.cpp)

FILE* takeStdoutForReport();
int runFigures(const Options& options, const std::vector<ChosenFigure>& figures, const std::string& dir);
// A window figure asked for where there is no display: said, not judged.
void skippedForWindow(const ChosenFigure& figure);
int runMemoryChild(const MemoryWork& work);

}  // namespace bench
