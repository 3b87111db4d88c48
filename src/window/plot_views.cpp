/*
 * Ties each view's name to its PNG file, its toolbar switches and the function that builds its
 * figure. The builders only pick the parts of the state and settings their figure needs, and
 * change neither. PlotView keeps a row number and calls the builder through that row, so the
 * table's order is part of the interface.
 */
#include "window/plot_views.h"

namespace plot {

namespace {

figure::Figure eventView(const AcquisitionState& s, const ViewSettings& v) {
    figure::Figure f =
        figure::eventFigure(s.samples, s.pedestals, s.pedestalsKnown, s.lastReadout, v.minusPedestals, v.shown);
    // Added to the finished figure, with the same pedestals setting and channels as the last
    // event.
    if (v.persistence) figure::addPersistence(f, s.run.recent, s.pedestals, v.minusPedestals, v.shown);
    return f;
}

figure::Figure pedestalsView(const AcquisitionState& s, const ViewSettings& v) {
    return figure::pedestalsFigure(s.pedestals, s.pedestalsKnown, s.quality.defects, v.shown);
}

figure::Figure scanView(const AcquisitionState& s, const ViewSettings& v) {
    return figure::scanFigure(s.scanPoints, v.shown);
}

figure::Figure noiseView(const AcquisitionState& s, const ViewSettings& v) {
    return figure::noiseFigure(s.quality, v.shown);
}

figure::Figure gainView(const AcquisitionState& s, const ViewSettings& v) {
    return v.showInl ? figure::inlFigure(s.quality, v.shown) : figure::gainFigure(s.quality, v.shown);
}

figure::Figure defectsView(const AcquisitionState& s, const ViewSettings& v) {
    return figure::defectsFigure(s.quality, v.shown);
}

figure::Figure histogramView(const AcquisitionState& s, const ViewSettings& v) {
    // The flag is true during a run even before its first event, and afterwards only if events
    // were counted. The channel check boxes play no part here.
    return figure::histogramFigure(s.run, s.run.running || s.run.events > 0, v.histogramChannel);
}

figure::Figure timingView(const AcquisitionState& s, const ViewSettings& v) {
    // Absent timing is passed as a null pointer; otherwise the pointer refers to the state's own
    // value.
    return figure::timingFigure(s.timing ? &*s.timing : nullptr, s.quality.defects, v.shown);
}

}  // namespace

const std::vector<ViewInfo>& views() {
    // Built on the first call and kept, so references to it stay valid. Row 0 is also where
    // PlotView::setView falls back for a row out of range.
    static const std::vector<ViewInfo> table = {
        {"Event", "EVENT_PLOT.png", eventView, minusPedestalsControl | persistenceControl},
        {"Pedestals", "PED_PLOT.png", pedestalsView, noControls},
        {"DAC scan", "SCAN_PLOT.png", scanView, noControls},
        {"Noise", "NOISE_PLOT.png", noiseView, noControls},
        {"Gain", "GAIN_PLOT.png", gainView, showInlControl},
        {"Defects", "DEFECT_PLOT.png", defectsView, noControls},
        {"Histogram", "HISTOGRAM_PLOT.png", histogramView, histogramChannelControl},
        {"Timing", "TIMING_PLOT.png", timingView, noControls},
    };
    return table;
}

int viewCount() { return static_cast<int>(views().size()); }

// The match is exact, case included: "Gain" gives 4, "gain" gives -1. Check for -1 first, as
// setView would turn it into the Event view.
int viewIndex(const std::string& name) {
    for (int k = 0; k < viewCount(); ++k)
        if (name == views()[k].name) return k;
    return -1;
}

}  // namespace plot
