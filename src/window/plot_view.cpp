#include "window/plot_view.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "logic/formats/output_file.h"

namespace plot {

namespace {

constexpr int channels = tables::channels;
constexpr double quarterTurn = 1.5707963267948966;  // radians, for the y axis title

wxColour toWx(const figure::Colour& colour) { return wxColour(colour.r, colour.g, colour.b); }

wxString ascii(const std::string& text) { return wxString::FromAscii(text.c_str(), text.size()); }

}  // namespace

wxColour channelColour(int channel) { return toWx(figure::channelColour(channel)); }

wxColour defectColour(acquisition::DefectKind kind) { return toWx(figure::defectColour(kind)); }

PlotView::PlotView(wxWindow* parent, const AcquisitionState& state)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(640, 400)), state_(&state) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);  // the drawing covers every pixel
    Bind(wxEVT_PAINT, &PlotView::onPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        Refresh();
        event.Skip();
    });
}

figure::Figure PlotView::shownFigure() const {
    // What a detached view reads: nothing measured yet.
    static const AcquisitionState nothing{};
    return viewInfo().figure(state_ ? *state_ : nothing, settings_);
}

PlotView::Layout PlotView::layout(wxSize size) const {
    const figure::Figure f = shownFigure();
    const figure::Layout l = figure::layout(f, size.x, size.y);
    Layout out;
    out.empty = f.empty();
    out.message = f.message;
    out.area = wxRect(l.area.x, l.area.y, l.area.width, l.area.height);
    out.x = f.x;
    out.y = f.y;
    out.xTicks = l.xTicks;
    out.yTicks = l.yTicks;
    out.toX = l.toX;
    out.toY = l.toY;
    return out;
}

std::vector<std::string> PlotView::legend() const {
    std::vector<std::string> entries(channels);
    for (int c = 0; c < channels; ++c) entries[c] = "channel " + std::to_string(c);
    // The scan's figure with every channel shown names each one's line.
    if (view_ == viewIndex("DAC scan") && state_)
        for (const figure::LegendEntry& entry : figure::scanFigure(state_->scanPoints).legend)
            if (entry.channel >= 0 && entry.channel < channels) entries[entry.channel] = entry.text;
    return entries;
}

namespace {

wxFont labelFont() { return wxFont(wxFontInfo(9)); }

wxRect plotArea(const figure::Layout& lay) { return wxRect(lay.area.x, lay.area.y, lay.area.width, lay.area.height); }

// The legend: a line of entries, or one row per channel with its fit for the scan.
void drawLegend(wxGraphicsContext& gc, const figure::Figure& f, const figure::Layout& lay) {
    gc.SetFont(labelFont(), toWx(figure::textColour));
    for (std::size_t i = 0; i < f.legend.size(); ++i) {
        const figure::LegendEntry& entry = f.legend[i];
        const double x = lay.legendAt[i].x, y = lay.legendAt[i].y;
        switch (entry.swatch) {
        case figure::LegendEntry::Swatch::Line:
            gc.SetPen(wxPen(toWx(entry.colour), figure::swatchWidth));
            gc.StrokeLine(x, y + 7, x + 18, y + 7);
            break;
        case figure::LegendEntry::Swatch::Ring: {
            const double r = figure::markRadius - 1;
            gc.SetPen(wxPen(toWx(entry.colour), figure::markWidth));
            gc.SetBrush(*wxTRANSPARENT_BRUSH);
            gc.DrawEllipse(x + 9 - r, y + 7 - r, 2 * r, 2 * r);
            break;
        }
        case figure::LegendEntry::Swatch::Box:
            gc.SetPen(wxPen(toWx(figure::messageColour), 1));
            gc.SetBrush(wxBrush(toWx(entry.colour)));
            gc.DrawRectangle(x + 3.5, y + 2.5, 12, 10);
            break;
        }
        gc.DrawText(ascii(entry.text), x + figure::legendSwatch, y);
    }
}

// Grid, frame, ticks and their labels, and the axes' titles.
void drawAxes(wxGraphicsContext& gc, const figure::Figure& f, const figure::Layout& lay) {
    const wxRect area = plotArea(lay);
    const wxColour text = toWx(figure::textColour);
    gc.SetPen(wxPen(toWx(figure::gridColour), 1));
    for (int k = 0; k < lay.xTicks.count; ++k) {
        const double px = std::round(lay.toX.toPixel(lay.xTicks.value(k))) + 0.5;
        gc.StrokeLine(px, area.y, px, area.GetBottom());
    }
    for (int k = 0; k < lay.yTicks.count; ++k) {
        const double py = std::round(lay.toY.toPixel(lay.yTicks.value(k))) + 0.5;
        gc.StrokeLine(area.x, py, area.GetRight(), py);
    }
    gc.SetPen(wxPen(text, 1));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRectangle(area.x + 0.5, area.y + 0.5, area.width - 1, area.height - 1);
    gc.SetFont(labelFont(), text);
    for (int k = 0; k < lay.xTicks.count; ++k) {
        const double px = std::round(lay.toX.toPixel(lay.xTicks.value(k))) + 0.5;
        gc.StrokeLine(px, area.GetBottom(), px, area.GetBottom() + 5);
        const wxString label = ascii(plot_math::tickLabel(lay.xTicks, k));
        double width, height;
        gc.GetTextExtent(label, &width, &height);
        gc.DrawText(label, px - width / 2, area.GetBottom() + 7);
    }
    for (int k = 0; k < lay.yTicks.count; ++k) {
        const double py = std::round(lay.toY.toPixel(lay.yTicks.value(k))) + 0.5;
        gc.StrokeLine(area.x - 5, py, area.x, py);
        const wxString label = ascii(figure::yTickLabel(f, lay.yTicks, k));
        double width, height;
        gc.GetTextExtent(label, &width, &height);
        gc.DrawText(label, area.x - 8 - width, py - height / 2);
    }
    const wxString xTitle = ascii(f.xTitle), yTitle = ascii(f.yTitle);
    double width, height;
    gc.GetTextExtent(xTitle, &width, &height);
    gc.DrawText(xTitle, area.x + (area.width - width) / 2, area.GetBottom() + 26);
    gc.GetTextExtent(yTitle, &width, &height);
    gc.DrawText(yTitle, 8, area.y + (area.height + width) / 2, quarterTurn);
}

// The data, clipped to the plot area: the defect map, the channels, the marks on top.
void drawData(wxGraphicsContext& gc, const figure::Figure& f, const figure::Layout& lay) {
    const wxRect area = plotArea(lay);
    gc.PushState();
    gc.Clip(area.x + 1, area.y + 1, area.width - 2, area.height - 2);
    gc.SetPen(*wxTRANSPARENT_PEN);
    for (std::size_t row = 0; row < f.map.rows.size(); ++row)
        for (const figure::CellMap::Run& run : f.map.runs(static_cast<int>(row))) {
            if (run.value == figure::CellMap::hidden) continue;
            const figure::Rect box = figure::mapBox(lay, static_cast<int>(row), run.first, run.count);
            gc.SetBrush(wxBrush(toWx(f.map.colour(static_cast<int>(row), run.first))));
            gc.DrawRectangle(box.x, box.y, box.width, box.height);
        }
    for (const figure::Series& s : f.series) {
        const wxColour colour = toWx(figure::seriesColour(s));
        switch (s.style) {
        case figure::Series::Style::Line: {
            // A value that is not finite breaks the line.
            wxGraphicsPath path = gc.CreatePath();
            bool drawing = false;
            for (std::size_t k = 0; k < s.x.size(); ++k) {
                if (!std::isfinite(s.x[k]) || !std::isfinite(s.y[k])) {
                    drawing = false;
                    continue;
                }
                const double px = lay.toX.toPixel(s.x[k]), py = lay.toY.toPixel(s.y[k]);
                if (drawing)
                    path.AddLineToPoint(px, py);
                else
                    path.MoveToPoint(px, py);
                drawing = true;
            }
            // Older events of the persistence: thin and without anti-aliasing,
            // fifteen of them cost no more than the last event's line.
            const bool faded = s.fade > 0;
            const wxAntialiasMode antialias = gc.GetAntialiasMode();
            if (faded) gc.SetAntialiasMode(wxANTIALIAS_NONE);
            gc.SetPen(wxPen(colour, faded ? 1 : s.reference ? figure::referenceWidth : figure::lineWidth));
            gc.StrokePath(path);
            if (faded) gc.SetAntialiasMode(antialias);
            break;
        }
        case figure::Series::Style::Points:
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.SetBrush(wxBrush(colour));
            for (std::size_t k = 0; k < s.x.size(); ++k)
                if (std::isfinite(s.x[k]) && std::isfinite(s.y[k]))
                    gc.DrawRectangle(lay.toX.toPixel(s.x[k]) - figure::pointSize / 2,
                                     lay.toY.toPixel(s.y[k]) - figure::pointSize / 2, figure::pointSize,
                                     figure::pointSize);
            break;
        case figure::Series::Style::Fit:
            if (s.x.size() != 2) break;
            gc.SetPen(wxPen(colour, figure::fitWidth));
            gc.StrokeLine(lay.toX.toPixel(s.x[0]), lay.toY.toPixel(s.y[0]), lay.toX.toPixel(s.x[1]),
                          lay.toY.toPixel(s.y[1]));
            break;
        }
    }
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    for (const figure::Mark& m : f.marks) {
        const double r = figure::markRadius;
        gc.SetPen(wxPen(defectColour(m.kind), figure::markWidth));
        gc.DrawEllipse(lay.toX.toPixel(m.x) - r, lay.toY.toPixel(m.y) - r, 2 * r, 2 * r);
    }
    gc.PopState();
}

}  // namespace

void PlotView::draw(wxGraphicsContext& gc, wxSize size) const {
    const figure::Figure f = shownFigure();
    const figure::Layout lay = figure::layout(f, size.x, size.y);

    gc.SetAntialiasMode(antialias_ ? wxANTIALIAS_DEFAULT : wxANTIALIAS_NONE);
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(toWx(figure::background)));
    gc.DrawRectangle(0, 0, size.x, size.y);
    const wxFont bold(wxFontInfo(10).Bold());
    gc.SetFont(bold, toWx(figure::textColour));
    gc.DrawText(ascii(f.title), figure::titleLeft, figure::titleTop);
    if (!f.warning.empty()) {
        gc.SetFont(bold, toWx(figure::warningColour));
        gc.DrawText(ascii(f.warning), lay.warningX, figure::titleTop);
    }
    drawLegend(gc, f, lay);
    if (f.empty()) {
        const wxRect area = plotArea(lay);
        gc.SetFont(wxFont(wxFontInfo(11)), toWx(figure::messageColour));
        const wxString message = ascii(f.message);
        double width, height;
        gc.GetTextExtent(message, &width, &height);
        gc.DrawText(message, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return;
    }
    drawAxes(gc, f, lay);
    drawData(gc, f, lay);
}

wxBitmap PlotView::render(wxSize size) const {
    wxBitmap bitmap(std::max(1, size.x), std::max(1, size.y), 24);
    wxMemoryDC dc(bitmap);
    {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        draw(*gc, size);
    }  // the context goes before the device context lets go of the bitmap
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

void PlotView::onPaint(wxPaintEvent&) {
    const auto start = std::chrono::steady_clock::now();
    wxPaintDC dc(this);
    // Drawn offscreen, then copied: on the window's own surface the
    // persistence's many lines cost several times as much.
    dc.DrawBitmap(render(GetClientSize()), 0, 0);
    ++paints_;
    lastDrawMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool PlotView::save(const std::string& name, std::string& failure) const {
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    const wxImage image = render(GetClientSize()).ConvertToImage();
    wxMemoryOutputStream png;
    {
        wxLogNull quiet;  // the outcome goes to the terminal, not to a log box
        if (!image.SaveFile(png, wxBITMAP_TYPE_PNG)) {
            failure = "Cannot write " + name + ": the image could not be encoded\n";
            return false;
        }
    }
    std::string bytes(png.GetLength(), '\0');
    png.CopyTo(bytes.data(), bytes.size());
    text_files::OutputFile file(name);
    file.write(bytes);
    if (!file.close()) {
        failure = file.failureMessage();
        return false;
    }
    return true;
}

}  // namespace plot
