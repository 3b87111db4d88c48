/*
 * Turns a figure and its layout into an ordered series of painter calls, where what is drawn later
 * lies on top. draw() paints the background, title, warning and legend, then either the message of
 * an empty figure or the axes followed by the data. Data values become pixels through the layout's
 * toX and toY, while the legend and the titles are placed in pixels directly. Nothing is
 * remembered between calls, and only the painter is changed.
 */
#include "logic/pages/painter.h"

#include <cmath>

namespace figure {

// Label leaves the switch and shares the final return, so that a value outside the enumeration
// also gets a size.
double fontPx(Font font) {
    switch (font) {
    case Font::Title: return titlePx;
    case Font::Message: return messagePx;
    case Font::Label: break;
    }
    return textPx;
}

bool fontBold(Font font) { return font == Font::Title; }

namespace {

// A grid line or tick on a whole pixel, sharp at a width of 1.
double onPixel(double at) { return std::round(at) + 0.5; }

// The grid comes first, then the frame over the ends of its lines, then the ticks and labels
// outside. Both passes over the ticks compute the pixel in the same way, so a tick continues its
// grid line exactly.
void drawAxes(const Figure& f, const Layout& l, Painter& p) {
    const Rect& a = l.area;
    const Stroke grid{gridColour, 1};
    for (int k = 0; k < l.xTicks.count; ++k) {
        const double px = onPixel(l.toX.toPixel(l.xTicks.value(k)));
        p.line(px, a.y, px, a.bottom(), grid);
    }
    for (int k = 0; k < l.yTicks.count; ++k) {
        const double py = onPixel(l.toY.toPixel(l.yTicks.value(k)));
        p.line(a.x, py, a.right(), py, grid);
    }
    const Stroke frame{textColour, 1};
    // Inset by half a pixel so that the outline lies wholly inside the area: with x = 60 and width
    // 400 its centre runs from 60.5 to 459.5, and the line covers 60 to 460.
    p.rect(a.x + 0.5, a.y + 0.5, a.width - 1, a.height - 1, nullptr, &frame);
    for (int k = 0; k < l.xTicks.count; ++k) {
        const double px = onPixel(l.toX.toPixel(l.xTicks.value(k)));
        p.line(px, a.bottom(), px, a.bottom() + 5, frame);
        p.text(plot_math::tickLabel(l.xTicks, k), px, a.bottom() + 7, Font::Label, textColour, Anchor::Middle);
    }
    for (int k = 0; k < l.yTicks.count; ++k) {
        const double py = onPixel(l.toY.toPixel(l.yTicks.value(k)));
        p.line(a.x - 5, py, a.x, py, frame);
        // Text is placed by its top, so it is raised by 0.6 of the font size to stand centred on
        // the tick.
        p.text(yTickLabel(f, l.yTicks, k), a.x - 8, py - textPx * 0.6, Font::Label, textColour, Anchor::End);
    }
    p.text(f.xTitle, a.x + a.width / 2.0, a.bottom() + 26, Font::Label, textColour, Anchor::Middle);
    p.text(f.yTitle, 8, a.y + a.height / 2.0, Font::Label, textColour, Anchor::Middle, true);
}

// The loops run over s.x, so s.y must hold at least as many values.
void drawSeries(const Series& s, const Layout& l, Painter& p) {
    const Colour colour = seriesColour(s);
    auto finite = [&](std::size_t k) { return std::isfinite(s.x[k]) && std::isfinite(s.y[k]); };
    switch (s.style) {
    case Series::Style::Line: {
        // Older events of the persistence: thin and unsmoothed, fifteen of
        // them cost no more than the last event's line.
        const bool faded = s.fade > 0;
        // Fading takes precedence: a faded reference line is 1 wide, not referenceWidth.
        const Stroke stroke{colour, faded ? 1 : s.reference ? referenceWidth : lineWidth, false, faded};
        // A value that is not finite breaks the line.
        std::vector<Point> run;
        // Goes one step past the last point so that the final run is drawn by the same code as a
        // run cut by a gap. With y = 1, 2, NaN, 4 this makes one polyline of two points and one of
        // a single point.
        for (std::size_t k = 0; k <= s.x.size(); ++k) {
            if (k < s.x.size() && finite(k)) {
                run.push_back({l.toX.toPixel(s.x[k]), l.toY.toPixel(s.y[k])});
                continue;
            }
            if (!run.empty()) p.polyline(run, stroke);
            run.clear();
        }
        break;
    }
    case Series::Style::Points: {
        const Fill fill{colour};
        for (std::size_t k = 0; k < s.x.size(); ++k)
            if (finite(k))
                p.rect(l.toX.toPixel(s.x[k]) - pointSize / 2, l.toY.toPixel(s.y[k]) - pointSize / 2, pointSize,
                       pointSize, &fill, nullptr);
        break;
    }
    case Series::Style::Dots: {
        const Fill fill{colour, dotOpacity};
        for (std::size_t k = 0; k < s.x.size(); ++k)
            if (finite(k)) p.circle(l.toX.toPixel(s.x[k]), l.toY.toPixel(s.y[k]), dotRadius, &fill, nullptr);
        break;
    }
    case Series::Style::Fit:
        // A fit is given by its two end points; with another count nothing is drawn.
        if (s.x.size() == 2)
            p.line(l.toX.toPixel(s.x[0]), l.toY.toPixel(s.y[0]), l.toX.toPixel(s.x[1]), l.toY.toPixel(s.y[1]),
                   {colour, fitWidth});
        break;
    }
}

// The data, cut to the inside of the frame: the map, the channels, the
// guides, the marks on top.
void drawData(const Figure& f, const Layout& l, Painter& p) {
    const Rect& a = l.area;
    // One pixel in on each side keeps the data off the frame's own line, which was drawn before
    // it.
    p.clip({a.x + 1, a.y + 1, a.width - 2, a.height - 2});
    for (std::size_t row = 0; row < f.map.rows.size(); ++row)
        for (const CellMap::Run& run : f.map.runs(static_cast<int>(row))) {
            // A hidden run is left unpainted, so the background and the grid stay visible there.
            if (run.value == CellMap::hidden) continue;
            const Rect box = mapBox(l, static_cast<int>(row), run.first, run.count);
            // The whole run becomes one rectangle in the colour of its first cell.
            const Fill fill{f.map.colour(static_cast<int>(row), run.first)};
            p.rect(box.x, box.y, box.width, box.height, &fill, nullptr);
        }
    for (const Series& s : f.series) drawSeries(s, l, p);
    for (const Guide& g : f.guides) {
        const double px = l.toX.toPixel(g.x);
        p.line(px, a.y, px, a.bottom(), {g.colour, guideWidth, g.dashed});
        // The label beside the line, on the side with room for it.
        const bool left = px > a.x + a.width * 0.7;
        // With the area at x = 60 and 400 wide, a guide beyond pixel 340 has its label on the
        // left, ending 4 pixels before the line; otherwise the label starts 4 pixels after it.
        p.text(g.label, left ? px - 4 : px + 4, a.y + 4, Font::Label, g.colour, left ? Anchor::End : Anchor::Start);
    }
    for (const Mark& m : f.marks) {
        const Stroke ring{defectColour(m.kind), markWidth};
        p.circle(l.toX.toPixel(m.x), l.toY.toPixel(m.y), markRadius, nullptr, &ring);
    }
    for (const Ring& r : f.rings) {
        const Stroke ring{r.colour, markWidth};
        p.circle(l.toX.toPixel(r.x), l.toY.toPixel(r.y), markRadius, nullptr, &ring);
    }
    // Has to come before the row notes: they start 6 pixels right of the frame and would be cut
    // away.
    p.endClip();
    // The rows' notes, right of the frame.
    for (std::size_t row = 0; row < f.map.rowNotes.size() && row < f.map.rows.size(); ++row)
        if (!f.map.rowNotes[row].empty())
            p.text(f.map.rowNotes[row], a.right() + 6, l.toY.toPixel(static_cast<double>(row)) - textPx * 0.6,
                   Font::Label, textColour);
}

}  // namespace

// Entries and places are paired by index up to the end of the shorter list, so an entry the layout
// gave no place is left out.
void drawLegend(const Figure& f, const Layout& l, Painter& p) {
    for (std::size_t i = 0; i < f.legend.size() && i < l.legendAt.size(); ++i) {
        const LegendEntry& entry = f.legend[i];
        const double x = l.legendAt[i].x, y = l.legendAt[i].y;
        // The three swatches share a centre near (x + 9, y + 7), which lines them up with each
        // other and with the text beside them.
        switch (entry.swatch) {
        case LegendEntry::Swatch::Line: p.line(x, y + 7, x + 18, y + 7, {entry.colour, swatchWidth}); break;
        case LegendEntry::Swatch::Ring: {
            const Stroke ring{entry.colour, markWidth};
            p.circle(x + 9, y + 7, markRadius - 1, nullptr, &ring);
            break;
        }
        case LegendEntry::Swatch::Box: {
            const Fill fill{entry.colour};
            const Stroke outline{messageColour, 1};
            p.rect(x + 3.5, y + 2.5, 12, 10, &fill, &outline);
            break;
        }
        }
        p.text(entry.text, x + legendSwatch, y, Font::Label, textColour);
    }
}

// For callers without a layout. One who passes a layout must have made it for the same figure and
// size, or the marks and the background will not agree.
void draw(const Figure& f, int width, int height, Painter& p) { draw(f, layout(f, width, height), width, height, p); }

void draw(const Figure& f, const Layout& l, int width, int height, Painter& p) {
    const Fill paper{background};
    p.rect(0, 0, width, height, &paper, nullptr);
    p.text(f.title, titleLeft, titleTop, Font::Title, textColour);
    if (!f.warning.empty()) p.text(f.warning, l.warningX, titleTop, Font::Title, warningColour);
    drawLegend(f, l, p);
    const Rect& a = l.area;
    // Title, warning and legend are already drawn at this point, so an empty figure keeps them and
    // loses only its axes and data.
    if (f.empty()) {
        p.text(f.message, a.x + a.width / 2.0, a.y + a.height / 2.0 - messagePx * 0.6, Font::Message, messageColour,
               Anchor::Middle);
        return;
    }
    drawAxes(f, l, p);
    drawData(f, l, p);
}

}  // namespace figure
