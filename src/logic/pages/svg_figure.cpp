/*
 * Turns a figure into SVG text at the positions figure::layout works out. The entry point, svg,
 * fixes the size, asks for the layout once and passes it with a single Writer through the steps,
 * which append elements to the same string. SVG paints in document order, so the order of the
 * calls is also the stacking order: background, title, legend, grid and frame, then the data and
 * its marks. A figure with nothing to plot gets a message in the plot area instead of the last two
 * steps.
 */
#include "logic/pages/svg_figure.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "logic/formats/markup_text.h"
#include "logic/formats/number_format.h"

namespace svg_figure {

namespace {

using figure::Colour;

std::string num(double value) { return number_format::coordinate(value); }

// Each colour part must lie in 0 to 255, since its upper four bits index the sixteen digits. For
// example 255, 128, 0 gives #ff8000.
std::string hex(const Colour& colour) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (int part : {colour.r, colour.g, colour.b}) {
        out += digits[part >> 4];
        out += digits[part & 15];
    }
    return out;
}

// Collects the markup. Callers also append to out directly when an element needs attributes these
// methods lack, and whoever opens a group or nested element that way must close it.
class Writer {
public:
    std::string out;

    void line(double x1, double y1, double x2, double y2, const Colour& colour, double width) {
        out += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
               "\" stroke=\"" + hex(colour) + "\" stroke-width=\"" + num(width) + "\"/>\n";
    }
    void rect(double x, double y, double w, double h, const Colour& fill) {
        out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) +
               "\" fill=\"" + hex(fill) + "\"/>\n";
    }
    void ring(double x, double y, double r, const Colour& colour, double width) {
        out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" fill=\"none\" stroke=\"" +
               hex(colour) + "\" stroke-width=\"" + num(width) + "\"/>\n";
    }
    // Text whose top left (or top centre, or top right) is at (x, top).
    void text(const std::string& text, double x, double top, double px, const Colour& colour,
              const char* anchor = "start", bool bold = false) {
        // SVG places text by its baseline, while callers give the top edge, hence the conversion.
        out += "<text x=\"" + num(x) + "\" y=\"" + num(figure::baseline(top, px)) + "\" font-size=\"" + num(px) +
               "\" fill=\"" + hex(colour) + "\"";
        // "start" is SVG's default and is left out. The comparison goes through std::string
        // because comparing two char pointers would compare addresses, not letters.
        if (std::string(anchor) != "start") out += std::string(" text-anchor=\"") + anchor + "\"";
        if (bold) out += " font-weight=\"bold\"";
        // Escaping keeps the page well-formed when a label holds characters such as & or <.
        out += ">" + markup_text::xmlEscaped(text) + "</text>\n";
    }
};

// Entry i is drawn at l.legendAt[i], so the layout must come from this same figure. The line and
// ring swatches share a centre 9 right of and 7 below the entry's corner.
void legend(Writer& w, const figure::Figure& f, const figure::Layout& l) {
    for (std::size_t i = 0; i < f.legend.size(); ++i) {
        const figure::LegendEntry& entry = f.legend[i];
        const double x = l.legendAt[i].x, y = l.legendAt[i].y;
        switch (entry.swatch) {
        case figure::LegendEntry::Swatch::Line:
            w.line(x, y + 7, x + 18, y + 7, entry.colour, figure::swatchWidth);
            break;
        case figure::LegendEntry::Swatch::Ring:
            w.ring(x + 9, y + 7, figure::markRadius - 1, entry.colour, figure::markWidth);
            break;
        case figure::LegendEntry::Swatch::Box:
            // The half offsets put the centre of the outline, 1 wide, on pixel centres, so it
            // fills whole pixels. It is written out here because Writer::rect draws no outline.
            w.out += "<rect x=\"" + num(x + 3.5) + "\" y=\"" + num(y + 2.5) + "\" width=\"12\" height=\"10\" fill=\"" +
                     hex(entry.colour) + "\" stroke=\"" + hex(figure::messageColour) + "\" stroke-width=\"1\"/>\n";
            break;
        }
        w.text(entry.text, x + figure::legendSwatch, y, figure::textPx, figure::textColour);
    }
}

void axes(Writer& w, const figure::Figure& f, const figure::Layout& l) {
    const figure::Rect& a = l.area;
    // The grid lines inherit their stroke from this group. They come before the frame and the
    // data, which therefore lie over them.
    w.out += "<g stroke=\"" + hex(figure::gridColour) + "\" stroke-width=\"1\">\n";
    for (int k = 0; k < l.xTicks.count; ++k) {
        const double px = std::round(l.toX.toPixel(l.xTicks.value(k))) + 0.5;
        w.out += "<line x1=\"" + num(px) + "\" y1=\"" + num(a.y) + "\" x2=\"" + num(px) + "\" y2=\"" + num(a.bottom()) +
                 "\"/>\n";
    }
    for (int k = 0; k < l.yTicks.count; ++k) {
        const double py = std::round(l.toY.toPixel(l.yTicks.value(k))) + 0.5;
        w.out += "<line x1=\"" + num(a.x) + "\" y1=\"" + num(py) + "\" x2=\"" + num(a.right()) + "\" y2=\"" + num(py) +
                 "\"/>\n";
    }
    w.out += "</g>\n";
    // Inset by half the stroke, so the frame stays within the area: with x 60 and width 400 it
    // runs from 60.5 to 459.5 and its stroke covers 60 to 460.
    w.out += "<rect x=\"" + num(a.x + 0.5) + "\" y=\"" + num(a.y + 0.5) + "\" width=\"" + num(a.width - 1) +
             "\" height=\"" + num(a.height - 1) + "\" fill=\"none\" stroke=\"" + hex(figure::textColour) +
             "\" stroke-width=\"1\"/>\n";
    // The tick marks repeat the rounding of the grid lines; with any other rounding a mark could
    // sit a pixel beside its line.
    for (int k = 0; k < l.xTicks.count; ++k) {
        const double px = std::round(l.toX.toPixel(l.xTicks.value(k))) + 0.5;
        w.line(px, a.bottom(), px, a.bottom() + 5, figure::textColour, 1);
        w.text(plot_math::tickLabel(l.xTicks, k), px, a.bottom() + 7, figure::textPx, figure::textColour, "middle");
    }
    for (int k = 0; k < l.yTicks.count; ++k) {
        const double py = std::round(l.toY.toPixel(l.yTicks.value(k))) + 0.5;
        w.line(a.x - 5, py, a.x, py, figure::textColour, 1);
        // The label ends 3 short of the tick mark, which is 5 long. Raising its top by 0.6 of the
        // font size centres it roughly on the tick.
        w.text(figure::yTickLabel(f, l.yTicks, k), a.x - 8, py - figure::textPx * 0.6, figure::textPx,
               figure::textColour, "end");
    }
    w.text(f.xTitle, a.x + a.width / 2.0, a.bottom() + 26, figure::textPx, figure::textColour, "middle");
    // The y title reads upwards, its top towards the left edge.
    const double x = figure::baseline(8, figure::textPx), y = a.y + a.height / 2.0;
    // The rotation is about the text's own anchor point, so x and y still say where it lands: x is
    // the baseline after the turn, and "middle" centres the title along the height of the area.
    w.out += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + num(figure::textPx) + "\" fill=\"" +
             hex(figure::textColour) + "\" text-anchor=\"middle\" transform=\"rotate(-90 " + num(x) + " " + num(y) +
             ")\">" + markup_text::xmlEscaped(f.yTitle) + "</text>\n";
}

// The nested element's viewBox repeats its own position and size, so nothing is scaled or moved
// and the layout's pixel coordinates hold inside it too. An area at x 60 and 400 wide gives a
// viewport at 61, 398 wide, which leaves the frame uncovered.
void data(Writer& w, const figure::Figure& f, const figure::Layout& l) {
    const figure::Rect& a = l.area;
    // A nested viewport clips the data to the inside of the frame, as the
    // window does, with no identifier that could clash in a page.
    w.out += "<svg x=\"" + num(a.x + 1) + "\" y=\"" + num(a.y + 1) + "\" width=\"" + num(a.width - 2) + "\" height=\"" +
             num(a.height - 2) + "\" viewBox=\"" + num(a.x + 1) + " " + num(a.y + 1) + " " + num(a.width - 2) + " " +
             num(a.height - 2) + "\" overflow=\"hidden\">\n";
    if (!f.map.rows.empty()) {
        // Without crispEdges, smoothing at the shared edges of neighbouring boxes could show as
        // thin seams.
        w.out += "<g shape-rendering=\"crispEdges\">\n";
        for (std::size_t row = 0; row < f.map.rows.size(); ++row)
            for (const figure::CellMap::Run& run : f.map.runs(static_cast<int>(row))) {
                // Hidden cells are left unpainted, so the background and grid show there.
                if (run.value == figure::CellMap::hidden) continue;
                // A whole run becomes one rectangle in the colour of its first cell, which keeps
                // the page far smaller than one element per cell.
                const figure::Rect box = figure::mapBox(l, static_cast<int>(row), run.first, run.count);
                w.rect(box.x, box.y, box.width, box.height, f.map.colour(static_cast<int>(row), run.first));
            }
        w.out += "</g>\n";
    }
    for (const figure::Series& s : f.series) {
        const Colour colour = figure::seriesColour(s);
        switch (s.style) {
        case figure::Series::Style::Line: {
            // Each run of finite points as one polyline.
            std::string points;
            // Ends the polyline being gathered and starts afresh. With no points it writes
            // nothing, so leading or repeated gaps leave no empty elements.
            auto flush = [&] {
                if (!points.empty())
                    w.out += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + hex(colour) +
                             "\" stroke-width=\"" + num(s.reference ? figure::referenceWidth : figure::lineWidth) +
                             "\" stroke-linejoin=\"round\"/>\n";
                points.clear();
            };
            for (std::size_t k = 0; k < s.x.size(); ++k) {
                // A point needs both values finite; otherwise the line breaks instead of bridging
                // the gap. The y values 1, 2, NaN, 4, 5 give two polylines of two points each.
                if (!std::isfinite(s.x[k]) || !std::isfinite(s.y[k])) {
                    flush();
                    continue;
                }
                if (!points.empty()) points += ' ';
                points += num(l.toX.toPixel(s.x[k])) + "," + num(l.toY.toPixel(s.y[k]));
            }
            // The last run has no gap after it to end it, so it is written here.
            flush();
            break;
        }
        case figure::Series::Style::Points:
            for (std::size_t k = 0; k < s.x.size(); ++k)
                if (std::isfinite(s.x[k]) && std::isfinite(s.y[k]))
                    w.rect(l.toX.toPixel(s.x[k]) - figure::pointSize / 2, l.toY.toPixel(s.y[k]) - figure::pointSize / 2,
                           figure::pointSize, figure::pointSize, colour);
            break;
        case figure::Series::Style::Fit:
            // A fit is given by its two end points; with any other number of points nothing is
            // drawn.
            if (s.x.size() == 2)
                w.line(l.toX.toPixel(s.x[0]), l.toY.toPixel(s.y[0]), l.toX.toPixel(s.x[1]), l.toY.toPixel(s.y[1]),
                       colour, figure::fitWidth);
            break;
        }
    }
    // Marks come last so that neither the map nor a series hides them.
    for (const figure::Mark& m : f.marks)
        w.ring(l.toX.toPixel(m.x), l.toY.toPixel(m.y), figure::markRadius, figure::defectColour(m.kind),
               figure::markWidth);
    w.out += "</svg>\n";
}

}  // namespace

// Sizes below 1 are raised to 1 before the layout is made, so the layout and the viewBox agree.
// The width and height attributes equal the viewBox, making one unit one CSS pixel unless the page
// rescales the element.
std::string svg(const figure::Figure& f, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    const figure::Layout l = figure::layout(f, width, height);
    Writer w;
    const std::string across = std::to_string(width), down = std::to_string(height);
    w.out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + across + " " + down + "\" width=\"" + across +
             "\" height=\"" + down + "\" role=\"img\" aria-label=\"" + markup_text::xmlEscaped(f.title) +
             "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
    w.rect(0, 0, width, height, figure::background);
    w.text(f.title, figure::titleLeft, figure::titleTop, figure::titlePx, figure::textColour, "start", true);
    // The warning shares the title's line; the layout supplies its x position.
    if (!f.warning.empty())
        w.text(f.warning, l.warningX, figure::titleTop, figure::titlePx, figure::warningColour, "start", true);
    legend(w, f, l);
    const figure::Rect& a = l.area;
    // The title and legend are kept for an empty figure; only the axes and data give way to the
    // message, centred in the plot area.
    if (f.empty()) {
        w.text(f.message, a.x + a.width / 2.0, a.y + a.height / 2.0 - figure::messagePx * 0.6, figure::messagePx,
               figure::messageColour, "middle");
    } else {
        axes(w, f, l);
        data(w, f, l);
    }
    w.out += "</svg>\n";
    return w.out;
}

}  // namespace svg_figure
