// A plot as data, free of any display: what the plot window draws with the
// toolkit and what the board report writes as SVG. A builder turns the
// tester's tables into a Figure (titles, legend, ranges, series, defect
// marks, the defect map); layout() places it in a drawing of a given pixel
// size. Both renderers draw the same Figure with the same Layout, so a plot
// and its picture in the report share scales, colours and marks.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "logic/analysis/live_run.h"
#include "logic/analysis/plot_math.h"
#include "logic/analysis/timing_calibration.h"
#include "logic/board/acquisition.h"
#include "logic/board/tables.h"

namespace figure {

struct Colour {
    std::uint8_t r, g, b;
    bool operator==(const Colour& other) const { return r == other.r && g == other.g && b == other.b; }
    bool operator!=(const Colour& other) const { return !(*this == other); }
};

// One fixed colour per channel, the same in every view:
// blue, red, green, purple.
Colour channelColour(int channel);

// The heat scale of a count from 1 to `most`: pale orange to dark red; 0 is
// goodCellColour.
Colour heatColour(int count, int most);

// One colour per defect kind, none of them a channel's colour, so a mark or
// a map cell is never taken for data:
//   dead              near black  (34, 34, 34)
//   noisy             orange      (255, 127, 14)
//   pedestal_outlier  cyan        (23, 190, 207)
//   spikes            pink        (227, 119, 194)
//   dead_channel      brown       (140, 86, 75)
//   gain_outlier      olive       (188, 189, 34)
//   stuck_bit         grey        (127, 127, 127)
//   timing            navy        (0, 64, 128)
Colour defectColour(acquisition::DefectKind kind);

// The fixed colours of every figure.
constexpr Colour background{255, 255, 255};
constexpr Colour textColour{0, 0, 0};
constexpr Colour gridColour{228, 228, 228};
constexpr Colour messageColour{96, 96, 96};
constexpr Colour warningColour{150, 40, 0};
constexpr Colour goodCellColour{242, 242, 242};  // a cell of the defect map with nothing found

// Which channels a figure shows; a hidden one counts in no range.
using Shown = std::array<bool, tables::channels>;
constexpr Shown allChannels{{true, true, true, true}};

// One channel's data: a line through its points, the points alone (squares),
// or a fitted straight line given by its two ends.
struct Series {
    // Points: filled squares (the scan's steps); Dots: small translucent
    // discs, for many values that overlap (a lot's scatter).
    enum class Style { Line, Points, Fit, Dots };
    int channel;
    Style style;
    std::vector<double> x, y;
    // 0 draws the channel's colour; towards 1 it fades into the background
    // (the older events of the persistence).
    double fade = 0;
    // Drawn in the text colour, thinner: a reference curve, not data.
    bool reference = false;
};
// The colour a series is drawn in.
Colour seriesColour(const Series& series);

// A defective cell, drawn as a ring in its kind's colour on the channel's
// value at that cell.
struct Mark {
    int channel;
    int cell;
    acquisition::DefectKind kind;
    double x, y;
};

// A ring in any colour at a value, drawn over the data: a board the lot
// calls an outlier, on its histogram.
struct Ring {
    double x, y;
    Colour colour;
};

// A vertical line across the plot at x (a limit), with its label at the top
// on the side with room.
struct Guide {
    double x;
    Colour colour;
    std::string label;
    bool dashed = true;
};

// One legend entry: a swatch (a channel's line, a mark's ring, a map's
// colour) and its text. `channel` is the channel it names, or -1.
struct LegendEntry {
    enum class Swatch { Line, Ring, Box };
    Swatch swatch;
    Colour colour;
    std::string text;
    int channel = -1;
};

// The defect map: one row per channel, one column per cell. Each cell holds
// the kind it is drawn as, `good`, or `hidden` for a channel not shown; on
// the heat scale it holds a count instead (boards with a defect there),
// 0 drawn as good and `most` in the darkest colour.
struct CellMap {
    static constexpr int good = -1;
    static constexpr int hidden = -2;
    enum class Scale { Kinds, Heat };
    std::vector<std::array<int, tables::cells>> rows;  // empty: no map
    Scale scale = Scale::Kinds;
    int most = 1;
    // A text right of each row, outside the plot (the layout makes room).
    std::vector<std::string> rowNotes;
    Colour colour(int row, int cell) const;
    // A row as runs of one colour, left to right: what a renderer draws.
    struct Run {
        int first, count, value;
    };
    std::vector<Run> runs(int row) const;
};

struct Figure {
    std::string title;
    std::string warning;  // drawn after the title in the warning colour
    std::string message;  // set: nothing to plot, the area says this instead
    std::string xTitle, yTitle;
    std::vector<LegendEntry> legend;
    bool legendByRows = false;  // one entry per row (the scan's fits) instead of a flowing line
    plot_math::Range x{0, 1}, y{0, 1};
    // The defect map's axis: channel 0 on the top row, a tick per channel.
    bool channelAxis = false;
    // The y values are decimal logarithms, their ticks whole powers of ten
    // labelled as the value (1, 10, 100).
    bool logY = false;
    std::vector<Series> series;
    std::vector<Mark> marks;
    std::vector<Ring> rings;
    std::vector<Guide> guides;
    CellMap map;

    bool empty() const { return !message.empty(); }
};

// --- Builders: one per view of the plot window (the gain view's INL is a
// figure of its own). Every builder takes the tester's plain data and the
// channels shown.

// The last event, as read or minus the pedestals; `readout` says whether
// there was one and marks one that was not complete.
Figure eventFigure(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals, bool pedestalsKnown,
                   const acquisition::Readout& readout, bool minusPedestals, const Shown& shown = allChannels);

// The events before the last one (newest first, as `recent` keeps them)
// drawn under its lines, each older one fainter, as a scope's persistence;
// the y range grows to hold them.
void addPersistence(Figure& eventFigure, const live_run::Persistence& recent, const tables::ChannelTable& pedestals,
                    bool minusPedestals, const Shown& shown = allChannels);

// How one channel's samples spread around their pedestals over the run so
// far: the entries per count of deviation on a logarithmic scale, so that
// tails and spikes stand out, with the normal curve of the measured mean and
// RMS drawn over them. `runKnown`: a run was made in this session.
Figure histogramFigure(const live_run::Record& run, bool runKnown, int channel);

// The pedestal table, each defective cell marked: the pedestals in memory,
// as the plot window shows them.
Figure pedestalsFigure(const tables::ChannelTable& pedestals, bool pedestalsKnown,
                       const std::vector<acquisition::Defect>& defects, const Shown& shown = allChannels);
// The pedestals a pedestal run measured, as the board report prints them.
Figure runPedestalsFigure(const tables::ChannelTable& pedestals, const std::vector<acquisition::Defect>& defects);

// The DAC scan's points and each channel's least-squares line; the legend
// gives each line's slope, offset and largest residual.
Figure scanFigure(const std::vector<acquisition::ScanPoint>& scan, const Shown& shown = allChannels);

// Noise per cell, each defective cell marked.
Figure noiseFigure(const acquisition::CellQuality& quality, const Shown& shown = allChannels);

// Gain per cell from the last scan, each defective cell marked.
Figure gainFigure(const acquisition::CellQuality& quality, const Shown& shown = allChannels);

// INL per cell from the last scan, each defective cell marked.
Figure inlFigure(const acquisition::CellQuality& quality, const Shown& shown = allChannels);

// Each cell's width from the last tcal (null: none yet), each defective
// cell marked; a channel without a sine has no line, and its legend entry
// says so.
Figure timingFigure(const timing_calibration::BoardTiming* timing, const std::vector<acquisition::Defect>& defects,
                    const Shown& shown = allChannels);

// The 4 x 256 map of defects coloured by kind, with a key of the kinds found
// and their counts; a channel-wide defect colours its whole row.
Figure defectsFigure(const acquisition::CellQuality& quality, const Shown& shown = allChannels);

// The legend text of each channel's fitted line in the DAC scan.
std::string scanFitText(int channel, const plot_math::LineFit& fit);

// The label of y tick k as drawn: tickLabel's, or the power of ten it stands for.
std::string yTickLabel(const Figure& figure, const plot_math::Ticks& ticks, int k);

// --- Layout: where everything goes in a drawing of width x height pixels.

// Font sizes in pixels (9, 10 and 11 points on a 96 dpi screen).
constexpr double textPx = 12;
constexpr double titlePx = 40.0 / 3;
constexpr double messagePx = 44.0 / 3;

// Fixed room around the plot area, so the layout needs no text measured.
constexpr int axisTitleRoom = 40;  // the y axis title, the tick marks and gaps
constexpr int labelCharWidth = 7;  // per character of the longest y tick label
constexpr int marginRight = 20;
constexpr int marginBottom = 52;
constexpr int titleHeight = 26;
constexpr int legendRowHeight = 18;
constexpr int legendGap = 8;
constexpr int legendLeft = 10;
constexpr int legendSwatch = 24;   // from an entry's left to its text
constexpr int legendSpacing = 20;  // between entries on one line
constexpr int titleLeft = 10, titleTop = 6;

// Strokes and marks, in pixels.
constexpr double lineWidth = 2;         // a channel's line over the cells
constexpr double fitWidth = 1;          // a scan's fitted line
constexpr double referenceWidth = 1.5;  // a reference curve over the data
constexpr double pointSize = 5;         // the square of a scan point
constexpr double markRadius = 5;        // the ring on a defective cell
constexpr double markWidth = 2;
constexpr double swatchWidth = 3;  // a legend entry's line
constexpr double dotRadius = 2.5;  // a Dots series' disc
constexpr double dotOpacity = 0.6;
constexpr double guideWidth = 1.5;

// The width of a text in the sans-serif face the figures use, a little
// generous, so what is placed after it never overlaps it.
double textWidth(const std::string& text, double px, bool bold = false);

struct Rect {
    int x = 0, y = 0, width = 1, height = 1;
    int right() const { return x + width - 1; }  // the last pixel inside
    int bottom() const { return y + height - 1; }
};

struct Point {
    double x, y;
};

struct Layout {
    Rect area;  // the plot area inside the axes
    plot_math::Ticks xTicks, yTicks;
    plot_math::LinearMap toX{0, 1, 0, 1}, toY{0, 1, 0, 1};
    double warningX = 0;          // where the warning starts, after the title
    std::vector<Point> legendAt;  // each legend entry's top left
    int legendRows = 0;
};
Layout layout(const Figure& figure, int width, int height);

// The pixels of `count` cells of the defect map from `first` on in a row:
// whole pixels, with a gap of a pixel between the rows.
Rect mapBox(const Layout& layout, int row, int first, int count);

// Where the text of a line whose top is at `top` stands (its baseline), for
// renderers that place text by the baseline.
inline double baseline(double top, double px) { return top + px * 0.93; }

}  // namespace figure
