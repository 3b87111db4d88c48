// The board report: every check of the board against its limits, the
// verdict, and the two files that carry them: BOARD_REPORT.json for programs
// and BOARD_REPORT.html, a self-contained page a person reads and prints.
// Judging is in board_report.cpp, the JSON in board_report_json.cpp and the
// page in board_report_page.cpp.
#pragma once
#include <string>
#include <vector>

#include "logic/analysis/board_qa.h"
#include "logic/formats/qa_limits.h"

namespace board_report {

constexpr const char* pageFile = "BOARD_REPORT.html";
constexpr const char* dataFile = "BOARD_REPORT.json";
constexpr const char* unnamedBoard = "unnamed board";

// Who and what the report is about.
struct Identity {
    std::string serial;  // the board's USB serial string; empty when it gives none
    std::string name;    // the operator's name for it (--board-name)
    std::string bus;     // libusb's bus and device names; empty when unknown
    std::string device;
    std::string emulated;    // what an emulated board says of itself; empty for a real one
    bool simulated = false;  // usb_tester_fake's simulation: stored only where the session names a database
    std::string program;     // the program's name
    std::string version;
    std::string time;          // local time of the report, ISO 8601
    std::string runId;         // a UUID made with the report
    std::string station;       // the host's name
    std::string operatorName;  // the login name, or --operator
    // What the report is keyed by: the serial, else the name, else "unnamed board".
    std::string key() const;
};

// One check: a measured value against its limit.
struct Check {
    std::string name;  // "CH0 dead cells"
    int channel = 0;
    double value = 0;
    const char* comparison = "<=";  // value <= limit, or ">=" for a lower bound
    double limit = 0;
    bool passed = false;
};

enum class Verdict { pass, fail, incomplete };
// "PASS", "FAIL", "INCOMPLETE": as the JSON and the results database spell them.
const char* verdictName(Verdict verdict);

// Checks of a full session that a report could not make, and why.
struct NotJudged {
    std::string why;   // "no scan"
    std::string what;  // "gains, INL and the stuck bits a scan finds"
    // The limits make a report without them incomplete (scan_required 1);
    // else the report is complete and says only that they were not judged.
    bool required = true;
    std::string limit;  // the limit that asks for them ("scan_required"); empty: always asked for
};

struct Report {
    Identity identity;
    qa_limits::Limits limits;
    bool limitsFromFile = false;  // QA_LIMITS.txt was there
    board_qa::PedestalQa pedestal;
    bool haveScan = false;
    board_qa::ScanQa scan;
    // The cells' widths from tcal (or TIMING_CAL.txt), judged; without them
    // the timing was not measured.
    bool haveTiming = false;
    board_qa::TimingQa timing;
    board_qa::BoardDefects defects;
    std::vector<Check> checks;
    // The board's attempt in the results database; 0 when not stored.
    int attempt = 0;
    // The board's stored runs and the defects that changed, a line each; empty when unknown.
    std::vector<std::string> history;

    int problems() const;  // the checks that failed
    // FAIL when a check failed, whatever else is missing; else INCOMPLETE
    // when a check a full session makes, and the limits require, was not
    // made; else PASS.
    Verdict verdict() const;
    bool passed() const { return verdict() == Verdict::pass; }
    // What a full session judges and this report did not: the scan's checks,
    // the noise and spike checks without their files.
    std::vector<NotJudged> notJudged() const;
    // Checks were left out: without a scan the report covers the pedestal
    // run alone; without PED_NOISE.txt or PED_SPIKES.txt (a report made from
    // the files) it leaves out the noise or the spike checks.
    // Without PED_COHERENT.txt the coherent noise checks fail instead.
    // With timing_required 1, a report without the timing, or with a live
    // channel where tcal saw no sine, is partial too.
    bool partial() const {
        return !haveScan || !pedestal.noiseKnown || !pedestal.spikesKnown || !pedestal.sharedNoiseKnown ||
               !timingNotMeasured().empty();
    }
    // Why the timing a full session needs (timing_required 1) is missing:
    // "no timing calibration", "no sine at CH2"; empty when it is there or not asked for.
    std::vector<std::string> timingNotMeasured() const;
    // The pedestal run's files that were not there, whose checks are left out.
    std::vector<std::string> missingFiles() const;
};

// Every check the measurements allow: per channel, the dead, noisy, outlier
// and spiking cells, the noise median against its lowest and its highest
// value, the stuck bits and the coherent noise from the pedestal run; with a
// scan, the gain spread and the largest INL too (not measured, and failing,
// on a channel the scan found dead).
// Checks on what was not measured (the noise, when only PED_DATA.txt was
// there) are left out, but for the coherent noise: unknown, it fails.
// With the timing (judged against the same limits), each channel with a sine
// also has its width spread and its timing defects checked.
Report judge(Identity identity, const qa_limits::Limits& limits, bool limitsFromFile,
             const board_qa::PedestalQa& pedestal, const board_qa::ScanQa* scan,
             const board_qa::TimingQa* timing = nullptr);

// The cells a channel counts as dead: all of them when the channel is dead.
int deadCellCount(const board_qa::ChannelDefects& channel);

// "Board report: PASS", "Board report: FAIL (N problems)" or
// "Board report: INCOMPLETE (no scan: gains, INL and the stuck bits a scan
// finds were not judged)".
std::string verdictLine(const Report& report);

// BOARD_REPORT.json's text. Besides the checks and channel figures it holds
// every cell's pedestal, noise, spike fraction, gain, offset and INL
// ("cells": one array of 1024 per figure, channel-major, null where not measured).
std::string jsonText(const Report& report);

// A plot for the page, already drawn as an <svg> element.
struct Figure {
    std::string caption;
    std::string svg;
    bool timing = false;  // drawn in the timing section, not among the plots
};
// BOARD_REPORT.html's text: well-formed XHTML, self-contained, for A4.
std::string pageText(const Report& report, const std::vector<Figure>& figures);

}  // namespace board_report
