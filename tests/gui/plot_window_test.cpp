// The plot window on the tester's window over the simulated board: the
// keyword, views that read the window's own tables, live redraws during a
// run, Save's terminal line, and closing either window.
#include <wx/timer.h>

#include <sys/stat.h>
#include <chrono>

#include "gui_harness.h"
#include "pedestal_file.h"
#include "window/plot_frame.h"

namespace {

class PlotWindowTest : public gui_test::WindowTest {
protected:
    PlotFrame& plots() {
        EXPECT_NE(window().plotWindow(), nullptr);
        return *window().plotWindow();
    }
    // The figure a view draws now.
    figure::Figure shown(const char* view) {
        EXPECT_TRUE(plots().showView(view)) << view;
        return plots().view().shownFigure();
    }
    int topLevelWindowsTitled(const wxString& title) {
        int n = 0;
        for (wxWindow* w : wxTopLevelWindows) n += w->GetLabel() == title && !w->IsBeingDeleted();
        return n;
    }
};

TEST_F(PlotWindowTest, PlotOpensOrRaisesOneWindowAndClearsNothing) {
    enter("r");
    const std::string shown = terminalText();
    ASSERT_EQ(window().plotWindow(), nullptr);
    enter("plot");
    PlotFrame* opened = window().plotWindow();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetTitle(), "USB tester: plots");
    EXPECT_EQ(opened->GetParent(), &window());
    EXPECT_TRUE(opened->IsShown());
    EXPECT_EQ(terminalText(), shown);
    EXPECT_EQ(window().input->GetValue(), "plot");

    opened->Hide();
    enter("plot");
    EXPECT_EQ(window().plotWindow(), opened);
    EXPECT_TRUE(opened->IsShown());
    EXPECT_EQ(topLevelWindowsTitled("USB tester: plots"), 1);
    EXPECT_EQ(terminalText(), shown);
}

TEST_F(PlotWindowTest, ViewsReadTheWindowsTablesAsTheyAre) {
    enter("plot");
    EXPECT_EQ(shown("Event").message, "No event read yet: type r, or run ped, read or read_dc.");
    EXPECT_TRUE(shown("Pedestals").empty());
    EXPECT_TRUE(shown("DAC scan").empty());

    enter("r");  // the simulation's cells hold 0 to 255
    figure::Figure event = shown("Event");
    ASSERT_FALSE(event.empty());
    EXPECT_LT(event.y.low, 0);
    EXPECT_GT(event.y.high, 255);
    EXPECT_LT(event.y.high, 300);
    // No copy: a change to the engine's table shows at once, before any
    // notice of it. The engine's state is its own (not const): the test
    // changes one sample as no board of the simulation would.
    const_cast<AcquisitionState&>(window().engine().state()).samples[2][17] = 5000;
    EXPECT_GT(shown("Event").y.high, 5000);

    tables::ChannelTable pedestalTable;
    for (auto& channel : pedestalTable) channel.fill(7);
    pedestalTable[0].fill(-40);
    ASSERT_NO_FATAL_FAILURE(test_text::writeText("PED_DATA.txt", test_text::pedestalFileText(pedestalTable)));
    enter("loadped");
    const figure::Figure pedestals = shown("Pedestals");
    ASSERT_FALSE(pedestals.empty());
    EXPECT_LT(pedestals.y.low, -40);
    EXPECT_GT(pedestals.y.high, 7);
    EXPECT_LT(pedestals.y.high, 20);
    plots().view().setMinusPedestals(true);
    EXPECT_GT(shown("Event").y.high, 5000 + 40 - 1);

    // A scan stopped in its fourth step: the first three codes.
    bool stopped = false;
    wxTimer stopper;
    stopper.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!stopped && terminalText().find("waiting .....PED =70 ") != std::string::npos) {
            stopped = true;
            window().requestStop();
        }
    });
    stopper.Start(1);
    enter("scan");
    stopper.Stop();
    ASSERT_TRUE(stopped);
    const figure::Figure scan = shown("DAC scan");
    ASSERT_FALSE(scan.empty());
    EXPECT_LT(scan.x.low, 10);
    EXPECT_GT(scan.x.high, 50);
    EXPECT_LT(scan.x.high, 70);
    // Channels 0-2 average 127.5, channel 3 127.496.
    EXPECT_LT(scan.y.low, 127.496);
    EXPECT_GT(scan.y.high, 127.5);
    EXPECT_LT(scan.y.high, 127.51);
}

TEST_F(PlotWindowTest, TheCellViewsReadTheEnginesJudgementOfTheBoard) {
    enter("plot");
    EXPECT_EQ(shown("Noise").message, "No noise yet: type ped.");
    EXPECT_EQ(shown("Gain").message, "No gain per cell yet: type scan.");
    EXPECT_EQ(shown("Defects").message, "No defects judged yet: type ped or scan.");

    // No copy: what the engine holds shows at once. The engine's state is
    // its own (not const): the test sets a judgement no run of the
    // simulation would make.
    auto& quality = const_cast<AcquisitionState&>(window().engine().state()).quality;
    quality.noiseKnown = true;
    for (auto& channel : quality.noise) channel.fill(2);
    quality.noise[1][7] = 40;
    const figure::Figure noise = shown("Noise");
    ASSERT_FALSE(noise.empty()) << noise.message;
    EXPECT_LT(noise.y.low, 2);
    EXPECT_GT(noise.y.high, 40);
    EXPECT_FALSE(shown("Defects").empty());
    EXPECT_TRUE(shown("Gain").empty());
}

TEST_F(PlotWindowTest, ARunRedrawsLiveAtAThrottledPace) {
    enter("plot");
    wxYield();
    const int before = plots().view().paints();
    const auto start = std::chrono::steady_clock::now();
    enter("read");  // 300 events, 10 ms apart
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int during = plots().view().paints() - before;
    EXPECT_GE(during, 2) << "the Event view did not follow the run";
    // One redraw per 50 ms at most, where every event would ask for one.
    EXPECT_LE(during, elapsedMs / 50 + 2) << elapsedMs << " ms";
    EXPECT_EQ(terminalLines().back(), "......DONE READ");
}

// A continuous run streams far faster than the view redraws: the view
// follows at most 20 times a second, with the events before the last one
// fading under it, and frames are dropped rather than events.
TEST_F(PlotWindowTest, AContinuousRunIsPaintedFarFewerTimesThanItHasEvents) {
    enter("plot");
    plots().showPersistence(true);
    wxYield();
    const int before = plots().view().paints();
    wxTimer stopper;
    stopper.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { window().requestStop(); });
    // Long enough for a few frames when drawing is slow (a loaded machine):
    // the view may spend only a twentieth of the run on drawing.
    stopper.StartOnce(3000);
    const auto start = std::chrono::steady_clock::now();
    enter("run");
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int during = plots().view().paints() - before;
    const long events = window().engine().state().run.events;
    EXPECT_GE(during, 2) << "the Event view did not follow the run";
    EXPECT_LE(during, elapsedMs / 50 + 2) << elapsedMs << " ms";
    EXPECT_LT(during * 20, events) << during << " paints, " << events << " events, last draw "
                                   << plots().view().lastDrawMs() << " ms";
    // The events before the last one are drawn, fading: the simulation's are all alike.
    const figure::Figure shown = plots().view().shownFigure();
    ASSERT_EQ(shown.series.size(), 16u * 4);
    EXPECT_GT(shown.series.front().fade, shown.series[4 * 14].fade);
    EXPECT_EQ(shown.series.back().fade, 0);
}

// The histogram view shows the chosen channel's spread over the run, with
// its control enabled in that view alone.
TEST_F(PlotWindowTest, HistogramViewShowsTheChosenChannelOfTheRun) {
    enter("plot");
    EXPECT_EQ(shown("Histogram").message, "No run yet: type run (Esc stops it) or run N.");
    enter("run 5");
    EXPECT_EQ(shown("Histogram").message, "No pedestals when the run started: type ped or loadped, then run.");
    loadPedestals(0);
    enter("run 5");
    plots().showHistogramChannel(3);
    const figure::Figure histogram = shown("Histogram");
    ASSERT_FALSE(histogram.empty()) << histogram.message;
    // Channel 3 of the simulation holds 2 to 255 and two zeros.
    EXPECT_LT(histogram.x.low, 0);
    EXPECT_GT(histogram.x.high, 255);
    EXPECT_EQ(plots().view().shownFigure().title, "Samples minus pedestals over the run, channel 3");
    plots().save();
    EXPECT_EQ(terminalLines().back(), "Saved HISTOGRAM_PLOT.png");
}

TEST_F(PlotWindowTest, PlotDuringARunOpensTheWindowAndTheRunGoesOn) {
    gui_test::duringNextYield([this] { enter("plot"); });
    enter("ped");
    ASSERT_NE(window().plotWindow(), nullptr);
    EXPECT_EQ(terminalText().find("Busy"), std::string::npos);
    EXPECT_EQ(test_text::withoutBoardChecks(terminalLines()).back(), "......DONE PED_READOUT");
}

TEST_F(PlotWindowTest, SaveReportsInTheTerminal) {
    enter("plot");
    enter("r");
    plots().save();
    EXPECT_EQ(terminalLines().back(), "Saved EVENT_PLOT.png");
    struct stat info;
    ASSERT_EQ(stat("EVENT_PLOT.png", &info), 0);
    EXPECT_GT(info.st_size, 1000);

    ASSERT_EQ(mkdir("SCAN_PLOT.png", 0755), 0);
    plots().showView("DAC scan");
    window().Clear_terminal();
    plots().save();
    EXPECT_EQ(terminalText(), "Cannot write SCAN_PLOT.png: Is a directory\n");
}

TEST_F(PlotWindowTest, ClosingThePlotWindowLeavesTheTesterWorking) {
    enter("plot");
    wxWeakRef<PlotFrame> first = window().plotWindow();
    first->Close();
    wxYield();
    EXPECT_FALSE(first);
    EXPECT_EQ(window().plotWindow(), nullptr);
    enter("r");
    EXPECT_EQ(terminalLines().at(0), "Samples read 128");
    enter("plot");
    ASSERT_NE(window().plotWindow(), nullptr);
    EXPECT_FALSE(shown("Event").empty());
}

TEST_F(PlotWindowTest, ClosingTheTesterTakesThePlotWindowWithIt) {
    enter("plot");
    enter("r");
    wxWeakRef<PlotFrame> plotWindow = window().plotWindow();
    window().Close();
    wxYield();
    EXPECT_FALSE(frame);
    EXPECT_FALSE(plotWindow);
    EXPECT_EQ(topLevelWindowsTitled("USB tester: plots"), 0);
}

}  // namespace
