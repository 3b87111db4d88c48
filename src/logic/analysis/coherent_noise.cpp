#include "logic/analysis/coherent_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace coherent_noise {

namespace {

// A cell's residuals once each event's shared deviation is taken away: their
// sum and their sum of squares, kept in four partial sums so that the adds do
// not wait on one another.
struct Residuals {
    double sum = 0, squares = 0;
};
Residuals residualsOf(const std::uint16_t* values, double pedestal, const double* shared, int events) {
    double sum[4] = {}, squares[4] = {};
    int e = 0;
    for (; e + 4 <= events; e += 4)
        for (int k = 0; k < 4; ++k) {
            const double residual = static_cast<double>(values[e + k]) - pedestal - shared[e + k];
            sum[k] += residual;
            squares[k] += residual * residual;
        }
    for (; e < events; ++e) {
        const double residual = static_cast<double>(values[e]) - pedestal - shared[e];
        sum[0] += residual;
        squares[0] += residual * residual;
    }
    return {(sum[0] + sum[1]) + (sum[2] + sum[3]), (squares[0] + squares[1]) + (squares[2] + squares[3])};
}

}  // namespace

// Two passes over the channel's values, cell by cell as the run stores them:
// the first sums each event's deviations (whole counts, so in integers), the
// second each cell's residuals.
ChannelNoise measureChannel(const statistics::PedestalRun& run, int channel,
                            const std::array<std::int32_t, tables::cells>& pedestals,
                            const std::array<bool, tables::cells>& live) {
    ChannelNoise noise;
    const int events = run.events();
    const int liveCells = static_cast<int>(std::count(live.begin(), live.end(), true));
    if (events <= 0 || liveCells == 0) return noise;

    // At most 256 cells of 16-bit values: the sums fit in 32 bits.
    std::vector<std::int32_t> deviations(static_cast<std::size_t>(events), 0);
    for (int i = 0; i < tables::cells; ++i) {
        if (!live[i]) continue;
        const std::uint16_t* values = run.cellValues(channel, i);
        const std::int32_t pedestal = pedestals[i];
        for (int e = 0; e < events; ++e) deviations[e] += static_cast<std::int32_t>(values[e]) - pedestal;
    }
    std::vector<double> shared(static_cast<std::size_t>(events));
    double sumSquares = 0;
    for (int e = 0; e < events; ++e) {
        shared[e] = static_cast<double>(deviations[e]) / liveCells;
        sumSquares += shared[e] * shared[e];
    }
    noise.coherent = std::sqrt(sumSquares / events);

    std::vector<double> cellRms;
    cellRms.reserve(static_cast<std::size_t>(liveCells));
    for (int i = 0; i < tables::cells; ++i) {
        if (!live[i]) continue;
        const Residuals residuals = residualsOf(run.cellValues(channel, i), pedestals[i], shared.data(), events);
        const double mean = residuals.sum / events;
        cellRms.push_back(std::sqrt(std::max(0.0, residuals.squares / events - mean * mean)));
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
