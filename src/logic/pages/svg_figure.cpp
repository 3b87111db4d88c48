/*
 * Writes a figure as one SVG element by handing figure::draw() a painter that appends markup to a
 * string. svg() lets the painter write the whole body with a placeholder for the clip path's name,
 * hashes that body, and then replaces the placeholder with a name made from the hash. The steps
 * cannot be swapped, because the name depends on the finished body. The opening tag is built apart
 * from the body and does not enter the hash.
 */
#include "logic/pages/svg_figure.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logic/formats/markup_text.h"
#include "logic/formats/number_format.h"
#include "logic/pages/page.h"
#include "logic/pages/painter.h"

namespace svg_figure {

namespace {

using figure::Colour;

std::string num(double value) { return number_format::coordinate(value); }

// The painter of an SVG element: each primitive one element.
class SvgPainter : public figure::Painter {
public:
    // Keeps a reference, so the string must outlive the painter. Each call appends at its end, and
    // the order of the calls is therefore the stacking order of the drawing.
    explicit SvgPainter(std::string& out) : out_(out) {}

    void rect(double x, double y, double width, double height, const figure::Fill* fill,
              const figure::Stroke* stroke) override {
        out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(width) + "\" height=\"" + num(height) +
                "\"" + paint(fill, stroke) + "/>\n";
    }
    void line(double x1, double y1, double x2, double y2, const figure::Stroke& stroke) override {
        out_ += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) + "\"" +
                strokeText(stroke) + "/>\n";
    }
    void polyline(const std::vector<figure::Point>& points, const figure::Stroke& stroke) override {
        out_ += "<polyline points=\"";
        // The separator goes before each pair but the first, giving "1,2 3,4".
        for (std::size_t k = 0; k < points.size(); ++k)
            out_ += (k ? " " : "") + num(points[k].x) + "," + num(points[k].y);
        out_ += "\" fill=\"none\"" + strokeText(stroke) + " stroke-linejoin=\"round\"/>\n";
    }
    void circle(double cx, double cy, double r, const figure::Fill* fill, const figure::Stroke* stroke) override {
        out_ +=
            "<circle cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" r=\"" + num(r) + "\"" + paint(fill, stroke) + "/>\n";
    }
    void text(const std::string& text, double x, double top, figure::Font font, const Colour& colour,
              figure::Anchor anchor, bool upwards) override {
        const double px = figure::fontPx(font);
        // SVG places text by its baseline; upwards, the baseline runs up
        // the page a line's height right of x.
        const double bx = upwards ? figure::baseline(x, px) : x, by = upwards ? top : figure::baseline(top, px);
        out_ += "<text x=\"" + num(bx) + "\" y=\"" + num(by) + "\" font-size=\"" + num(px) + "\" fill=\"" +
                page::hex(colour) + "\"";
        if (anchor == figure::Anchor::Middle) out_ += " text-anchor=\"middle\"";
        if (anchor == figure::Anchor::End) out_ += " text-anchor=\"end\"";
        if (figure::fontBold(font)) out_ += " font-weight=\"bold\"";
        // Turning about the text's own point (bx, by) leaves that point in place, so the
        // text-anchor written above now works along the vertical.
        if (upwards) out_ += " transform=\"rotate(-90 " + num(bx) + " " + num(by) + ")\"";
        out_ += ">" + markup_text::xmlEscaped(text) + "</text>\n";
    }
    // A clip path, named with `clipId` (unique to the figure in a page).
    void clip(const figure::Rect& a) override {
        // Opens a group that only endClip() closes, so the two calls must be paired for the XML to
        // be well-formed. There is one name per figure, which suffices because draw() clips at
        // most once.
        out_ += std::string("<clipPath id=\"") + clipId + "\"><rect x=\"" + num(a.x) + "\" y=\"" + num(a.y) +
                "\" width=\"" + num(a.width) + "\" height=\"" + num(a.height) +
                "\"/></clipPath>\n<g clip-path=\"url(#" + clipId + ")\">\n";
    }
    void endClip() override { out_ += "</g>\n"; }

    // Stands for the clip's name until the figure is written whole: no
    // text of a figure holds it, since the escaping drops control characters.
    static constexpr const char* clipId = "\x01clip\x02";

private:
    static std::string hex(const Colour& c) { return page::hex(c); }
    // The stroke's `fast` has no counterpart in the markup: a faded line differs here by its
    // colour and width alone.
    static std::string strokeText(const figure::Stroke& s) {
        std::string out = " stroke=\"" + hex(s.colour) + "\" stroke-width=\"" + num(s.width) + "\"";
        if (s.dashed) out += " stroke-dasharray=\"5,3\"";
        return out;
    }
    // A missing fill has to be written as "none", since SVG fills shapes with black by default. A
    // missing stroke can be left out, since the default there is no stroke. Opacity is written
    // only below 1, the value SVG assumes.
    static std::string paint(const figure::Fill* fill, const figure::Stroke* stroke) {
        std::string out = " fill=\"" + (fill ? hex(fill->colour) : std::string("none")) + "\"";
        if (fill && fill->opacity < 1) out += " fill-opacity=\"" + num(fill->opacity) + "\"";
        if (stroke) out += strokeText(*stroke);
        return out;
    }
    std::string& out_;
};

}  // namespace

std::string svg(const figure::Figure& f, int width, int height) {
    // SVG draws nothing for a viewBox of zero width or height and takes a negative one as an
    // error, so both sizes are at least 1.
    width = std::max(1, width);
    height = std::max(1, height);
    const std::string across = std::to_string(width), down = std::to_string(height);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + across + " " + down + "\" width=\"" +
                      across + "\" height=\"" + down + "\" role=\"img\" aria-label=\"" +
                      markup_text::xmlEscaped(f.title) + "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
    std::string body;
    SvgPainter painter(body);
    figure::draw(f, width, height, painter);
    // The clip's name from the figure's own content, so that the same page
    // is written the same way each time and two figures' names differ.
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // Read as unsigned char so that bytes above 127, as in UTF-8 text, are not sign-extended into
    // the upper bits. The multiplication wraps modulo 2^64 by design.
    for (unsigned char ch : body) hash = (hash ^ ch) * 1099511628211ull;
    char name[24];
    // The prefix makes the id start with a letter, as an XML name may not start with a digit. Five
    // characters, 16 hex digits and the terminator take 22 of the 24 bytes.
    std::snprintf(name, sizeof name, "plot-%016llx", static_cast<unsigned long long>(hash));
    // Replaces the name in the clip path's definition and in the reference to it. The search
    // resumes where the name was put in, and the loop ends because the name does not contain the
    // placeholder.
    for (std::size_t at = body.find(SvgPainter::clipId); at != std::string::npos;
         at = body.find(SvgPainter::clipId, at))
        body.replace(at, std::strlen(SvgPainter::clipId), name);
    return out + body + "</svg>\n";
}

}  // namespace svg_figure
