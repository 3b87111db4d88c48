// Long runs in the window on the simulated board: Esc, a close, a second
// entry during a run, and the terminal's memory. How the runs stop, fail and
// write their files, in any locale, is tested on the engine.
#include <wx/timer.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "gui_harness.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Fires `action` once, at the first timer tick (inside a run's yield) at which
// `ready` holds: as a user's input would arrive while the run goes on.
class WhenReady : public wxTimer {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action)
        : ready_(std::move(ready)), action_(std::move(action)) {
        Start(1);
    }
    void Notify() override {
        if (fired || !ready_()) return;
        fired = true;
        Stop();
        action_();
    }
    bool fired = false;

private:
    std::function<bool()> ready_;
    std::function<void()> action_;
};

class RunControlTest : public gui_test::WindowTest {
protected:
    bool terminalHas(const std::string& text) { return frame && terminalText().find(text) != std::string::npos; }
    std::function<bool()> once(const std::string& text) {
        return [this, text] { return terminalHas(text); };
    }
    void pressEscape() {
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(frame->input);
        frame->GetEventHandler()->ProcessEvent(escape);
    }
    std::string lastLine() { return terminalLines().back(); }
};

struct StopCase {
    const char* keyword;
    std::string stopWhen;  // terminal text at which Esc is pressed
    int earliestStop;      // the event or step in progress then
    int total;
    const char* unit;
    const char* file;
    std::size_t linesPerUnit;
};

// The count of a "STOPPED after N of TOTAL UNIT" line, or -1.
int stoppedAfter(const std::string& line, int total, const std::string& unit) {
    int done = -1, of = -1;
    char word[16] = "";
    if (std::sscanf(line.c_str(), "STOPPED after %d of %d %15s", &done, &of, word) != 3) return -1;
    return of == total && unit == word ? done : -1;
}

TEST_F(RunControlTest, EscStopsEachRunAfterTheEventInProgress) {
    const StopCase cases[] = {
        {"read", "READOUT: 5 of 300", 5, 300, "events", "LOG_DATA.txt", 1024},
        {"read_dc", "READOUT: 7 of 100", 7, 100, "events", "LOG_DATA_DC.txt", 1024},
        {"scan", "waiting .....PED =50 ", 2, 170, "steps", "DAC_SCAN.txt", 1},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.keyword);
        WhenReady escape(once(c.stopWhen), [this] { pressEscape(); });
        enter(c.keyword);
        ASSERT_TRUE(escape.fired);
        // Esc arrives at a timer tick within a run's yield: in the event (or step) shown or a later one.
        const std::vector<std::string> lines = terminalLines();
        const bool scan = std::string(c.keyword) == "scan";
        ASSERT_GE(lines.size(), scan ? 2u : 1u) << terminalText();
        // A stopped scan says where it left the board.
        const std::string stopLine = scan ? lines[lines.size() - 2] : lines.back();
        const int done = stoppedAfter(stopLine, c.total, c.unit);
        ASSERT_GE(done, c.earliestStop) << stopLine;
        ASSERT_LT(done, c.total) << stopLine;
        if (scan) {
            EXPECT_EQ(lines.back(),
                      "Pedestal DAC left at " + std::to_string(10 + 20 * done) +
                          " (type level to set it to 2300); pedestals and PED_DATA.txt are those of the last "
                          "completed step.")
                << "the step in progress was " << done + 1;
        }
        EXPECT_EQ(gui_test::readLines(c.file).size(), done * c.linesPerUnit);
        if (std::string(c.keyword) == "read") {
            EXPECT_EQ(gui_test::readLines("LOG_DATA_CH3.txt").size(), done * 256u);
        }
        EXPECT_FALSE(window().runInProgress());
    }
    for (const std::string& line : gui_test::readLines("DAC_SCAN.txt")) EXPECT_EQ(line, "127.5,127.5,127.5,127.496");
}

TEST_F(RunControlTest, StoppedPedestalRunChangesNeitherTableNorFile) {
    loadPedestals(-5);
    const auto before = state().pedestals;
    std::FILE* old = std::fopen("PED_DATA.txt", "w");
    std::fputs("earlier\n", old);
    std::fclose(old);

    WhenReady escape(once("PED_READOUT: 200 of 300"), [this] { pressEscape(); });
    enter("ped");
    const int done = stoppedAfter(lastLine(), 300, "events");
    EXPECT_GE(done, 200) << lastLine();
    EXPECT_LT(done, 300) << lastLine();
    EXPECT_EQ(state().pedestals, before);
    EXPECT_EQ(gui_test::readFile("PED_DATA.txt"), "earlier\n");

    // Esc with nothing running does nothing, and the next run is whole.
    pressEscape();
    enter("ped");
    EXPECT_EQ(test_text::withoutBoardChecks(terminalLines()).back(), "......DONE PED_READOUT");
    EXPECT_EQ(gui_test::readLines("PED_DATA.txt").size(), 1024u);
}

TEST_F(RunControlTest, EnterDuringARunStartsNothing) {
    WhenReady second(once("PED_READOUT: 3 of 300"), [this] { enter("read_dc"); });
    enter("ped");
    ASSERT_TRUE(second.fired);
    const std::vector<std::string> lines = test_text::withoutBoardChecks(terminalLines());
    ASSERT_EQ(lines.size(), 303u);
    int expectedEvent = 1;
    for (const std::string& line : lines) {
        if (line.rfind("PED_READOUT: ", 0) == 0) {
            ASSERT_EQ(line, "PED_READOUT: " + std::to_string(expectedEvent++) + " of 300");
        }
    }
    EXPECT_EQ(expectedEvent, 301);
    const auto busy = std::find(lines.begin(), lines.end(), "Busy: press Esc to stop the current run.");
    ASSERT_NE(busy, lines.end());
    EXPECT_GE(busy - lines.begin(), 4) << "busy line before the run reached event 3";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), *busy), 1);
    EXPECT_EQ(window().input->GetValue(), "read_dc");
    EXPECT_EQ(access("LOG_DATA_DC.txt", F_OK), -1);
}

// Esc stops nothing but runs of events: during anything else the busy line
// asks the user to wait, and the second command does not start.
TEST_F(RunControlTest, EnterDuringACommandEscCannotStopAsksToWait) {
    const auto enterSecond = [this] { enter("read_dc"); };
    struct Case {
        const char* during;
        std::function<void()> start;
        std::size_t boxes;
        std::size_t terminalLines;  // the busy line and what the command itself shows
    };
    const Case cases[] = {
        {"r",
         [&] {
             gui_test::duringNextYield(enterSecond);
             enter("r");
         },
         0, 3},
        {"the About box",
         [&] {
             gui_test::whileNextBoxIsShown(enterSecond);
             wxCommandEvent about(wxEVT_MENU, ID_ABOUT);
             frame->GetEventHandler()->ProcessEvent(about);
         },
         1, 1},
        {"an invalid word's box",
         [&] {
             gui_test::whileNextBoxIsShown(enterSecond);
             enter("0xff");
         },
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.during);
        window().Clear();
        c.start();
        EXPECT_EQ(gui_test::takeBoxes().size(), c.boxes);
        const std::vector<std::string> lines = terminalLines();
        EXPECT_EQ(lines.size(), c.terminalLines);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Busy: wait for the current command to finish."), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Busy: press Esc to stop the current run."), 0);
        EXPECT_EQ(access("LOG_DATA_DC.txt", F_OK), -1);
    }
}

struct CloseCase {
    const char* how;
    std::function<void(MainWND&)> close;
};

TEST_F(RunControlTest, ClosingDuringARunStopsItThenClosesTheWindow) {
    const CloseCase cases[] = {
        {"close box", [](MainWND& w) { w.Close(); }},
        {"forced close", [](MainWND& w) { w.Close(true); }},
        {"Quit menu",
         [](MainWND& w) {
             wxCommandEvent quit(wxEVT_MENU, ID_QUIT);
             w.GetEventHandler()->ProcessEvent(quit);
         }},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.how);
        if (!frame) {
            frame = new MainWND("USB tester", wxPoint(300, 160), wxSize(400, 400));
            frame->Show(true);
        }
        std::remove("LOG_DATA.txt");
        WhenReady closer(once("READOUT: 4 of 300"), [this, &c] { c.close(*frame); });
        enter("read");
        ASSERT_TRUE(closer.fired);
        wxYield();
        EXPECT_FALSE(frame) << "the window is still open";
        EXPECT_EQ(gui_test::readLines("LOG_DATA.txt").size(), 4u * 1024);
    }
}

// The events of the run in progress, as far as it has come.
long runEvents(MainWND& w) { return w.engine().state().run.events; }

// Esc stops a run without a count after the event in progress: the closing
// line counts exactly the events made when Esc came, says it was stopped,
// and temp.txt holds the last event whole. The status bar followed the run
// once it had gone on for a while.
TEST_F(RunControlTest, EscStopsARunAfterTheEventInProgress) {
    long eventsAtEsc = -1;
    std::string statusDuringRun;
    const auto entered = std::chrono::steady_clock::now();
    WhenReady escape(
        [&] {
            return runEvents(window()) >= 60 && std::chrono::steady_clock::now() - entered > std::chrono::seconds(1);
        },
        [&] {
            statusDuringRun = std::string(window().GetStatusBar()->GetStatusText().utf8_str());
            eventsAtEsc = runEvents(window());
            pressEscape();
        });
    enter("run");
    ASSERT_TRUE(escape.fired);
    long events = -1, failed = -1;
    char stopped[16] = "";
    ASSERT_EQ(std::sscanf(lastLine().c_str(), "Run: %ld events in %*f s, %*f events/s, %ld failed readouts, %15s",
                          &events, &failed, stopped),
              3)
        << lastLine();
    EXPECT_EQ(events, eventsAtEsc);
    EXPECT_EQ(failed, 0);
    EXPECT_STREQ(stopped, "stopped");
    EXPECT_EQ(terminalLines().size(), 1u) << "a run shows no dump";
    EXPECT_EQ(gui_test::readLines("temp.txt").size(), 1033u);
    EXPECT_EQ(gui_test::readLines("temp.txt").back(), "0 ");
    EXPECT_EQ(statusDuringRun.rfind("Run: ", 0), 0u) << statusDuringRun;
    EXPECT_EQ(std::string(window().GetStatusBar()->GetStatusText().utf8_str())
                  .rfind("Run: " + std::to_string(events) + " events, ", 0),
              0u);
    EXPECT_FALSE(window().runInProgress());

    // run N ends by itself at N, with no stop in its line.
    enter("run 25");
    EXPECT_EQ(lastLine().rfind("Run: 25 events in ", 0), 0u) << lastLine();
    EXPECT_EQ(lastLine().find("stopped"), std::string::npos);
}

// A command of a few milliseconds leaves the status bar with what it came
// to, and the next one's text replaces it.
TEST_F(RunControlTest, StatusBarEndsWithWhatACommandCameTo) {
    const auto status = [this] { return std::string(window().GetStatusBar()->GetStatusText().utf8_str()); };
    enter("ped");
    EXPECT_EQ(status(), "ped: event 300 of 300");
    enter("run 25");
    EXPECT_EQ(status().rfind("Run: 25 events, ", 0), 0u) << status();
    enter("ped");
    EXPECT_EQ(status(), "ped: event 300 of 300");
}

// While a run goes on the entry answers: a second command is refused with
// the busy line, plot opens the plot window, and the run goes on to its count.
TEST_F(RunControlTest, TheEntryAnswersDuringARun) {
    WhenReady second([this] { return runEvents(window()) >= 10; }, [this] { enter("r"); });
    WhenReady plot([this] { return runEvents(window()) >= 20; }, [this] { enter("plot"); });
    enter("run 400");
    ASSERT_TRUE(second.fired);
    ASSERT_TRUE(plot.fired);
    const std::vector<std::string> lines = terminalLines();
    ASSERT_EQ(lines.size(), 2u) << terminalText();
    EXPECT_EQ(lines[0], "Busy: press Esc to stop the current run.");
    EXPECT_EQ(lines[1].rfind("Run: 400 events in ", 0), 0u) << lines[1];
    EXPECT_NE(window().plotWindow(), nullptr);
}

// Closing either window mid-run is safe: the tester's own close stops the
// run and then closes; the plot window's close leaves the run going.
TEST_F(RunControlTest, ClosingEitherWindowDuringARun) {
    enter("plot");
    wxWeakRef<PlotFrame> plots = window().plotWindow();
    WhenReady closePlots([this] { return runEvents(window()) >= 30; }, [&] { plots->Close(); });
    enter("run 300");
    ASSERT_TRUE(closePlots.fired);
    EXPECT_FALSE(plots);
    EXPECT_EQ(lastLine().rfind("Run: 300 events in ", 0), 0u) << lastLine();

    enter("plot");
    plots = window().plotWindow();
    long eventsAtClose = -1;
    WhenReady closeTester([this] { return runEvents(window()) >= 30; },
                          [&] {
                              eventsAtClose = runEvents(window());
                              window().Close();
                          });
    const AcquisitionState& state = window().engine().state();
    enter("run");
    ASSERT_TRUE(closeTester.fired);
    EXPECT_EQ(state.run.events, eventsAtClose);
    wxYield();
    EXPECT_FALSE(frame) << "the window is still open";
    EXPECT_FALSE(plots);
}

std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A whole scan writes its 170 lines and holds nothing beyond the terminal's
// text once it is over: compared with a terminal that showed the same lines
// the same way, one line and one yield at a time.
TEST_F(RunControlTest, WholeScanKeepsNoMemoryBeyondTheTerminal) {
    enter("ped");
    window().Clear();
    for (int step = 0; step < 170; ++step) {
        window().terminal->AppendText("waiting .....PED =10 \nSTART PED_READOUT......\n");
        for (int e = 1; e <= 300; ++e) {
            window().terminal->AppendText(wxString::Format("PED_READOUT: %d of 300\n", e));
            wxYield();
        }
        window().terminal->AppendText("......DONE PED_READOUT\n");
    }
    window().Clear();
    wxYield();
    const std::size_t afterTerminalOnly = heapInUse();

    enter("scan");
    EXPECT_EQ(gui_test::readLines("DAC_SCAN.txt"), std::vector<std::string>(170, "127.5,127.5,127.5,127.496"));
    {
        const std::vector<std::string> terminal = terminalLines();
        ASSERT_EQ(terminal.size(), 51510u);
        EXPECT_EQ(terminal.front(), "waiting .....PED =10 ");
        EXPECT_EQ(terminal[303 * 169], "waiting .....PED =3390 ");
        EXPECT_EQ(terminal.back(), "......DONE PED_READOUT");
    }
    EXPECT_EQ(window().input->GetValue(), "");
    window().Clear();
    wxYield();
    const std::size_t afterScan = heapInUse();
    EXPECT_LT(afterScan, afterTerminalOnly + 1024 * 1024)
        << "heap in use: " << afterTerminalOnly << " after the terminal alone, " << afterScan << " after the scan";
}

}  // namespace
