// Order statistics and averages over one event or one pedestal run.
#pragma once
#include <array>
#include <cstdint>

#include "logic/event_packet.h"

namespace statistics {

constexpr int pedestalEvents = 300;
constexpr int dcEvents = 100;
constexpr int logEvents = 300;

// Element 150 of the 300 values in ascending unsigned order: the upper of
// the two middle values, no averaging. The values are reordered.
std::uint32_t pedestalMedian(std::array<std::uint32_t, pedestalEvents>& values);

// Mean of the elements at positions 128 and 129 of the 256 values in
// ascending order. The values are reordered.
float dcBaseline(std::array<float, event_packet::cells>& values);

// Sum in cell order in single precision, divided by 256.
float channelAverage(const std::array<std::int32_t, event_packet::cells>& pedestals);

// The values of every cell over a pedestal run, [channel][cell][event].
class PedestalRun {
public:
    PedestalRun();
    void addEvent(int event, const event_packet::ChannelTable& samples);
    // Medians of the events added; a channel-major table.
    void medians(event_packet::ChannelTable& pedestals);

private:
    std::array<std::array<std::array<std::uint32_t, pedestalEvents>, event_packet::cells>, event_packet::channels>
        values_;
};

}  // namespace statistics
