// bench_tester: the tester's own work on the simulated board, each figure
// beside the floor of what that work must do, with its ratio and target.
//
//   bench_tester [--reps N] [--scan-reps N] [--dir DIR] [--only NAME|N]...
//
// Runs in a fresh directory under DIR (default /tmp): the file system there
// sets the floor of every file write, so use the one the operator works on.
// The simulated transport's chatter on stdout goes to /dev/null; the report
// goes to what stdout was at start. The figures that time the window need an
// X display (the `bench` build target supplies one); without one they are
// skipped and the engine's figures run alone.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

// ---- the figures, one file each, in the order they run

namespace bench {
void perEvent(const Options& options);           // per_event.cpp
void logWriting(const Options& options);         // log_writing.cpp
void scale(const Options& options);              // scale.cpp
void wholeRuns(const Options& options);          // whole_runs.cpp
void plotWindow(const Options& options);         // plot_window.cpp
void batchEvent(const Options& options);         // batch_event.cpp
void modelEvent(const Options& options);         // model_event.cpp
void qaAnalysis(const Options& options);         // qa_analysis.cpp
void lotReport(const Options& options);          // lot_report.cpp
void resultsDatabase(const Options& options);    // results_database.cpp
void runRate(const Options& options);            // run_rate.cpp
void recordRate(const Options& options);         // record_rate.cpp
void timingCalibration(const Options& options);  // timing_calibration.cpp
// Work measured in a fresh process (scale.cpp).
void wholeScan(MainWND& frame);
void scanLinesOnBareWindow(MainWND& frame);
}  // namespace bench

namespace {

// window: the figure times the window and needs an X display.
const bench::Figure figures[] = {
    {"per_event", bench::perEvent, true},
    {"log_writing", bench::logWriting, false},
    {"scale", bench::scale, true},
    {"whole_runs", bench::wholeRuns, false},
    {"plot_window", bench::plotWindow, true},
    {"batch_event", bench::batchEvent, false},
    {"model_event", bench::modelEvent, true},
    {"qa_analysis", bench::qaAnalysis, false},
    {"lot_report", bench::lotReport, false},
    {"results_database", bench::resultsDatabase, false},
    {"run_rate", bench::runRate, false},
    {"record_rate", bench::recordRate, false},
    {"timing_calibration", bench::timingCalibration, true},
};

const bench::MemoryWork memoryWorks[] = {
    {"scan", bench::wholeScan},
    {"bare", bench::scanLinesOnBareWindow},
};

constexpr int figureCount = sizeof figures / sizeof figures[0];

// A figure by name or by its number in the table (from 1); 0 when none.
int findFigure(const std::string& which) {
    for (int n = 0; n < figureCount; ++n)
        if (which == figures[n].name) return n + 1;
    const int number = std::atoi(which.c_str());
    return number >= 1 && number <= figureCount ? number : 0;
}

const bench::MemoryWork* findMemoryWork(const std::string& name) {
    for (const bench::MemoryWork& work : memoryWorks)
        if (name == work.name) return &work;
    return nullptr;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--reps N] [--scan-reps N] [--dir DIR] [--only NAME|N]...\n  figures:", program);
    for (const bench::Figure& figure : figures) std::fprintf(stderr, " %s", figure.name);
    std::fputc('\n', stderr);
    return 2;
}

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

namespace {
int runWithToolkit(char* program, const bench::Options& options, const std::vector<bench::ChosenFigure>& chosen,
                   const std::string& dir, const bench::MemoryWork* memoryWork);
}  // namespace

int main(int argc, char** argv) {
    bench::Options options;
    std::string dir = "/tmp";
    std::vector<bench::ChosenFigure> chosen;
    const bench::MemoryWork* memoryWork = nullptr;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool hasValue = a + 1 < argc;
        if (arg == "--reps" && hasValue) {
            options.reps = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--scan-reps" && hasValue) {
            options.scanReps = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--dir" && hasValue) {
            dir = argv[++a];
        } else if (arg == "--only" && hasValue) {
            const int number = findFigure(argv[++a]);
            if (number == 0) return usage(argv[0]);
            chosen.push_back({number, &figures[number - 1]});
        } else if (arg == "--memory-child" && hasValue) {
            memoryWork = findMemoryWork(argv[++a]);
            if (memoryWork == nullptr) return usage(argv[0]);
        } else {
            return usage(argv[0]);
        }
    }
    if (chosen.empty())
        for (int n = 0; n < figureCount; ++n) chosen.push_back({n + 1, &figures[n]});
    const char* display = std::getenv("DISPLAY");
    const bool haveDisplay = display != nullptr && *display != '\0';
    if (!haveDisplay && memoryWork != nullptr) {
        std::fprintf(stderr, "%s: the memory children show a window: no X display\n", argv[0]);
        return 1;
    }

    // The files every run writes go to a directory of their own; a memory
    // child works in its parent's.
    std::filesystem::path workDir;
    if (memoryWork == nullptr) {
        std::string pattern = dir + "/bench_tester.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
            std::perror("bench_tester: working directory");
            return 1;
        }
        workDir = pattern;
    }
    bench::takeStdoutForReport();

    int status = 0;
    if (!haveDisplay) {
        std::vector<bench::ChosenFigure> engineFigures;
        for (const bench::ChosenFigure& figure : chosen)
            if (figure.figure->window)
                bench::skippedForWindow(figure);
            else
                engineFigures.push_back(figure);
        status = bench::runFigures(options, engineFigures, dir);
    } else {
        status = runWithToolkit(argv[0], options, chosen, dir, memoryWork);
    }

    std::fflush(nullptr);
    if (!workDir.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(dir, ignored);
        std::filesystem::remove_all(workDir, ignored);
    }
    return status;
}

namespace {

int runWithToolkit(char* program, const bench::Options& options, const std::vector<bench::ChosenFigure>& chosen,
                   const std::string& dir, const bench::MemoryWork* memoryWork) {
    int wxArgc = 1;
    char* wxArgv[] = {program, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "bench_tester: cannot start the toolkit\n");
        return 1;
    }
    wxTheApp->SetExitOnFrameDelete(false);
    int status = 0;
    wxTheApp->CallAfter([&] {
        status = memoryWork != nullptr ? bench::runMemoryChild(*memoryWork) : bench::runFigures(options, chosen, dir);
        wxTheApp->ExitMainLoop();
    });
    wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}

}  // namespace
