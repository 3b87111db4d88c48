// The tester's one window: terminal over command entry, the command
// interpreter, and every board operation with the acquisition state they share.
#pragma once
// wx/weakref.h uses std::is_base_of without including it
#include <type_traits>

#include <wx/weakref.h>
#include <wx/wx.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "logic/event_packet.h"
#include "plot_frame.h"

class TestApp : public wxApp {
public:
    bool OnInit() override;
};

enum { ID_ABOUT = 1, ID_QUIT = 2, ID_INPUT = 3 };

class MainWND : public wxFrame {
public:
    MainWND(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~MainWND() override;

    // Operator console
    void OnEnter(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void Send();
    void Clear();
    void Clear_terminal();

    // Board command words
    void USB_SYNC(bool on);
    void SOFT_TRIG();
    void PED_SCAN(unsigned int code);
    void USB_DEBUG(unsigned int value);
    void TRIG_CNTRL();
    // Event readout
    void Read(bool show);
    // Pedestals
    void GENERATE_PED();
    void LOAD_PED();
    // Calibration tables
    void LOAD_DNL_LUT();
    // Logging runs
    void LOG_DATA();
    void LOG_DATA_DC();
    // Pedestal DAC scan
    void DAC_SCAN();

    // Pauses of the runs; tests shorten them, the programs keep these values.
    struct Pauses {
        unsigned long settleMs = 2000;  // after each DAC step
        unsigned long logEventMs = 10;  // after each event of a read run
    } pauses;

    // Opens the plot window, or raises it when it is open.
    void showPlots();
    PlotFrame* plotWindow() const { return plotFrame; }

    bool runInProgress() const { return busy; }
    // Asks the run in progress to stop after its current event, as Esc does.
    void requestStop() {
        if (busy) stopRequested = true;
    }

    wxTextCtrl* input;
    wxTextCtrl* terminal;
    wxBoxSizer* sizer;
    wxString readout;
    bool dataValid;
    std::uint16_t* rawPacket;
    float dnlLut[4][2048];
    float adcConversion[4];
    event_packet::ChannelTable pedestals;
    event_packet::ChannelTable samples;
    std::uint32_t trigSettings;

private:
    void append(const char* text) { terminal->AppendText(wxString::FromAscii(text)); }
    void append(const std::string& text) { terminal->AppendText(wxString::FromAscii(text.c_str(), text.size())); }
    void appendProgress(const char* label, int done, int total);
    void appendStopped(int done, int total, const char* unit);
    void triggerAndRead();
    // Measures pedestals; false when stopped before all events were taken.
    bool runPedestals(bool reportStop);
    void dispatch(const wxString& text);
    void closeAfterRun();
    // The plot window follows the tables: a throttled redraw when one changed.
    void plotDataChanged() {
        if (plotFrame) plotFrame->dataChanged();
    }

    bool busy = false;
    bool stopRequested = false;
    bool closeRequested = false;
    event_packet::Packet packet{};
    event_packet::ReadoutTexts readoutTexts;

    // What the plot views read besides the tables above.
    wxWeakRef<PlotFrame> plotFrame;
    plot::Readout lastReadout;
    bool pedestalsKnown = false;
    std::vector<plot::ScanPoint> scanPoints;  // the scan in progress or the last one

    wxDECLARE_EVENT_TABLE();
};
