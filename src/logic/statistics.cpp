#include "logic/statistics.h"

#include <algorithm>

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
            std::fill_n(counts.begin(), range + 1, 0u);
            for (int k = 0; k < count; ++k) ++counts[values[k] - low];
            const std::uint32_t rank = static_cast<std::uint32_t>(count / 2);
            std::uint32_t below = 0;
            std::uint32_t bin = 0;
            while (below + counts[bin] <= rank) below += counts[bin++];
            return low + bin;
        }
    }
    std::uint32_t* middle = values + count / 2;
    std::nth_element(values, middle, values + count);
    return *middle;
}

float dcBaseline(std::array<float, tables::cells>& values) {
    static_assert(dcBaselineUpper == dcBaselineLower + 1, "the upper is the next larger value");
    auto lower = values.begin() + dcBaselineLower;
    std::nth_element(values.begin(), lower, values.end());
    const float upper = *std::min_element(lower + 1, values.end());
    return (*lower + upper) / 2.0f;
}

float channelAverage(const std::array<std::int32_t, tables::cells>& pedestals) {
    float sum = 0.0f;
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
        std::array<float, tables::cells> ordered = channel;
        const float baseline = dcBaseline(ordered);
        for (float& value : channel) value -= baseline;
    }
}

PedestalRun::PedestalRun(int events)
    : events_(events), values_(static_cast<std::size_t>(tables::pedestalEntries) * static_cast<std::size_t>(events)) {}

void PedestalRun::addEvent(int event, const tables::ChannelTable& samples) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) cellValues(c, i)[event] = static_cast<std::uint32_t>(samples[c][i]);
}

void PedestalRun::medians(tables::ChannelTable& pedestals) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i)
            pedestals[c][i] = static_cast<std::int32_t>(pedestalMedian(cellValues(c, i), events_));
}

}  // namespace statistics
