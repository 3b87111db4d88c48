// The figures' painter on the toolkit's graphics context, and a figure drawn
// into a bitmap with it: what the plot window shows and Save writes.
#pragma once
#include <wx/wx.h>

#include "logic/pages/painter.h"

class wxGraphicsContext;
typedef struct _cairo cairo_t;

namespace plot {

wxColour toWx(const figure::Colour& colour);

class WxPainter : public figure::Painter {
public:
    // Smooth: anti-aliased shapes; off, every pixel is exactly its colour.
    WxPainter(wxGraphicsContext& gc, bool smooth);
    void rect(double x, double y, double width, double height, const figure::Fill* fill,
              const figure::Stroke* stroke) override;
    void line(double x1, double y1, double x2, double y2, const figure::Stroke& stroke) override;
    void polyline(const std::vector<figure::Point>& points, const figure::Stroke& stroke) override;
    void circle(double cx, double cy, double r, const figure::Fill* fill, const figure::Stroke* stroke) override;
    void text(const std::string& text, double x, double top, figure::Font font, const figure::Colour& colour,
              figure::Anchor anchor, bool upwards) override;
    void clip(const figure::Rect& area) override;
    void endClip() override;

private:
    void use(const figure::Fill* fill, const figure::Stroke* stroke);
    wxGraphicsContext& gc_;
    cairo_t* cairo_ = nullptr;  // the context underneath, when it is cairo's
    bool fontSet_ = false;
    figure::Font font_ = figure::Font::Label;
    figure::Colour fontColour_{0, 0, 0};
};

// The figure drawn at the given size. Tests turn smoothing off to find exact
// colours at exact pixels.
wxBitmap renderFigure(const figure::Figure& figure, wxSize size, bool antialias = true);
// The same into a bitmap kept from one drawing to the next, at its size.
void renderFigure(const figure::Figure& figure, wxBitmap& bitmap, bool antialias = true);

}  // namespace plot
