/*
 * Computes medians, robust spreads and per-cell spread figures, and takes pedestals and baselines
 * off events. PedestalRun collects the samples of each cell over a number of events; its medians
 * and spreads then hand one cell at a time to pedestalMedian and cellSpread. Several functions use
 * std::nth_element, which reorders the values it works on, so callers that still need the order
 * must pass a copy. The spread figures do not depend on order, so they may be taken before or
 * after the medians.
 */
#include "logic/analysis/statistics.h"

#include <algorithm>
#include <cmath>

namespace statistics {

// Takes a copy because the selection reorders it. An empty list gives 0, which callers must tell
// apart from a real median themselves.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto half = static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), values.begin() + half, values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1) return upper;
    // After nth_element nothing before the middle is larger than it, so the largest of that part
    // is the lower middle value. For 4, 1, 3, 2 the upper is 3, the lower 2 and the median 2.5.
    return (*std::max_element(values.begin(), values.begin() + half) + upper) / 2;
}

// A single far value hardly matters: for 1, 2, 3, 4, 100 around 3 the distances are 2, 1, 0, 1, 97
// and their median is 1, which is then scaled by madToSigma.
double robustSpread(const std::vector<double>& values, double centre) {
    std::vector<double> distances;
    distances.reserve(values.size());
    for (double v : values) distances.push_back(std::fabs(v - centre));
    return madToSigma * median(std::move(distances));
}

namespace {
// Gives the upper of the two middle values for an even count, so the result is a value that
// occurred: 3 for 1, 2, 3, 4, where median would give 2.5. The caller's values are reordered, and
// count must be at least 1.
template <typename Value>
std::uint32_t middleOf(Value* values, int count) {
    Value* middle = values + count / 2;
    std::nth_element(values, middle, values + count);
    return *middle;
}
}  // namespace

std::uint32_t pedestalMedian(std::uint32_t* values, int count) { return middleOf(values, count); }
std::uint32_t pedestalMedian(std::uint16_t* values, int count) { return middleOf(values, count); }

namespace {

// An element of the ascending order: its value, how many values lie below it
// and how many equal it.
struct OrderStatistic {
    std::uint32_t value = 0;
    int below = 0;
    int equal = 1;
};

// Treats equal values as spread evenly over an interval one count wide around the value, which
// resolves quartiles finer than a count. With value 100, 20 values below, 50 equal and position
// 25, the result is 99.5 + 5 / 50 = 99.6.
double groupedQuantile(const OrderStatistic& element, double position) {
    return static_cast<double>(element.value) - 0.5 + (position - element.below) / element.equal;
}

// The positions of the lower quartile, the median and the upper quartile.
constexpr int wanted = 3;
// lower and upper are declared before index because members are initialised in that order and
// index is made from them. For 10 values the positions are 2.5 and 7.5 and the indices 2, 5 and 7;
// they never descend, which the histogram walk in spreadOf relies on.
struct Positions {
    double lower, upper;
    int index[wanted];
    explicit Positions(int count)
        : lower(0.25 * count),
          upper(0.75 * count),
          index{static_cast<int>(lower), count / 2, static_cast<int>(upper)} {}
};

void setOrderFigures(CellSpread& spread, const Positions& positions, const OrderStatistic (&found)[wanted],
                     std::uint32_t low, double sum, double sumSquares, int count) {
    const double shiftedMean = sum / count;
    spread.median = found[1].value;
    spread.mean = low + shiftedMean;
    // Shifting all values by low does not change their variance, so the shifted sums serve
    // directly. Rounding can leave a tiny negative difference, and the 0 keeps the square root
    // from giving NaN.
    spread.rms = std::sqrt(std::max(0.0, sumSquares / count - shiftedMean * shiftedMean));
    spread.lowerQuartile = groupedQuantile(found[0], positions.lower);
    spread.upperQuartile = groupedQuantile(found[2], positions.upper);
}

}  // namespace

// Estimates sigma from the interquartile range, which outliers hardly move. The floor keeps a cell
// with nearly constant samples from getting a limit close to zero: with factor 5 and floor 0.5, an
// estimate of 0.3 still gives 2.5.
double OutlierRule::distance(const CellSpread& spread) const {
    return factor * std::max(spread.interquartile() / iqrToSigma, floor);
}

namespace {

// Both limits must come in holding values[0], since the loops start at the second value.
template <typename Value>
void spanOf(const Value* values, int count, Value& lowest, Value& highest) {
    for (int k = 1; k < count; ++k) {
        lowest = std::min(lowest, values[k]);
        highest = std::max(highest, values[k]);
    }
}
// 16-bit words taken as signed ones with the top bit turned over, which keeps
// their order: the processors every build runs on compare signed 16-bit
// values eight at a time, unsigned ones only in a roundabout way.
void spanOf(const std::uint16_t* values, int count, std::uint16_t& lowest, std::uint16_t& highest) {
    constexpr std::uint16_t topBit = 0x8000;
    // Turning the top bit maps 0 to -32768 and 65535 to 32767, so signed comparison gives the
    // unsigned order. The same turn at the end restores the values.
    std::int16_t low = static_cast<std::int16_t>(lowest ^ topBit), high = low;
    for (int k = 1; k < count; ++k) {
        const auto turned = static_cast<std::int16_t>(values[k] ^ topBit);
        low = std::min(low, turned);
        high = std::max(high, turned);
    }
    lowest = static_cast<std::uint16_t>(static_cast<std::uint16_t>(low) ^ topBit);
    highest = static_cast<std::uint16_t>(static_cast<std::uint16_t>(high) ^ topBit);
}

}  // namespace

// The span of the values first, in a pass the compiler makes several values
// at a time. A healthy cell's values fit in the histogram: they are counted
// into it, and the order statistics, the sums and the values outside come
// from a walk over the span, which is then cleared. A cell whose values do
// not fit is sorted instead.
template <typename Value>
CellSpread spreadOf(const Value* values, int count, SpreadScratch& scratch, const OutlierRule& rule) {
    CellSpread spread;
    // Without values there is no first element to start the span from, so the default figures are
    // returned.
    if (count <= 0) return spread;
    const Positions positions(count);
    OrderStatistic found[wanted];
    constexpr std::uint32_t bins = SpreadScratch::histogramBins;
    Value lowest = values[0], highest = values[0];
    spanOf(values, count, lowest, highest);
    // The span must be strictly below the number of bins, because the largest value lands in bin
    // highest - lowest.
    const bool fits = static_cast<std::uint32_t>(highest - lowest) < bins;
    const std::uint32_t base = lowest, first = 0, last = static_cast<std::uint32_t>(highest - lowest);
    int* histogram = scratch.bins_.data();
    if (fits) {
        // Into four histograms, added up after: a cell's values fall in a few
        // bins, and with one histogram each count waits for the one before.
        int* more = histogram + bins;
        // The bins must be all zero on entry, and each call leaves them so: the merge clears the
        // three extra histograms and the last walk clears the first, over the span only. Up to
        // three values left over from the groups of four go into the first histogram.
        int k = 0;
        for (; k + 4 <= count; k += 4) {
            ++histogram[values[k] - base];
            ++more[values[k + 1] - base];
            ++more[bins + values[k + 2] - base];
            ++more[2 * bins + values[k + 3] - base];
        }
        for (; k < count; ++k) ++histogram[values[k] - base];
        for (std::uint32_t b = 0; b <= last; ++b) {
            histogram[b] += more[b] + more[bins + b] + more[2 * bins + b];
            more[b] = more[bins + b] = more[2 * bins + b] = 0;
        }
        // Sums of value - lowest: small numbers, exact in double.
        double sum = 0, sumSquares = 0;
        int cumulative = 0, next = 0;
        for (std::uint32_t b = first; b <= last; ++b) {
            const int equal = histogram[b];
            if (equal == 0) continue;
            const double offset = b - first;
            sum += offset * equal;
            sumSquares += offset * offset * equal;
            // A loop, because one bin can hold several of the wanted positions; with all values
            // equal it holds all three. For 10 values in bins of 4, 3 and 3, index 2 falls in the
            // first, 5 in the second and 7 in the third.
            while (next < wanted && positions.index[next] < cumulative + equal)
                found[next++] = {base + b, cumulative, equal};
            cumulative += equal;
        }
        setOrderFigures(spread, positions, found, base + first, sum, sumSquares, count);
        const double distance = rule.distance(spread);
        // A second walk is needed because the limit depends on quartiles known only after the
        // first. The factor is tested inside the loop, since the bins have to be cleared even when
        // outliers are not counted.
        for (std::uint32_t b = first; b <= last; ++b) {
            if (rule.factor > 0 && std::fabs(static_cast<double>(base + b) - spread.median) > distance)
                spread.outside += histogram[b];
            histogram[b] = 0;
        }
        return spread;
    }
    std::vector<std::uint32_t>& sorted = scratch.sorted_;
    sorted.assign(values, values + count);
    std::sort(sorted.begin(), sorted.end());
    for (int n = 0; n < wanted; ++n) {
        // Finds how many values lie below and how many are equal, the same two numbers the
        // histogram gives, so both ways lead to the same quartiles.
        const auto range = std::equal_range(sorted.begin(), sorted.end(), sorted[positions.index[n]]);
        found[n] = {*range.first, static_cast<int>(range.first - sorted.begin()),
                    static_cast<int>(range.second - range.first)};
    }
    const std::uint32_t low = sorted.front();
    double sum = 0, sumSquares = 0;
    for (std::uint32_t v : sorted) {
        // low is the smallest value, so the unsigned difference cannot wrap.
        const double offset = v - low;
        sum += offset;
        sumSquares += offset * offset;
    }
    setOrderFigures(spread, positions, found, low, sum, sumSquares, count);
    if (rule.factor > 0) {
        const double distance = rule.distance(spread);
        for (std::uint32_t v : sorted) spread.outside += std::fabs(static_cast<double>(v) - spread.median) > distance;
    }
    return spread;
}

CellSpread cellSpread(const std::uint32_t* values, int count, SpreadScratch& scratch, const OutlierRule& rule) {
    return spreadOf(values, count, scratch, rule);
}
CellSpread cellSpread(const std::uint16_t* values, int count, SpreadScratch& scratch, const OutlierRule& rule) {
    return spreadOf(values, count, scratch, rule);
}

// Averages two neighbouring values of the ascending order. nth_element leaves nothing smaller
// behind the lower one, so the smallest of the rest is the next in order. The array is left
// reordered.
float dcBaseline(std::array<float, tables::cells>& values) {
    static_assert(dcBaselineUpper == dcBaselineLower + 1, "the upper is the next larger value");
    auto lower = values.begin() + dcBaselineLower;
    std::nth_element(values.begin(), lower, values.end());
    const float upper = *std::min_element(lower + 1, values.end());
    return (*lower + upper) / 2.0f;
}

namespace {

// One template for whole-number and float pedestals, so that both kinds of average go through the
// same single-precision arithmetic.
template <typename Value>
float averageOf(const std::array<Value, tables::cells>& pedestals) {
    float sum = 0.0f;
    for (Value p : pedestals) sum += static_cast<float>(p);
    return sum / static_cast<float>(tables::cells);
}

template <typename Table>
tables::ChannelValues averagesOf(const Table& pedestals) {
    tables::ChannelValues averages;
    for (int c = 0; c < tables::channels; ++c) averages[c] = averageOf(pedestals[c]);
    return averages;
}

}  // namespace

float channelAverage(const std::array<std::int32_t, tables::cells>& pedestals) { return averageOf(pedestals); }

tables::ChannelValues channelAverages(const tables::ChannelTable& pedestals) { return averagesOf(pedestals); }

tables::ChannelValues channelAverages(const tables::FloatTable& pedestals) { return averagesOf(pedestals); }

void subtractPedestals(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals,
                       CorrectedEvent& corrected) {
    // Whole numbers up to 16777216 are exact in float, so within that range the conversion before
    // subtracting loses nothing.
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i)
            corrected[c][i] = static_cast<float>(samples[c][i]) - static_cast<float>(pedestals[c][i]);
}

void subtractBaselines(CorrectedEvent& corrected) {
    for (auto& channel : corrected) {
        // dcBaseline reorders what it is given, so it gets a copy; the channel itself must keep
        // its values in cell order.
        std::array<float, tables::cells> ordered = channel;
        const float baseline = dcBaseline(ordered);
        for (float& value : channel) value -= baseline;
    }
}

// Room for all events is made at once. Both factors are widened before multiplying, so the product
// is not formed in int.
PedestalRun::PedestalRun(int events)
    : events_(events), values_(static_cast<std::size_t>(tables::pedestalEntries) * static_cast<std::size_t>(events)) {}

// The event index is not checked and must lie in 0 .. events - 1. Samples are narrowed to 16 bits,
// so they must fit in 0 .. 65535 to be kept unchanged.
void PedestalRun::addEvent(int event, const tables::ChannelTable& samples) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) writableCell(c, i)[event] = static_cast<std::uint16_t>(samples[c][i]);
}

// Add all events first: the median is taken over the full events_ values of a cell, and taking it
// reorders them, so a position no longer stands for an event afterwards.
void PedestalRun::medians(tables::ChannelTable& pedestals) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i)
            pedestals[c][i] = static_cast<std::int32_t>(pedestalMedian(writableCell(c, i), events_));
}

// One scratch serves all cells in turn, which works because cellSpread leaves its histogram
// cleared after each.
void PedestalRun::spreads(SpreadTable& table, const OutlierRule& rule) const {
    SpreadScratch scratch;
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) table[c][i] = cellSpread(cellValues(c, i), events_, scratch, rule);
}

}  // namespace statistics
