// The plot views drawn offscreen from known tables: each channel's colour
// where the mapping puts its data, hidden channels nowhere, the plain message
// when there is nothing to show, and Save's PNG equal to the drawing.
#include <wx/graphics.h>
#include <wx/image.h>

#include <sys/stat.h>
#include <cstring>
#include <memory>

#include "gui_harness.h"
#include "recording_painter.h"
#include "window/plot_frame.h"
#include "window/plot_painter.h"
#include "window/plot_view.h"

namespace {

// A view by its name in the table, failing the test when there is none.
int viewNamed(const char* name) {
    // The check is not fatal, since googletest's fatal assertions need a function returning void.
    // After a failure the negative index is still handed back and the test goes on with it.
    const int view = plot::viewIndex(name);
    EXPECT_GE(view, 0) << name;
    return view;
}

// An exact comparison without a bounds check: the caller has to make sure that (x, y) lies inside
// the image.
bool sameColour(const wxImage& image, int x, int y, const wxColour& colour) {
    return image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
           image.GetBlue(x, y) == colour.Blue();
}

// The colour within `radius` pixels of (x, y).
bool colourNear(const wxImage& image, double x, double y, const wxColour& colour, int radius = 2) {
    // The position is truncated to a pixel, and the default radius of 2 then allows for that and
    // for the width of the stroke.
    const int cx = static_cast<int>(x), cy = static_cast<int>(y);
    for (int py = cy - radius; py <= cy + radius; ++py)
        for (int px = cx - radius; px <= cx + radius; ++px)
            if (px >= 0 && py >= 0 && px < image.GetWidth() && py < image.GetHeight() &&
                sameColour(image, px, py, colour))
                return true;
    return false;
}

int pixelsOf(const wxImage& image, const wxColour& colour) {
    // Each match adds a bool as 0 or 1. Blended pixels are not counted, so a result of zero speaks
    // of the pure colour, over the whole image with its legend and not just the plot area.
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) n += sameColour(image, x, y, colour);
    return n;
}

// A view as the test sees it: its figure, that figure's layout at the test's
// size, and its pixels drawn without smoothing, so that colours are exact.
struct Drawn {
    figure::Figure figure;
    figure::Layout layout;
    wxImage image;
    wxRect area() const { return wxRect(layout.area.x, layout.area.y, layout.area.width, layout.area.height); }
};

// Layout and pixels come from the same copy of the figure at the same size. That is what lets the
// tests turn a data value into a pixel with the layout's toX and toY and look it up in the image.
Drawn drawView(const plot::PlotView& view, wxSize size) {
    Drawn d{view.shownFigure(), {}, {}};
    d.layout = figure::layout(d.figure, size.x, size.y);
    d.image = plot::renderFigure(d.figure, size, false).ConvertToImage();
    return d;
}

// Holds one state and a view built on it. Tests change the tables through the references below,
// some of them after choosing the view, and expect the next shownFigure() to follow without being
// told. A test that needs the known tables back calls arrange() again.
class PlotViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The frame is the view's parent and destroys it along with itself, so the view must not
        // be deleted separately.
        owner = new wxFrame(nullptr, wxID_ANY, "owner");
        view = new plot::PlotView(owner, state);
        arrange();
    }
    void TearDown() override {
        // Destroying a top-level window is deferred until events are processed. Yielding here lets
        // that happen while the state the view was built on still exists, since the fixture's
        // members go after TearDown.
        owner->Destroy();
        wxYield();
    }
    // The known tables, channels 0 and 1 shown, the Event view as read.
    void arrange() {
        // Assigned in place, so the fixture's references into the state stay valid however often
        // this runs.
        samples = {};
        pedestals = {};
        // Channel 0 a ramp, channel 1 a constant, both shown; hidden channel 2
        // inside their range, so drawing it would show, and hidden channel 3
        // far outside, so counting it would change the scale.
        for (int i = 0; i < 256; ++i) {
            // As read, channel 0 runs from 100 to 1120 and crosses channel 1's 500 at cell 100.
            // Minus the pedestals it is 100 + 2 * i, ending at 610, against a constant 500 - 300 =
            // 200; the expected values in the tests below repeat this arithmetic.
            samples[0][i] = 100 + 4 * i;
            samples[1][i] = 500;
            samples[2][i] = 700;
            samples[3][i] = -7000 + i;
            pedestals[0][i] = 2 * i;
            pedestals[1][i] = 300;
            pedestals[2][i] = 250;
            pedestals[3][i] = 8000;
        }
        // Cleared first because arrange() can run more than once in a test and the loop appends.
        // It gives 21 points, at codes 10, 30 and so on up to 410.
        scan.clear();
        for (unsigned code = 10; code < 430; code += 20)
            scan.push_back({code, {0.5f * code + 3, 127.5f, 60.0f, -3000.0f}});
        readout.kind = plot::Readout::Kind::Complete;
        pedestalsKnown = true;
        // Per cell: channel 0 a ramp, channel 1 flat above it, hidden
        // channel 2 between them and hidden channel 3 far off.
        quality = {};
        quality.noiseKnown = quality.responseKnown = true;
        for (int i = 0; i < 256; ++i) {
            quality.noise[0][i] = 1 + i / 256.0;
            quality.noise[1][i] = 3;
            quality.noise[2][i] = 2.5;
            quality.noise[3][i] = 50;
            quality.gain[0][i] = 0.5 + 0.001 * i;
            quality.gain[1][i] = 0.9;
            quality.gain[2][i] = 0.7;
            quality.gain[3][i] = -5;
            quality.inl[0][i] = i / 100.0;
            quality.inl[1][i] = 4;
            quality.inl[2][i] = 1;
            quality.inl[3][i] = 99;
        }
        // A kind of its own on each channel; channel 1 also has a stuck bit.
        quality.defects = {{0, 60, acquisition::DefectKind::Noisy, 1.2},
                           {1, 180, acquisition::DefectKind::Spikes, 3},
                           {1, -1, acquisition::DefectKind::StuckBit, 5},
                           {2, 100, acquisition::DefectKind::Dead, 0},
                           {3, 20, acquisition::DefectKind::GainOutlier, -5}};
        // Widths: channel 0 rising, channel 1 flat above it, hidden channel 2
        // between them and hidden channel 3 far off.
        timing_calibration::BoardTiming timing;
        for (int c = 0; c < 4; ++c) timing.channels[c].sine = true;
        for (int i = 0; i < 256; ++i) {
            timing.channels[0].widths[i] = 150 + 0.4 * i;
            timing.channels[1].widths[i] = 250;
            timing.channels[2].widths[i] = 200;
            timing.channels[3].widths[i] = 5000;
        }
        state.timing = timing;
        // The view settings are put back too, since a test may have hidden a channel or moved to
        // another view. The Event view is therefore the selected one after this call, and a caller
        // wanting another has to choose it afterwards.
        for (int c = 0; c < 4; ++c) view->setChannelShown(c, c < 2);
        view->setView(viewNamed("Event"));
        view->setMinusPedestals(false);
    }

    const wxSize size{640, 420};
    wxFrame* owner = nullptr;
    plot::PlotView* view = nullptr;
    // Declared before the references that follow: members are initialised in the order of
    // declaration, and those bind to parts of this object.
    AcquisitionState state;
    tables::ChannelTable& samples = state.samples;
    tables::ChannelTable& pedestals = state.pedestals;
    plot::Readout& readout = state.lastReadout;
    bool& pedestalsKnown = state.pedestalsKnown;
    std::vector<plot::ScanPoint>& scan = state.scanPoints;
    acquisition::CellQuality& quality = state.quality;
};

// One view and the data it should plot, written as formulas independent of the view's code. The
// callbacks are plain function pointers, so the lambdas in the table cannot capture. The formulas
// cover channels 0 and 1 only; a higher channel would get channel 1's value.
struct ViewCase {
    const char* what;
    int view;
    bool minusPedestals;
    // The data value of channel c at point k, as the view should plot it.
    double (*expected)(int c, int k);
    int points;
    double (*x)(int k);
};

double cellX(int k) { return k; }
// Must stay in step with the scan built in arrange(): point 0 is code 10 and point 20 is code 410.
double codeX(int k) { return 10 + 20 * k; }

TEST_F(PlotViewTest, ChannelsAppearWhereTheMappingPutsThemAndHiddenOnesNowhere) {
    const ViewCase cases[] = {
        {"event as read", viewNamed("Event"), false, [](int c, int k) { return c == 0 ? 100.0 + 4 * k : 500.0; }, 256,
         cellX},
        {"event minus pedestals", viewNamed("Event"), true, [](int c, int k) { return c == 0 ? 100.0 + 2 * k : 200.0; },
         256, cellX},
        {"pedestals", viewNamed("Pedestals"), false, [](int c, int k) { return c == 0 ? 2.0 * k : 300.0; }, 256, cellX},
        {"DAC scan", viewNamed("DAC scan"), false, [](int c, int k) { return c == 0 ? 0.5 * codeX(k) + 3 : 127.5; }, 21,
         codeX},
        {"timing", viewNamed("Timing"), false, [](int c, int k) { return c == 0 ? 150 + 0.4 * k : 250.0; }, 256, cellX},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The same view serves every case, so the pedestal setting is given each time; otherwise
        // the case after "event minus pedestals" would inherit it.
        view->setView(c.view);
        view->setMinusPedestals(c.minusPedestals);
        const Drawn drawn = drawView(*view, size);
        const figure::Layout& layout = drawn.layout;
        ASSERT_FALSE(drawn.figure.empty()) << drawn.figure.message;
        const wxImage& image = drawn.image;
        ASSERT_EQ(image.GetWidth(), size.x);
        ASSERT_EQ(image.GetHeight(), size.y);

        // The scale follows the shown channels only, with a margin.
        double low = 1e300, high = -1e300;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < c.points; ++k) {
                low = std::min(low, c.expected(ch, k));
                high = std::max(high, c.expected(ch, k));
            }
        // For the event as read the data spans 100 to 1120, so the axis has to be wider than 1020
        // and narrower than 1224. Taking in hidden channel 3, which starts at -7000, would stretch
        // it past 8000.
        EXPECT_LT(drawn.figure.y.low, low);
        EXPECT_GT(drawn.figure.y.high, high);
        EXPECT_LT(drawn.figure.y.high - drawn.figure.y.low, (high - low) * 1.2);
        EXPECT_TRUE(
            drawn.area().Contains(wxRect(wxPoint(layout.toX.toPixel(c.x(0)), layout.toY.toPixel(low)),
                                         wxPoint(layout.toX.toPixel(c.x(c.points - 1)), layout.toY.toPixel(high)))));

        // Away from where the two channels cross, each is where its values map.
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 1; k < c.points - 1; k += c.points / 12) {
                // Near a crossing one channel's line can cover the other's. In the event as read
                // the limit is 1020 * 0.08 = 81.6 counts, about 20 cells either side of cell 100,
                // so cells 85 and 106 are passed over. The loop's step is points / 12, so a case
                // needs at least 12 points: with fewer the step would be zero and the loop would
                // not end.
                if (std::abs(c.expected(0, k) - c.expected(1, k)) < (high - low) * 0.08) continue;
                const double px = layout.toX.toPixel(c.x(k)), py = layout.toY.toPixel(c.expected(ch, k));
                EXPECT_TRUE(colourNear(image, px, py, plot::channelColour(ch)))
                    << "channel " << ch << " point " << k << " at " << px << "," << py;
                // ... and not on the other channel's place.
                const double otherY = layout.toY.toPixel(c.expected(1 - ch, k));
                EXPECT_FALSE(colourNear(image, px, otherY, plot::channelColour(ch), 0)) << "channel " << ch;
            }
        for (int ch = 2; ch < 4; ++ch) EXPECT_EQ(pixelsOf(image, plot::channelColour(ch)), 0) << "channel " << ch;
    }
}

// The legend as drawn: each text above the plot with the swatch drawn just
// before it.
struct LegendLine {
    std::string text;
    figure::Colour swatch;
    figure::Point swatchMiddle;
};

std::vector<LegendLine> drawnLegend(const figure::Figure& f, wxSize size) {
    RecordingPainter drawn;
    figure::draw(f, size.x, size.y, drawn);
    const figure::Layout l = figure::layout(f, size.x, size.y);
    std::vector<LegendLine> out;
    for (const Primitive* text : drawn.all(Primitive::Kind::Text)) {
        // Picks the legend's texts by font and place: the font leaves out text in another one,
        // such as a title, and the height leaves out labels beside or below the plot.
        if (text->font != figure::Font::Label || text->points[0].y >= l.area.y) continue;
        const figure::Point at = text->points[0];
        // If no swatch is found the entry keeps the background colour, which the callers'
        // comparison with a channel's colour then rejects.
        LegendLine line{text->text, figure::background, {-1, -1}};
        // A swatch is a line that ends less than 10 pixels left of the text and whose height falls
        // within the text's line, text positions being the top left corner. A box swatch is not a
        // line and is not found here. Should several lines fit, the last one drawn wins.
        for (const Primitive* swatch : drawn.all(Primitive::Kind::Line))
            if (swatch->points[1].x <= at.x && swatch->points[1].x > at.x - 10 && swatch->points[0].y > at.y &&
                swatch->points[0].y < at.y + figure::textPx) {
                line.swatch = swatch->colour;
                line.swatchMiddle = {(swatch->points[0].x + swatch->points[1].x) / 2, swatch->points[0].y};
            }
        out.push_back(line);
    }
    return out;
}

TEST_F(PlotViewTest, TheScanLegendIsDrawnWithEachShownChannelsLineAndSwatch) {
    view->setView(viewNamed("DAC scan"));
    const std::vector<plot::ScanPoint> steps = scan;
    // With one point left there is no slope to fit, and the legend has to say so rather than print
    // numbers. The full scan was copied first because the rest of the test needs it.
    scan.resize(1);
    std::vector<LegendLine> legend = drawnLegend(view->shownFigure(), size);
    ASSERT_EQ(legend.size(), 2u);
    EXPECT_EQ(legend[0].text, "channel 0: a line needs two DAC codes");
    scan = steps;

    // Channel 1 flat at 127.5 but for one point 3 higher at code 90, left of
    // the codes' mean 210: the line rises by 3/21 and tilts down by
    // 120 * 3 / 308000 per code, and stays 2.717 below that point.
    scan[4].average[1] = 130.5f;
    // Drawn only now, after the scan has been restored and altered, so that the pixels and the
    // legend read below belong to the same data.
    const Drawn drawn = drawView(*view, size);
    legend = drawnLegend(drawn.figure, size);
    // The hidden channels have no entry.
    ASSERT_EQ(legend.size(), 2u);
    // Channel 0's values are the whole numbers 8, 18 and so on up to 208, exact as floats, so the
    // data adds no rounding that would show up as a residual.
    EXPECT_EQ(legend[0].text, "channel 0: slope 0.5 counts/code, offset 3, largest residual 0");
    // The mean is 127.5 + 3 / 21 = 127.643 at code 210. Going back to code 0 along the slope adds
    // 210 * 0.001169 = 0.245, which gives 127.888, printed as 127.9. At code 90 the line is at
    // 127.783, and 130.5 less that is 2.717, printed as 2.72.
    EXPECT_EQ(legend[1].text, "channel 1: slope -0.001169 counts/code, offset 127.9, largest residual 2.72");
    // Each swatch in its channel's colour, on the window's pixels too.
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(legend[ch].swatch, figure::channelColour(ch)) << "channel " << ch;
        EXPECT_TRUE(
            colourNear(drawn.image, legend[ch].swatchMiddle.x, legend[ch].swatchMiddle.y, plot::channelColour(ch), 1))
            << "channel " << ch;
    }

    // Halfway between two points only the fitted line can be there.
    const figure::Layout& layout = drawn.layout;
    // These codes lie between the scanned pairs 30 and 50, 190 and 210, 370 and 390. The nearest
    // approach to channel 1 is at code 200, where the fit is at 103, some 25 counts below it.
    for (unsigned code : {40u, 200u, 380u})
        EXPECT_TRUE(colourNear(drawn.image, layout.toX.toPixel(code), layout.toY.toPixel(0.5 * code + 3),
                               plot::channelColour(0), 1))
            << code;
}

TEST_F(PlotViewTest, ShowingAChannelAgainBringsItBack) {
    view->setView(viewNamed("Pedestals"));
    // Channel 3's pedestal of 8000 is far above channel 1's 300, so the scale has to be worked out
    // afresh once the channel is shown, or the line would fall outside the plot.
    view->setChannelShown(0, false);
    view->setChannelShown(3, true);
    const Drawn drawn = drawView(*view, size);
    const figure::Layout& layout = drawn.layout;
    const wxImage& image = drawn.image;
    EXPECT_EQ(pixelsOf(image, plot::channelColour(0)), 0);
    EXPECT_GT(drawn.figure.y.high, 8000);
    EXPECT_TRUE(colourNear(image, layout.toX.toPixel(128), layout.toY.toPixel(8000), plot::channelColour(3)));
}

TEST_F(PlotViewTest, NothingToShowGivesAPlainMessageAndNoData) {
    // The step that empties the data is a std::function because the lambdas capture the fixture,
    // which a plain function pointer could not hold.
    struct Case {
        const char* what;
        int view;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"no readout yet", viewNamed("Event"), [&] { readout.kind = plot::Readout::Kind::None; },
         "No event read yet: type r, or run ped, read or read_dc."},
        {"no pedestals yet", viewNamed("Pedestals"), [&] { pedestalsKnown = false; },
         "No pedestals yet: type ped, loadped or read."},
        {"no scan yet", viewNamed("DAC scan"), [&] { scan.clear(); }, "No DAC scan in this session yet: type scan."},
        {"every channel hidden", viewNamed("Event"),
         [&] {
             view->setChannelShown(0, false);
             view->setChannelShown(1, false);
         },
         "Every channel is hidden."},
    };
    for (const Case& c : cases) {
        // The order matters. The known tables come back first, so that what an earlier case
        // emptied or hid does not decide this case's message; then the case takes away its own
        // data; the view is chosen last because the fixture's arrange() selects Event.
        arrange();
        c.arrange();
        view->setView(c.view);
        const Drawn drawn = drawView(*view, size);
        EXPECT_TRUE(drawn.figure.empty()) << c.what;
        EXPECT_EQ(drawn.figure.message, c.message) << c.what;
        const wxImage& image = drawn.image;
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(pixelsOf(image, plot::channelColour(ch)), 0) << c.what;
    }
}

TEST_F(PlotViewTest, AnIncompleteReadoutIsMarked) {
    struct Case {
        plot::Readout::Kind kind;
        bool marked;
    };
    const Case cases[] = {{plot::Readout::Kind::Complete, false},
                          {plot::Readout::Kind::Short, true},
                          {plot::Readout::Kind::NoBoard, true},
                          {plot::Readout::Kind::Failed, true}};
    // The mark is the only dark orange text; its pixels are judged by hue,
    // since text keeps its own smoothing.
    auto orangeText = [](const wxImage& image) {
        int n = 0;
        // Only the top 26 rows are searched, so colours in the plot below them cannot be taken for
        // the mark.
        for (int y = 0; y < 26; ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
                // Orange needs red well above green and green above blue. A pixel of (200, 100,
                // 20) counts; pure red (200, 0, 0) fails because green does not exceed blue, and
                // white or grey fails because red equals green. Pixels blended far towards white
                // fail on blue.
                n += r > 120 && r - g > 70 && g - b > 15 && b < 60;
            }
        return n;
    };
    for (const Case& c : cases) {
        readout.kind = c.kind;
        // Set for the complete readout as well, so a word count alone must not bring up the mark.
        readout.words = 128;
        const wxImage image = drawView(*view, size).image;
        if (c.marked)
            EXPECT_GT(orangeText(image), 10) << static_cast<int>(c.kind);
        else
            EXPECT_EQ(orangeText(image), 0);
    }
}

TEST_F(PlotViewTest, PerCellViewsDrawTheShownChannelsAndRingTheirDefectiveCells) {
    using acquisition::DefectKind;
    struct Case {
        const char* what;
        int view;
        bool inl;
        const acquisition::CellValues* values;  // null: the pedestals
    };
    const Case cases[] = {
        {"noise", viewNamed("Noise"), false, &quality.noise},
        {"gain", viewNamed("Gain"), false, &quality.gain},
        {"INL", viewNamed("Gain"), true, &quality.inl},
        {"pedestals", viewNamed("Pedestals"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->setView(c.view);
        // INL has no view of its own here: it is the Gain view with this switch on. Each case sets
        // it, so the pedestals case does not inherit it from the INL case.
        view->setShowInl(c.inl);
        auto value = [&](int ch, int k) { return c.values ? (*c.values)[ch][k] : double(pedestals[ch][k]); };
        const Drawn drawn = drawView(*view, size);
        const figure::Layout& layout = drawn.layout;
        ASSERT_FALSE(drawn.figure.empty()) << drawn.figure.message;
        const wxImage& image = drawn.image;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 5; k < 256; k += 25)
                EXPECT_TRUE(
                    colourNear(image, layout.toX.toPixel(k), layout.toY.toPixel(value(ch, k)), plot::channelColour(ch)))
                    << "channel " << ch << " cell " << k;
        for (int ch = 2; ch < 4; ++ch) EXPECT_EQ(pixelsOf(image, plot::channelColour(ch)), 0) << "channel " << ch;

        // A ring around the value of each defective cell of a shown channel,
        // in its kind's colour; the hidden channels' kinds nowhere, key included.
        const std::pair<int, DefectKind> rings[] = {{0, DefectKind::Noisy}, {1, DefectKind::Spikes}};
        // Indexed by channel, which works because the two rings are on channels 0 and 1.
        const int cellOf[] = {60, 180};
        for (const auto& [ch, kind] : rings) {
            const double px = layout.toX.toPixel(cellOf[ch]), py = layout.toY.toPixel(value(ch, cellOf[ch]));
            const double r = figure::markRadius;
            // Probes the ring to the right, left, below and above the value, so an arc or a mark
            // off centre does not pass.
            for (const auto& [dx, dy] : {std::pair<double, double>{r, 0}, {-r, 0}, {0, r}, {0, -r}})
                EXPECT_TRUE(colourNear(image, px + dx, py + dy, plot::defectColour(kind), 1))
                    << acquisition::defectName(kind) << " " << dx << "," << dy;
            EXPECT_FALSE(colourNear(image, px, py, plot::defectColour(kind), 1)) << "a ring, not a dot";
        }
        // The dead cell is on channel 2 and the gain outlier on channel 3, both hidden. Counting
        // over the whole image covers their rings and their entries in the key at once.
        EXPECT_EQ(pixelsOf(image, plot::defectColour(DefectKind::Dead)), 0);
        EXPECT_EQ(pixelsOf(image, plot::defectColour(DefectKind::GainOutlier)), 0);
        // The stuck bit concerns the whole channel: no ring, named in the legend.
        EXPECT_EQ(pixelsOf(image, plot::defectColour(DefectKind::StuckBit)), 0);
        const figure::Figure shown = view->shownFigure();
        // at() throws if the legend has fewer than two entries, where an index would read past the
        // end.
        EXPECT_EQ(shown.legend.at(1).text, "channel 1 (stuck bit 5)");
    }
}

TEST_F(PlotViewTest, TheDefectMapColoursEachCellByItsKindAndLeavesHiddenChannelsBlank) {
    using acquisition::DefectKind;
    view->setView(viewNamed("Defects"));
    const Drawn drawn = drawView(*view, size);
    ASSERT_FALSE(drawn.figure.empty()) << drawn.figure.message;
    const figure::Figure& shown = drawn.figure;
    const figure::Layout& placed = drawn.layout;
    const wxRect area = drawn.area();
    const wxImage& image = drawn.image;
    // The last argument of mapBox is a number of cells: 1 gives a single cell's box here, and 256
    // gives a channel's whole row further down.
    auto centreOf = [&](int channel, int cell) {
        const figure::Rect box = figure::mapBox(placed, channel, cell, 1);
        return wxPoint(box.x + box.width / 2, box.y + box.height / 2);
    };
    struct Cell {
        int channel, cell;
        wxColour colour;
    };
    const wxColour good(figure::goodCellColour.r, figure::goodCellColour.g, figure::goodCellColour.b);
    // Cell 61 shows that a defect's colour does not spill onto its neighbour. On channel 1 the
    // stuck bit colours the row from cell 0 to cell 255, yet cell 180 keeps the colour of its own
    // spikes.
    const Cell cells[] = {
        {0, 60, plot::defectColour(DefectKind::Noisy)},
        {0, 61, good},
        {0, 0, good},
        {1, 180, plot::defectColour(DefectKind::Spikes)},
        {1, 0, plot::defectColour(DefectKind::StuckBit)},
        {1, 255, plot::defectColour(DefectKind::StuckBit)},
    };
    for (const Cell& c : cells) {
        const wxPoint at = centreOf(c.channel, c.cell);
        // Fatal, since sameColour reads the pixel without checking bounds. No radius is allowed
        // either: 256 cells across fewer than 640 pixels leave less than 2.5 pixels to a cell, so
        // a tolerance would reach the neighbours.
        ASSERT_TRUE(area.Contains(at));
        EXPECT_TRUE(sameColour(image, at.x, at.y, c.colour)) << "channel " << c.channel << " cell " << c.cell;
    }
    // The hidden channels' rows hold the grid alone.
    const wxColour grid(figure::gridColour.r, figure::gridColour.g, figure::gridColour.b);
    for (int ch = 2; ch < 4; ++ch) {
        const figure::Rect row = figure::mapBox(placed, ch, 0, 256);
        // Counts white and grid pixels over the row, leaving out the plot area's first and last
        // columns. GetRight() is the last column inside the rectangle, so stopping before it skips
        // that edge.
        int blank = 0;
        for (int y = row.y; y <= row.bottom(); ++y)
            for (int x = std::max(row.x, area.x + 1); x < std::min(row.x + row.width, area.GetRight()); ++x)
                blank += sameColour(image, x, y, *wxWHITE) || sameColour(image, x, y, grid);
        // The expected count is the full number of pixels searched, so a single one in another
        // colour fails the test.
        EXPECT_EQ(blank, row.height * (std::min(row.x + row.width, area.GetRight()) - std::max(row.x, area.x + 1)))
            << "channel " << ch;
    }
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(pixelsOf(image, plot::channelColour(ch)), 0) << "channel " << ch;
    EXPECT_EQ(pixelsOf(image, plot::defectColour(DefectKind::Dead)), 0);
    // The title counts the whole board, the key what is shown.
    EXPECT_EQ(shown.title, "Defects: 259 of 1024 cells");
    // The 259 is channel 1's 256 cells, all covered by its stuck bit, plus one cell each on
    // channels 0, 2 and 3; the spikes at cell 180 fall within channel 1 and are not counted again.
    // In the key the good cells are 256 - 1 = 255, all of them channel 0's.
    std::vector<std::string> key;
    for (const figure::LegendEntry& e : shown.legend) key.push_back(e.text);
    EXPECT_EQ(
        key, (std::vector<std::string>{"channel 1 stuck bit 5", "spikes: 1 cell", "noisy: 1 cell", "good: 255 cells"}));
}

TEST_F(PlotViewTest, TheFiguresTextWidthsLeaveRoomForWhatTheWindowDraws) {
    // The legend and the warning are placed by estimated text widths: the
    // window's font must never draw wider than the estimate.
    wxBitmap bitmap(10, 10, 24);
    // The small bitmap only gives the graphics context something to stand on for measuring;
    // nothing is drawn on it. It is declared first so that it outlives the DC and the context.
    wxMemoryDC dc(bitmap);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    std::vector<std::string> texts = {"channel 0 (stuck bit 5)", "pedestal outlier: 1024 cells", "good: 1024 cells",
                                      "channel 3 dead", "WMWMWMW mmmm 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    view->setView(viewNamed("DAC scan"));
    for (int ch = 0; ch < 4; ++ch) view->setChannelShown(ch, true);
    for (const LegendLine& line : drawnLegend(view->shownFigure(), size)) texts.push_back(line.text);
    // Five fixed texts and one legend line for each of the four channels. A missing legend line
    // would otherwise go unnoticed and its width unmeasured.
    ASSERT_EQ(texts.size(), 9u);
    // The result speaks only for the font set here, so it has to stay the one the window uses for
    // labels; the same goes for the bold title font below.
    gc->SetFont(wxFont(wxFontInfo(9)), *wxBLACK);
    for (const std::string& text : texts) {
        double width, height;
        gc->GetTextExtent(wxString::FromAscii(text.c_str()), &width, &height);
        EXPECT_LE(width, figure::textWidth(text, figure::textPx)) << text;
    }
    gc->SetFont(wxFont(wxFontInfo(10).Bold()), *wxBLACK);
    for (const char* title : {"Last event, minus the pedestals (none yet: zeros)", "Gain per cell, last DAC scan"}) {
        double width, height;
        gc->GetTextExtent(title, &width, &height);
        EXPECT_LE(width, figure::textWidth(title, figure::titlePx, true)) << title;
    }
}

// Adds a real plot frame on the same state. It has a view of its own, reached through
// frame->view(), so the fixture's channel and view choices do not apply to it and the tests set
// them through the frame.
class PlotSaveTest : public PlotViewTest {
protected:
    void SetUp() override {
        PlotViewTest::SetUp();
        // In place before any save, because the files are written and read back by bare name,
        // relative to the working directory.
        directory = std::make_unique<ScratchWorkingDirectory>("usb_tester_plot");
        // The callback appends to a member, so a test saving more than once clears it in between.
        // The frame belongs to the owner window and goes with it in the base class's TearDown.
        frame = new PlotFrame(owner, state, [this](const std::string& line) { reported += line; });
        frame->Show();
        wxYield();
    }
    void TearDown() override {
        directory.reset();
        PlotViewTest::TearDown();
    }
    PlotFrame* frame = nullptr;
    std::string reported;
    std::unique_ptr<ScratchWorkingDirectory> directory;
};

TEST_F(PlotSaveTest, EachViewSavesWhatItDrawsToItsFile) {
    // Reading the files back needs a PNG handler; wxImage takes ownership of the one created here.
    wxImage::AddHandler(new wxPNGHandler);
    frame->showChannel(3, false);
    struct Saved {
        int view;
        const char* name;
        wxColour shows;  // a colour the view must show
    };
    const Saved views[] = {
        {viewNamed("Event"), "EVENT_PLOT.png", plot::channelColour(0)},
        {viewNamed("Pedestals"), "PED_PLOT.png", plot::channelColour(0)},
        {viewNamed("DAC scan"), "SCAN_PLOT.png", plot::channelColour(0)},
        {viewNamed("Noise"), "NOISE_PLOT.png", plot::channelColour(0)},
        {viewNamed("Gain"), "GAIN_PLOT.png", plot::channelColour(0)},
        {viewNamed("Defects"), "DEFECT_PLOT.png", plot::defectColour(acquisition::DefectKind::Noisy)},
        {viewNamed("Timing"), "TIMING_PLOT.png", plot::channelColour(0)},
    };
    for (const auto& [v, name, shows] : views) {
        frame->showView(v);
        reported.clear();
        frame->save();
        EXPECT_EQ(reported, std::string("Saved ") + name + "\n");
        wxImage saved;
        ASSERT_TRUE(saved.LoadFile(name, wxBITMAP_TYPE_PNG)) << name;
        // The file is expected at the size of the frame's view as it stands on screen. The sizes
        // have to agree before the bytes are compared, since memcmp reads 3 * width * height bytes
        // from both images.
        const wxSize shown = frame->view().GetClientSize();
        ASSERT_EQ(saved.GetSize(), shown) << name;
        const wxImage drawn = frame->view().render(shown).ConvertToImage();
        EXPECT_EQ(std::memcmp(saved.GetData(), drawn.GetData(), 3u * shown.x * shown.y), 0) << name;
        EXPECT_EQ(pixelsOf(saved, plot::channelColour(3)), 0) << name;
        // Two equally blank images would pass the comparison above; this makes sure the view's
        // data is in the file.
        EXPECT_GT(pixelsOf(saved, shows), 0) << name;
    }
}

TEST_F(PlotSaveTest, TheArrowKeysStepRoundEveryView) {
    // Hands the frame a made-up key event directly, so the test needs neither keyboard focus nor a
    // running event loop. Processing is synchronous, and the view returned is already the new one.
    auto press = [&](int key) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        return frame->view().view();
    };
    frame->showView(viewNamed("Event"));
    const int forwards[] = {viewNamed("Pedestals"), viewNamed("DAC scan"),  viewNamed("Noise"),  viewNamed("Gain"),
                            viewNamed("Defects"),   viewNamed("Histogram"), viewNamed("Timing"), viewNamed("Event")};
    // Each press starts from where the last one ended, so the order of these checks matters. Eight
    // steps down visit the views in turn and come back to Event, and the first step up then wraps
    // the other way to Timing.
    for (int expected : forwards) EXPECT_EQ(press(WXK_DOWN), expected);
    EXPECT_EQ(press(WXK_UP), viewNamed("Timing"));
    EXPECT_EQ(press(WXK_RIGHT), viewNamed("Event"));
    EXPECT_EQ(press(WXK_LEFT), viewNamed("Timing"));
    EXPECT_EQ(press(WXK_LEFT), viewNamed("Histogram"));
    EXPECT_EQ(press('A'), viewNamed("Histogram"));
}

// Each channel's colour swatch stands just left of its check box on the
// same line, however narrow the window and wherever the toolbar wraps; at
// its opening size the toolbar is one line.
TEST_F(PlotSaveTest, EachChannelsSwatchStaysWithItsCheckBox) {
    // Screen coordinates make controls comparable whatever window each of them sits in.
    auto middle = [](const wxWindow* w) { return w->GetScreenRect().GetTop() + w->GetScreenRect().GetHeight() / 2; };
    const wxWindow* choice = nullptr;
    for (const wxWindow* child : frame->GetChildren().front()->GetChildren())
        if (dynamic_cast<const wxChoice*>(child) && !choice) choice = child;
    ASSERT_NE(choice, nullptr);
    // Zero means the opening size and has to come first, because the later widths resize the frame
    // for good.
    for (int width : {0, 680, 760, 900}) {
        SCOPED_TRACE(width);
        if (width > 0) {
            frame->SetClientSize(wxSize(width, 560));
            frame->Layout();
            // The toolbar is laid out again once the frame has given it its new width, since where
            // it wraps depends on that width.
            frame->GetChildren().front()->Layout();
        }
        wxYield();
        for (int c = 0; c < 4; ++c) {
            const wxWindow* box = wxWindow::FindWindowByLabel(wxString::Format("ch %d", c), frame);
            ASSERT_NE(box, nullptr) << c;
            // Relies on the swatch being created just before its check box under the same parent.
            const wxWindow* swatch = box->GetPrevSibling();
            ASSERT_NE(swatch, nullptr);
            EXPECT_EQ(swatch->GetBackgroundColour(), plot::channelColour(c)) << c;
            EXPECT_NEAR(middle(swatch), middle(box), 3) << "channel " << c;
            // GetRight() is the swatch's last pixel, so controls that touch have a gap of 1 and an
            // overlap gives 0 or less. The checks below accept 1 to 9 pixels.
            const int gap = box->GetScreenRect().GetLeft() - swatch->GetScreenRect().GetRight();
            EXPECT_GT(gap, 0) << "channel " << c;
            EXPECT_LT(gap, 10) << "channel " << c;
            if (width == 0) {
                EXPECT_NEAR(middle(box), middle(choice), 3) << "the opening toolbar wraps";
            }
        }
    }
}

TEST_F(PlotSaveTest, AFileThatCannotBeWrittenIsReported) {
    // A directory under the file's name makes opening it for writing fail. If it could not be
    // made, the save would succeed and the test would prove nothing, so the check is fatal.
    ASSERT_EQ(mkdir("PED_PLOT.png", 0755), 0);  // fails for any user, root too
    frame->showView(viewNamed("Pedestals"));
    frame->save();
    EXPECT_EQ(reported, "Cannot write PED_PLOT.png: Is a directory\n");
    // A failed save must not hinder the next one, which goes to another name in the same
    // directory.
    reported.clear();
    frame->showView(viewNamed("Event"));
    frame->save();
    EXPECT_EQ(reported, "Saved EVENT_PLOT.png\n");
}

}  // namespace
