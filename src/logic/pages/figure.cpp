/*
 * Turns measured tables, scans, defects and histograms into Figure descriptions, which hold lines,
 * rings, a cell map, axis ranges and a legend, but no pixels. A builder first decides whether
 * there is anything to show; if not, it sets a message and returns before any range is computed.
 * Most views per cell share one path: perCell makes the frame, cellLines adds the lines, and
 * markDefects rings the defects and extends the legend that cellLines wrote, so it must run after
 * it. The layout step then takes a finished figure and a size in pixels and works out the margins,
 * ticks and transforms, and mapBox uses these transforms to place the boxes of a cell map.
 */
#include "logic/pages/figure.h"

#include <algorithm>
#include <cmath>

#include "logic/board/event_packet.h"
#include "logic/formats/number_format.h"

namespace figure {

namespace {

constexpr int channels = tables::channels;
constexpr int cells = tables::cells;
using acquisition::DefectKind;

std::string shortNumber(double value, int digits = 4) { return number_format::significant(value, digits); }

// Singular for exactly 1, so zero reads "0 cells".
std::string cellCount(int n) { return std::to_string(n) + (n == 1 ? " cell" : " cells"); }

// The kind's name as the key shows it: "pedestal outlier".
std::string kindLabel(DefectKind kind) {
    std::string name = acquisition::defectName(kind);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// A dead channel or a stuck bit concerns the whole channel whatever its cell field says. Because a
// negative cell counts as channel-wide too, code that indexes by d.cell after this test has failed
// never sees a negative index.
bool channelWide(const acquisition::Defect& defect) {
    return defect.cell < 0 || defect.kind == DefectKind::DeadChannel || defect.kind == DefectKind::StuckBit;
}

bool validChannel(int channel) { return channel >= 0 && channel < channels; }

// The kind each cell is drawn as, CellMap::good where none was found: the
// most telling of the cell's own defects, else (when asked for) the most
// telling of its channel's.
using CellKinds = std::array<std::array<int, cells>, channels>;
// Keeps two layers while it reads the defects, one kind per cell and one per channel, and merges
// them only at the end. The rings on line plots ask for the cell layer alone; the defect map wants
// both.
CellKinds cellKinds(const std::vector<acquisition::Defect>& defects, bool withChannelWide) {
    // A lower rank is more telling. The test for good comes first because good is no defect kind
    // and must not be ranked. On equal ranks the earlier defect stays.
    auto worse = [](int at, DefectKind kind) {
        return at == CellMap::good ||
               acquisition::tellingRank(kind) < acquisition::tellingRank(static_cast<DefectKind>(at));
    };
    CellKinds kinds;
    std::array<int, channels> rowKinds;
    rowKinds.fill(CellMap::good);
    for (auto& row : kinds) row.fill(CellMap::good);
    for (const acquisition::Defect& d : defects) {
        // Defects that point outside the table are dropped, so the indexing below stays in range.
        // The upper bound on the cell matters only for defects of a single cell.
        if (!validChannel(d.channel) || (!channelWide(d) && d.cell >= cells)) continue;
        int& at = channelWide(d) ? rowKinds[d.channel] : kinds[d.channel][d.cell];
        if (worse(at, d.kind)) at = static_cast<int>(d.kind);
    }
    // Only cells still good take the channel's kind. In a dead channel with one noisy cell, that
    // cell stays Noisy and all the others become DeadChannel, even if DeadChannel ranks as more
    // telling.
    if (withChannelWide)
        for (int c = 0; c < channels; ++c)
            for (int& at : kinds[c])
                if (at == CellMap::good) at = rowKinds[c];
    return kinds;
}

// What a channel-wide defect is called: "dead", "stuck bit 5".
std::string channelDefectText(const acquisition::Defect& d) {
    // For a stuck bit the defect's value carries the bit number.
    if (d.kind == DefectKind::StuckBit) return "stuck bit " + shortNumber(d.value);
    if (d.kind == DefectKind::DeadChannel) return "dead";
    // Reached by a defect of any other kind that has a negative cell.
    return kindLabel(d.kind);
}

int countShown(const Shown& shown) { return static_cast<int>(std::count(shown.begin(), shown.end(), true)); }

// The frame of a per-cell view: its texts, and the message when there is
// nothing to draw.
Figure perCell(std::string title, std::string yTitle, bool known, std::string unknownMessage, const Shown& shown) {
    // The title and axes are filled in even when there is a message, so an empty view keeps its
    // frame. Missing data is reported before hidden channels, since showing a channel would not
    // help without data. Callers must test empty() before they add lines.
    Figure f;
    f.title = std::move(title);
    f.xTitle = "cell";
    f.yTitle = std::move(yTitle);
    if (!known)
        f.message = std::move(unknownMessage);
    else if (countShown(shown) == 0)
        f.message = "Every channel is hidden.";
    return f;
}

// One line per shown channel over the cells, the ranges around them, and
// the channels' legend entries.
template <typename Value>
void cellLines(Figure& f, const Shown& shown, Value value) {
    // The value argument is called as value(channel, cell), which lets the same code draw tables,
    // differences and widths. At least one channel must be shown, or no y value is ever added to
    // the range; callers make sure of that first.
    plot_math::Extent xs, ys;
    xs.add(0);
    xs.add(cells - 1);
    for (int c = 0; c < channels; ++c) {
        if (!shown[c]) continue;
        // Both vectors are created at full length, so the loop below can assign by index.
        Series s{c, Series::Style::Line, std::vector<double>(cells), std::vector<double>(cells)};
        for (int k = 0; k < cells; ++k) {
            s.x[k] = k;
            s.y[k] = value(c, k);
            ys.add(s.y[k]);
        }
        f.series.push_back(std::move(s));
        // The channel number at the end of the entry is what markDefects and timingFigure later
        // use to find this line's entry again.
        f.legend.push_back({LegendEntry::Swatch::Line, channelColour(c), "channel " + std::to_string(c), c});
    }
    f.x = plot_math::axisRange(xs);
    f.y = plot_math::axisRange(ys);
}

// Rings on the defective cells of the shown channels, at the line's value,
// and a key entry per kind marked. A channel-wide defect is named in its
// channel's legend entry instead.
template <typename Value>
void markDefects(Figure& f, const std::vector<acquisition::Defect>& defects, const Shown& shown, Value value) {
    // Asks for the cells' own defects only. With the channel-wide ones included, a dead channel
    // would have a ring on each of its cells.
    const CellKinds kinds = cellKinds(defects, false);
    std::array<int, acquisition::defectKinds> counts{};
    for (int c = 0; c < channels; ++c) {
        if (!shown[c]) continue;
        for (int k = 0; k < cells; ++k) {
            if (kinds[c][k] == CellMap::good) continue;
            const double y = value(c, k);
            // A point without a finite value is not on the line, so it gets no ring and is not
            // counted in the key either.
            if (!std::isfinite(y)) continue;
            const auto kind = static_cast<DefectKind>(kinds[c][k]);
            f.marks.push_back({c, k, kind, static_cast<double>(k), y});
            ++counts[kinds[c][k]];
        }
    }
    for (const acquisition::Defect& d : defects) {
        if (!validChannel(d.channel) || !shown[d.channel] || !channelWide(d)) continue;
        // Each channel-wide defect adds its own brackets, so a channel with two stuck bits reads
        // "channel 1 (stuck bit 3) (stuck bit 5)".
        for (LegendEntry& entry : f.legend)
            if (entry.channel == d.channel) entry.text += " (" + channelDefectText(d) + ")";
    }
    // Kinds with no ring drawn get no entry. These entries name no channel, as one kind can be
    // ringed on several lines.
    for (DefectKind kind : acquisition::kindsMostTellingFirst) {
        const int n = counts[static_cast<int>(kind)];
        if (n > 0)
            f.legend.push_back({LegendEntry::Swatch::Ring, defectColour(kind), kindLabel(kind) + ": " + cellCount(n)});
    }
}

// A value per cell: a line per shown channel, its defects ringed on it.
template <typename Table>
Figure cellValuesFigure(std::string title, std::string yTitle, bool known, std::string unknownMessage,
                        const Table& table, const std::vector<acquisition::Defect>& defects, const Shown& shown) {
    // Returns the bare frame when there is nothing to draw, which keeps table from being read
    // while its values are not known. The lines and the rings use the same value function, so a
    // ring sits exactly on its line.
    Figure f = perCell(std::move(title), std::move(yTitle), known, std::move(unknownMessage), shown);
    if (f.empty()) return f;
    auto value = [&](int c, int k) { return static_cast<double>(table[c][k]); };
    cellLines(f, shown, value);
    markDefects(f, defects, shown, value);
    return f;
}

// The part of y = slope * x + offset inside the ranges, as its two ends.
bool clipLine(const plot_math::LineFit& fit, const plot_math::Range& x, const plot_math::Range& y, Series& out) {
    // Starts from the whole x range and narrows it to where the line is also inside the y range.
    // With slope 2, offset 0 and both ranges 0 to 10, y reaches 10 at x = 5, so the result runs
    // from (0, 0) to (5, 10).
    double low = x.low, high = x.high;
    // A flat line is either inside for the whole x range or not at all, and dividing by its slope
    // is not possible.
    if (fit.slope == 0) {
        if (fit.offset < y.low || fit.offset > y.high) return false;
    } else {
        double a = (y.low - fit.offset) / fit.slope, b = (y.high - fit.offset) / fit.slope;
        // With a falling slope the top of the plot is reached at the smaller x, so the two
        // crossings change places.
        if (a > b) std::swap(a, b);
        low = std::max(low, a);
        high = std::min(high, b);
        // Written as a negation so that a NaN is refused as well. A line that only touches a
        // corner has no length and is refused too.
        if (!(low < high)) return false;
    }
    out.x = {low, high};
    out.y = {fit.slope * low + fit.offset, fit.slope * high + fit.offset};
    return true;
}

}  // namespace

// The index is not checked: callers pass a channel from a loop over channels or one that passed
// validChannel.
Colour channelColour(int channel) {
    static const Colour colours[channels] = {{31, 119, 180}, {214, 39, 40}, {44, 160, 44}, {148, 103, 189}};
    return colours[channel];
}

// A reference line takes the text colour and ignores its channel. Otherwise fade moves the
// channel's colour towards the background: 0 leaves it, 1 reaches the background. A red of 214 at
// fade 0.5 over a background of 255 becomes 234.5, rounded to 235.
Colour seriesColour(const Series& series) {
    if (series.reference) return textColour;
    const Colour c = channelColour(series.channel);
    const double keep = 1 - std::clamp(series.fade, 0.0, 1.0);
    auto mix = [keep](std::uint8_t from, std::uint8_t to) {
        return static_cast<std::uint8_t>(std::lround(from * keep + to * (1 - keep)));
    };
    return {mix(c.r, background.r), mix(c.g, background.g), mix(c.b, background.b)};
}

// On a logarithmic axis the plotted values are powers of ten, so the label turns them back: a tick
// at 2 reads "100".
std::string yTickLabel(const Figure& f, const plot_math::Ticks& ticks, int k) {
    if (!f.logY) return plot_math::tickLabel(ticks, k);
    return number_format::significant(std::pow(10.0, ticks.value(k)), 3);
}

Colour defectColour(DefectKind kind) {
    switch (kind) {
    case DefectKind::Dead: return {34, 34, 34};
    case DefectKind::Noisy: return {255, 127, 14};
    case DefectKind::PedestalOutlier: return {23, 190, 207};
    case DefectKind::Spikes: return {227, 119, 194};
    case DefectKind::DeadChannel: return {140, 86, 75};
    case DefectKind::GainOutlier: return {188, 189, 34};
    case DefectKind::StuckBit: return {127, 127, 127};
    case DefectKind::Timing: return {0, 64, 128};
    }
    // Reached only by a value that is none of the kinds above.
    return textColour;
}

// Counts run from light to dark, with 1 at the light end and most at the dark end; zero has the
// colour of a good cell. With most = 5, a count of 3 gives t = 0.5 and the colour (210, 102, 65).
// When most is 1 the dark end is used, which avoids dividing by zero.
Colour heatColour(int count, int most) {
    if (count <= 0) return goodCellColour;
    const double t = most > 1 ? std::min(1.0, static_cast<double>(count - 1) / (most - 1)) : 1;
    const auto mix = [t](int from, int to) { return static_cast<std::uint8_t>(std::lround(from + (to - from) * t)); };
    return {mix(254, 165), mix(204, 0), mix(92, 38)};
}

// The number in a map cell is a count on the heat scale and a defect kind otherwise. Hidden is
// tested before either, since it has the same meaning in both.
Colour CellMap::colour(int row, int cell) const {
    const int value = rows[row][cell];
    if (value == hidden) return background;
    if (scale == Scale::Heat) return heatColour(value, most);
    if (value == good) return goodCellColour;
    return defectColour(static_cast<DefectKind>(value));
}

// Joins neighbouring cells of equal value so that each stretch is drawn as one box. Values good,
// good, 1, 1, good give runs starting at 0, 2 and 4 with counts 2, 2 and 1. The runs cover the row
// without gaps, in order, and their first and count fit mapBox.
std::vector<CellMap::Run> CellMap::runs(int row) const {
    std::vector<Run> out;
    for (int k = 0; k < cells; ++k) {
        if (!out.empty() && out.back().value == rows[row][k])
            ++out.back().count;
        else
            out.push_back({k, 1, rows[row][k]});
    }
    return out;
}

Figure eventFigure(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals, bool pedestalsKnown,
                   const acquisition::Readout& readout, bool minusPedestals, const Shown& shown) {
    const char* title = !minusPedestals  ? "Last event, samples as read"
                        : pedestalsKnown ? "Last event, minus the pedestals"
                                         : "Last event, minus the pedestals (none yet: zeros)";
    Figure f = perCell(title, minusPedestals ? "ADC counts minus pedestal" : "ADC counts",
                       readout.kind != acquisition::Readout::Kind::None,
                       "No event read yet: type r, or run ped, read or read_dc.", shown);
    // Done before the test for an empty figure, so the warning is present even when all channels
    // are hidden.
    switch (readout.kind) {
    case acquisition::Readout::Kind::Short:
        f.warning = "INCOMPLETE: " + std::to_string(readout.words) + " of " +
                    std::to_string(event_packet::packetWords) + " words";
        break;
    case acquisition::Readout::Kind::NoBoard: f.warning = "NO BOARD: samples left from before"; break;
    case acquisition::Readout::Kind::Failed: f.warning = "READOUT FAILED"; break;
    default: break;
    }
    if (f.empty()) return f;
    cellLines(f, shown, [&](int c, int k) {
        // The cast makes the subtraction one of doubles, so a sample below its pedestal gives a
        // negative value: 95 against 100 is -5.
        return minusPedestals ? static_cast<double>(samples[c][k]) - pedestals[c][k] : samples[c][k];
    });
    return f;
}

// Call it on the result of eventFigure, with the same pedestals, choice of subtraction and shown
// channels, or the older lines will not be comparable with the newest. It does nothing until two
// events are held.
void addPersistence(Figure& f, const live_run::Persistence& recent, const tables::ChannelTable& pedestals,
                    bool minusPedestals, const Shown& shown) {
    if (f.empty() || recent.held() < 2) return;
    std::vector<Series> older;
    // Seeded with the lines already in the figure, so that the new y range holds the newest event
    // as well as the older ones.
    plot_math::Extent ys;
    for (const Series& s : f.series)
        for (double y : s.y) ys.add(y);
    // Oldest first, so that each newer event is drawn over the ones before.
    for (int age = recent.held() - 1; age >= 1; --age) {
        // The loop stops at age 1: age 0 is the newest event, which the figure already has.
        const tables::ChannelTable& event = recent.event(age);
        for (int c = 0; c < channels; ++c) {
            if (!shown[c]) continue;
            Series s{c, Series::Style::Line, std::vector<double>(cells), std::vector<double>(cells)};
            // Older events are paler. With a depth of 10, age 1 fades by 0.32 and age 9 by 0.88;
            // the factors keep even an age equal to the depth at 0.95, just short of vanishing
            // into the background.
            s.fade = 0.25 + 0.7 * age / live_run::Persistence::depth;
            for (int k = 0; k < cells; ++k) {
                s.x[k] = k;
                s.y[k] = minusPedestals ? static_cast<double>(event[c][k]) - pedestals[c][k] : event[c][k];
                ys.add(s.y[k]);
            }
            older.push_back(std::move(s));
        }
    }
    // Put in front, so the newest event is drawn last and stays on top. No legend entries are
    // added, as the older lines share their channels' colours.
    f.series.insert(f.series.begin(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
    f.y = plot_math::axisRange(ys);
    f.title += ", with the " + std::to_string(recent.held() - 1) + " before it";
}

// The counts of one channel as a stepped outline on a logarithmic axis, with the normal curve of
// the same mean and RMS to compare them with. The messages are tried from the most basic lack to
// the least, and the channel is validated before its entries are looked up.
Figure histogramFigure(const live_run::Record& run, bool runKnown, int channel) {
    Figure f;
    f.title = "Samples minus pedestals over the run, channel " + std::to_string(channel);
    f.xTitle = "ADC counts minus pedestal";
    f.yTitle = "entries";
    f.logY = true;
    const live_run::DeviationHistogram& h = run.deviations;
    if (!runKnown)
        f.message = "No run yet: type run (Esc stops it) or run N.";
    else if (!run.deviationsKnown)
        f.message = "No pedestals when the run started: type ped or loadped, then run.";
    else if (!validChannel(channel) || h.entries(channel) == 0)
        f.message = "No event in this run yet.";
    if (f.empty()) return f;

    // The floor stands for an empty bin, half a decade below one entry.
    constexpr double floor = -0.5;
    const double mean = h.mean(channel), rms = h.rms(channel);
    const double entries = static_cast<double>(h.entries(channel));
    // Wide enough for both the samples seen and four RMS either side of the mean, plus two empty
    // bins. With mean 0, RMS 5 and a lowest sample of -12, the lower end is min(-12, -20) - 2 =
    // -22.
    const int low = std::min(h.lowestSeen(channel), static_cast<int>(std::floor(mean - 4 * rms))) - 2;
    const int high = std::max(h.highestSeen(channel), static_cast<int>(std::ceil(mean + 4 * rms))) + 2;

    Series bars{channel, Series::Style::Line, {}, {}};
    double top = 0;
    for (int d = low; d <= high; ++d) {
        const std::uint32_t n = h.count(channel, d);
        // The logarithm of zero is minus infinity, which would spoil the line, so an empty bin
        // sits on the floor instead. A count of 100 is drawn at 2.
        const double y = n > 0 ? std::log10(static_cast<double>(n)) : floor;
        top = std::max(top, y);
        // Two points per bin, at its left and right edges. The right edge of one bin has the same
        // x as the left edge of the next, so a plain line through the points draws the steps.
        bars.x.insert(bars.x.end(), {d - 0.5, d + 0.5});
        bars.y.insert(bars.y.end(), {y, y});
    }
    f.series.push_back(std::move(bars));
    f.legend.push_back({LegendEntry::Swatch::Line, channelColour(channel),
                        "channel " + std::to_string(channel) + ": " + std::to_string(h.entries(channel)) +
                            " samples, mean " + shortNumber(mean, 3) + ", RMS " + shortNumber(rms, 3),
                        channel});

    // If all samples are equal the RMS is 0, and the curve would divide by it.
    if (rms > 0) {
        Series curve{channel, Series::Style::Line, {}, {}};
        curve.reference = true;
        constexpr int points = 400;
        // Scales the curve's area to the number of entries, so with bins one count wide it gives
        // the expected entries per bin. For 1000 entries and an RMS of 2 the peak is about 199.5.
        const double scale = entries / (rms * std::sqrt(2 * 3.14159265358979323846));
        for (int k = 0; k <= points; ++k) {
            const double x = low + (high - low) * static_cast<double>(k) / points;
            const double z = (x - mean) / rms;
            // Far from the mean this can underflow to exactly 0, hence the test for a positive
            // value before the logarithm below. The NaN stored in its place breaks the line there.
            const double value = scale * std::exp(-0.5 * z * z);
            curve.x.push_back(x);
            // Below the floor the curve leaves the plot.
            curve.y.push_back(value > 0 && std::log10(value) >= floor ? std::log10(value) : std::nan(""));
        }
        f.series.push_back(std::move(curve));
        f.legend.push_back({LegendEntry::Swatch::Line, textColour, "normal curve of that mean and RMS"});
    }
    // Half a bin beyond the outer centres, so the first and last bins are seen in full.
    f.x = {low - 0.5, high + 0.5};
    // In powers of ten: the top is at least 10 entries, and otherwise 0.3 above the highest bin,
    // about a factor of two.
    f.y = {floor, std::max(1.0, top + 0.3)};
    return f;
}

Figure pedestalsFigure(const tables::ChannelTable& pedestals, bool pedestalsKnown,
                       const std::vector<acquisition::Defect>& defects, const Shown& shown) {
    return cellValuesFigure("Pedestals in memory", "ADC counts", pedestalsKnown,
                            "No pedestals yet: type ped, loadped or read.", pedestals, defects, shown);
}

// For the report: the run's pedestals are taken as known and all channels are drawn, as there is
// nobody to hide one.
Figure runPedestalsFigure(const tables::ChannelTable& pedestals, const std::vector<acquisition::Defect>& defects) {
    return cellValuesFigure("Pedestal per cell, pedestal run", "ADC counts", true, "", pedestals, defects, allChannels);
}

std::string scanFitText(int channel, const plot_math::LineFit& fit) {
    std::string text = "channel " + std::to_string(channel);
    if (fit.defined)
        return text + ": slope " + shortNumber(fit.slope) + " counts/code, offset " + shortNumber(fit.offset) +
               ", largest residual " + shortNumber(fit.largestResidual, 3);
    return text + ": a line needs two DAC codes";
}

// Works in two passes. The first collects the measured points and fits a line per channel; only
// when the axis ranges are settled from all the points can the second cut the lines to the plot.
Figure scanFigure(const std::vector<acquisition::ScanPoint>& scan, const Shown& shown) {
    Figure f;
    f.title = "DAC scan: " + std::to_string(scan.size()) + (scan.size() == 1 ? " step" : " steps");
    f.xTitle = "DAC code";
    f.yTitle = "channel average (ADC counts)";
    f.legendByRows = true;
    if (scan.empty())
        f.message = "No DAC scan in this session yet: type scan.";
    else if (countShown(shown) == 0)
        f.message = "Every channel is hidden.";
    if (f.empty()) return f;

    const std::size_t n = scan.size();
    std::vector<double> codes(n);
    plot_math::Extent xs, ys;
    // Stores the code and widens the range in one step; the y loop below does the same with the
    // averages.
    for (std::size_t k = 0; k < n; ++k) xs.add(codes[k] = scan[k].code);
    std::vector<Series> fits;
    for (int c = 0; c < channels; ++c) {
        if (!shown[c]) continue;
        Series points{c, Series::Style::Points, codes, std::vector<double>(n)};
        for (std::size_t k = 0; k < n; ++k) ys.add(points.y[k] = scan[k].average[c]);
        // The fit and its legend text have to be made before the points are moved into the figure.
        const plot_math::LineFit fit = plot_math::fitLine(points.x.data(), points.y.data(), n);
        f.legend.push_back({LegendEntry::Swatch::Line, channelColour(c), scanFitText(c, fit), c});
        f.series.push_back(std::move(points));
        // The slope and offset are parked in the series' x until the ranges are known; clipLine
        // later replaces them with the ends of the line. A channel whose fit is not defined keeps
        // its points and gets no line.
        if (fit.defined) fits.push_back({c, Series::Style::Fit, {fit.slope, fit.offset}, {}});
    }
    f.x = plot_math::axisRange(xs);
    f.y = plot_math::axisRange(ys);
    // Each line across the whole range, cut where it leaves the plot.
    for (Series& fit : fits) {
        // Copied out first, because clipLine writes its result over the x values they are stored
        // in. Lines are added after all the points, and one that misses the plot is dropped.
        plot_math::LineFit line;
        line.slope = fit.x[0];
        line.offset = fit.x[1];
        if (clipLine(line, f.x, f.y, fit)) f.series.push_back(std::move(fit));
    }
    return f;
}

Figure noiseFigure(const acquisition::CellQuality& quality, const Shown& shown) {
    return cellValuesFigure("Noise per cell", "RMS noise (ADC counts)", quality.noiseKnown, "No noise yet: type ped.",
                            quality.noise, quality.defects, shown);
}

// The rings are for every kind of cell defect in quality.defects, not only gain outliers, so a
// noisy cell is ringed on this plot as well. Gain and INL depend on the same responseKnown flag.
Figure gainFigure(const acquisition::CellQuality& quality, const Shown& shown) {
    return cellValuesFigure("Gain per cell, last DAC scan", "gain (ADC counts per DAC code)", quality.responseKnown,
                            "No gain per cell yet: type scan.", quality.gain, quality.defects, shown);
}

Figure inlFigure(const acquisition::CellQuality& quality, const Shown& shown) {
    return cellValuesFigure("INL per cell, last DAC scan", "largest distance from the line (ADC counts)",
                            quality.responseKnown, "No INL per cell yet: type scan.", quality.inl, quality.defects,
                            shown);
}

Figure timingFigure(const timing_calibration::BoardTiming* timing, const std::vector<acquisition::Defect>& defects,
                    const Shown& shown) {
    // A null timing stands for no tcal yet; after the test below the pointer can be used.
    Figure f = perCell("Cell widths, last tcal", "width (ps)", timing != nullptr,
                       "No cell widths yet: type tcal with the sine's frequency, as in tcal 100.", shown);
    if (f.empty()) return f;
    Shown drawn = shown;
    // Shown channels without a sine have no widths to draw. They are taken out of the drawing but
    // not out of the legend, which is rebuilt below.
    for (int c = 0; c < channels; ++c) drawn[c] = shown[c] && timing->channels[c].sine;
    // A second test for emptiness, needed because perCell counted only the shown channels. It
    // returns before cellLines is asked for a range over no lines at all, and the message tells
    // hidden sines from absent ones.
    if (countShown(drawn) == 0) {
        f.message = timing->anySine() ? "Every channel with a sine is hidden." : "No sine was seen at any input.";
        return f;
    }
    auto value = [&](int c, int k) { return timing->channels[c].widths[k]; };
    cellLines(f, drawn, value);
    markDefects(f, defects, drawn, value);
    // The channels' entries in their order, those without a sine among them.
    std::vector<LegendEntry> legend;
    // Runs after markDefects, so the entries copied here already carry their channel-wide defects
    // in brackets.
    for (int c = 0; c < channels; ++c) {
        if (!shown[c]) continue;
        if (!drawn[c]) {
            legend.push_back(
                {LegendEntry::Swatch::Line, channelColour(c), "channel " + std::to_string(c) + ": no sine", c});
            continue;
        }
        for (const LegendEntry& entry : f.legend)
            if (entry.channel == c) legend.push_back(entry);
    }
    // Entries with a negative channel belong to no line, so they go after the channels.
    for (const LegendEntry& entry : f.legend)
        if (entry.channel < 0) legend.push_back(entry);
    f.legend = std::move(legend);
    return f;
}

Figure defectsFigure(const acquisition::CellQuality& quality, const Shown& shown) {
    Figure f;
    f.xTitle = "cell";
    f.yTitle = "channel";
    const CellKinds kinds = cellKinds(quality.defects, true);
    // Counted over all channels, hidden ones too, so the title does not change as channels are
    // hidden. The numbers in the key below cover the shown channels only.
    int defective = 0;
    for (const auto& row : kinds)
        defective += static_cast<int>(cells - std::count(row.begin(), row.end(), CellMap::good));
    f.title = "Defects: " + std::to_string(defective) + " of " + cellCount(tables::pedestalEntries);
    // An empty defect list alone does not mean a good board: the message appears when neither
    // noise nor response has been judged and no defect is known.
    if (!quality.noiseKnown && !quality.responseKnown && quality.defects.empty())
        f.message = "No defects judged yet: type ped or scan.";
    else if (countShown(shown) == 0)
        f.message = "Every channel is hidden.";
    if (f.empty()) return f;

    // Cells and channels are centred on whole numbers, so half a unit each side shows the outer
    // boxes in full.
    f.x = {-0.5, cells - 0.5};
    f.y = {-0.5, channels - 0.5};
    f.channelAxis = true;
    std::array<int, acquisition::defectKinds> counts{};
    int good = 0;
    for (int c = 0; c < channels; ++c) {
        // A hidden channel keeps its row, filled with the hidden value, so that the row number is
        // still the channel number.
        f.map.rows.push_back(kinds[c]);
        if (!shown[c]) {
            f.map.rows.back().fill(CellMap::hidden);
            continue;
        }
        // Each cell counts once, under the kind it is drawn as: a noisy cell in a dead channel
        // adds to Noisy.
        for (int value : kinds[c]) value == CellMap::good ? ++good : ++counts[value];
    }

    // The key: kinds in the order they are drawn over one another, each
    // channel-wide defect by name, then the good cells.
    for (DefectKind kind : acquisition::kindsMostTellingFirst) {
        for (const acquisition::Defect& d : quality.defects)
            if (d.kind == kind && channelWide(d) && validChannel(d.channel) && shown[d.channel])
                f.legend.push_back({LegendEntry::Swatch::Box, defectColour(kind),
                                    "channel " + std::to_string(d.channel) + " " + channelDefectText(d), d.channel});
        const int n = counts[static_cast<int>(kind)];
        // Dead channels and stuck bits already have an entry for each channel from the loop above,
        // so a count of cells would say the same thing twice.
        if (n > 0 && kind != DefectKind::DeadChannel && kind != DefectKind::StuckBit)
            f.legend.push_back({LegendEntry::Swatch::Box, defectColour(kind), kindLabel(kind) + ": " + cellCount(n)});
    }
    f.legend.push_back({LegendEntry::Swatch::Box, goodCellColour, "good: " + cellCount(good)});
    return f;
}

// An estimate made without a font, so that the layout can be worked out with no drawing surface.
// "CH" at 10 px is (698 + 752) / 1000 * 10 * 1.04, about 15.1 px, and 16.9 px in bold.
double textWidth(const std::string& text, double px, bool bold) {
    // Advance widths of the sans-serif face in thousandths of its size,
    // printable ASCII from the space on.
    static const short widths[95] = {
        318,  401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,  // space to /
        636,  636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,  // 0 to ?
        1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,  // @ to O
        603,  787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,  // P to _
        500,  613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,  // ` to o
        635,  635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838,       // p to ~
    };
    double thousandths = 0;
    for (char ch : text) {
        // Plain char may be signed, so the conversion keeps a byte above 127 from becoming a
        // negative index. Such bytes count as a full 1000 each, so a UTF-8 character of two bytes
        // counts as 2000.
        const auto code = static_cast<unsigned char>(ch);
        thousandths += code >= 32 && code < 127 ? widths[code - 32] : 1000;
    }
    // Bold is wider; hinting rounds each glyph up a little on screen.
    return thousandths / 1000 * px * (bold ? 1.12 : 1.0) * 1.04;
}

// Each step needs the one before: the legend's rows fix the top of the plot, the height fixes the
// y ticks, their labels fix the left margin, and only then is the width known for the x ticks and
// the transforms.
Layout layout(const Figure& f, int width, int height) {
    Layout out;
    out.warningX = titleLeft + textWidth(f.title, titlePx, true) + 16;

    // The legend: a flowing line that wraps at the right margin, or a row per entry.
    double x = legendLeft;
    int row = 0;
    for (std::size_t i = 0; i < f.legend.size(); ++i) {
        const double entryWidth = legendSwatch + textWidth(f.legend[i].text, textPx);
        // The first entry never wraps, however long it is, so no empty row is left at the top.
        if (i > 0 && (f.legendByRows || x + entryWidth > width - marginRight)) {
            x = legendLeft;
            ++row;
        }
        out.legendAt.push_back({x, static_cast<double>(titleHeight + row * legendRowHeight)});
        x += entryWidth + legendSpacing;
    }
    out.legendRows = f.legend.empty() ? 0 : row + 1;

    const int top = titleHeight + out.legendRows * legendRowHeight + legendGap;
    // A guess of five characters, used for the area until the labels are known. An empty figure
    // keeps it, as it has no ticks.
    const int defaultLeft = axisTitleRoom + labelCharWidth * 5;
    // Room right of the frame for the widest of the rows' notes.
    int right = marginRight;
    for (const std::string& note : f.map.rowNotes)
        if (!note.empty()) right = std::max(right, static_cast<int>(std::ceil(textWidth(note, textPx))) + 12);
    // Never smaller than one pixel each way, so a tiny window cannot give a negative size.
    out.area = {defaultLeft, top, std::max(1, width - defaultLeft - right), std::max(1, height - top - marginBottom)};
    if (f.empty()) return out;

    if (f.channelAxis) {
        out.yTicks.firstIndex = 0;
        out.yTicks.step = 1;
        out.yTicks.count = static_cast<int>(f.map.rows.size());
    } else {
        // About one tick per 50 pixels and at least two: a height of 300 asks for six.
        out.yTicks = plot_math::roundTicks(f.y, std::max(2, out.area.height / 50));
        // Powers of ten only.
        if (f.logY && out.yTicks.step < 1) {
            // For a range from -0.5 to 2.3 the first index is 0 and the count is 2 - 0 + 1 = 3,
            // which labels 1, 10 and 100.
            out.yTicks.step = 1;
            out.yTicks.firstIndex = std::ceil(f.y.low);
            out.yTicks.count = static_cast<int>(std::floor(f.y.high) - out.yTicks.firstIndex) + 1;
        }
    }
    // The left margin makes room for the longest y label.
    std::size_t longest = 1;
    for (int k = 0; k < out.yTicks.count; ++k) longest = std::max(longest, yTickLabel(f, out.yTicks, k).size());
    const int left = axisTitleRoom + labelCharWidth * static_cast<int>(longest);
    out.area.x = left;
    // Only the width changes with the new margin; the height does not, so the y ticks chosen above
    // still hold.
    out.area.width = std::max(1, width - left - right);
    out.xTicks = plot_math::roundTicks(f.x, std::max(2, out.area.width / 90));
    out.toX = {f.x.low, f.x.high, static_cast<double>(out.area.x), static_cast<double>(out.area.right())};
    // Pixels count downwards, so an ordinary axis maps its low end to the bottom of the area. The
    // channel axis is not turned over, which puts channel 0 at the top.
    if (f.channelAxis)  // the first channel on top
        out.toY = {f.y.low, f.y.high, static_cast<double>(out.area.y), static_cast<double>(out.area.bottom())};
    else
        out.toY = {f.y.low, f.y.high, static_cast<double>(out.area.bottom()), static_cast<double>(out.area.y)};
    return out;
}

// The box for count cells from first on, half a cell beyond the outer centres. If cell 0 starts at
// pixel 100 and a cell is 2 pixels wide, cells 10 to 12 run from 120 to 126.
Rect mapBox(const Layout& l, int row, int first, int count) {
    const int x0 = static_cast<int>(std::lround(l.toX.toPixel(first - 0.5)));
    // The same expression as the x0 of the run that follows, so both round to the same pixel and
    // neighbouring runs meet without a gap or an overlap.
    const int x1 = static_cast<int>(std::lround(l.toX.toPixel(first + count - 0.5)));
    // The added pixel leaves a thin line of background between the rows.
    const int y0 = static_cast<int>(std::lround(l.toY.toPixel(row - 0.5))) + 1;
    const int y1 = static_cast<int>(std::lround(l.toY.toPixel(row + 0.5)));
    // When cells are narrower than a pixel both edges can round to the same place; the minimum of
    // 1 keeps a single defective cell visible.
    return {x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
}

}  // namespace figure
