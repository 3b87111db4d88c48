#include "logic/analysis/coherent_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace coherent_noise {

// Two passes over the channel's values, cell by cell as the run stores them:
// the first sums each event's deviations, the second each cell's residuals.
ChannelNoise measureChannel(const statistics::PedestalRun& run, int channel,
                            const std::array<std::int32_t, tables::cells>& pedestals,
                            const std::array<bool, tables::cells>& live) {
    ChannelNoise noise;
    const int events = run.events();
    const int liveCells = static_cast<int>(std::count(live.begin(), live.end(), true));
    if (events <= 0 || liveCells == 0) return noise;

    std::vector<double> shared(static_cast<std::size_t>(events), 0.0);
    for (int i = 0; i < tables::cells; ++i) {
        if (!live[i]) continue;
        const std::uint32_t* values = run.cellValues(channel, i);
        const double pedestal = pedestals[i];
        for (int e = 0; e < events; ++e) shared[e] += static_cast<double>(values[e]) - pedestal;
    }
    double sumSquares = 0;
    for (double& deviation : shared) {
        deviation /= liveCells;
        sumSquares += deviation * deviation;
    }
    noise.coherent = std::sqrt(sumSquares / events);

    std::vector<double> cellRms;
    cellRms.reserve(static_cast<std::size_t>(liveCells));
    for (int i = 0; i < tables::cells; ++i) {
        if (!live[i]) continue;
        const std::uint32_t* values = run.cellValues(channel, i);
        const double pedestal = pedestals[i];
        double sum = 0, squares = 0;
        for (int e = 0; e < events; ++e) {
            const double residual = static_cast<double>(values[e]) - pedestal - shared[e];
            sum += residual;
            squares += residual * residual;
        }
        const double mean = sum / events;
        cellRms.push_back(std::sqrt(std::max(0.0, squares / events - mean * mean)));
    }
    noise.incoherent = statistics::median(std::move(cellRms));
    noise.known = true;
    return noise;
}

BoardNoise measure(const statistics::PedestalRun& run, const tables::ChannelTable& pedestals, const LiveCells& live) {
    BoardNoise board;
    for (int c = 0; c < tables::channels; ++c) board[c] = measureChannel(run, c, pedestals[c], live[c]);
    return board;
}

}  // namespace coherent_noise
