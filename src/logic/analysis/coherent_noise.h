// Noise that all cells of a channel share within one event (pickup, a ground
// loop, a noisy supply), told apart from each cell's own. A cell's RMS holds
// both; only the mean over a channel's cells shows the shared part, since the
// cells' own noise averages away there as 1/sqrt(cells).
#pragma once
#include <array>
#include <cstdint>

#include "logic/analysis/statistics.h"
#include "logic/board/tables.h"

namespace coherent_noise {

// A channel's figures from a pedestal run, in counts RMS.
//   coherent:   the event's mean deviation from the pedestals over the
//               channel's live cells, as an RMS over the run's events; with
//               no shared noise about cell noise / sqrt(live cells);
//   incoherent: the median over the live cells of each cell's RMS (about its
//               mean) once every event's mean deviation is taken away.
// A channel without a live cell has neither: known is false.
struct ChannelNoise {
    bool known = false;
    double coherent = 0;
    double incoherent = 0;
};
using BoardNoise = std::array<ChannelNoise, tables::channels>;

using LiveCells = std::array<std::array<bool, tables::cells>, tables::channels>;

// One channel of a run against its pedestals, over the cells marked live. The
// run's events must still be in the order added (PedestalRun::medians
// reorders them).
ChannelNoise measureChannel(const statistics::PedestalRun& run, int channel,
                            const std::array<std::int32_t, tables::cells>& pedestals,
                            const std::array<bool, tables::cells>& live);
BoardNoise measure(const statistics::PedestalRun& run, const tables::ChannelTable& pedestals, const LiveCells& live);

}  // namespace coherent_noise
