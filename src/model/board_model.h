// A model of the digitiser board with known properties and faults: it makes
// events the way such a board would, and tells the truth about every cell, so
// the tester can be tried without hardware and its results checked.
//
// Each cell has its own pedestal, its own gain against the pedestal DAC and
// its own Gaussian noise, all drawn once from the seed. A cell's noiseless
// level at DAC code `code` is
//     pedestal + gain * (code - 2300) + curvature * ((code - 1700) / 1690)^2
// and a sample is that level plus noise, rounded to the nearest integer,
// clipped to 0..4095, then with the channel's stuck bits forced. A channel's
// common noise (pickup) is one Gaussian value per event added to the level of
// every cell of the channel. A dead cell reads its value without noise; a
// dead channel reads 0 everywhere.
//
// Each cell samples for its own interval (its width); the widths form the
// channel's fixed timing pattern, drawn from the seed and scaled so that they
// sum to 256 times the channel's sampling period. Cell i samples at the sum of
// the widths before it (cell 0 at time 0). A sine at a channel's input, with
// a random phase in each event, adds the cell's gain times its value at that
// time to the cell's level.
//
// The seed fixes the cells' fixed pattern, and the sequence of events unless
// an event seed is given: then the same board (pattern, gains, faults) gives
// other events, as a real board tested again does. Noise, spikes and common
// noise draw from separate streams, every cell draws its noise whatever its
// faults and every channel its common noise whatever its setting, so a cell
// reads the same in a model with faults elsewhere as in the same model
// without them. The widths and the sine's phases draw from streams of their
// own too, so a model without a sine gives the events it gave before widths
// and sines were modelled.
//
// Display-free and single-threaded: callers that share a board lock it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logic/board/command_word.h"
#include "logic/board/event_packet.h"
#include "logic/board/tables.h"
#include "logic/formats/data_files.h"
#include "logic/formats/loaded.h"

namespace board_model {

// The pedestal DAC code before any PED_SCAN word (the operating level), and
// the code at which the truth's pedestals are given.
constexpr unsigned initialDacCode = command_word::levelDacCode;

// The curvature term is curvature * ((code - curvatureCentre) / curvatureHalfWidth)^2.
constexpr double curvatureCentre = 1700;
constexpr double curvatureHalfWidth = 1690;

// Truth flags: what the model file did to a cell beyond its channel's settings.
enum Flag : unsigned {
    Dead = 1,
    Noisy = 2,
    StuckBit = 4,
    DeadChannel = 8,
    Spikes = 16,
    PedestalOutlier = 32,
    GainOutlier = 64,
    WidthOutlier = 128,  // a width_cell setting
};

// What the model says about one cell, after every setting:
//   pedestal: the noiseless reading at code 2300 (clipped; for a channel with
//             stuck bits, the rounded reading with the bits forced; a dead
//             cell's value; 0 in a dead channel);
//   gain:     counts per DAC code of the straight part of the response (0 for
//             a dead cell or channel);
//   noise:    RMS of the Gaussian noise in counts (0 for a dead cell or
//             channel; spikes and stuck bits not included);
//   flags:    Flag bits.
struct CellTruth {
    double pedestal;
    double gain;
    double noise;
    unsigned flags;
};

// A channel's settings (a model file's `pedestal`, `gain`, `noise`,
// `common_noise`, `curvature`, `stuck_bit`, `dead_channel`,
// `sampling_period`, `width_spread` and `sine`).
struct ChannelSettings {
    double pedestalMean = 2300;   // at code 2300, ADC counts
    double pedestalSpread = 30;   // cell-to-cell RMS
    double gainMean = 1.0;        // counts per DAC code
    double gainSpread = 0.01;     // cell-to-cell RMS
    double noise = 1.5;           // per-cell noise RMS; each cell within +-10 % of it
    double commonNoise = 0;       // RMS of the value added to all cells of an event
    double curvature = 0;         // counts at codes 10 and 3390, 0 at 1700
    unsigned stuckMask = 0;       // bits forced in every sample
    unsigned stuckValues = 0;     // their values (only bits within stuckMask)
    bool dead = false;            // every cell reads 0
    double samplingPeriod = 200;  // the cells' mean width, ps
    double widthSpread = 0.1;     // RMS of the widths relative to the period
    double sineMhz = 0;           // the sine at the input: frequency, MHz
    double sineAmplitude = 0;     // and amplitude, counts (0: no sine)
    bool hasSine() const { return sineMhz > 0 && sineAmplitude > 0; }
};

// The widths a width spread draws stay within these factors of the period
// (a draw outside is drawn again); a width_cell factor must too.
constexpr double smallestWidthFactor = 0.05;
constexpr double largestWidthFactor = 10;

// One cell named by a setting, with the setting's value: a dead cell's
// reading, a noisy cell's factor, a pedestal or gain outlier's value.
struct CellValue {
    int channel;
    int cell;
    double value;
};

struct CellSpikes {
    int channel;
    int cell;
    double probability;  // per event
    double height;       // counts above the cell's level
};

// Everything a model file says. The defaults are a healthy board.
struct Settings {
    std::uint64_t seed = 1;
    // The events' seed; none: the events follow from `seed`, as they always did.
    std::optional<std::uint64_t> eventSeed;
    std::array<ChannelSettings, tables::channels> channels{};
    std::vector<CellValue> deadCells;      // reads `value` (an integer 0..4095), no noise
    std::vector<CellValue> noisyCells;     // noise times `value`
    std::vector<CellValue> pedestalCells;  // pedestal at code 2300 is `value`
    std::vector<CellValue> gainCells;      // gain is `value`
    std::vector<CellSpikes> spikes;
    std::vector<CellValue> widthCells;  // width is `value` times the period, before scaling
};

// Reading a model gives its settings in `value`; when not ok(), error says
// "FILE:LINE: reason" (or "FILE: reason" for the file as a whole) and the
// settings are the defaults, never a part of the file.
// A model file: one setting per line, `name value...`; `#` starts a comment;
// channel `*` means all four. See docs/emulated-board.md.
text_files::Loaded<Settings> parseModel(std::string_view text, const std::string& fileName);
// Reads a regular file of at most maxModelFileBytes; the file's name in
// messages is the path as given.
constexpr std::size_t maxModelFileBytes = 1 << 20;
text_files::Loaded<Settings> loadModelFile(const std::string& path);

// A fast, portable source of random numbers: xoshiro256** seeded through
// splitmix64, Gaussian deviates by a 128-layer ziggurat. The same seed gives
// the same numbers with any compiler and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed);
    std::uint64_t next();
    double uniform();   // [0, 1)
    double gaussian();  // mean 0, RMS 1

private:
    double gaussianTail(std::int64_t hz, unsigned layer);
    std::uint64_t s_[4];
};

class Board {
public:
    // Throws std::out_of_range for a setting naming a cell outside 0-3 / 0-255
    // (a model file's reader refuses those first).
    explicit Board(const Settings& settings);

    // A PED_SCAN word (opcode 0x0003) sets the DAC code to its argument
    // (bits above 11 dropped, as the DAC has 12); other words are ignored.
    void commandWord(std::uint32_t word);
    void setDacCode(unsigned code);
    unsigned dacCode() const { return code_; }

    // One full packet at the current DAC code: words 0-1 the event counter
    // (low, high 16 bits; the first event is 0), then the samples, channel
    // c cell i at word 2 + 256c + i, then zeros.
    void makeEvent(event_packet::Packet& packet);
    std::uint32_t eventsMade() const { return events_; }

    const CellTruth& truth(int channel, int cell) const { return truth_[channel][cell]; }
    // The cell's noiseless analog response before clipping: pedestal +
    // gain*(code-2300) + the curvature term. Faults that replace a reading
    // (dead cell or channel, stuck bits, spikes) are not in it.
    double level(int channel, int cell, unsigned code) const;
    // What the cell reads without noise at that code, after every setting:
    // dead cell or channel, clipping, stuck bits (then rounded). truth's
    // pedestal is reading(channel, cell, 2300).
    double reading(int channel, int cell, unsigned code) const;

    // The common noise a channel's cells read: its setting, 0 in a dead channel.
    double commonNoise(int channel) const;

    // Each cell's width in ps (they sum to 256 times the period) and the time
    // at which it samples, from cell 0 at 0.
    double width(int channel, int cell) const { return widths_[channel][cell]; }
    double sampleTime(int channel, int cell) const { return times_[channel][cell]; }
    double samplingPeriod(int channel) const { return settings_.channels[channel].samplingPeriod; }

    // The truth file: one line per cell, channel-major,
    // "C I PEDESTAL GAIN NOISE FLAGS", FLAGS "-" or a comma list of
    // dead, noisy, stuck_bit, dead_channel, spikes, pedestal_outlier, gain_outlier;
    // then one line per channel, "channel C common_noise SIGMA"; then one per
    // channel, "channel C sampling_period PS"; then one per cell,
    // channel-major, "width C I PS".
    std::string truthText() const;
    // Writes the whole file under a temporary name beside it, then renames it
    // into place; on failure error says "Cannot write PATH: reason".
    bool writeTruth(const std::string& path, std::string& error) const;

private:
    struct Cell {
        double pedestal;  // straight-line pedestal at code 2300
        double gain;
        double noise;
        int deadValue;  // -1: not dead
    };
    struct SpikeCell {
        int word;  // packet word
        double probability;
        double height;
    };
    void computeLevels();
    void drawWidths();

    Settings settings_;
    std::array<std::array<Cell, tables::cells>, tables::channels> cells_;
    std::array<std::array<CellTruth, tables::cells>, tables::channels> truth_;
    std::vector<SpikeCell> spikeCells_;
    std::vector<std::pair<int, std::uint16_t>> deadWords_;  // packet word, value
    std::vector<std::pair<int, double>> lifted_;            // this event's spiking cells, their level before
    // At the current code: each cell's level and noise, in packet order.
    std::array<double, tables::pedestalEntries> levels_;
    std::array<double, tables::pedestalEntries> sigmas_;
    std::array<double, tables::pedestalEntries> signal_;  // this event's levels with the sines
    Random noise_;
    Random spikes_;
    Random common_;
    Random sine_;
    std::array<std::array<double, tables::cells>, tables::channels> widths_;
    std::array<std::array<double, tables::cells>, tables::channels> times_;
    // Per channel with a sine, at each cell: gain * amplitude * sin and cos of
    // the sine's phase at the cell's time, so that an event's phase costs two
    // products per cell.
    struct SineCells {
        int channel;
        std::array<double, tables::cells> inPhase;
        std::array<double, tables::cells> quadrature;
    };
    std::vector<SineCells> sines_;
    unsigned code_ = initialDacCode;
    std::uint32_t events_ = 0;
};

// The flags as the truth file spells them: "-" or "dead,noisy,...".
std::string flagText(unsigned flags);

}  // namespace board_model
