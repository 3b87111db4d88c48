#include "window/plot_view.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <chrono>

#include "logic/formats/output_file.h"
#include "window/plot_painter.h"

namespace plot {

wxColour channelColour(int channel) { return toWx(figure::channelColour(channel)); }

wxColour defectColour(acquisition::DefectKind kind) { return toWx(figure::defectColour(kind)); }

// Keeps only the address of the state, which must stay valid until detach() or the end of this
// window.
PlotView::PlotView(wxWindow* parent, const AcquisitionState& state)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(640, 400)), state_(&state) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);  // the drawing covers every pixel
    Bind(wxEVT_PAINT, &PlotView::onPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // The layout depends on the whole size, so a resize invalidates the entire window and not
        // just the strip uncovered. Skip() then lets the toolkit's own size handling run.
        Refresh();
        event.Skip();
    });
}

figure::Figure PlotView::shownFigure() const {
    // What a detached view reads: nothing measured yet.
    static const AcquisitionState nothing{};
    return viewInfo().figure(state_ ? *state_ : nothing, settings_);
}

wxBitmap PlotView::render(wxSize size) const { return renderFigure(shownFigure(), size); }

void PlotView::onPaint(wxPaintEvent&) {
    const auto start = std::chrono::steady_clock::now();
    wxPaintDC dc(this);
    // Drawn offscreen, then copied: on the window's own surface the
    // persistence's many lines cost several times as much. One bitmap
    // serves every paint at a size.
    const wxSize size(std::max(1, GetClientSize().x), std::max(1, GetClientSize().y));
    if (!buffer_.IsOk() || buffer_.GetSize() != size) buffer_ = wxBitmap(size, 24);
    renderFigure(shownFigure(), buffer_);
    dc.DrawBitmap(buffer_, 0, 0);
    ++paints_;
    lastDrawMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Encodes the whole PNG in memory first, so an encoding failure returns before the output file is
// even constructed.
bool PlotView::save(const std::string& name, std::string& failure) const {
    // PNG encoding needs a registered handler. The check keeps repeated saves from adding another,
    // and wxImage owns the one added.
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
    // Sized beforehand, because CopyTo() fills an existing buffer and does not grow it.
    std::string bytes(png.GetLength(), '\0');
    png.CopyTo(bytes.data(), bytes.size());
    text_files::OutputFile file(name);
    file.write(bytes);
    // Success is judged here and not after write(), so close() must be called before the outcome
    // is reported.
    if (!file.close()) {
        failure = file.failureMessage();
        return false;
    }
    return true;
}

}  // namespace plot
