/*
 * Carries out a figure's display-free drawing calls on a wxGraphicsContext and renders whole
 * figures into bitmaps. renderFigure opens a context over the bitmap and passes a WxPainter to
 * figure::draw, which calls back into the shape and text methods. Shapes set both brush and pen
 * before drawing, so none depends on what the one before left, while the font is remembered from
 * text to text. Clips push and pop the context's state, so each clip needs its endClip.
 */
#include "window/plot_painter.h"

#include <wx/graphics.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace plot {

namespace {

constexpr double quarterTurn = 1.5707963267948966;  // radians, for text read upwards

wxString ascii(const std::string& text) { return wxString::FromAscii(text.c_str(), text.size()); }

// The faces of the figures: 9, 10 (bold) and 11 points.
wxFont fontOf(figure::Font font) {
    switch (font) {
    case figure::Font::Title: return wxFont(wxFontInfo(10).Bold());
    case figure::Font::Message: return wxFont(wxFontInfo(11));
    // Leaves the switch for the last return, which also covers a value outside the enum.
    case figure::Font::Label: break;
    }
    return wxFont(wxFontInfo(9));
}

}  // namespace

wxColour toWx(const figure::Colour& colour) { return wxColour(colour.r, colour.g, colour.b); }

WxPainter::WxPainter(wxGraphicsContext& gc, bool smooth) : gc_(gc) {
    gc_.SetAntialiasMode(smooth ? wxANTIALIAS_DEFAULT : wxANTIALIAS_NONE);
    // On cairo, smoothing of the fast kind: a quarter less time for the
    // channels' lines, and no difference to see.
    if (smooth && gc_.GetRenderer() == wxGraphicsRenderer::GetCairoRenderer())
        cairo_ = static_cast<cairo_t*>(gc_.GetNativeContext());
    // Comes after SetAntialiasMode, which sets cairo's own mode and would undo this. With
    // smoothing off or another renderer cairo_ stays null and this is skipped.
    if (cairo_) cairo_set_antialias(cairo_, CAIRO_ANTIALIAS_FAST);
}

// A null fill or stroke selects the transparent brush or pen, so the previous shape's cannot show
// through.
void WxPainter::use(const figure::Fill* fill, const figure::Stroke* stroke) {
    if (fill) {
        wxColour colour = toWx(fill->colour);
        // Clamped before the cast: opacity 0.5 gives 128, but an unclamped 1.2 would give 306 and
        // wrap to 50.
        colour.Set(colour.Red(), colour.Green(), colour.Blue(),
                   static_cast<unsigned char>(std::lround(255 * std::clamp(fill->opacity, 0.0, 1.0))));
        gc_.SetBrush(wxBrush(colour));
    } else {
        gc_.SetBrush(*wxTRANSPARENT_BRUSH);
    }
    if (stroke)
        gc_.SetPen(gc_.CreatePen(wxGraphicsPenInfo(toWx(stroke->colour), stroke->width,
                                                   stroke->dashed ? wxPENSTYLE_SHORT_DASH : wxPENSTYLE_SOLID)));
    else
        gc_.SetPen(*wxTRANSPARENT_PEN);
}

void WxPainter::rect(double x, double y, double width, double height, const figure::Fill* fill,
                     const figure::Stroke* stroke) {
    use(fill, stroke);
    gc_.DrawRectangle(x, y, width, height);
}

void WxPainter::line(double x1, double y1, double x2, double y2, const figure::Stroke& stroke) {
    use(nullptr, &stroke);
    gc_.StrokeLine(x1, y1, x2, y2);
}

void WxPainter::polyline(const std::vector<figure::Point>& points, const figure::Stroke& stroke) {
    if (points.empty()) return;
    wxGraphicsPath path = gc_.CreatePath();
    path.MoveToPoint(points[0].x, points[0].y);
    for (std::size_t k = 1; k < points.size(); ++k) path.AddLineToPoint(points[k].x, points[k].y);
    use(nullptr, &stroke);
    if (!stroke.fast) return gc_.StrokePath(path);
    const wxAntialiasMode smoothing = gc_.GetAntialiasMode();
    gc_.SetAntialiasMode(wxANTIALIAS_NONE);
    gc_.StrokePath(path);
    gc_.SetAntialiasMode(smoothing);
    // Restoring the mode through the context replaces cairo's setting, so the fast kind is chosen
    // again.
    if (cairo_) cairo_set_antialias(cairo_, CAIRO_ANTIALIAS_FAST);
}

void WxPainter::circle(double cx, double cy, double r, const figure::Fill* fill, const figure::Stroke* stroke) {
    use(fill, stroke);
    // DrawEllipse takes the bounding box: centre (10, 10) with radius 3 becomes a square of side 6
    // at (7, 7).
    gc_.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
}

void WxPainter::text(const std::string& text, double x, double top, figure::Font font, const figure::Colour& colour,
                     figure::Anchor anchor, bool upwards) {
    if (text.empty()) return;
    // Most texts share one face and colour: a graphics font is made only
    // when they change.
    if (!fontSet_ || font != font_ || colour != fontColour_) {
        gc_.SetFont(fontOf(font), toWx(colour));
        // Without this flag a first text in Label and black would match the fields' initial values
        // and be drawn with no font set.
        fontSet_ = true;
        font_ = font;
        fontColour_ = colour;
    }
    const wxString label = ascii(text);
    double width = 0, height = 0;
    // Measured after SetFont, since the extent depends on the font in use; Start needs no width.
    if (anchor != figure::Anchor::Start) gc_.GetTextExtent(label, &width, &height);
    // For a width of 40 at x = 100, Middle starts at 80 and End at 60. Upwards text runs towards
    // smaller y, so its shift is added to top instead.
    const double shift = anchor == figure::Anchor::Middle ? width / 2 : anchor == figure::Anchor::End ? width : 0;
    if (upwards)
        gc_.DrawText(label, x, top + shift, quarterTurn);
    else
        gc_.DrawText(label, x - shift, top);
}

void WxPainter::clip(const figure::Rect& a) {
    gc_.PushState();
    gc_.Clip(a.x, a.y, a.width, a.height);
}

void WxPainter::endClip() { gc_.PopState(); }

void renderFigure(const figure::Figure& f, wxBitmap& bitmap, bool antialias) {
    wxMemoryDC dc(bitmap);
    {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        WxPainter painter(*gc, antialias);
        figure::draw(f, bitmap.GetWidth(), bitmap.GetHeight(), painter);
    }  // the context goes before the device context lets go of the bitmap
    dc.SelectObject(wxNullBitmap);
}

wxBitmap renderFigure(const figure::Figure& f, wxSize size, bool antialias) {
    // At least one pixel each way, so a 0 by 300 size still gives a valid 1 by 300 bitmap.
    wxBitmap bitmap(std::max(1, size.x), std::max(1, size.y), 24);
    renderFigure(f, bitmap, antialias);
    return bitmap;
}

}  // namespace plot
