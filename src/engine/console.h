// What the engine needs from the front end it runs under: the window, the
// batch runner, or a test. The engine calls these and nothing else of it.
#pragma once
#include <string_view>

#include "transport/diagnostics.h"

class Console {
public:
    virtual ~Console() = default;

    // Text for the terminal, as the operator reads it (line ends included).
    virtual void write(std::string_view text) = 0;
    // A keyword's clearing: the terminal, or the entry line.
    virtual void clearTerminal() = 0;
    virtual void clearEntry() = 0;
    // Between the events of a run: the window processes its input here (Esc,
    // the plot window, a close); a batch has nothing to do.
    virtual void keepAlive() = 0;
    // Whether the operator asked the run in progress to stop.
    virtual bool stopRequested() = 0;
    // What the window shows as a modal box (an invalid word, a failed send).
    virtual void error(std::string_view message, std::string_view caption) = 0;
    // A failure the window does not show (a scratch file that could not be
    // written); a batch says it, since the entry counts as failed.
    virtual void quietFailure(std::string_view message) = 0;
    // The tables, the last readout or the scan changed: the plots follow.
    virtual void tablesChanged() = 0;
    // The keyword plot. False where there is no window to show.
    virtual bool openPlots() = 0;
    // How far a long entry has come, in one line without a line end ("ped:
    // event 120 of 300", "scan: step 12 of 170, code 230, about 6 min
    // left"): the window's status bar; a batch's standard error. Every long
    // operation reports through it.
    enum class Progress {
        step,     // a step of a run made of steps (the scan's), each worth showing
        routine,  // at most twice a second while the run goes on: a front end may thin them
        last,     // once, as the run ends: what it came to
    };
    virtual void progress(std::string_view, Progress) {}
    // Whether the operator can end a run that has no count (Esc in the
    // window). Where none can, a run needs its count.
    virtual bool stopsRunsAtWill() const { return false; }
    // What the board link says of its troubles and of its routine work:
    // standard output, unless the front end keeps that for something else.
    virtual void transportDiagnostic(std::string_view text, transport_diagnostics::Kind) {
        transport_diagnostics::toStandardOutput(text);
    }
};
