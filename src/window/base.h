// The tester's one window: terminal over command entry. It owns the engine,
// which runs every board operation, and is the engine's console: the terminal
// shows its text, boxes its errors, and the plot window follows its tables.
#pragma once
// wx/weakref.h uses std::is_base_of without including it
#include <type_traits>

#include <wx/weakref.h>
#include <wx/wx.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/console.h"
#include "engine/engine.h"
#include "window/plot_frame.h"

class TestApp : public wxApp {
public:
    bool OnInit() override;
    // The program's name, the name the operator gave the board (--board-name)
    // and an emulated board's description, for the title and the board
    // report; set by main before the toolkit starts.
    static SessionInfo session;
};

// "USB tester", then the board's name and, under the emulated board (which
// sets USB_TESTER_EMULATED), that the board is emulated.
std::string windowTitle(const SessionInfo& session);

enum { ID_ABOUT = 1, ID_QUIT = 2, ID_INPUT = 3, ID_KEYWORDS = 4 };

// The Keywords window's table: its help wrapped to lines of this many characters.
constexpr std::size_t keywordsWidth = 100;

class MainWND : public wxFrame, private Console {
public:
    MainWND(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~MainWND() override;

    // Operator console
    void OnEnter(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    // The keyword table, as --keywords prints it, in a window of its own.
    void OnKeywords(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void Clear();
    void Clear_terminal();

    Engine& engine() { return engine_; }
    const Engine& engine() const { return engine_; }

    // Opens the plot window, or raises it when it is open.
    void showPlots();
    PlotFrame* plotWindow() const { return plotFrame; }

    bool runInProgress() const { return busy; }
    // Asks the run in progress to stop after its current event, as Esc does.
    void requestStop() {
        if (busy) stopAsked = true;
    }

    // What the terminal holds with what a command in progress wrote since
    // its last update (which it shows within a twentieth of a second).
    std::string terminalContents() const;

    wxTextCtrl* input;
    wxTextCtrl* terminal;

private:
    std::string entryText() const { return std::string(input->GetValue().utf8_str()); }

    friend class TimedConsoleFrame;  // the bench times the engine's lines before the terminal's throttle
    // The console the engine reports through.
    void write(std::string_view text) override;
    void clearTerminal() override { Clear_terminal(); }
    void clearEntry() override { input->Clear(); }
    void keepAlive() override;
    bool stopRequested() override { return stopAsked; }
    void error(std::string_view message, std::string_view caption) override;
    void quietFailure(std::string_view) override {}
    void tablesChanged() override {
        if (plotFrame) plotFrame->dataChanged();
    }
    bool openPlots() override {
        showPlots();
        return true;
    }
    // The status bar. A run's first texts wait until it has gone on for a
    // fifth of a second (its steps and its last text do not): each change
    // repaints the bar at once, about half a millisecond here, which for a
    // run of a few milliseconds cost more than its events, and the bar
    // would only flicker.
    void progress(std::string_view text, Progress kind) override;
    void showStatus();
    bool stopsRunsAtWill() const override { return true; }

    void closeAfterRun();
    // During a command the terminal takes its text at most 20 times a
    // second: each append made it lay out and repaint at the next yield,
    // which through the real USB stack cost a pedestal run's events as much
    // as their transfers.
    void flushOutput();
    // A modal box (OK, centred): a window manager's close arriving while it is
    // up is kept and carried out after the command that showed it.
    void showBox(const wxString& message, const wxString& caption, wxWindow* parent);

    Engine engine_;
    bool busy = false;
    std::string pendingOutput_;  // written during a command, not yet in the terminal
    std::chrono::steady_clock::time_point lastFlush_{};
    std::string pendingStatus_;  // the progress text the status bar is to show
    bool statusPending_ = false;
    bool progressGoing_ = false;  // a run's progress has begun and not yet ended
    std::chrono::steady_clock::time_point progressStart_{};
    bool stopAsked = false;
    bool closeRequested = false;
    wxWeakRef<PlotFrame> plotFrame;
    wxWeakRef<wxDialog> keywordsWindow;

    wxDECLARE_EVENT_TABLE();
};
