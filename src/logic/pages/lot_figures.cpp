/*
 * Builds the report's histograms, its cell map and its station trends as Figure values, which hold
 * points, guides, legend entries and axis ranges but draw nothing. A histogram takes its data from
 * valuesOf, its axis from histogramBins and the place of each value from Bins::of, so the counts,
 * the limit lines and the outlier rings share one set of bins. The lot is only read, and no state
 * is kept between calls. Where there is nothing to plot, a function returns early with a message
 * in place of series.
 */
#include "logic/pages/lot_figures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "logic/analysis/plot_math.h"
#include "logic/formats/number_format.h"

namespace lot_figures {

namespace {

using figure::Figure;
using figure::LegendEntry;
using figure::Series;

constexpr int channels = tables::channels;

std::string channelName(int channel) { return "CH" + std::to_string(channel); }

void channelLegend(Figure& f) {
    for (int c = 0; c < channels; ++c)
        f.legend.push_back({LegendEntry::Swatch::Line, figure::channelColour(c), channelName(c), c});
}

std::string boardCount(int n) { return std::to_string(n) + (n == 1 ? " board" : " boards"); }

std::string shortNumber(double value) { return number_format::significant(value, 4); }

// Each channel's values of the figure over the counted boards.
std::array<std::vector<double>, channels> valuesOf(const lot::Lot& lot, lot::Figure figure) {
    std::array<std::vector<double>, channels> values;
    const int f = static_cast<int>(figure);
    for (const lot::BoardEntry& board : lot.boards)
        for (int c = 0; c < channels; ++c) {
            // Takes the run that counts for the board, not each attempt. Values that are not
            // finite are dropped, so the channels' vectors can differ in length and an index in
            // them does not identify a board.
            const double value = lot.counted(board).channels[c][f];
            if (std::isfinite(value)) values[c].push_back(value);
        }
    return values;
}

}  // namespace

// Bins are closed on the left and open on the right: with low -0.5, width 1 and count 5, the value
// 4 falls in bin 4 and 4.5 in the overflow bin. The min catches a value just under high() whose
// quotient rounds up to count. The value must not be NaN, which passes both range tests and has no
// defined conversion to int.
int Bins::of(double value) const {
    if (value < low) return -1;
    if (value >= high()) return count;
    return std::min(count - 1, static_cast<int>((value - low) / width));
}

Bins histogramBins(const lot::Lot& lot, const lot::FigureInfo& info, const qa_limits::Limits& limits) {
    const auto values = valuesOf(lot, info.figure);
    plot_math::Extent data;
    for (const auto& channel : values)
        for (double v : channel) data.add(v);
    Bins bins;
    bins.wholeNumbers = std::string(info.unit) == "cells";
    // Without data the default bins stay: one bin from 0 to 1, with nothing below or above.
    if (data.empty) return bins;

    // What the population makes ordinary, within what the boards read.
    const double reach = lot.settings.outlierFactor;
    // Starts inside out, so that the first channel with a population sets both ends. If no channel
    // has one, the ends stay crossed and the swap below turns them into the full data range: data
    // from 2 to 9 start as low 9, high 2 and end as 2 to 9.
    double low = data.high, high = data.low;
    for (int c = 0; c < channels; ++c) {
        const lot::Population& p = lot.population[static_cast<int>(info.figure)][c];
        if (p.boards == 0) continue;
        low = std::min(low, p.median - reach * p.spread);
        high = std::max(high, p.median + reach * p.spread);
    }
    // Cuts the ordinary range back to what was read, so that a wide spread adds no empty stretch
    // to the axis.
    low = std::max(low, data.low);
    high = std::min(high, data.high);
    if (low > high) std::swap(low, high);
    // The limits that lie near it, so that the reader sees the bulk against them.
    const lot::FigureLimits bounds = lot::figureLimits(info.figure, limits);
    // A limit counts as near when it lies within one span of the range: for 10 to 14 the span is
    // 4, so an upper limit of 17 extends the axis and one of 30 does not. The floor keeps the span
    // from shrinking to 0 when the values all agree.
    const double span = std::max(high - low, info.spreadFloor);
    for (double limit : {bounds.low, bounds.high})
        if (std::isfinite(limit) && limit >= low - span && limit <= high + span) {
            low = std::min(low, limit);
            high = std::max(high, limit);
        }

    if (bins.wholeNumbers) {
        // One bin per value where that is few enough, at least five values
        // wide, so that a lot without defects still has an axis.
        bins.low = std::floor(low) - 0.5;
        const double top = std::max(std::ceil(high), std::floor(low) + 4) + 0.5;
        bins.width = 1;
        bins.count = static_cast<int>(top - bins.low);
        // Too many values for one bin each: widen to a whole number of values, which gives at most
        // 24 bins. For 0 to 99 the range is 100, the width ceil(100 / 24) = 5 and the count 20.
        // The last bin may reach past top.
        if (bins.count > 40) {
            bins.width = std::ceil((top - bins.low) / 24);
            bins.count = static_cast<int>(std::ceil((top - bins.low) / bins.width));
        }
    } else {
        plot_math::Extent ordinary;
        ordinary.add(low);
        ordinary.add(high);
        const plot_math::Range x = plot_math::axisRange(ordinary, 0.04);
        bins.count = 24;
        bins.low = x.low;
        bins.width = x.span() / bins.count;
    }
    // Counted last, once low, width and count are final. These are values and not boards: a board
    // that lies below the axis on two channels adds two.
    for (const auto& channel : values)
        for (double v : channel) {
            const int bin = bins.of(v);
            bins.below += bin < 0;
            bins.above += bin >= bins.count;
        }
    return bins;
}

Figure histogramFigure(const lot::Lot& lot, const lot::FigureInfo& info, const qa_limits::Limits& limits) {
    Figure f;
    f.title = std::string(info.title) + " (" + info.unit + ")";
    f.xTitle = info.unit;
    f.yTitle = "boards";
    const auto values = valuesOf(lot, info.figure);
    if (std::all_of(values.begin(), values.end(), [](const std::vector<double>& v) { return v.empty(); })) {
        f.message = "measured on no board of the lot";
        return f;
    }
    const Bins bins = histogramBins(lot, info, limits);
    // The bins from the underflow bin (-1) to the overflow bin (count), each
    // drawn only when it holds something.
    const int first = bins.below > 0 ? -1 : 0, last = bins.above > 0 ? bins.count : bins.count - 1;
    std::array<std::vector<int>, channels> counted;
    int most = 1;
    for (int c = 0; c < channels; ++c) {
        // Two slots more than the ordinary bins, with indices moved up by one: slot 0 is the
        // underflow bin (-1) and slot count + 1 the overflow bin. countIn undoes the same offset.
        counted[c].assign(static_cast<std::size_t>(bins.count + 2), 0);
        for (double v : values[c]) most = std::max(most, ++counted[c][static_cast<std::size_t>(bins.of(v) + 1)]);
    }
    const auto countIn = [&](int c, int bin) { return counted[c][static_cast<std::size_t>(bin + 1)]; };
    // Channels that agree stay apart by a little.
    const auto shift = [&](int c) { return (c - 1.5) * bins.width * 0.04; };
    for (int c = 0; c < channels; ++c) {
        // The outline is a staircase: up from zero at the left edge, two points for each bin's
        // flat top, and back to zero at the right edge. A single bin holding 3 gives the heights
        // 0, 3, 3, 0.
        Series outline{c, Series::Style::Line, {}, {}};
        outline.x.push_back(bins.low + first * bins.width + shift(c));
        outline.y.push_back(0);
        for (int b = first; b <= last; ++b) {
            outline.x.insert(outline.x.end(),
                             {bins.low + b * bins.width + shift(c), bins.low + (b + 1) * bins.width + shift(c)});
            outline.y.insert(outline.y.end(), {double(countIn(c, b)), double(countIn(c, b))});
        }
        outline.x.push_back(outline.x.back());
        outline.y.push_back(0);
        f.series.push_back(std::move(outline));
    }
    f.x = {bins.low + first * bins.width, bins.low + (last + 1) * bins.width};
    f.y = {0, most * 1.15};
    channelLegend(f);

    const lot::FigureLimits bounds = lot::figureLimits(info.figure, limits);
    // A limit on the axis is a line; one far off it is named in the key.
    for (double limit : {bounds.low, bounds.high}) {
        // An end without a finite limit gets neither a line nor a legend entry.
        if (!std::isfinite(limit)) continue;
        if (limit >= f.x.low && limit <= f.x.high)
            f.guides.push_back({limit, limitColour, "limit " + shortNumber(limit)});
        else
            f.legend.push_back(
                {LegendEntry::Swatch::Line, limitColour,
                 "limit " + shortNumber(limit) + (limit < f.x.low ? " (below the axis)" : " (above the axis)")});
    }
    if (bins.below > 0)
        f.guides.push_back(
            {bins.low, figure::messageColour, std::to_string(bins.below) + " under " + shortNumber(bins.low), false});
    if (bins.above > 0)
        f.guides.push_back({bins.high(), figure::messageColour,
                            std::to_string(bins.above) + " over " + shortNumber(bins.high()), false});

    // Each outlier board on its channel's bar, however small the bar.
    int rings = 0;
    for (const lot::OutlierBoard& o : lot.outliers) {
        // The channel is checked before it is used as an index into the counts.
        if (o.figure != info.figure || o.channel < 0 || o.channel >= channels) continue;
        // Uses the same bins and shift as the outlines, so the ring sits on top of its channel's
        // bar. An outlier off the axis lands on the bar of the underflow or overflow bin.
        const int bin = bins.of(o.value);
        f.rings.push_back(
            {bins.middle(bin) + shift(o.channel), double(countIn(o.channel, bin)), figure::channelColour(o.channel)});
        ++rings;
    }
    if (rings > 0)
        f.legend.push_back({LegendEntry::Swatch::Ring, figure::textColour,
                            "outlier " + std::string(rings == 1 ? "board" : "boards") + ": " + std::to_string(rings)});
    return f;
}

Figure cellMapFigure(const lot::Lot& lot) {
    Figure f;
    f.title = "Boards with a defect in each cell";
    f.xTitle = "cell";
    f.yTitle = "channel";
    if (lot.boards.empty()) {
        f.message = "No board.";
        return f;
    }
    int most = 0;
    for (const auto& row : lot.cellBoards)
        for (int boards : row) most = std::max(most, boards);
    f.map.scale = figure::CellMap::Scale::Heat;
    // At least 1, so that the scale does not end at 0 for a lot without defects.
    f.map.most = std::max(1, most);
    for (int c = 0; c < channels; ++c) {
        f.map.rows.push_back(lot.cellBoards[c]);
        f.map.rowNotes.push_back(lot.channelBoards[c] > 0 ? "whole channel: " + boardCount(lot.channelBoards[c]) : "");
    }
    // Half a step beyond the first and last index, so that cells and rows are centred on whole
    // numbers.
    f.x = {-0.5, tables::cells - 0.5};
    f.y = {-0.5, channels - 0.5};
    f.channelAxis = true;
    // The key: none, one board, halfway and the most any cell has.
    std::vector<int> shown = {0, 1};
    // The conditions keep a number from appearing twice: a most of 7 gives 0, 1, 4, 7; a most of 2
    // gives 0, 1, 2; a most of 1 or 0 leaves 0, 1.
    if (most > 2) shown.push_back((most + 1) / 2);
    if (most > 1) shown.push_back(most);
    for (int boards : shown)
        f.legend.push_back({LegendEntry::Swatch::Box, figure::heatColour(boards, f.map.most),
                            boards == 0 ? "none" : boardCount(boards)});
    return f;
}

Figure trendFigure(const lot::Lot& lot, const lot::StationTrend& station, lot::Figure figure, double origin,
                   double unitSeconds, const std::string& unitName) {
    const lot::FigureInfo& info = lot::figureInfo(figure);
    Figure f;
    f.title = std::string(info.title) + " at " + station.station + ", with the running median of the last " +
              std::to_string(lot::trendWindow) + " tests";
    f.xTitle = unitName;
    f.yTitle = info.unit;
    const int k = static_cast<int>(figure);
    // Any figure other than NoiseMedian gets the spread trend, so callers must pass only
    // NoiseMedian or PedestalSpread.
    const auto& trend = figure == lot::Figure::NoiseMedian ? station.noiseTrend : station.spreadTrend;
    std::vector<double> at;
    plot_math::Extent xs, ys;
    for (std::size_t run : station.runs) {
        std::int64_t seconds = 0;
        // A run whose time cannot be parsed is placed at 0, the origin. It still gets an entry,
        // because `at` is read below with the same index as station.runs.
        const double x = lot::parseTime(lot.runs[run].time, seconds) ? (seconds - origin) / unitSeconds : 0;
        at.push_back(x);
        xs.add(x);
        for (int c = 0; c < channels; ++c)
            if (std::isfinite(lot.runs[run].channels[c][k])) ys.add(lot.runs[run].channels[c][k]);
    }
    if (ys.empty) {
        f.message = "measured in no test at this station";
        return f;
    }
    for (int c = 0; c < channels; ++c) {
        Series dots{c, Series::Style::Dots, {}, {}}, median{c, Series::Style::Line, {}, {}};
        for (std::size_t i = 0; i < station.runs.size(); ++i) {
            dots.x.push_back(at[i]);
            dots.y.push_back(lot.runs[station.runs[i]].channels[c][k]);
            median.x.push_back(at[i]);
            // A trend shorter than the runs is filled with NaN, which keeps the median's x and y
            // the same length.
            median.y.push_back(i < trend[c].size() ? trend[c][i] : std::nan(""));
        }
        f.series.push_back(std::move(dots));
        f.series.push_back(std::move(median));
    }
    f.x = plot_math::axisRange(xs);
    f.y = plot_math::axisRange(ys);
    channelLegend(f);
    return f;
}

}  // namespace lot_figures
