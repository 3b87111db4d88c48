// The plot window's cost to a run: `ped` through its keyword on a window whose
// plot window is open on the Event view, against the same without one.
#include <vector>

#include "harness.h"
#include "window/plot_frame.h"

namespace bench {

namespace {

// A keyword run, then the redraw it left pending, painted at once.
double runAndPaintMs(MainWND& frame, const char* keyword) {
    return timeMs([&] {
        runKeyword(frame, keyword);
        wxYield();
        if (PlotFrame* plots = frame.plotWindow()) plots->view().Update();
    });
}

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
    std::vector<double> without, with;
    const int paintsBefore = view.paints();
    for (int r = 0; r < reps; ++r) {
        without.push_back(runAndPaintMs(closed, "ped") / events);
        with.push_back(runAndPaintMs(open, "ped") / events);
    }
    const int paints = view.paints() - paintsBefore;
    const double withMs = median(with), withoutMs = median(without);
    say("  plot window open:   %8.4f ms/event\n", withMs);
    say("  plot window closed: %8.4f ms/event\n", withoutMs);
    say("  (%.1f redraws per run of %d events, the last one %.2f ms)\n", static_cast<double>(paints) / reps, events,
        view.lastDrawMs());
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
