// The plot area of the plot window: draws the view chosen from plot::views()
// (the last event, the pedestals, the DAC scan, the noise, gain and defects
// per cell, a run's histogram) from the engine's state. Each view is a
// display-free figure (logic/pages/figure.h) drawn through the painter the
// board report's SVG uses too. The window paints it and Save writes it.
#pragma once
#include <wx/wx.h>

#include <string>

#include "engine/acquisition_state.h"
#include "logic/board/acquisition.h"
#include "logic/pages/figure.h"
#include "window/plot_views.h"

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
    // What the toolbar sets (plot::ViewSettings).
    void setChannelShown(int channel, bool shown) { settings_.shown[channel] = shown; }
    void setMinusPedestals(bool minus) { settings_.minusPedestals = minus; }
    // The Gain view shows each cell's INL instead of its gain.
    void setShowInl(bool inl) { settings_.showInl = inl; }
    // The Event view draws the events before the last one of a run, fading.
    void setPersistence(bool on) { settings_.persistence = on; }
    // The channel the Histogram view shows.
    void setHistogramChannel(int channel) { settings_.histogramChannel = channel; }
    // The owner is going away: draw nothing of it from now on.
    void detach() { state_ = nullptr; }

    // The view as shown, at the given size.
    wxBitmap render(wxSize size) const;
    // Renders at the window's size and writes the PNG; false with the
    // terminal's message ("Cannot write NAME: reason\n") when it could not.
    bool save(const std::string& name, std::string& failure) const;

    // The figure of the view shown, as drawn.
    figure::Figure shownFigure() const;

    double lastDrawMs() const { return lastDrawMs_; }
    int paints() const { return paints_; }

private:
    void onPaint(wxPaintEvent& event);

    const AcquisitionState* state_;  // null once its owner has gone
    int view_ = 0;
    ViewSettings settings_;
    wxBitmap buffer_;  // what the last paint drew
    double lastDrawMs_ = 0;
    int paints_ = 0;
};

}  // namespace plot
