// Order statistics and averages over one event or one pedestal run.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "logic/board/tables.h"

namespace statistics {

// The pedestal of a cell: element count/2 of its values in ascending
// unsigned order (for 300 events element 150, the upper of the two middle
// values, no averaging). The values may be reordered.
std::uint32_t pedestalMedian(std::uint32_t* values, int count);
std::uint32_t pedestalMedian(std::uint16_t* values, int count);
template <std::size_t N>
std::uint32_t pedestalMedian(std::array<std::uint32_t, N>& values) {
    return pedestalMedian(values.data(), static_cast<int>(N));
}

// The middle of the values, the mean of the middle two for an even count;
// 0 for none. For figures of a board or a lot, not for pedestals (above).
double median(std::vector<double> values);

// The spread of values about `centre` that a few outliers do not move:
// madToSigma times the median absolute deviation, the standard deviation
// for normally spread values.
constexpr double madToSigma = 1.4826;
double robustSpread(const std::vector<double>& values, double centre);

// An event's residual baseline in a channel: the mean of the elements at these
// positions of its 256 values in ascending order (not the middle pair 127, 128).
constexpr int dcBaselineLower = 128;
constexpr int dcBaselineUpper = 129;
// The values are reordered.
float dcBaseline(std::array<float, tables::cells>& values);

// Sum in cell order in single precision, divided by the number of cells.
float channelAverage(const std::array<std::int32_t, tables::cells>& pedestals);
tables::ChannelValues channelAverages(const tables::ChannelTable& pedestals);
// The same of a kept scan step's table, which holds the integer pedestals as floats.
tables::ChannelValues channelAverages(const tables::FloatTable& pedestals);

// Samples minus pedestals, each converted to single precision first.
using CorrectedEvent = std::array<std::array<float, tables::cells>, tables::channels>;
void subtractPedestals(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals,
                       CorrectedEvent& corrected);
// Each channel's values less that channel's baseline of the event, in cell order.
void subtractBaselines(CorrectedEvent& corrected);

// How one cell's values over a pedestal run are spread. The quartiles treat
// each integer value as standing for the unit interval around it, so that
// noise of a count or two is not rounded to whole counts:
// Q(p) = v - 0.5 + (p * count - below) / equal, where v is the element at
// position floor(p * count) in ascending order, `below` the values under v
// and `equal` those equal to it. The robust sigma, the interquartile range
// over that of a normal distribution (1.349 sigma), is not moved by a few
// values far out, as the RMS is.
struct CellSpread {
    std::uint32_t median = 0;  // as pedestalMedian
    double mean = 0;
    double rms = 0;  // root mean square about the mean
    double lowerQuartile = 0;
    double upperQuartile = 0;
    int outside = 0;  // values farther from the median than OutlierRule's distance
    double interquartile() const { return upperQuartile - lowerQuartile; }
};
constexpr double iqrToSigma = 1.349;

// Values farther than factor * max(robust sigma, floor) from the median are
// counted as outside; a factor of 0 counts none.
struct OutlierRule {
    double factor = 0;
    double floor = 0;
    double distance(const CellSpread& spread) const;
};

// Working room kept between cells: a histogram for a cell whose values lie
// within histogramBins counts of the first (a healthy cell), a sorted copy
// for any other.
class SpreadScratch {
public:
    static constexpr std::uint32_t histogramBins = 1024;
    SpreadScratch() : bins_(4 * histogramBins, 0) {}

private:
    template <typename Value>
    friend CellSpread spreadOf(const Value*, int, SpreadScratch&, const OutlierRule&);
    std::vector<int> bins_;  // four histograms, all zero between cells
    std::vector<std::uint32_t> sorted_;
};
// Reads the values without reordering them.
CellSpread cellSpread(const std::uint32_t* values, int count, SpreadScratch& scratch, const OutlierRule& rule = {});
CellSpread cellSpread(const std::uint16_t* values, int count, SpreadScratch& scratch, const OutlierRule& rule = {});

using SpreadTable = std::array<std::array<CellSpread, tables::cells>, tables::channels>;

// The values of every cell over a pedestal run, [channel][cell][event].
class PedestalRun {
public:
    explicit PedestalRun(int events);
    int events() const { return events_; }
    void addEvent(int event, const tables::ChannelTable& samples);
    // Medians of the events added; a channel-major table. Reorders each
    // cell's values: the events are no longer in order after it.
    void medians(tables::ChannelTable& pedestals);
    // Every cell's spread, its median included; done once at the end of a run.
    void spreads(SpreadTable& table, const OutlierRule& rule = {}) const;
    // A cell's value in each event added, in event order.
    const std::uint16_t* cellValues(int channel, int cell) const {
        return &values_[(channel * tables::cells + cell) * events_];
    }

private:
    std::uint16_t* writableCell(int channel, int cell) { return &values_[(channel * tables::cells + cell) * events_]; }

    int events_;
    // Kept as the board's 16-bit words: half the memory of wider values.
    std::vector<std::uint16_t> values_;
};

}  // namespace statistics
