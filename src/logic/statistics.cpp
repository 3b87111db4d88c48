#include "logic/statistics.h"

#include <algorithm>

namespace statistics {

std::uint32_t pedestalMedian(std::array<std::uint32_t, pedestalEvents>& values) {
    auto middle = values.begin() + pedestalEvents / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

float dcBaseline(std::array<float, event_packet::cells>& values) {
    auto lower = values.begin() + 128;
    std::nth_element(values.begin(), lower, values.end());
    const float upper = *std::min_element(lower + 1, values.end());
    return (*lower + upper) / 2.0f;
}

float channelAverage(const std::array<std::int32_t, event_packet::cells>& pedestals) {
    float sum = 0.0f;
    for (std::int32_t p : pedestals) sum += static_cast<float>(p);
    return sum / 256.0f;
}

PedestalRun::PedestalRun() : values_{} {}

void PedestalRun::addEvent(int event, const event_packet::ChannelTable& samples) {
    for (int c = 0; c < event_packet::channels; ++c)
        for (int i = 0; i < event_packet::cells; ++i) values_[c][i][event] = static_cast<std::uint32_t>(samples[c][i]);
}

void PedestalRun::medians(event_packet::ChannelTable& pedestals) {
    for (int c = 0; c < event_packet::channels; ++c)
        for (int i = 0; i < event_packet::cells; ++i)
            pedestals[c][i] = static_cast<std::int32_t>(pedestalMedian(values_[c][i]));
}

}  // namespace statistics
