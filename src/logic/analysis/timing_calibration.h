// Each cell's sampling interval (its width) from a sine at the inputs.
//
// Every event sees the sine with a phase of its own. Near a zero crossing the
// step between two neighbouring cells is the sine's slope times the time
// between them; the rising and the falling crossings move it in opposite
// directions while the cells' own offsets move it the same way, so their
// difference gives the widths without pedestals. That first estimate is then
// refined by fitting the whole sine: each event's amplitude and phase over
// the channel's cells, and each cell's time, offset and gain over the events,
// in turn, until the times settle. The cell's gain is taken from the sine
// itself, or held at a scan's when one is given.
//
// Cell i samples at the sum of the widths before it; every event starts at
// cell 0, so the last cell's width (the time from cell 255 round to cell 0)
// is never seen between two samples of one event. It is given as the
// channel's period, the mean of the other widths.
//
// Display-free: a pure function of the events, or the same fed one event at a
// time (Calibration), which keeps at most storedEvents of them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logic/board/tables.h"

namespace timing_calibration {

// The frequencies `tcal` takes, MHz, and its event counts.
constexpr double lowestMhz = 1;
constexpr double highestMhz = 10000;
constexpr int fewestEvents = 100;
constexpr int mostEvents = 1000000;
constexpr int defaultEvents = 1000;

// A channel has a sine when its amplitude is at least this many times its noise.
constexpr double sineToNoise = 10;

// Events fitted together; later ones refine the fit without being kept.
constexpr int storedEvents = 2000;

using CellWidths = std::array<double, tables::cells>;
// Per-cell gains (counts per DAC code) from a scan; 0 where a cell has none.
using CellGains = std::array<std::array<double, tables::cells>, tables::channels>;

struct ChannelTiming {
    bool sine = false;     // a sine was seen: period and widths are measured
    bool clipped = false;  // no sine seen: too many samples at the ADC's ends
    double amplitude = 0;  // counts, the median over the events
    double noise = 0;      // counts RMS about the fitted sine
    double period = 0;     // ps, the mean width
    CellWidths widths{};   // ps
    // RMS of the widths about the period, relative to it.
    double spread() const;
    int shortestCell() const;
    int longestCell() const;
};

struct BoardTiming {
    double frequencyMhz = 0;
    int events = 0;
    bool gainsUsed = false;  // a scan's gains held the cells' gains
    std::array<ChannelTiming, tables::channels> channels{};
    bool anySine() const;
};

class Calibration {
public:
    // gains: a scan's, or null to take each cell's gain from the sine.
    Calibration(double frequencyMhz, const CellGains* gains = nullptr);
    ~Calibration();
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    void addEvent(const tables::ChannelTable& samples);
    int events() const { return events_; }
    BoardTiming finish();

private:
    struct Channel;
    void prepare(Channel& channel) const;
    double frequencyMhz_;
    std::optional<CellGains> gains_;
    int events_ = 0;
    std::vector<Channel> channels_;
};

BoardTiming measure(const std::vector<tables::ChannelTable>& events, double frequencyMhz,
                    const CellGains* gains = nullptr);

// "CH0: period 200.02 ps (5.0000 GS/s), widths spread 10.1 %, shortest 121.4 ps
// (cell 17), longest 287.2 ps (cell 90)\n", or for a channel without a sine
// "CH1: no sine seen (amplitude 3.2 counts, under ten times the noise of
// 1.52)\n", "CH3: no sine seen (no signal)\n" (a dead channel) or one about
// clipping.
std::string channelLine(int channel, const ChannelTiming& timing);

}  // namespace timing_calibration
