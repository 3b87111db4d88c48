// The tester's one window: terminal over command entry, the command
// interpreter, and every board operation with the acquisition state they share.
#pragma once
// wx/weakref.h uses std::is_base_of without including it
#include <type_traits>

#include <wx/weakref.h>
#include <wx/wx.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logic/data_files.h"
#include "logic/event_packet.h"
#include "logic/tables.h"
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

    // Operator console (base.cpp; the keyword table is in keywords.cpp)
    void OnEnter(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void Send();
    void Clear();
    void Clear_terminal();

    // Board command words (ops_commands.cpp)
    void USB_SYNC(bool on);
    void SOFT_TRIG();
    void PED_SCAN(unsigned int code);
    void USB_DEBUG(unsigned int value);
    void TRIG_CNTRL();

    // Event readout (ops_readout.cpp)
    void Read(bool show);

    // Pedestals (ops_pedestal.cpp)
    void GENERATE_PED();
    void LOAD_PED();
    static constexpr int pedestalEvents = 300;

    // Calibration tables (ops_tables.cpp)
    void LOAD_DNL_LUT();

    // Logging runs (ops_logging.cpp)
    void LOG_DATA();
    void LOG_DATA_DC();
    static constexpr int logEvents = 300;
    static constexpr int dcEvents = 100;

    // Pedestal DAC scan (ops_scan.cpp): codes 10, 30, ... 3390.
    void DAC_SCAN();
    static constexpr unsigned scanFirstCode = 10;
    static constexpr unsigned scanCodeStep = 20;
    static constexpr unsigned scanCodeLimit = 3410;
    static constexpr int scanSteps = (scanCodeLimit - scanFirstCode + scanCodeStep - 1) / scanCodeStep;

    // What the keywords run besides the operations above (keywords.cpp).
    void showOneEvent();
    void setLevel();
    void syncOn();
    void syncOff();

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
    float dnlLut[tables::channels][tables::dnlEntriesPerChannel];
    float adcConversion[tables::conversionValues];
    tables::ChannelTable pedestals;
    tables::ChannelTable samples;
    std::uint32_t trigSettings;

private:
    // The one way to the terminal: every line the tester shows goes through these.
    void append(std::string_view text);
    void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void appendProgress(const char* label, int done, int total);
    void appendStopped(int done, int total, const char* unit);
    // "Cannot write NAME: reason" when the file failed; nothing otherwise.
    void appendIfFailed(text_files::OutputFile& file);

    void dispatch(const wxString& text);

    // SOFT_TRIG, yield, Read, yield: one event of a run. False when the
    // readout failed (no board, or a transfer that brought no data).
    bool triggerAndRead(bool show = false);
    // Measures pedestals. The table and PED_DATA.txt change only when every
    // event was taken and every readout brought data.
    struct PedestalOutcome {
        bool stopped = false;
        int failedReadouts = 0;
    };
    PedestalOutcome runPedestals(bool reportStop);
    void closeAfterRun();
    // The plot window follows the tables: a throttled redraw when one changed.
    void plotDataChanged() {
        if (plotFrame) plotFrame->dataChanged();
    }

    // A modal box (OK, centred): a window manager's close arriving while it is
    // up is kept and carried out after the command that showed it.
    void showBox(const wxString& message, const wxString& caption, wxWindow* parent);
    // LOAD_PED and LOAD_DNL_LUT; each returns what a run that uses the tables
    // should say at its end about tables not loaded completely.
    std::string loadPedestalTable();
    std::string loadDnlTables();

    // Marks an operation that Esc stops for as long as it runs.
    class StoppableRun {
    public:
        explicit StoppableRun(MainWND& window) : window_(window), outer_(window.stoppableRunning) {
            window.stoppableRunning = true;
        }
        ~StoppableRun() { window_.stoppableRunning = outer_; }
        StoppableRun(const StoppableRun&) = delete;
        StoppableRun& operator=(const StoppableRun&) = delete;

    private:
        MainWND& window_;
        bool outer_;
    };

    bool busy = false;
    bool stoppableRunning = false;
    bool stopRequested = false;
    bool closeRequested = false;
    event_packet::Packet packet{};
    event_packet::ReadoutText readoutText;
    data_files::TempDump tempDump;

    // What the plot views read besides the tables above.
    wxWeakRef<PlotFrame> plotFrame;
    plot::Readout lastReadout;  // also tells a run whether its event brought data
    bool pedestalsKnown = false;
    std::vector<plot::ScanPoint> scanPoints;  // the scan in progress or the last one

    wxDECLARE_EVENT_TABLE();
};
