// The limits of the board checks: what makes a cell dead, noisy, spiking or
// an outlier, how a scan's steps are fitted, and the verdict's bounds per
// channel. One table holds each limit's name, default, unit, meaning and
// allowed range; the defaults, the QA_LIMITS.txt parser and the table in
// docs/board-checks.md all come from it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "logic/formats/loaded.h"

namespace qa_limits {

constexpr const char* limitsFile = "QA_LIMITS.txt";

// Every member starts at its default from the table. Counts of cells and
// steps are whole numbers held as double, like the rest.
struct Limits {
    Limits();

    // ---- classification of cells
    double deadNoiseMax;           // a cell with less noise is dead (counts RMS)
    double noisyFactor;            // noisy above this times the channel's median noise
    double spikeFactor;            // a spike: this many robust noises from the cell's median
    double spikeNoiseFloor;        // the robust noise used is never below this (counts)
    double spikeFractionMax;       // spiking when more of the events than this have a spike
    double pedestalOutlierFactor;  // outlier beyond this many robust spreads from the channel's median
    double pedestalSpreadFloor;    // the pedestal spread used is never below this (counts)
    double clipMargin;             // scan steps within this of 0 or 4095 are not fitted (counts)
    double minFitSteps;            // a cell with fewer usable steps is dead
    double deadGainFraction;       // dead below this fraction of the channel's median gain
    double gainOutlierFactor;      // outlier beyond this many robust spreads from the channel's median gain
    double gainSpreadFloor;        // the gain spread used is never below this fraction of the median gain
    double stuckBitMinReadings;    // readings each side of a stretch for a bit held across it to count

    // ---- verdict, per channel
    double maxDeadCells;
    double maxNoisyCells;
    double maxOutlierCells;  // pedestal and gain outliers together
    double maxSpikingCells;
    double noiseMedianMin;  // counts RMS
    double noiseMedianMax;
    double coherentNoiseMax;  // counts RMS, the noise a channel's cells share in an event
    double gainSpreadMax;     // counts per DAC code, robust spread of the channel's gains
    double inlMax;            // counts, largest residual of a cell's line
    double widthSpreadMax;    // RMS of a channel's cell widths relative to its period
    double widthMinFraction;  // a cell narrower than this times the period is a timing defect
    double widthMaxFraction;  // a cell wider than this times the period is a timing defect

    // ---- what a complete report judged: 1 a report needs these checks, 0 it
    // is complete without them (and says what it left out)
    double scanRequired;    // the scan's: gains, INL, the stuck bits a scan finds
    double timingRequired;  // a timing calibration's (tcal, or TIMING_CAL.txt): the cells' widths

    // ---- the lot: a board against the other boards tested
    double lotOutlierFactor;     // an outlier board beyond this many robust spreads of the lot's median
    double recurringCellBoards;  // a cell with a defect on at least this many boards recurs
};

struct LimitInfo {
    const char* name;  // as written in QA_LIMITS.txt
    double Limits::*field;
    double defaultValue;
    const char* unit;
    const char* meaning;
    double lowest;  // allowed range, inclusive
    double highest;
    bool whole;  // a whole number
};
const std::vector<LimitInfo>& limitTable();

// Each gives the limits in `value`. A bad file applies nothing: `value` then
// holds the defaults. A missing file is no error: the defaults apply
// (usable(), and not present()).
//
// The text of a limits file: one "name value" per line, "#" starts a
// comment, blank lines are allowed. An unknown name, a value that is not a
// number or lies outside the limit's range, a repeated name, or a noise
// median range upside down is refused with the file and line.
text_files::Loaded<Limits> parseLimits(std::string_view text, const char* fileName = limitsFile);
// The file in the working directory, read whole (at most largestFile bytes).
text_files::Loaded<Limits> loadLimits(const char* fileName = limitsFile);
constexpr std::size_t largestFile = 65536;

// The table in Markdown, heading included, as docs/board-checks.md shows it.
std::string markdownTable();

}  // namespace qa_limits
