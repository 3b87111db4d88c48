// Order statistics and averages over one event or one pedestal run.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "logic/tables.h"

namespace statistics {

// The pedestal of a cell: element count/2 of its values in ascending
// unsigned order (for 300 events element 150, the upper of the two middle
// values, no averaging). The values may be reordered.
std::uint32_t pedestalMedian(std::uint32_t* values, int count);
template <std::size_t N>
std::uint32_t pedestalMedian(std::array<std::uint32_t, N>& values) {
    return pedestalMedian(values.data(), static_cast<int>(N));
}

// An event's residual baseline in a channel: the mean of the elements at these
// positions of its 256 values in ascending order (not the middle pair 127, 128).
constexpr int dcBaselineLower = 128;
constexpr int dcBaselineUpper = 129;
// The values are reordered.
float dcBaseline(std::array<float, tables::cells>& values);

// Sum in cell order in single precision, divided by the number of cells.
float channelAverage(const std::array<std::int32_t, tables::cells>& pedestals);
tables::ChannelValues channelAverages(const tables::ChannelTable& pedestals);

// Samples minus pedestals, each converted to single precision first.
using CorrectedEvent = std::array<std::array<float, tables::cells>, tables::channels>;
void subtractPedestals(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals,
                       CorrectedEvent& corrected);
// Each channel's values less that channel's baseline of the event, in cell order.
void subtractBaselines(CorrectedEvent& corrected);

// The values of every cell over a pedestal run, [channel][cell][event].
class PedestalRun {
public:
    explicit PedestalRun(int events);
    int events() const { return events_; }
    void addEvent(int event, const tables::ChannelTable& samples);
    // Medians of the events added; a channel-major table.
    void medians(tables::ChannelTable& pedestals);

private:
    std::uint32_t* cellValues(int channel, int cell) { return &values_[(channel * tables::cells + cell) * events_]; }

    int events_;
    std::vector<std::uint32_t> values_;
};

}  // namespace statistics
