// The one way a figure is drawn: draw() walks a Figure with its Layout and
// hands every mark it makes to a Painter. The SVG writer (svg_figure) and
// the plot window (window/plot_painter) each implement Painter once, so a
// plot on screen and its picture on a page are the same primitives.
#pragma once
#include <string>
#include <vector>

#include "logic/pages/figure.h"

namespace figure {

// The three faces a figure uses: labels and legend, the title, the message
// of an empty plot. Their pixel sizes are textPx, titlePx and messagePx.
enum class Font { Label, Title, Message };
double fontPx(Font font);
bool fontBold(Font font);

// Where a text stands against its x: its start, its middle or its end.
enum class Anchor { Start, Middle, End };

struct Stroke {
    Colour colour;
    double width = 1;
    bool dashed = false;
    // Drawn without smoothing, for the many faint lines of the persistence.
    bool fast = false;
};

// A fill; below 1 what is under it shows through.
struct Fill {
    Colour colour;
    double opacity = 1;
};

class Painter {
public:
    virtual ~Painter() = default;
    // A rectangle, filled, outlined, or both (a null pointer for neither part).
    virtual void rect(double x, double y, double width, double height, const Fill* fill, const Stroke* stroke) = 0;
    virtual void line(double x1, double y1, double x2, double y2, const Stroke& stroke) = 0;
    // One unbroken line through the points.
    virtual void polyline(const std::vector<Point>& points, const Stroke& stroke) = 0;
    virtual void circle(double cx, double cy, double r, const Fill* fill, const Stroke* stroke) = 0;
    // Text whose top is at `top` and which stands at x by `anchor`. Upwards:
    // read from bottom to top, its top towards the left at x, anchored
    // along the vertical at `top`.
    virtual void text(const std::string& text, double x, double top, Font font, const Colour& colour,
                      Anchor anchor = Anchor::Start, bool upwards = false) = 0;
    // Everything until endClip() is cut to the rectangle.
    virtual void clip(const Rect& area) = 0;
    virtual void endClip() = 0;
};

// Draws the figure, placed in a width x height drawing by layout(), from the
// background up: title and warning, legend, then either the message or the
// axes, the data (clipped to the inside of the frame) and the notes.
void draw(const Figure& figure, int width, int height, Painter& painter);
void draw(const Figure& figure, const Layout& layout, int width, int height, Painter& painter);

// The parts, for tests that look at one of them.
void drawLegend(const Figure& figure, const Layout& layout, Painter& painter);

}  // namespace figure
