#include "logic/analysis/coherent_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace coherent_noise {

namespace {

// A cell's residuals once each event's shared deviation is taken away, times
// the live cells' count: liveCells * (value - pedestal) - deviation, whole
// numbers, so that their sums are exact in any order. Made for processors
// with AVX2 too, which take several values at a time; the program picks one
// when it starts.
struct ResidualSums {
    std::int64_t sum = 0, squares = 0;
};
__attribute__((target_clones("avx2", "default"))) ResidualSums residualSums(const std::uint16_t* values,
                                                                            std::int32_t pedestal,
                                                                            std::int32_t liveCells,
                                                                            const std::int32_t* deviations,
                                                                            int events) {
    std::int64_t sum = 0, squares = 0;
    for (int e = 0; e < events; ++e) {
        const std::int32_t residual = liveCells * (static_cast<std::int32_t>(values[e]) - pedestal) - deviations[e];
        sum += residual;
        squares += static_cast<std::int64_t>(residual) * residual;
    }
    return {sum, squares};
}

// n * squares - sum^2 over n^2: the variance, exact until the last division.
double varianceOf(std::int64_t sum, std::int64_t squares, int n) {
    const __int128 spread = static_cast<__int128>(n) * squares - static_cast<__int128>(sum) * sum;
    return static_cast<double>(spread) / (static_cast<double>(n) * n);
}

}  // namespace

// Two passes over the channel's values, cell by cell as the run stores them:
// the first sums each event's deviations, the second each cell's residuals,
// both in whole counts.
ChannelNoise measureChannel(const statistics::PedestalRun& run, int channel,
                            const std::array<std::int32_t, tables::cells>& pedestals,
                            const std::array<bool, tables::cells>& live) {
    ChannelNoise noise;
    const int events = run.events();
    const int liveCells = static_cast<int>(std::count(live.begin(), live.end(), true));
    if (events <= 0 || liveCells == 0) return noise;

    // At most 256 cells of 16-bit values: the sums fit in 32 bits, their
    // squares' sum in 64.
    std::vector<std::int32_t> deviations(static_cast<std::size_t>(events), 0);
    for (int i = 0; i < tables::cells; ++i) {
        if (!live[i]) continue;
        const std::uint16_t* values = run.cellValues(channel, i);
        const std::int32_t pedestal = pedestals[i];
        for (int e = 0; e < events; ++e) deviations[e] += static_cast<std::int32_t>(values[e]) - pedestal;
    }
    std::int64_t deviationSquares = 0;
    for (std::int32_t deviation : deviations) deviationSquares += static_cast<std::int64_t>(deviation) * deviation;
    noise.coherent = std::sqrt(static_cast<double>(deviationSquares) / events) / liveCells;

    std::vector<double> cellRms;
    cellRms.reserve(static_cast<std::size_t>(liveCells));
    for (int i = 0; i < tables::cells; ++i) {
        if (!live[i]) continue;
        const ResidualSums sums =
            residualSums(run.cellValues(channel, i), pedestals[i], liveCells, deviations.data(), events);
        cellRms.push_back(std::sqrt(std::max(0.0, varianceOf(sums.sum, sums.squares, events))) / liveCells);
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
