#include "window/base.h"

#include <wx/msgdlg.h>

#include "window/close_watch.h"

wxBEGIN_EVENT_TABLE(MainWND, wxFrame)
    EVT_MENU(ID_QUIT, MainWND::OnQuit)
    EVT_MENU(ID_ABOUT, MainWND::OnAbout)
    EVT_MENU(ID_KEYWORDS, MainWND::OnKeywords)
    EVT_TEXT_ENTER(ID_INPUT, MainWND::OnEnter)
    EVT_CLOSE(MainWND::OnClose)
    EVT_CHAR_HOOK(MainWND::OnCharHook)
wxEND_EVENT_TABLE()

SessionInfo TestApp::session;

std::string windowTitle(const SessionInfo& session) {
    std::string title = "USB tester";
    if (!session.boardName.empty()) title += " - " + session.boardName;
    if (session.board.kind != board_choice::Choice::Kind::only) title += " - board " + session.board.shown();
    if (!session.emulated.empty()) title += " (EMULATED board: " + session.emulated + ")";
    return title;
}

bool TestApp::OnInit() {
    MainWND* frame = new MainWND(wxString::FromUTF8(windowTitle(session)), wxPoint(300, 160), wxSize(400, 400));
    frame->engine().setSession(session);
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}

MainWND::MainWND(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame"), engine_(*this) {
    terminal = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY,
                              wxDefaultValidator, "text");
    input = new wxTextCtrl(this, ID_INPUT, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER, wxDefaultValidator,
                           "text");
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(terminal, 1, wxEXPAND);
    sizer->Add(input, 0, wxEXPAND);
    SetSizer(sizer);
    input->SetFocus();

    wxMenu* fileMenu = new wxMenu;
    fileMenu->Append(ID_QUIT, "&Quit", "Quit this application");
    wxMenu* aboutMenu = new wxMenu;
    aboutMenu->Append(ID_ABOUT, "&About", "About this program");
    aboutMenu->Append(ID_KEYWORDS, "&Keywords", "The keywords and what each does");
    wxMenuBar* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, "&File");
    menuBar->Append(aboutMenu, "&About");
    SetMenuBar(menuBar);
    CreateStatusBar();
}

MainWND::~MainWND() {
    // The plot window goes with this one; nothing of it may read the tables meanwhile.
    if (plotFrame) plotFrame->detach();
}

void MainWND::showPlots() {
    if (!plotFrame) {
        plotFrame = new PlotFrame(this, engine_.state(), [this](const std::string& line) { write(line); });
    }
    plotFrame->Show();
    plotFrame->Iconize(false);
    plotFrame->Raise();
}

void MainWND::Clear() {
    Clear_terminal();
    input->Clear();
}

// Text not yet shown would have been cleared with the rest.
void MainWND::Clear_terminal() {
    pendingOutput_.clear();
    terminal->Clear();
}

namespace {
constexpr std::chrono::milliseconds outputInterval(50);
constexpr std::chrono::milliseconds statusDelay(200);
}  // namespace

void MainWND::write(std::string_view text) {
    pendingOutput_.append(text.data(), text.size());
    if (!busy || std::chrono::steady_clock::now() - lastFlush_ >= outputInterval) flushOutput();
}

// The tester's texts are ASCII.
void MainWND::flushOutput() {
    lastFlush_ = std::chrono::steady_clock::now();
    if (pendingOutput_.empty()) return;
    terminal->AppendText(wxString::FromAscii(pendingOutput_.data(), pendingOutput_.size()));
    pendingOutput_.clear();
}

std::string MainWND::terminalContents() const { return std::string(terminal->GetValue().utf8_str()) + pendingOutput_; }

void MainWND::keepAlive() {
    const auto now = std::chrono::steady_clock::now();
    if (!pendingOutput_.empty() && now - lastFlush_ >= outputInterval) flushOutput();
    if (statusPending_ && now - progressStart_ >= statusDelay) showStatus();
    wxYield();
}

void MainWND::progress(std::string_view text, Progress kind) {
    const auto now = std::chrono::steady_clock::now();
    if (!progressGoing_) progressStart_ = now;
    progressGoing_ = kind != Progress::last;
    pendingStatus_.assign(text.data(), text.size());
    statusPending_ = true;
    if (kind != Progress::routine || now - progressStart_ >= statusDelay) showStatus();
}

void MainWND::showStatus() {
    statusPending_ = false;
    SetStatusText(wxString::FromAscii(pendingStatus_.data(), pendingStatus_.size()));
}

void MainWND::error(std::string_view message, std::string_view caption) {
    flushOutput();  // what led to the box is shown behind it
    showBox(wxString::FromUTF8(message.data(), message.size()), wxString::FromUTF8(caption.data(), caption.size()),
            nullptr);
}

void MainWND::OnAbout(wxCommandEvent&) {
    // The box runs its own event loop: a close arriving meanwhile waits for it.
    const bool duringRun = busy;
    busy = true;
    std::string about = "USB tester: bench tester for a four-channel USB waveform digitiser board.";
    // Chosen with --board; without it, the one board connected, as ever.
    const board_choice::Choice& chosen = TestApp::session.board;
    if (chosen.kind != board_choice::Choice::Kind::only)
        about += std::string("\nBoard: ") + (chosen.kind == board_choice::Choice::Kind::serial ? "serial " : "at ") +
                 chosen.shown() + " (--board)";
    showBox(wxString::FromUTF8(about), "About USB tester", this);
    busy = duringRun;
    if (!busy && closeRequested) closeAfterRun();
}

// Modeless, so that the table can stay open beside the entry while typing.
void MainWND::OnKeywords(wxCommandEvent&) {
    if (!keywordsWindow) {
        wxDialog* dialog = new wxDialog(this, wxID_ANY, "USB tester: keywords", wxDefaultPosition, wxDefaultSize,
                                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "keywords");
        wxTextCtrl* table = new wxTextCtrl(
            dialog, wxID_ANY, wxString::FromUTF8(Engine::keywordTableText(keywordsWidth)), wxDefaultPosition,
            wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP, wxDefaultValidator, "table");
        table->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(table, 1, wxEXPAND | wxALL, 6);
        sizer->Add(dialog->CreateButtonSizer(wxCLOSE), 0, wxEXPAND | wxALL, 6);
        dialog->SetSizer(sizer);
        dialog->Bind(
            wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->Destroy(); }, wxID_CLOSE);
        dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
        // Wide enough for the wrapped table's lines, tall enough for most of them.
        const wxSize character = table->GetTextExtent("M");
        dialog->SetClientSize(wxSize(character.GetWidth() * (keywordsWidth + 4) + 24, character.GetHeight() * 36));
        table->SetInsertionPoint(0);  // the table from its heading
        keywordsWindow = dialog;
    }
    keywordsWindow->Show();
    keywordsWindow->Raise();
}

void MainWND::OnQuit(wxCommandEvent&) { Close(true); }

// A run holds the engine's state on its stack: a close that arrives while it
// runs is deferred until the run has stopped.
void MainWND::OnClose(wxCloseEvent& event) {
    if (busy) {
        closeRequested = true;
        stopAsked = true;
        if (event.CanVeto()) event.Veto();
        return;
    }
    Destroy();
}

void MainWND::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
        requestStop();
        return;
    }
    event.Skip();
}

void MainWND::OnEnter(wxCommandEvent&) {
    const std::string text = entryText();
    if (busy) {
        // The plot window touches neither board nor tables: it may open during a run.
        if (text == "plot")
            showPlots();
        else
            write(engine_.stoppableRunInProgress() ? "Busy: press Esc to stop the current run.\n"
                                                   : "Busy: wait for the current command to finish.\n");
        return;
    }
    busy = true;
    stopAsked = false;
    if (plotFrame) plotFrame->runStarting();
    engine_.enter(text);
    flushOutput();
    busy = false;
    stopAsked = false;
    if (plotFrame) plotFrame->redrawNow();  // the last state of a throttled run
    if (closeRequested) closeAfterRun();
}

// Boxes are shown only inside a command or the About handler (busy), whose
// end carries a kept close out.
void MainWND::showBox(const wxString& message, const wxString& caption, wxWindow* parent) {
    const BoxCloseWatch watch(*this, [this] {
        closeRequested = true;
        stopAsked = true;
    });
    wxMessageBox(message, caption, wxOK | wxCENTRE, parent);
}

void MainWND::closeAfterRun() {
    closeRequested = false;
    Destroy();
    wxWakeUpIdle();  // the deferred deletion runs at idle time: make sure idle time comes
}
