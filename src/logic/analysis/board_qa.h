// The board's health from a pedestal run and a pedestal DAC scan: each
// cell's noise and response, and the defects they show.
//
// Defect kinds, and how they combine so that one fault gives one defect:
//   dead             no noise (below dead_noise_max), a pedestal pinned at 0
//                    or 4095, too few scan steps to fit, or a gain below
//                    dead_gain_fraction of the channel's median gain;
//   spikes           samples beyond spike_factor robust noises of the cell's
//                    median in more than spike_fraction_max of the events;
//   noisy            noise above noisy_factor times the channel's median noise;
//   pedestal_outlier pedestal beyond pedestal_outlier_factor robust spreads of
//                    the channel's median;
//   gain_outlier     gain beyond gain_outlier_factor robust spreads of the
//                    channel's median gain;
//   dead_channel     every cell of the channel dead: one defect for the
//                    channel (cell wholeChannel) and none for its cells;
//   stuck_bit        an ADC bit that keeps one value in every pedestal of a
//                    channel's live cells (in a pedestal run, or at every step
//                    of a scan) although the pedestals cover a whole stretch
//                    of 2^bit codes where it has the other value: one defect
//                    per bit for the channel (cell wholeChannel). A pedestal
//                    is one of its cell's samples, so it carries their bits.
// A cell gets at most one defect, the first of dead, spikes, noisy,
// pedestal_outlier, gain_outlier that applies (spikes swell a cell's RMS,
// so a spiking cell is not also noisy). A stuck bit moves readings by 2^bit
// wherever they cross its stretches, which makes cells near the crossings
// look noisy or spiking and bends every line: in a channel with a stuck bit
// only its dead cells are reported beside it. Channel statistics (medians,
// spreads) are taken over the cells that are not dead.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "logic/analysis/coherent_noise.h"
#include "logic/analysis/statistics.h"
#include "logic/analysis/timing_calibration.h"
#include "logic/board/acquisition.h"
#include "logic/board/tables.h"
#include "logic/formats/qa_limits.h"

namespace board_qa {

// The kinds the plots show too; acquisition::defectName gives the name the
// terminal, the report and the JSON write ("dead", "pedestal_outlier", ...).
using acquisition::DefectKind;

// What a defect's value is:
//   noise           counts RMS (dead, noisy; dead_channel: the channel's median)
//   pedestal        counts (dead when pinned, pedestal_outlier; dead_channel
//                   when the noise is unknown: the channel's median)
//   spike_fraction  of the run's events (spikes)
//   gain            counts per DAC code (dead, gain_outlier; dead_channel
//                   from a scan: the channel's median gain)
//   fit_steps       scan steps left to fit (dead when too few)
//   bit             the bit's number, 0 the least significant (stuck_bit)
//   width_ps        the cell's width in ps (timing)
enum class Measure { noise, pedestal, spikeFraction, gain, fitSteps, bit, widthPs };
const char* measureName(Measure measure);

constexpr int wholeChannel = -1;

struct Defect {
    int channel = 0;
    int cell = wholeChannel;
    DefectKind kind = DefectKind::Dead;
    Measure measure = Measure::noise;
    double value = 0;
};

// An ADC bit that keeps one value.
struct StuckBit {
    int bit = 0;    // 0 the least significant
    int level = 0;  // the value it keeps, 0 or 1
};
// "3 (always 1), 9 (always 0)", or "none": as the terminal and the page say it.
std::string stuckBitText(const std::vector<StuckBit>& stuck);

// ---- pedestal run

struct PedestalChannel {
    double pedestalMedian = 0;  // counts
    double pedestalSpread = 0;  // robust spread, counts
    double noiseMedian = 0;     // counts RMS (0 when the noise is unknown)
    double noiseMax = 0;
    bool dead = false;                // every cell dead
    std::vector<StuckBit> stuckBits;  // from the live cells' pedestals
    int deadCells = 0;
    int spikingCells = 0;
    int noisyCells = 0;
    int pedestalOutliers = 0;
};

struct PedestalQa {
    int events = 0;  // of the run; 0 when built from tables
    tables::ChannelTable pedestals{};
    tables::FloatTable noise{};          // RMS about the mean, counts
    tables::FloatTable robustNoise{};    // interquartile range / 1.349, at least spike_noise_floor (see statistics)
    tables::FloatTable spikeFraction{};  // events with a spike / events
    bool noiseKnown = false;
    bool spikesKnown = false;
    // The noise each channel's live cells share in an event, and their own;
    // from a run, or from PED_COHERENT.txt.
    coherent_noise::BoardNoise sharedNoise{};
    bool sharedNoiseKnown = false;
    std::array<PedestalChannel, tables::channels> channels{};
    std::vector<Defect> defects;  // channel-major, channel defects first, then by cell
};

// The pedestals (the run's medians), noise, spikes and shared noise of a
// whole run, not yet judged: channels and defects are empty. The shared noise
// is taken over the cells that are not dead.
PedestalQa measurePedestalRun(const statistics::PedestalRun& run, const qa_limits::Limits& limits);
// The same, judged: the defects the run shows.
PedestalQa analysePedestalRun(const statistics::PedestalRun& run, const qa_limits::Limits& limits);
// From tables alone (PED_DATA.txt, PED_NOISE.txt): noise null when unknown,
// in which case only pinned pedestals and outliers are found. Spikes are
// never known from tables.
// With the spike fractions (PED_SPIKES.txt) the spiking cells are found too.
// The shared noise (PED_COHERENT.txt), when given, is carried for the report.
PedestalQa classifyPedestals(const tables::ChannelTable& pedestals, const tables::FloatTable* noise,
                             const qa_limits::Limits& limits, const tables::FloatTable* spikeFraction = nullptr,
                             const coherent_noise::BoardNoise* sharedNoise = nullptr);

// ---- scan

// A cell's least-squares line through the steps where it is neither clipped
// nor pinned: pedestal = gain * code + offset.
struct CellFit {
    int steps = 0;  // steps used
    bool fitted = false;
    double gain = 0;       // counts per DAC code
    double offset = 0;     // counts at code 0
    double inl = 0;        // largest |pedestal - line| over the steps used, counts
    double inlSigned = 0;  // that residual with its sign: negative below the line
    int inlCode = 0;       // the DAC code where it is
};

struct ScanChannel {
    double gainMedian = 0;  // counts per DAC code, over the cells not dead
    double gainSpread = 0;  // robust spread of those gains
    double inlMax = 0;      // largest inl of those cells, counts
    bool dead = false;      // every cell dead
    int deadCells = 0;
    int gainOutliers = 0;
    std::vector<StuckBit> stuckBits;
};

struct ScanQa {
    int steps = 0;
    std::array<std::array<CellFit, tables::cells>, tables::channels> fits{};
    std::array<ScanChannel, tables::channels> channels{};
    std::vector<Defect> defects;  // channel-major, channel defects first, then by cell
};

// The steps in any order of codes; 170 steps x 1024 cells take a few ms.
ScanQa analyseScan(const std::vector<tables::ScanStep>& steps, const qa_limits::Limits& limits);

// ---- timing

// A channel's widths from tcal against the limits: the spread (RMS of the
// widths relative to the period) and the cells outside width_min_fraction
// and width_max_fraction times the period, each a timing defect. The last
// cell's width is not measured (every event ends there) and not judged.
struct TimingChannel {
    bool sine = false;  // measured; without a sine nothing is judged
    double period = 0;  // ps
    double spread = 0;  // fraction of the period
    std::vector<int> narrowCells, wideCells;
};

struct TimingQa {
    timing_calibration::BoardTiming timing;  // as judged (TIMING_CAL.txt's widths)
    std::array<TimingChannel, tables::channels> channels{};
    std::vector<Defect> defects;  // channel-major, by cell
};

TimingQa judgeTiming(const timing_calibration::BoardTiming& timing, const qa_limits::Limits& limits);

// After `tcal`, judged against the limits: "CH1: 2 timing defects (cells 40, 200)\n"
// for each channel with any, or nothing.
std::string timingSummary(const TimingQa& qa);

// ---- both together, for the report

struct ChannelDefects {
    bool deadChannel = false;
    std::vector<int> deadCells;
    std::vector<int> noisyCells;
    std::vector<int> pedestalOutliers;
    std::vector<int> gainOutliers;
    std::vector<int> spikingCells;
    std::vector<StuckBit> stuckBits;
    std::vector<int> timingCells;  // cells whose width is a timing defect
};

struct BoardDefects {
    std::array<ChannelDefects, tables::channels> channels{};
    std::vector<Defect> defects;  // one per cell at most; channel-major, channel defects first
};

// Either may be null. A cell flagged by both gets the first kind in the order
// above (the pedestal run's defect on a tie); a channel dead in either is a
// dead channel and nothing else. In a channel with a stuck bit, spiking and
// noisy cells are the bit's jumps and are left out.
// A cell's timing is a matter apart from its amplitude: a timing defect
// (from `timing`, when given) is listed beside any other of its cell, after
// the channel's other defects; a dead channel has none.
BoardDefects combineDefects(const PedestalQa* pedestal, const ScanQa* scan, const TimingQa* timing = nullptr);

// ---- terminal lines

// After `ped`: one line per channel, then defectLine, each ending in a line feed:
// "CH0: pedestal median 2301 spread 29.8, noise median 1.50 max 1.71,
//  coherent 0.094 incoherent 1.50, defects: 0 dead, 1 noisy, 0 outliers, 0 spiking"
// ("coherent unknown" for a channel without live cells; nothing when the
// shared noise was not measured)
std::string pedestalSummary(const PedestalQa& qa);
// After `scan`: one line per channel, then defectLine:
// "CH0: gain median 1.2113 spread 0.00213 counts/code, largest INL 5.3 counts,
//  defects: 0 dead, 0 gain outliers, stuck bits none"
std::string scanSummary(const ScanQa& qa);
// "Defective cells: 0:17 noisy, 1:all stuck_bit 9, 2:all dead_channel and N more\n"
// (at most `shown` entries), or "Defective cells: none\n".
std::string defectLine(const std::vector<Defect>& defects, int shown = 20);

}  // namespace board_qa
