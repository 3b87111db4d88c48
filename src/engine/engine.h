// The tester's engine: the acquisition state and every board operation, free
// of any display. A front end (the window, the batch runner, a test) owns one
// and gives it a Console; the engine reports through that alone.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/console.h"
#include "logic/acquisition.h"
#include "logic/data_files.h"
#include "logic/event_packet.h"
#include "logic/tables.h"

// Everything the tester holds about the board between commands.
struct AcquisitionState {
    tables::ChannelTable samples{};  // the last readout's samples
    tables::ChannelTable pedestals{};
    bool pedestalsKnown = false;  // measured or loaded in this session
    // Loaded by dnl and read, as the operators' procedures expect, but no
    // operation of this tester applies them yet: they are kept for the
    // corrections that are made from the logs elsewhere.
    float dnlLut[tables::channels][tables::dnlEntriesPerChannel]{};
    float adcConversion[tables::conversionValues]{};
    std::uint32_t trigSettings = 0;  // the last settings word sent
    event_packet::Packet packet{};   // the last readout's packet, as it came
    acquisition::Readout lastReadout;
    std::vector<acquisition::ScanPoint> scanPoints;  // the scan in progress or the last one
    acquisition::CellQuality quality;                // the board judged per cell: noise, response, defects
};

class Engine {
public:
    explicit Engine(Console& console);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One entry as typed, then Enter: a keyword, or a command word for the
    // board. False when it failed: it showed an error, a file it writes could
    // not be written, a readout brought no data, or loadped or dnl did not
    // load its tables completely.
    bool enter(std::string_view text);

    // Board command words.
    void USB_SYNC(bool on);
    void SOFT_TRIG();
    void PED_SCAN(unsigned int code);
    void USB_DEBUG(unsigned int value);
    void TRIG_CNTRL();
    // Sends a typed word (or says why it cannot).
    void Send(std::string_view text);

    // Event readout: one event into the samples, temp.txt and the readout text.
    void Read(bool show);

    // Pedestals.
    void GENERATE_PED();
    void LOAD_PED();
    static constexpr int pedestalEvents = 300;

    // Calibration tables.
    void LOAD_DNL_LUT();

    // Logging runs.
    void LOG_DATA();
    void LOG_DATA_DC();
    static constexpr int logEvents = 300;
    static constexpr int dcEvents = 100;

    // Pedestal DAC scan: codes 10, 30, ... 3390.
    void DAC_SCAN();
    static constexpr unsigned scanFirstCode = 10;
    static constexpr unsigned scanCodeStep = 20;
    static constexpr unsigned scanCodeLimit = 3410;
    static constexpr int scanSteps = (scanCodeLimit - scanFirstCode + scanCodeStep - 1) / scanCodeStep;

    // What the keywords run besides the operations above.
    void showOneEvent();
    void setLevel();
    void syncOn();
    void syncOff();

    // Pauses of the runs; tests shorten them, the programs keep these values.
    struct Pauses {
        unsigned long settleMs = 2000;  // after each DAC step
        unsigned long logEventMs = 10;  // after each event of a read run
    } pauses;

    const AcquisitionState& state() const { return state_; }
    // The last readout's text: "Samples read N" and the dump. Made when asked
    // for: a run's events are not shown.
    const std::string& readoutText() const;
    // A run that Esc stops (ped, read, read_dc, scan) is in progress.
    bool stoppableRunInProgress() const { return stoppableRunning_; }

private:
    void append(std::string_view text) { console_.write(text); }
    void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void appendProgress(const char* label, int done, int total);
    void appendStopped(int done, int total, const char* unit);
    // "Cannot write NAME: reason" when the file failed; nothing otherwise.
    void appendIfFailed(text_files::OutputFile& file);
    void showError(std::string_view message, std::string_view caption);
    void sendWord(std::uint32_t word);
    void pause(unsigned long ms);

    // SOFT_TRIG, keep-alive, Read, keep-alive: one event of a run. False when
    // the readout brought no data.
    bool triggerAndRead(bool show = false);
    // Measures pedestals. The table and PED_DATA.txt change only when every
    // event was taken and every readout brought data.
    struct PedestalOutcome {
        bool stopped = false;
        int failedReadouts = 0;
    };
    PedestalOutcome runPedestals(bool reportStop);
    // LOAD_PED and LOAD_DNL_LUT; each returns what a run that uses the tables
    // should say at its end about tables not loaded completely.
    std::string loadPedestalTable();
    std::string loadDnlTables();

    // Marks an operation that Esc stops for as long as it runs.
    class StoppableRun {
    public:
        explicit StoppableRun(Engine& engine) : engine_(engine), outer_(engine.stoppableRunning_) {
            engine.stoppableRunning_ = true;
        }
        ~StoppableRun() { engine_.stoppableRunning_ = outer_; }
        StoppableRun(const StoppableRun&) = delete;
        StoppableRun& operator=(const StoppableRun&) = delete;

    private:
        Engine& engine_;
        bool outer_;
    };

    Console& console_;
    AcquisitionState state_;
    mutable event_packet::ReadoutText readoutText_;
    mutable bool readoutTextStale_ = false;
    int lastCount_ = 0;  // what the last transfer returned
    data_files::TempDump tempDump_;
    bool stoppableRunning_ = false;
    bool entryFailed_ = false;
};
