// The figures' painter on the toolkit's graphics context, and a figure drawn
// into a bitmap with it: what the plot window shows and Save writes.
#pragma once
#include <wx/wx.h>

#include "logic/pages/painter.h"

class wxGraphicsContext;

namespace plot {

wxColour toWx(const figure::Colour& colour);

class WxPainter : public figure::Painter {
public:
    explicit WxPainter(wxGraphicsContext& gc);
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
};

// The figure drawn at the given size. Tests turn smoothing off to find exact
// colours at exact pixels.
wxBitmap renderFigure(const figure::Figure& figure, wxSize size, bool antialias = true);

}  // namespace plot
