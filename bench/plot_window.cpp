// The plot window's cost to a run: `ped` through its keyword on a window whose
// plot window is open on the Event view, against the same without one.
#include <vector>

#include "harness.h"
#include "window/plot_frame.h"

namespace bench {

namespace {

// A keyword run, then the redraw it left pending, painted at once: the
// whole, and the part after the keyword returned.
struct RunTimes {
    double wholeMs, afterMs;
};
RunTimes runAndPaint(MainWND& frame, const char* keyword) {
    double afterMs = 0;
    const double wholeMs = timeMs([&] {
        runKeyword(frame, keyword);
        afterMs = timeMs([&] {
            wxYield();
            if (PlotFrame* plots = frame.plotWindow()) plots->view().Update();
        });
    });
    return {wholeMs, afterMs};
}
double runAndPaintMs(MainWND& frame, const char* keyword) { return runAndPaint(frame, keyword).wholeMs; }

}  // namespace

void plotWindow(const Options& options) {
    const int events = Engine::pedestalEvents;
    const int reps = options.reps;
    heading("Plot window: `ped` with it open on the Event view / without it (median of %d runs)", reps);
    MainWND& closed = *newFrame();
    MainWND& open = *newFrame();
    runKeyword(open, "plot");
    settle();
    plot::PlotView& view = open.plotWindow()->view();
    // One of each first, so that the timed runs start warm; then in turns, so
    // that the machine's drift falls on both alike.
    runAndPaintMs(closed, "ped");
    runAndPaintMs(open, "ped");
    std::vector<double> without, with, afterWithout, afterWith;
    const int paintsBefore = view.paints();
    for (int r = 0; r < reps; ++r) {
        const RunTimes closedRun = runAndPaint(closed, "ped"), openRun = runAndPaint(open, "ped");
        without.push_back(closedRun.wholeMs / events);
        with.push_back(openRun.wholeMs / events);
        afterWithout.push_back(closedRun.afterMs);
        afterWith.push_back(openRun.afterMs);
    }
    const int paints = view.paints() - paintsBefore;
    const double withMs = median(with), withoutMs = median(without);
    say("  plot window open:   %8.4f ms/event\n", withMs);
    say("  plot window closed: %8.4f ms/event\n", withoutMs);
    say("  (%.1f redraws per run of %d events, the last one %.2f ms)\n", static_cast<double>(paints) / reps, events,
        view.lastDrawMs());
    // The run's events cost the same either way: the difference is the
    // redraw at its end, and the X server taking the new picture.
    say("  after the keyword returned (yield and paint): open %.2f ms, closed %.2f ms a run\n", median(afterWith),
        median(afterWithout));
    judge("per event, plot window open / closed", withMs / withoutMs, 1.1);

    // A longer run draws live; shown for information.
    const double readWithout = runAndPaintMs(closed, "read");
    const int readPaintsBefore = view.paints();
    const double readWith = runAndPaintMs(open, "read");
    say("  read, one run each: open %.1f ms, closed %.1f ms (x%.3f), %d redraws\n", readWith, readWithout,
        readWith / readWithout, view.paints() - readPaintsBefore);
    closeFrame(&open);
    closeFrame(&closed);
}

}  // namespace bench
