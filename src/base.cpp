/*
 * Runs the tester's window: it builds the controls, takes typed commands, prints to the terminal
 * and decides when the window may close. Enter leads to OnEnter, which sets busy around dispatch
 * so that a second command cannot start inside the first. Events can still arrive during a
 * command, so Esc and close requests only set flags. The running operation is expected to notice
 * stopRequested, and a kept close is carried out once the command has returned.
 */
#include "base.h"

#include <wx/msgdlg.h>

#include <cstdarg>
#include <cstdio>

#include "close_watch.h"
#include "logic/command_word.h"
#include "stdUSB.h"

wxBEGIN_EVENT_TABLE(MainWND, wxFrame)
    EVT_MENU(ID_QUIT, MainWND::OnQuit)
    EVT_MENU(ID_ABOUT, MainWND::OnAbout)
    EVT_TEXT_ENTER(ID_INPUT, MainWND::OnEnter)
    EVT_CLOSE(MainWND::OnClose)
    EVT_CHAR_HOOK(MainWND::OnCharHook)
wxEND_EVENT_TABLE()

bool TestApp::OnInit() {
    // Created with new because wxWidgets deletes a top-level window itself after Destroy().
    MainWND* frame = new MainWND("USB tester", wxPoint(300, 160), wxSize(400, 400));
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}

MainWND::MainWND(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame"),
      dnlLut{},
      adcConversion{},
      pedestals{},
      samples{},
      trigSettings(0) {
    terminal = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY,
                              wxDefaultValidator, "text");
    // Without wxTE_PROCESS_ENTER the control sends no text-enter event and OnEnter would not be
    // called.
    input = new wxTextCtrl(this, ID_INPUT, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER, wxDefaultValidator,
                           "text");
    sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 gives the terminal all spare height; the entry line, with 0, keeps its own.
    sizer->Add(terminal, 1, wxEXPAND);
    sizer->Add(input, 0, wxEXPAND);
    SetSizer(sizer);
    input->SetFocus();

    wxMenu* fileMenu = new wxMenu;
    fileMenu->Append(ID_QUIT, "&Quit", "Quit this application");
    wxMenu* aboutMenu = new wxMenu;
    aboutMenu->Append(ID_ABOUT, "&About", "About this program");
    wxMenuBar* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, "&File");
    menuBar->Append(aboutMenu, "&About");
    SetMenuBar(menuBar);
    CreateStatusBar();

    dataValid = false;
    // The trailing parentheses zero the buffer. The window owns it and frees it in the destructor.
    rawPacket = new std::uint16_t[event_packet::packetWords]();
}

MainWND::~MainWND() {
    // The plot window goes with this one; nothing of it may read the tables meanwhile.
    if (plotFrame) plotFrame->detach();
    delete[] rawPacket;
}

void MainWND::showPlots() {
    // plotFrame is a weak reference that turns null when the plot window is destroyed, so closing
    // the plots and asking again makes a new window. The sources are pointers to this window's
    // members, not copies.
    if (!plotFrame) {
        const plot::Sources sources{&samples, &pedestals, &lastReadout, &pedestalsKnown, &scanPoints};
        plotFrame = new PlotFrame(this, sources, [this](const std::string& line) { append(line); });
    }
    plotFrame->Show();
    plotFrame->Iconize(false);
    plotFrame->Raise();
}

void MainWND::Clear() {
    terminal->Clear();
    input->Clear();
}

void MainWND::Clear_terminal() { terminal->Clear(); }

// The tester's texts are ASCII.
void MainWND::append(std::string_view text) { terminal->AppendText(wxString::FromAscii(text.data(), text.size())); }

// Formats into 256 bytes first. vsnprintf returns the full length even when it cuts the text, so a
// 300-character line is formatted again into 301 bytes, the last for the terminator that pop_back
// removes. The first pass uses up the argument list, hence the second va_start. A formatting error
// drops the line.
void MainWND::appendf(const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof line) return append(std::string_view(line, length));
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    va_start(arguments, format);
    std::vsnprintf(longer.data(), longer.size(), format, arguments);
    va_end(arguments);
    longer.pop_back();
    append(longer);
}

void MainWND::appendProgress(const char* label, int done, int total) { appendf("%s: %d of %d\n", label, done, total); }

void MainWND::appendStopped(int done, int total, const char* unit) {
    appendf("STOPPED after %d of %d %s\n", done, total, unit);
}

void MainWND::appendIfFailed(text_files::OutputFile& file) {
    if (!file.close()) append(file.failureMessage());
}

void MainWND::OnAbout(wxCommandEvent&) {
    // The box runs its own event loop: a close arriving meanwhile waits for it.
    const bool duringRun = busy;
    busy = true;
    showBox("USB tester: bench tester for a four-channel USB waveform digitiser board.", "About USB tester", this);
    busy = duringRun;
    if (!busy && closeRequested) closeAfterRun();
}

// true makes a close that cannot be vetoed, but OnClose still postpones it during a run.
void MainWND::OnQuit(wxCommandEvent&) { Close(true); }

// A run holds the window's state on its stack: a close that arrives while it
// runs is deferred until the run has stopped.
void MainWND::OnClose(wxCloseEvent& event) {
    if (busy) {
        closeRequested = true;
        // Also ask the run to stop, or the window would stay until its normal end.
        stopRequested = true;
        // wxWidgets does not allow Veto() on a close that cannot be vetoed.
        if (event.CanVeto()) event.Veto();
        return;
    }
    Destroy();
}

// The frame sees keys here before the focused control does, so Esc works while the cursor is in
// the entry line.
void MainWND::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
        requestStop();
        return;
    }
    // Skip passes the key on; without it typing would not reach the entry line.
    event.Skip();
}

void MainWND::OnEnter(wxCommandEvent&) {
    if (busy) {
        // The plot window touches neither board nor tables: it may open during a run.
        if (input->GetValue() == "plot")
            showPlots();
        else
            append(stoppableRunning ? "Busy: press Esc to stop the current run.\n"
                                    : "Busy: wait for the current command to finish.\n");
        return;
    }
    busy = true;
    // Cleared before dispatch so that an old request cannot stop the new command at once.
    stopRequested = false;
    if (plotFrame) plotFrame->runStarting();
    dispatch(input->GetValue());
    busy = false;
    stopRequested = false;
    if (plotFrame) plotFrame->redrawNow();  // the last state of a throttled run
    // Must stay last, as it destroys the window.
    if (closeRequested) closeAfterRun();
}

// Boxes are shown only inside a command or the About handler (busy), whose
// end carries a kept close out.
void MainWND::showBox(const wxString& message, const wxString& caption, wxWindow* parent) {
    // Watches only while the box is up, as it ends with this function. The callback just sets
    // flags; closing here would destroy the window under the command that showed the box.
    const BoxCloseWatch watch(*this, [this] {
        closeRequested = true;
        stopRequested = true;
    });
    wxMessageBox(message, caption, wxOK | wxCENTRE, parent);
}

void MainWND::closeAfterRun() {
    // Cleared first so that the kept close is carried out once.
    closeRequested = false;
    Destroy();
    wxWakeUpIdle();  // the deferred deletion runs at idle time: make sure idle time comes
}

// Takes the entry line as one hexadecimal command word and sends it to the board. Input that
// cannot be parsed ends in a box and is cleared, with nothing sent.
void MainWND::Send() {
    const wxString errorCaption = wxString::FromUTF8(u8"\u00A1Erreur!");
    const std::string text(input->GetValue().Lower().utf8_str());
    const command_word::ParsedWord parsed = command_word::parseTypedWord(text);
    switch (parsed.status) {
    case command_word::ParseStatus::InvalidCharacter:
        showBox("Invalid input", errorCaption, nullptr);
        input->Clear();
        return;
    case command_word::ParseStatus::Empty: {
        showBox("The field is empty.", "Note", nullptr);
        stdUSB usb;  // opens and releases the board, as every transaction does
        return;
    }
    case command_word::ParseStatus::TooWide:
        showBox("Invalid input: a command word has at most 8 hexadecimal digits.", errorCaption, nullptr);
        input->Clear();
        return;
    case command_word::ParseStatus::Ok: break;
    }

    appendf("Sending 0x%x...\n", parsed.word);
    stdUSB usb;
    if (!usb.createHandles()) {
        append("Please connect the board.\n");
        return;
    }
    // The handles are freed on both paths; after an error that happens once the operator has
    // dismissed the box.
    try {
        usb.sendData(parsed.word);
        usb.freeHandles();
    } catch (...) {
        showBox("Could not send data.", "USB Error", nullptr);
        usb.freeHandles();
    }
}
