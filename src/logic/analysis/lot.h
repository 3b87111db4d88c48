// A production lot as a whole: each board against the population of its
// siblings, cells that fail on many boards, boards tested more than once and
// what that says of the tester's own repeatability, and each station's trend.
// Works on plain records of stored runs, whatever database they came from.
//
// Which run counts: each board counts with its latest attempt that is not
// revoked. Revoked runs take part in nothing (not in retests, trends or
// yields either): a run is revoked because it should not have been made.
//
// The population of a figure (per channel) is its median over the counted
// runs that measured it, and its robust spread, 1.4826 times the median
// absolute deviation, never taken below the figure's floor (FigureInfo): a
// lot where every board reads the same has a spread of the floor, so a board
// is named an outlier only when it is farther from the others than the
// figure's own resolution.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "logic/board/tables.h"
#include "logic/formats/qa_limits.h"

namespace lot {

// The channel figures of a board report that the lot compares.
enum class Figure {
    PedestalMedian,
    PedestalSpread,
    NoiseMedian,
    NoiseMax,
    GainMedian,
    GainSpread,
    InlMax,
    DeadCells,
    NoisyCells,
    OutlierCells,  // pedestal and gain outliers together, as the verdict counts them
    SpikingCells,
    CoherentNoise,    // the noise a channel's cells share in an event
    IncoherentNoise,  // what is left of each cell's own
    SamplingPeriod,   // ps, the mean cell width from tcal
    WidthSpread,      // RMS of the cell widths relative to the period
};
constexpr int figureCount = 15;

struct FigureInfo {
    Figure figure;
    const char* name;   // in the JSON: "noise_median"
    const char* title;  // on the page: "Noise median"
    const char* unit;
    // The least robust spread an outlier is measured in: about the figure's
    // resolution on one board, so that boards that read alike are not told
    // apart by rounding.
    double spreadFloor;
};
const std::array<FigureInfo, figureCount>& figureTable();
const FigureInfo& figureInfo(Figure figure);

// The figure's verdict limits, as the board report checks them; NaN where the
// report has none (pedestal median and spread, largest noise, gain median).
struct FigureLimits {
    double low;
    double high;
};
FigureLimits figureLimits(Figure figure, const qa_limits::Limits& limits);

// A channel's figures in one run; NaN where the run did not measure it (no
// scan: no gain, gain spread or INL).
using ChannelFigures = std::array<double, figureCount>;

constexpr int wholeChannel = -1;

struct DefectRecord {
    int channel = 0;
    int cell = wholeChannel;  // wholeChannel for a channel's defect (dead_channel, stuck_bit)
    std::string kind;         // "dead", "noisy", ...
};

// One stored run, as the lot needs it.
struct Run {
    std::string runId;
    std::string board;
    int attempt = 1;
    std::string time;  // ISO 8601 with the offset, as the report writes it: 2026-12-15T22:30:05+0100
    std::string station;
    bool passed = false;
    bool incomplete = false;  // not every check of a full session made: neither passed nor failed
    bool revoked = false;
    std::array<ChannelFigures, tables::channels> channels{};
    std::vector<DefectRecord> defects;
};

// A ChannelFigures with nothing measured.
ChannelFigures unmeasured();

struct Settings {
    double outlierFactor = 5;
    int recurringBoards = 3;
    static Settings fromLimits(const qa_limits::Limits& limits);
};

struct Population {
    int boards = 0;        // that measured the figure
    double median = 0;     // meaningless when boards is 0
    double spread = 0;     // robust spread, at least the figure's floor
    double rawSpread = 0;  // 1.4826 x MAD before the floor
};

struct OutlierBoard {
    std::string board;
    Figure figure;
    int channel;
    double value;
    double median;
    double distance;  // |value - median| in robust spreads
};

struct BoardEntry {
    std::string board;
    int attempts = 0;  // not revoked
    bool passed = false;
    bool incomplete = false;
    std::size_t run = 0;                 // the counted run, in Lot::runs
    std::vector<Figure> outlierFigures;  // each figure once, whatever the channels
};

struct RecurringCell {
    int channel;
    int cell;
    std::string kind;
    int boards;
};

struct ChangedCell {
    int channel;
    int cell;            // wholeChannel for a channel's defect
    std::string before;  // the kinds in the earlier attempt, "+"-joined; empty for none
    std::string after;
};

struct Retest {
    std::string board;
    std::vector<std::size_t> runs;  // its attempts in Lot::runs, by attempt number
    bool verdictChanged = false;    // between the last two
    std::vector<ChangedCell> changedCells;
};

// Of the cells (and channels) flagged with one kind in either of a retested
// board's last two attempts, summed over the lot, how many were flagged in
// only one of them.
struct KindRepeatability {
    std::string kind;
    int flagged = 0;
    int differing = 0;
    double share() const { return flagged > 0 ? static_cast<double>(differing) / flagged : 0; }
};

// Running medians over the station's last trendWindow tests.
constexpr int trendWindow = 9;

struct StationTrend {
    std::string station;
    std::vector<std::size_t> runs;  // in Lot::runs, by time
    // [channel][k]: the k-th run's running median, of noise median and of pedestal spread.
    std::array<std::vector<double>, tables::channels> noiseTrend;
    std::array<std::vector<double>, tables::channels> spreadTrend;
};

struct DayYield {
    std::string day;  // YYYY-MM-DD of the counted run's local time
    int passed = 0;
    int failed = 0;
    double yield() const { return passed + failed > 0 ? static_cast<double>(passed) / (passed + failed) : 0; }
};

struct Lot {
    Settings settings;
    std::vector<Run> runs;  // every run that is not revoked, by board then attempt
    int revokedRuns = 0;
    std::vector<BoardEntry> boards;  // by board
    int passed = 0;
    int failed = 0;
    int incomplete = 0;
    std::array<std::array<Population, tables::channels>, figureCount> population{};
    std::vector<OutlierBoard> outliers;  // by board, figure, channel
    // On how many counted boards each cell has a defect of any kind, and each
    // channel a defect of its own.
    std::array<std::array<int, tables::cells>, tables::channels> cellBoards{};
    std::array<int, tables::channels> channelBoards{};
    std::vector<RecurringCell> recurringCells;  // by channel, cell, kind
    std::vector<Retest> retests;                // by board
    int verdictChanges = 0;                     // retested boards whose verdict changed
    double verdictChangeShare() const {
        return retests.empty() ? 0 : static_cast<double>(verdictChanges) / static_cast<double>(retests.size());
    }
    std::vector<KindRepeatability> repeatability;  // by kind name
    std::vector<StationTrend> stations;            // by station name
    std::vector<DayYield> days;                    // by day
    const Run& counted(const BoardEntry& board) const { return runs[board.run]; }
    int outlierBoardCount() const;
};

Lot analyse(std::vector<Run> runs, const Settings& settings);

// Seconds since 1970 (UTC) of an ISO 8601 time "YYYY-MM-DDTHH:MM:SS" with an
// optional offset "+HHMM", "+HH:MM" or "Z"; false for any other text.
bool parseTime(const std::string& text, std::int64_t& seconds);

}  // namespace lot
