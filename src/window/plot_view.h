// The plot area of the plot window: draws one of the views of the tester's
// tables (the last event, the pedestals, the DAC scan, the noise, gain and
// defects per cell) on the toolkit's graphics context. Each view is a
// display-free figure (logic/figure.h) drawn here as the board report writes
// it as SVG. The window paints with it and Save writes what it draws.
#pragma once
#include <wx/wx.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/acquisition_state.h"
#include "logic/analysis/plot_math.h"
#include "logic/board/acquisition.h"
#include "logic/board/event_packet.h"
#include "logic/board/tables.h"
#include "logic/pages/figure.h"
#include "window/plot_views.h"

class wxGraphicsContext;

namespace plot {

// What the views show of the acquisition.
using Readout = acquisition::Readout;
using ScanPoint = acquisition::ScanPoint;

// One fixed colour per channel, the same in every view.
wxColour channelColour(int channel);
// The colour of a defect kind's marks and map cells.
wxColour defectColour(acquisition::DefectKind kind);

class PlotView : public wxWindow {
public:
    // The views read the engine's own state, never a copy.
    PlotView(wxWindow* parent, const AcquisitionState& state);

    // The view shown: its row in views().
    void setView(int view) { view_ = view >= 0 && view < viewCount() ? view : 0; }
    int view() const { return view_; }
    const ViewInfo& viewInfo() const { return views()[view_]; }
    // What the toolbar set.
    ViewSettings& settings() { return settings_; }
    const ViewSettings& settings() const { return settings_; }
    void setChannelShown(int channel, bool shown) { settings_.shown[channel] = shown; }
    bool channelShown(int channel) const { return settings_.shown[channel]; }
    void setMinusPedestals(bool minus) { settings_.minusPedestals = minus; }
    bool minusPedestals() const { return settings_.minusPedestals; }
    // The Gain view shows each cell's INL instead of its gain.
    void setShowInl(bool inl) { settings_.showInl = inl; }
    bool showInl() const { return settings_.showInl; }
    // The Event view draws the events before the last one of a run, fading.
    void setPersistence(bool on) { settings_.persistence = on; }
    bool persistence() const { return settings_.persistence; }
    // The channel the Histogram view shows.
    void setHistogramChannel(int channel) { settings_.histogramChannel = channel; }
    int histogramChannel() const { return settings_.histogramChannel; }
    // Tests turn it off to find exact colours at exact pixels.
    void setAntialiasing(bool on) { antialias_ = on; }
    // The owner is going away: draw nothing of it from now on.
    void detach() { state_ = nullptr; }

    // Where the data go in a drawing of the given size.
    struct Layout {
        bool empty = true;
        std::string message;  // what the plot area says when empty
        wxRect area;          // the plot area inside the axes
        plot_math::Range x{0, 1}, y{0, 1};
        plot_math::Ticks xTicks, yTicks;
        plot_math::LinearMap toX{0, 1, 0, 1}, toY{0, 1, 0, 1};
    };
    Layout layout(wxSize size) const;

    // The view as shown, at the given size.
    wxBitmap render(wxSize size) const;
    // Renders at the window's size and writes the PNG; false with the
    // terminal's message ("Cannot write NAME: reason\n") when it could not.
    bool save(const std::string& name, std::string& failure) const;

    // The figure of the view shown, as drawn.
    figure::Figure shownFigure() const;

    // The legend's text per channel; the DAC scan's gives each channel's line.
    std::vector<std::string> legend() const;

    double lastDrawMs() const { return lastDrawMs_; }
    int paints() const { return paints_; }

private:
    void onPaint(wxPaintEvent& event);
    void draw(wxGraphicsContext& gc, wxSize size) const;

    const AcquisitionState* state_;  // null once its owner has gone
    int view_ = 0;
    ViewSettings settings_;
    bool antialias_ = true;
    double lastDrawMs_ = 0;
    int paints_ = 0;
};

}  // namespace plot
