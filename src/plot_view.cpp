/*
 * Draws the last event, the pedestals or the DAC scan from tables it reaches through the pointers
 * in sources_, on screen or into a PNG. layout() turns a size into the plot area, axis ranges,
 * ticks and value-to-pixel maps, or into a message when there is nothing to show, and draw()
 * follows that result. onPaint() runs draw() on the window, while save() runs it on a bitmap
 * through render(), so both show the same picture. Points, fits and layout are worked out anew on
 * each drawing, so changed data needs a repaint and nothing else.
 */
#include "plot_view.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "logic/output_file.h"

namespace plot {

namespace {

constexpr int channels = tables::channels;
constexpr int cells = tables::cells;

// Fixed margins keep the layout computable without a device context.
constexpr int axisTitleRoom = 40;  // the y axis title, the tick marks and gaps
constexpr int labelCharWidth = 7;  // wide enough for the digits of the 9-point font
constexpr int marginRight = 20;
constexpr int marginBottom = 52;
constexpr int titleHeight = 26;
constexpr int legendRowHeight = 18;
constexpr int legendGap = 8;
constexpr double quarterTurn = 1.5707963267948966;  // radians, for the y axis title

const wxColour textColour(0, 0, 0);
const wxColour gridColour(228, 228, 228);
const wxColour messageColour(96, 96, 96);
const wxColour warningColour(150, 40, 0);

// digits counts significant digits, not decimals: with 4, 0.123456 becomes 0.1235 and 1234567
// becomes 1.235e+06. to_chars writes no terminating zero, so the string is built from the end
// pointer.
std::string shortNumber(double value, int digits = 4) {
    char text[48];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    return std::string(text, result.ptr);
}

wxString ascii(const std::string& text) { return wxString::FromAscii(text.c_str(), text.size()); }

}  // namespace

// The index is not checked and must lie below channels. Legend, curves and fit lines all take
// their colour from here, which is what ties them together.
wxColour channelColour(int channel) {
    static const wxColour colours[channels] = {wxColour(31, 119, 180), wxColour(214, 39, 40), wxColour(44, 160, 44),
                                               wxColour(148, 103, 189)};
    return colours[channel];
}

// Each view has its own file, so saving one leaves the pictures of the others alone. The last
// return serves a value outside the enumerators.
const char* fileName(View view) {
    switch (view) {
    case View::Event: return "EVENT_PLOT.png";
    case View::Pedestals: return "PED_PLOT.png";
    case View::Scan: return "SCAN_PLOT.png";
    }
    return "PLOT.png";
}

PlotView::PlotView(wxWindow* parent, const Sources& sources)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(640, 400)), sources_(sources) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);  // the drawing covers every pixel
    Bind(wxEVT_PAINT, &PlotView::onPaint, this);
    // The layout depends on the window size, so a resize redraws everything; Skip() lets the
    // default size handling run as well.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        Refresh();
        event.Skip();
    });
}

// The event and pedestal views have one point per cell, the scan one per finished step. A missing
// scan counts as 0 points, which keeps loops over pointCount() from touching the null pointer.
int PlotView::pointCount() const {
    if (view_ == View::Scan) return sources_.scan ? static_cast<int>(sources_.scan->size()) : 0;
    return cells;
}

// Has no null check of its own: k must lie below pointCount().
double PlotView::pointX(int k) const { return view_ == View::Scan ? (*sources_.scan)[k].code : k; }

// Reads the tables unchecked, so layout() tests the view's table before it asks for values. With
// minusPedestals_ set, sample 612 over pedestal 600 gives 12.
double PlotView::pointY(int channel, int k) const {
    switch (view_) {
    case View::Event: {
        const double sample = (*sources_.samples)[channel][k];
        return minusPedestals_ ? sample - (*sources_.pedestals)[channel][k] : sample;
    }
    case View::Pedestals: return (*sources_.pedestals)[channel][k];
    case View::Scan: return (*sources_.scan)[k].average[channel];
    }
    return 0;
}

// The left margin depends on the y labels, and these on the y ticks, which need only the height.
// So the area starts with a provisional left edge, the y ticks are chosen, the edge is corrected,
// and only then are the x ticks chosen from the final width.
PlotView::Layout PlotView::layout(wxSize size) const {
    Layout out;
    const int shown = static_cast<int>(std::count(shown_.begin(), shown_.end(), true));
    // Fit texts are long, so the scan gives each shown channel its own row, while the other views
    // share one. Three shown channels put the top at 26 + 3 * 18 + 8 = 88 for the scan, and at 26
    // + 18 + 8 = 52 otherwise.
    const int legendRows = view_ == View::Scan ? shown : (shown > 0 ? 1 : 0);
    const int top = titleHeight + legendRows * legendRowHeight + legendGap;
    // The left edge moves with the y labels' length, below.
    const int defaultLeft = axisTitleRoom + labelCharWidth * 5;
    // The lower bound of 1 keeps the area from getting a zero or negative size in a window smaller
    // than its margins.
    out.area = wxRect(defaultLeft, top, std::max(1, size.x - defaultLeft - marginRight),
                      std::max(1, size.y - top - marginBottom));

    switch (view_) {
    case View::Event:
        if (!sources_.samples || !sources_.readout || sources_.readout->kind == Readout::Kind::None)
            out.message = "No event read yet: type r, or run ped, read or read_dc.";
        break;
    case View::Pedestals:
        if (!sources_.pedestals || !sources_.pedestalsKnown || !*sources_.pedestalsKnown)
            out.message = "No pedestals yet: type ped, loadped or read.";
        break;
    case View::Scan:
        if (!sources_.scan || sources_.scan->empty()) out.message = "No DAC scan in this session yet: type scan.";
        break;
    }
    if (out.message.empty() && shown == 0) out.message = "Every channel is hidden.";
    // Ranges, ticks and maps stay unset on this path; only the area is usable, and draw() centres
    // the message in it.
    if (!out.message.empty()) return out;

    plot_math::Extent xs, ys;
    const int n = pointCount();
    for (int k = 0; k < n; ++k) xs.add(pointX(k));
    // Hidden channels do not count towards the y range, so hiding one with large values rescales
    // the axis to the rest.
    for (int c = 0; c < channels; ++c)
        if (shown_[c])
            for (int k = 0; k < n; ++k) ys.add(pointY(c, k));
    out.empty = false;
    out.x = plot_math::axisRange(xs);
    out.y = plot_math::axisRange(ys);
    // Asks for about one tick per 50 pixels, but at least 2: a height of 296 gives 296 / 50 = 5.
    out.yTicks = plot_math::roundTicks(out.y, std::max(2, out.area.height / 50));
    // The left margin makes room for the longest y label.
    std::size_t longest = 1;
    for (int k = 0; k < out.yTicks.count; ++k) longest = std::max(longest, plot_math::tickLabel(out.yTicks, k).size());
    // A longest label of 4 characters gives 40 + 7 * 4 = 68 in place of the provisional 75.
    const int left = axisTitleRoom + labelCharWidth * static_cast<int>(longest);
    // SetLeft moves the rectangle without changing its width, so the width has to be set again to
    // keep the right margin.
    out.area.SetLeft(left);
    out.area.SetWidth(std::max(1, size.x - left - marginRight));
    out.xTicks = plot_math::roundTicks(out.x, std::max(2, out.area.width / 90));
    out.toX = {out.x.low, out.x.high, static_cast<double>(out.area.x), static_cast<double>(out.area.GetRight())};
    // Pixel rows grow downwards, so the low end of the y range goes to the bottom edge and the
    // high end to the top.
    out.toY = {out.y.low, out.y.high, static_cast<double>(out.area.GetBottom()), static_cast<double>(out.area.y)};
    return out;
}

std::string PlotView::title() const {
    switch (view_) {
    case View::Event:
        if (!minusPedestals_) return "Last event, samples as read";
        return sources_.pedestalsKnown && *sources_.pedestalsKnown
                   ? "Last event, minus the pedestals"
                   : "Last event, minus the pedestals (none yet: zeros)";
    case View::Pedestals: return "Pedestals in memory";
    case View::Scan: {
        const std::size_t steps = sources_.scan ? sources_.scan->size() : 0;
        return "DAC scan: " + std::to_string(steps) + (steps == 1 ? " step" : " steps");
    }
    }
    return {};
}

// The readout state describes the last event only, so the other views get no warning. Complete and
// None yield an empty text, which draw() leaves out.
std::string PlotView::warning() const {
    if (view_ != View::Event || !sources_.readout) return {};
    switch (sources_.readout->kind) {
    case Readout::Kind::Short:
        return "INCOMPLETE: " + std::to_string(sources_.readout->words) + " of " +
               std::to_string(event_packet::packetWords) + " words";
    // Read() leaves the sample table untouched when it finds no board, hence the wording.
    case Readout::Kind::NoBoard: return "NO BOARD: samples left from before";
    case Readout::Kind::Failed: return "READOUT FAILED";
    default: return {};
    }
}

// Fits all points of the channel, hidden or not, and is recomputed on each call: legend() needs it
// for the text and draw() for the line. Callers must test defined before using the slope or
// offset.
plot_math::LineFit PlotView::scanFit(int channel) const {
    const int n = pointCount();
    std::vector<double> x(n), y(n);
    for (int k = 0; k < n; ++k) {
        x[k] = pointX(k);
        y[k] = pointY(channel, k);
    }
    return plot_math::fitLine(x.data(), y.data(), x.size());
}

// Holds an entry for hidden channels too, so that the index stays the channel number; draw() skips
// the hidden ones.
std::vector<std::string> PlotView::legend() const {
    std::vector<std::string> entries(channels);
    for (int c = 0; c < channels; ++c) {
        entries[c] = "channel " + std::to_string(c);
        if (view_ != View::Scan || !sources_.scan) continue;
        const plot_math::LineFit fit = scanFit(c);
        if (fit.defined)
            entries[c] += ": slope " + shortNumber(fit.slope) + " counts/code, offset " + shortNumber(fit.offset) +
                          ", largest residual " + shortNumber(fit.largestResidual, 3);
        else
            entries[c] += ": a line needs two DAC codes";
    }
    return entries;
}

// Later drawing covers earlier drawing, so the order matters: white ground, heading, legend, grid,
// frame and labels, then the data. size must be that of the surface behind gc, because all
// positions derive from it.
void PlotView::draw(wxGraphicsContext& gc, wxSize size) const {
    gc.SetAntialiasMode(antialias_ ? wxANTIALIAS_DEFAULT : wxANTIALIAS_NONE);
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(*wxWHITE_BRUSH);
    gc.DrawRectangle(0, 0, size.x, size.y);

    const wxFont font(wxFontInfo(9));
    const wxFont bold(wxFontInfo(10).Bold());
    gc.SetFont(bold, textColour);
    const wxString heading = ascii(title());
    gc.DrawText(heading, 10, 6);
    const std::string warn = warning();
    if (!warn.empty()) {
        double width, height;
        // The heading's width places the warning 16 pixels to its right: a heading 180 wide puts
        // it at 10 + 180 + 16 = 206.
        gc.GetTextExtent(heading, &width, &height);
        gc.SetFont(bold, warningColour);
        gc.DrawText(ascii(warn), 10 + width + 16, 6);
    }

    const Layout lay = layout(size);
    // Legend: one row for the line views, one row per channel with its fit for the scan.
    gc.SetFont(font, textColour);
    const std::vector<std::string> entries = legend();
    double x = 10, y = titleHeight;
    for (int c = 0; c < channels; ++c) {
        // With only a message to show, the legend would name curves that are not there.
        if (!shown_[c] || lay.empty) continue;
        gc.SetPen(wxPen(channelColour(c), 3));
        gc.StrokeLine(x, y + 7, x + 18, y + 7);
        const wxString text = ascii(entries[c]);
        gc.DrawText(text, x + 24, y);
        // Scan entries go down one row each; the others advance along a single row by their
        // measured width, so a text 60 wide starting at x = 10 puts the next entry at 10 + 24 + 60
        // + 20 = 114.
        if (view_ == View::Scan) {
            y += legendRowHeight;
        } else {
            double width, height;
            gc.GetTextExtent(text, &width, &height);
            x += 24 + width + 20;
        }
    }

    const wxRect& area = lay.area;
    // Must return here, since the ticks and maps used below are not set for an empty layout.
    if (lay.empty) {
        gc.SetFont(wxFont(wxFontInfo(11)), messageColour);
        const wxString message = ascii(lay.message);
        double width, height;
        gc.GetTextExtent(message, &width, &height);
        gc.DrawText(message, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return;
    }

    // Grid, frame, ticks and their labels.
    gc.SetPen(wxPen(gridColour, 1));
    for (int k = 0; k < lay.xTicks.count; ++k) {
        // Rounding and adding a half centres the one-pixel line on a pixel column, 120.3 becoming
        // 120.5; on a whole coordinate antialiasing would smear it over two columns.
        const double px = std::round(lay.toX.toPixel(lay.xTicks.value(k))) + 0.5;
        gc.StrokeLine(px, area.y, px, area.GetBottom());
    }
    for (int k = 0; k < lay.yTicks.count; ++k) {
        const double py = std::round(lay.toY.toPixel(lay.yTicks.value(k))) + 0.5;
        gc.StrokeLine(area.x, py, area.GetRight(), py);
    }
    gc.SetPen(wxPen(textColour, 1));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    // With the half-pixel shift, a width reduced by 1 puts the right edge on the area's last pixel
    // column, and the height works the same way for the bottom.
    gc.DrawRectangle(area.x + 0.5, area.y + 0.5, area.width - 1, area.height - 1);
    gc.SetFont(font, textColour);
    for (int k = 0; k < lay.xTicks.count; ++k) {
        // The same rounding as for the grid, so that each tick mark continues its grid line.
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
        const wxString label = ascii(plot_math::tickLabel(lay.yTicks, k));
        double width, height;
        gc.GetTextExtent(label, &width, &height);
        // Labels end 8 pixels left of the area whatever their length; layout() sized the left
        // margin for the longest one.
        gc.DrawText(label, area.x - 8 - width, py - height / 2);
    }
    const wxString xTitle = view_ == View::Scan ? "DAC code" : "cell";
    const wxString yTitle = view_ == View::Scan                       ? "channel average (ADC counts)"
                            : view_ == View::Event && minusPedestals_ ? "ADC counts minus pedestal"
                                                                      : "ADC counts";
    double width, height;
    gc.GetTextExtent(xTitle, &width, &height);
    gc.DrawText(xTitle, area.x + (area.width - width) / 2, area.GetBottom() + 26);
    gc.GetTextExtent(yTitle, &width, &height);
    // The turned text runs upwards from its starting point, so it starts half its width below the
    // middle: with top 52, height 296 and width 80 it runs from 240 up to 160, centred on 200.
    gc.DrawText(yTitle, 8, area.y + (area.height + width) / 2, quarterTurn);

    // The data, clipped to the plot area.
    gc.PushState();
    // Clipping one pixel inside the area keeps the data off the frame. The saved state is what
    // lifts the clip again at the end.
    gc.Clip(area.x + 1, area.y + 1, area.width - 2, area.height - 2);
    const int n = pointCount();
    for (int c = 0; c < channels; ++c) {
        if (!shown_[c]) continue;
        const wxColour colour = channelColour(c);
        if (view_ == View::Scan) {
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.SetBrush(wxBrush(colour));
            for (int k = 0; k < n; ++k)
                gc.DrawRectangle(lay.toX.toPixel(pointX(k)) - 2.5, lay.toY.toPixel(pointY(c, k)) - 2.5, 5, 5);
            const plot_math::LineFit fit = scanFit(c);
            if (fit.defined) {
                gc.SetPen(wxPen(colour, 1));
                // The fit is drawn across the whole x range, beyond the first and last points, and
                // may leave the y range; the clip cuts it there.
                gc.StrokeLine(lay.toX.toPixel(lay.x.low), lay.toY.toPixel(fit.slope * lay.x.low + fit.offset),
                              lay.toX.toPixel(lay.x.high), lay.toY.toPixel(fit.slope * lay.x.high + fit.offset));
            }
        } else {
            wxGraphicsPath path = gc.CreatePath();
            // Only the per-cell views get here, so n equals cells and point 0 exists. One path per
            // channel is stroked as a whole, which joins the segments.
            path.MoveToPoint(lay.toX.toPixel(pointX(0)), lay.toY.toPixel(pointY(c, 0)));
            for (int k = 1; k < n; ++k) path.AddLineToPoint(lay.toX.toPixel(pointX(k)), lay.toY.toPixel(pointY(c, k)));
            gc.SetPen(wxPen(colour, 2));
            gc.StrokePath(path);
        }
    }
    gc.PopState();
}

wxBitmap PlotView::render(wxSize size) const {
    // A bitmap needs at least one pixel each way, so a window with no client area still gives a
    // valid one.
    wxBitmap bitmap(std::max(1, size.x), std::max(1, size.y), 24);
    wxMemoryDC dc(bitmap);
    {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        draw(*gc, size);
    }  // the context goes before the device context lets go of the bitmap
    // The bitmap is released from the device context before it is handed out, as it must not stay
    // selected while others use it.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

void PlotView::onPaint(wxPaintEvent&) {
    const auto start = std::chrono::steady_clock::now();
    // A paint handler has to create this object: it marks the region as repainted, without which
    // paint events may keep coming.
    wxPaintDC dc(this);
    {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        draw(*gc, GetClientSize());
    }
    // The graphics context is already destroyed here, so the time includes any drawing it held
    // back until then.
    ++paints_;
    lastDrawMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Saves the current view at the window's present size. The picture is encoded in memory before the
// file is opened, so an encoding failure touches no file. failure is set only when the result is
// false.
bool PlotView::save(const std::string& name, std::string& failure) const {
    // Registered once, on the first save that finds no PNG handler; wxImage then owns the handler
    // and deletes it.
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
    // The string is sized to the stream first because CopyTo fills existing storage; PNG data may
    // contain zero bytes, so the length has to be carried along.
    std::string bytes(png.GetLength(), '\0');
    png.CopyTo(bytes.data(), bytes.size());
    text_files::OutputFile file(name);
    file.write(bytes);
    // The outcome is judged at close, after the bytes have been handed over.
    if (!file.close()) {
        failure = file.failureMessage();
        return false;
    }
    return true;
}

}  // namespace plot
