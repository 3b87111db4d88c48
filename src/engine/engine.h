// The tester's engine: the acquisition state and every board operation, free
// of any display. A front end (the window, the batch runner, a test) owns one
// and gives it a Console; the engine reports through that alone.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/acquisition_state.h"
#include "engine/console.h"
#include "engine/keywords.h"
#include "logic/analysis/board_qa.h"
#include "logic/analysis/live_run.h"
#include "logic/analysis/timing_calibration.h"
#include "logic/board/acquisition.h"
#include "logic/board/event_packet.h"
#include "logic/board/tables.h"
#include "logic/formats/data_files.h"
#include "logic/formats/qa_limits.h"
#include "logic/pages/board_report.h"
#include "results/results_store.h"
#include "transport/board_link.h"

// What the front end knows of the session, for the board report and the
// recordings. The host's facts (station, operator, folder, clock, database)
// are found once by the program's entry (app/host_facts) and handed over
// here: the engine asks the host for none of them.
struct SessionInfo {
    std::string program = "usb_tester";  // the program's name
    std::string boardName;               // --board-name
    std::string emulated;                // what an emulated board says of itself (USB_TESTER_EMULATED)
    std::string database;                // --database URL as given; empty when not given
    std::string operatorName;            // --operator, else the login name
    std::string station;                 // the host's name
    std::string workingFolder;           // where the data files go, with its '/' at the end; empty when unknown
    std::function<std::time_t()> clock = [] { return std::time(nullptr); };
    // Where report stores runs: --database, else USB_TESTER_DATABASE, else
    // the per-user default. None until the entry chose it; databaseProblem
    // says why none could be chosen.
    results::Location databaseLocation;
    std::string databaseProblem;
    board_choice::Choice board;  // --board: which board; none given, the one connected
};

// What the plots are shown of the board checks: either may be null.
acquisition::CellQuality shownQuality(const board_qa::PedestalQa* pedestal, const board_qa::ScanQa* scan,
                                      const board_qa::TimingQa* timing = nullptr);
// The same with their defects already combined (a report holds them).
acquisition::CellQuality shownQuality(const board_qa::PedestalQa* pedestal, const board_qa::ScanQa* scan,
                                      const board_qa::BoardDefects& defects);

namespace results {
class Store;
}

class Engine {
public:
    explicit Engine(Console& console);
    ~Engine();
    void setSession(const SessionInfo& session);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One entry as typed, then Enter: a keyword, or a command word for the
    // board. False when it failed: it showed an error, a file it writes could
    // not be written, a readout brought no data, or loadped or dnl did not
    // load its tables completely.
    bool enter(std::string_view text);
    // Why the last entry failed: the first failure it met, as one line
    // without its line end; empty when it succeeded.
    const std::string& failureReason() const { return failureReason_; }

    // Every keyword with its arguments, what it clears and its help, in the
    // table's order; and the table as --keywords prints it.
    static std::vector<keywords::Description> keywordTable();
    static std::string keywordTableText(std::size_t width = 0);

    // The runs' sizes and the scan's DAC codes: 10, 30, ... 3390.
    static constexpr int pedestalEvents = 300;
    static constexpr int logEvents = 300;
    static constexpr int dcEvents = 100;
    static constexpr unsigned scanFirstCode = 10;
    static constexpr unsigned scanCodeStep = 20;
    static constexpr unsigned scanCodeLimit = 3410;
    static constexpr int scanSteps = (scanCodeLimit - scanFirstCode + scanCodeStep - 1) / scanCodeStep;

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
    // The keywords and what each runs: the only way in to the operations below.
    struct Operation;
    struct Keyword;
    static const Keyword keywordRows[];
    // The bench times an event's parts one by one.
    friend class EngineParts;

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

    // Continuous acquisition: events one after another, each as r takes it
    // but with no dump, until `events` were read or the operator stops it
    // (0: until stopped); then one closing line.
    void RUN(long events);
    // A continuous run that also keeps every event that brought data in a
    // recording, RUN_YYYYMMDD-HHMMSS.h5 in the working folder, named on the
    // terminal as it starts; the closing line names it again.
    void RECORD(long events);
    // The loop of both: events as run takes them, then the status bar's last
    // text, led by `label`. `keep`, when given, is called after each readout
    // that brought data; false ends the run there.
    void takeEvents(long events, const char* label, const std::function<bool()>& keep);

    // Pedestals.
    void GENERATE_PED();
    void LOAD_PED();

    // Calibration tables.
    void LOAD_DNL_LUT();

    // Logging runs.
    void LOG_DATA();
    void LOG_DATA_DC();

    // Pedestal DAC scan.
    void DAC_SCAN();

    // The board report: BOARD_REPORT.html and BOARD_REPORT.json, and the run
    // stored in the results database.
    void BOARD_REPORT();
    // The board's stored runs and how its defects changed.
    void showHistory();
    // The boards connected; nothing is sent to any.
    void listBoards();

    // Timing calibration: each cell's width from a sine of `mhz` at the
    // inputs over `events` events, into TIMING_CAL.txt and the state. Esc
    // stops it and nothing is written.
    void TIMING_CAL(double mhz, long events);
    void timingEntry(const keywords::Values& arguments);
    // The cells' gains for it: a scan's in memory, else DAC_SCAN_CELLS.txt's.
    struct TimingGains {
        bool known = false;
        timing_calibration::CellGains gains{};
        std::string source;   // "the scan in memory", "DAC_SCAN_CELLS.txt"
        std::string problem;  // a DAC_SCAN_CELLS.txt that could not be read, named
    };
    TimingGains timingGains() const;

    // What the keywords run besides the operations above.
    void showOneEvent();
    void setLevel();
    void syncOn();
    void syncOff();

    void append(std::string_view text) { console_.write(text); }
    // The one way an operation fails its entry, saying why (the first reason
    // of an entry is kept); failWith also writes the reason to the terminal.
    void failEntry(std::string_view reason);
    void failWith(std::string_view line) {
        append(line);
        failEntry(line);
    }
    void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void appendProgress(const char* label, int done, int total);
    void appendStopped(int done, int total, const char* unit);
    // "Cannot write NAME: reason" when the file failed; nothing otherwise.
    void appendIfFailed(text_files::OutputFile& file);
    void showError(std::string_view message, std::string_view caption);
    void sendWord(std::uint32_t word);
    void noteWordSent(std::uint32_t word);
    // A transaction refused because the board chosen is not there, or several
    // are and none was chosen: said once per entry, and the entry fails.
    void sayRefusal();
    void pause(unsigned long ms);

    // SOFT_TRIG, keep-alive, Read, keep-alive: one event of a run. False when
    // the readout brought no data.
    bool triggerAndRead(bool show = false);
    // Read without telling the front end that the tables changed.
    void readEvent(bool show);
    // A readout's failure for the terminal; in a continuous run only its first.
    void sayReadoutFailure(std::string_view text);
    // The keyword run: RUN with its count, or until stopped without one.
    void runEntry(const keywords::Values& arguments);
    // The keyword plot: the plot window, where there is one.
    void openPlots();
    // The keyword record: RECORD with its count, or until stopped without one.
    void recordEntry(const keywords::Values& arguments);
    // Measures pedestals. The table and PED_DATA.txt change only when every
    // event was taken and every readout brought data.
    struct PedestalOutcome {
        bool stopped = false;
        int failedReadouts = 0;
        bool taken() const { return !stopped && failedReadouts == 0; }
    };
    // The limits of the board checks: QA_LIMITS.txt when it is good, else the
    // defaults, with `problem` saying why the file was not used.
    struct CheckLimits {
        qa_limits::Limits limits;
        std::string problem;
    };
    CheckLimits currentLimits() const;
    // reportStop: a pedestal run of its own (ped), which says when it was
    // stopped, what was wrong with the limits and how far it has come; a
    // scan step says none of these.
    PedestalOutcome runPedestals(bool reportStop, const CheckLimits& limits);
    // LOAD_PED and LOAD_DNL_LUT; each returns what it said of tables not
    // loaded completely, and what a run that uses the tables should say of
    // them at its end (empty when they loaded whole).
    struct TablesLoaded {
        std::string shortfall;
        std::string runSummary;
    };
    TablesLoaded loadPedestalTable();
    TablesLoaded loadDnlTables();

    // A pedestal table judged with the noise, spike fractions and shared
    // noise its run left beside it (PED_NOISE.txt, PED_SPIKES.txt,
    // PED_COHERENT.txt); without a whole noise table both of the first are
    // unknown. How loadped, and a report after a restart, judge the files.
    struct FileQuality {
        board_qa::PedestalQa quality;
        // A line for each of PED_NOISE.txt, PED_SPIKES.txt and
        // PED_COHERENT.txt that is there but could not be read whole (its line
        // and reason); a missing one is only unknown.
        std::string problems;
    };
    static FileQuality classifyWithRunFiles(const tables::ChannelTable& pedestals, const qa_limits::Limits& limits);
    // Keeps a pedestal run's (or the loaded tables') checks and shows them to the plots.
    void takePedestalQuality(board_qa::PedestalQa quality);
    // Fits the kept scan steps and shows the response to the plots.
    void analyseScanCells(const qa_limits::Limits& limits);
    // A new scan starts: the last one's fits are not shown beside its pedestals.
    void forgetScanQuality();
    // What the plots show of the checks kept: state_.quality.
    void showQuality();
    // The plots of the report, drawn as the plot window draws them.
    std::vector<board_report::Figure> reportFigures(const board_report::Report& report,
                                                    const std::vector<tables::ScanStep>& steps) const;
    // The pedestal checks the report judges, from this session's run or the
    // files a run left; false, having failed the entry with what to run
    // first, when there are none.
    bool reportPedestals(board_qa::PedestalQa& quality, const qa_limits::Limits& limits);
    // The board's identity as the report and history key it: serial, name, bus.
    board_report::Identity boardIdentity() const;
    // Stores the report in the results database, calling writeFiles (with the
    // JSON's text; false when the files were not written) inside the store's
    // transaction, once the report carries its attempt and history. Files
    // not written store nothing; a store that fails after them has them
    // written once more without the attempt.
    struct StoreOutcome {
        std::string line;         // for the terminal; empty when the database is `none` or the files failed
        bool stored = false;      // the run is in the database
        bool failsEntry = false;  // a run that should have been stored was not
        bool storeLater = false;  // usb_tester_results import can store it later
        std::string keptIn;       // the report's copy in the outbox (unstored/), absolute; empty when none
    };
    StoreOutcome storeReport(board_report::Report& report, const std::function<bool(const std::string&)>& writeFiles);
    // How to store a report later: the import command for its JSON file.
    std::string importHint(const std::string& jsonPath) const;

    // The logs of a run, and their sizes after the last event all of them took whole.
    struct WholeEvents {
        std::vector<text_files::OutputFile*> files;
        std::vector<std::uint64_t> sizes;
        // After an event: false when a log failed, else the event is kept.
        bool eventWritten();
    };
    // The end of read and read_dc: the logs cut back after a failed write,
    // then what the run used and how it ended.
    void endLoggingRun(WholeEvents& whole, int taken, int events, int failedReadouts, const std::string& tablesUsed);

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
    // The board link's diagnostics reach the console while this engine lives.
    struct TransportDiagnostics : transport_diagnostics::Sink {
        explicit TransportDiagnostics(Console& console) : console(console) {}
        void diagnostic(std::string_view text, transport_diagnostics::Kind kind) override {
            console.transportDiagnostic(text, kind);
        }
        Console& console;
    } transportDiagnostics_{console_};
    transport_diagnostics::Route transportRoute_{transportDiagnostics_};
    AcquisitionState state_;
    mutable event_packet::ReadoutText readoutText_;
    mutable bool readoutTextStale_ = false;
    int lastCount_ = 0;  // what the last transfer returned
    data_files::TempDump tempDump_;
    bool stoppableRunning_ = false;
    bool entryFailed_ = false;
    std::string failureReason_;
    bool tempDumpFailureSaid_ = false;  // once per entry, not once per event of a run
    bool failuresOnceOnly_ = false;     // a continuous run says its readouts' failure once
    bool refusalSaid_ = false;          // once per entry: a 300-event run is refused 600 times
    bool readoutFailureSaid_ = false;
    SessionInfo session_;
    // The results database the reports are stored in, kept open for the
    // session (and the URL it was opened for); reopened after a failure.
    std::unique_ptr<results::Store> store_;
    std::string storeUrl_;
    // The board link, made from the session's choice of board.
    std::unique_ptr<BoardLink> link_ = std::make_unique<BoardLink>();
};
