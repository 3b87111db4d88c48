// The lot report's plots as figures, drawn through the same painter as the
// board report's and the plot window's: each channel figure's spread over
// the lot's boards, the defects by cell position, and a station's trend.
#pragma once
#include <string>

#include "logic/analysis/lot.h"
#include "logic/formats/qa_limits.h"
#include "logic/pages/figure.h"

namespace lot_figures {

// The colour of a limit's line on a histogram.
constexpr figure::Colour limitColour{200, 0, 0};

// The bins of one figure's histogram. The axis covers what the lot's
// population makes ordinary: every channel's median plus or minus the
// outlier distance (outlierFactor robust spreads), and the limits that lie
// near it; boards beyond it are counted in an overflow bin at that end, so
// that one spiking board does not squeeze the healthy ones into one bar.
struct Bins {
    double low = 0, width = 1;  // the first ordinary bin's left edge, every bin's width
    int count = 1;              // ordinary bins
    int below = 0, above = 0;   // values (over the channels) in the underflow and overflow bins
    bool wholeNumbers = false;  // one bin per value (cell counts)
    double high() const { return low + count * width; }
    // The bin of a value: -1 for the underflow bin, `count` for the overflow bin.
    int of(double value) const;
    // The middle of a bin, the two overflow bins included.
    double middle(int bin) const { return low + (bin + 0.5) * width; }
};
Bins histogramBins(const lot::Lot& lot, const lot::FigureInfo& info, const qa_limits::Limits& limits);

// A figure's values over the lot's counted boards: one outline per channel,
// the verdict's limits as dashed lines, the overflow bins marked with what
// they hold, and a ring on each outlier board's bar in its channel's colour.
figure::Figure histogramFigure(const lot::Lot& lot, const lot::FigureInfo& info, const qa_limits::Limits& limits);

// The lot's defects by cell position: a row per channel, each cell shaded
// by the number of boards with a defect there, and right of each row the
// boards with a defect of the whole channel.
figure::Figure cellMapFigure(const lot::Lot& lot);

// One station's figure (noise median or pedestal spread) against the time of
// each test, in `unitSeconds` since `origin`, with its running median.
figure::Figure trendFigure(const lot::Lot& lot, const lot::StationTrend& station, lot::Figure figure, double origin,
                           double unitSeconds, const std::string& unitName);

}  // namespace lot_figures
