/*
 * Computes medians, spreads and averages of integer samples, and corrects events by subtracting
 * pedestals and baselines. A PedestalRun is filled one event at a time with addEvent and then read
 * cell by cell by medians, spreads and countOutside. For single events, subtractPedestals fills a
 * table of floats that subtractBaselines then adjusts in place. Both the median and the spread
 * count values into a small histogram when their range is narrow and fall back to selecting or
 * sorting when it is wide, with the same order statistics either way.
 */
#include "logic/statistics.h"

#include <algorithm>
#include <cmath>

namespace statistics {

std::uint32_t pedestalMedian(std::uint32_t* values, int count) {
    // A cell's values over a run lie within a few counts of each other: the
    // element is counted out of a histogram over their range, several times
    // faster than a selection. A wide range (or a handful of values) takes
    // the selection.
    constexpr std::uint32_t histogramBins = 1024;
    if (count > 0) {
        const auto [lowest, highest] = std::minmax_element(values, values + count);
        const std::uint32_t low = *lowest, range = *highest - low;
        if (range < histogramBins) {
            std::array<std::uint32_t, histogramBins> counts;
            // Only the bins in use are cleared; the rest of the array stays uninitialised and must
            // not be read.
            std::fill_n(counts.begin(), range + 1, 0u);
            for (int k = 0; k < count; ++k) ++counts[values[k] - low];
            // The loop below stops at the first bin whose running total exceeds the rank. For 5,
            // 7, 7, 9 the rank is 2: the totals are 1 for 5, 1 for 6 and 3 for 7, so the result is
            // 7, element 2 of the sorted values.
            const std::uint32_t rank = static_cast<std::uint32_t>(count / 2);
            std::uint32_t below = 0;
            std::uint32_t bin = 0;
            while (below + counts[bin] <= rank) below += counts[bin++];
            return low + bin;
        }
    }
    // This path reorders the caller's values; the histogram path leaves them as they were.
    std::uint32_t* middle = values + count / 2;
    std::nth_element(values, middle, values + count);
    return *middle;
}

namespace {

// An element of the ascending order: its value, how many values lie below it
// and how many equal it.
struct OrderStatistic {
    std::uint32_t value = 0;
    int below = 0;
    int equal = 1;
};

// Treats equal integers as spread evenly over the unit interval around their value, so a quantile
// can fall between counts. For four values of 10 the lower quartile, at position 1, is 10 - 0.5 +
// 1/4 = 9.75, and the upper, at position 3, is 10.25.
double groupedQuantile(const OrderStatistic& element, double position) {
    return static_cast<double>(element.value) - 0.5 + (position - element.below) / element.equal;
}

}  // namespace

// A narrow cell (all of a healthy one) is counted into a histogram over its
// span: one pass for the extremes, one to count, one over the span for the
// order statistics and the sums. A wide one is sorted in the scratch copy.
CellSpread cellSpread(const std::uint32_t* values, int count, std::vector<std::uint32_t>& scratch) {
    CellSpread spread;
    // With no values the spread keeps its initial contents.
    if (count <= 0) return spread;
    std::uint32_t low = values[0], high = values[0];
    for (int k = 1; k < count; ++k) {
        low = std::min(low, values[k]);
        high = std::max(high, values[k]);
    }
    const double lowerPosition = 0.25 * count, upperPosition = 0.75 * count;
    constexpr int wanted = 3;
    // The positions ascend and stay below count, so one upward pass can find all three. For 300
    // values they are 75, 150 and 225.
    const int positions[wanted] = {static_cast<int>(lowerPosition), count / 2, static_cast<int>(upperPosition)};
    OrderStatistic found[wanted];
    // Sums of value - low: small numbers, exact in double for a narrow cell.
    double sum = 0, sumSquares = 0;
    if (high - low <= narrowSpan) {
        const std::uint32_t span = high - low;
        // One bin more than narrowSpan, since a span of exactly that size is still counted here.
        // Only the first span + 1 bins are cleared and read.
        int bins[narrowSpan + 1];
        std::fill(bins, bins + span + 1, 0);
        for (int k = 0; k < count; ++k) ++bins[values[k] - low];
        int cumulative = 0, next = 0;
        for (std::uint32_t b = 0; b <= span; ++b) {
            const int equal = bins[b];
            if (equal == 0) continue;
            const double offset = b;
            sum += offset * equal;
            sumSquares += offset * offset * equal;
            while (next < wanted && positions[next] < cumulative + equal) found[next++] = {low + b, cumulative, equal};
            // Added only after the search above, which needs the number of values strictly below
            // this bin. One bin may answer several positions, as when all values are equal.
            cumulative += equal;
        }
    } else {
        // The input is const, so a copy is sorted. Its storage is reused from call to call, which
        // saves an allocation per wide cell.
        scratch.assign(values, values + count);
        std::sort(scratch.begin(), scratch.end());
        for (int n = 0; n < wanted; ++n) {
            // The ends of the range of equal values give both the number below and the number
            // equal, the same figures the histogram yields.
            const auto range = std::equal_range(scratch.begin(), scratch.end(), scratch[positions[n]]);
            found[n] = {*range.first, static_cast<int>(range.first - scratch.begin()),
                        static_cast<int>(range.second - range.first)};
        }
        for (std::uint32_t v : scratch) {
            const double offset = v - low;
            sum += offset;
            sumSquares += offset * offset;
        }
    }
    const double shiftedMean = sum / count;
    spread.median = found[1].value;
    spread.mean = low + shiftedMean;
    // The variance comes from the shifted sums, since a shift does not change it. For 3 and 5 the
    // offsets are 0 and 2, giving 4/2 - 1 = 1. Rounding can leave a tiny negative difference,
    // which would make the root NaN without the max.
    spread.rms = std::sqrt(std::max(0.0, sumSquares / count - shiftedMean * shiftedMean));
    spread.lowerQuartile = groupedQuantile(found[0], lowerPosition);
    spread.upperQuartile = groupedQuantile(found[2], upperPosition);
    return spread;
}

float dcBaseline(std::array<float, tables::cells>& values) {
    static_assert(dcBaselineUpper == dcBaselineLower + 1, "the upper is the next larger value");
    auto lower = values.begin() + dcBaselineLower;
    // Afterwards everything behind the lower position is at least as large as it, so the smallest
    // of those is the next element in order and no full sort is needed.
    std::nth_element(values.begin(), lower, values.end());
    const float upper = *std::min_element(lower + 1, values.end());
    return (*lower + upper) / 2.0f;
}

float channelAverage(const std::array<std::int32_t, tables::cells>& pedestals) {
    float sum = 0.0f;
    // Single-precision sums depend on the order of addition and on the type, so changing either
    // may alter the last digits.
    for (std::int32_t p : pedestals) sum += static_cast<float>(p);
    return sum / static_cast<float>(tables::cells);
}

tables::ChannelValues channelAverages(const tables::ChannelTable& pedestals) {
    tables::ChannelValues averages;
    for (int c = 0; c < tables::channels; ++c) averages[c] = channelAverage(pedestals[c]);
    return averages;
}

void subtractPedestals(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals,
                       CorrectedEvent& corrected) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i)
            corrected[c][i] = static_cast<float>(samples[c][i]) - static_cast<float>(pedestals[c][i]);
}

void subtractBaselines(CorrectedEvent& corrected) {
    for (auto& channel : corrected) {
        // dcBaseline reorders its argument, so it gets a copy; the channel itself must stay in
        // cell order.
        std::array<float, tables::cells> ordered = channel;
        const float baseline = dcBaseline(ordered);
        for (float& value : channel) value -= baseline;
    }
}

// The sizes are widened before multiplying so the product is not formed in int. The values start
// at zero, so an event that is never added counts as zeros.
PedestalRun::PedestalRun(int events)
    : events_(events), values_(static_cast<std::size_t>(tables::pedestalEntries) * static_cast<std::size_t>(events)) {}

// The event index must be from 0 to events - 1; it is not checked. A negative sample becomes a
// large unsigned value, so -1 sorts above all others.
void PedestalRun::addEvent(int event, const tables::ChannelTable& samples) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) cellValues(c, i)[event] = static_cast<std::uint32_t>(samples[c][i]);
}

// Finding a median may reorder a cell's values, after which an index no longer stands for its
// event. Add all events first; spreads and countOutside do not depend on the order and may run
// before or after.
void PedestalRun::medians(tables::ChannelTable& pedestals) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i)
            pedestals[c][i] = static_cast<std::int32_t>(pedestalMedian(cellValues(c, i), events_));
}

void PedestalRun::spreads(SpreadTable& table) const {
    std::vector<std::uint32_t> scratch;
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) table[c][i] = cellSpread(cellValues(c, i), events_, scratch);
}

int PedestalRun::countOutside(int channel, int cell, double low, double high) const {
    const std::uint32_t* values = cellValues(channel, cell);
    int outside = 0;
    for (int e = 0; e < events_; ++e) {
        const double v = values[e];
        // Both limits count as inside. The comparisons are added as 0 or 1 without a branch.
        outside += (v < low) | (v > high);
    }
    return outside;
}

}  // namespace statistics
