// The plot window: a choice of view (the arrow keys step through them), a
// check box per channel, the switches between samples as read and minus the
// pedestals and between gain and INL, Save, and the plot area.
// Its owner tells it when the data change; it redraws at a throttled pace.
#pragma once
#include <wx/wx.h>

#include <array>
#include <functional>
#include <string>

#include "logic/analysis/plot_math.h"
#include "window/plot_view.h"

class PlotFrame : public wxFrame {
public:
    static constexpr const char* title = "USB tester: plots";

    // `report` receives Save's terminal line.
    PlotFrame(wxWindow* owner, const AcquisitionState& state, std::function<void(const std::string&)> report);

    plot::PlotView& view() { return *view_; }

    // Shows one view (its row in plot::views()), as choosing it does.
    void showView(int view);
    // Shows the view of that name; false when there is none.
    bool showView(const std::string& name);
    // Shows the next view (or, for a negative step, the one before), round
    // from the last to the first, as the arrow keys do.
    void stepView(int step);
    // Shows or hides a channel, as its check box does.
    void showChannel(int channel, bool shown);
    // Overlays the events before the last one in the Event view, as its check box does.
    void showPersistence(bool on);
    // The channel of the Histogram view, as its choice sets it.
    void showHistogramChannel(int channel);
    // Writes the view shown to its PNG file and reports the outcome.
    void save();

    // A run starts: live redraws wait a whole interval from here.
    void runStarting();
    // The data changed: redraws when the throttle allows.
    void dataChanged();
    // Redraws now (a run ended, or a single command changed something).
    void redrawNow();
    // The owner is going away.
    void detach();

private:
    void syncControls();

    plot::PlotView* view_;
    wxChoice* viewChoice_;
    wxCheckBox* minusPedestals_;
    wxCheckBox* showInl_;
    wxCheckBox* persistence_;
    wxChoice* histogramChannel_;
    std::array<wxCheckBox*, tables::channels> channelBoxes_;
    std::function<void(const std::string&)> report_;
    // Live redraws at most 20 times a second, and drawing within 5 % of a run's time.
    plot_math::RedrawThrottle throttle_{50, 0.05};
};
