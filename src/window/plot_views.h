// The plot window's views, in one table: each view's name in the choice, the
// figure it draws from the engine's state, the file Save writes, and the
// switches of the toolbar it uses. The choice, the arrow keys, Save and the
// drawing all read this table; a new view is a row here and a figure
// builder in logic/pages/figure.
#pragma once
#include <string>
#include <vector>

#include "engine/acquisition_state.h"
#include "logic/pages/figure.h"

namespace plot {

// What the toolbar sets, read by every view's figure.
struct ViewSettings {
    figure::Shown shown = figure::allChannels;
    bool minusPedestals = false;  // Event: samples minus the pedestals
    bool persistence = false;     // Event: the events before the last one, fading
    bool showInl = false;         // Gain: each cell's INL instead of its gain
    int histogramChannel = 0;     // Histogram: the channel shown
};

// The toolbar's switches a view uses; the others are greyed while it is shown.
enum Control : unsigned {
    noControls = 0,
    minusPedestalsControl = 1u << 0,
    persistenceControl = 1u << 1,
    showInlControl = 1u << 2,
    histogramChannelControl = 1u << 3,
};

struct ViewInfo {
    const char* name;  // in the view choice, and how code and tests name the view
    const char* file;  // the PNG Save writes
    figure::Figure (*figure)(const AcquisitionState& state, const ViewSettings& settings);
    unsigned controls;  // Control bits
};

// Every view, in the order of the choice and of the arrow keys.
const std::vector<ViewInfo>& views();
int viewCount();

// The view called `name`, or -1.
int viewIndex(const std::string& name);

}  // namespace plot
