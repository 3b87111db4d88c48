// The figures built from the tester's tables: what each view plots, its
// texts and ranges, the marks on defective cells, the defect map and its
// key, the empty messages, and the layout both renderers share.
#include "logic/pages/figure.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using acquisition::CellQuality;
using acquisition::Defect;
using acquisition::DefectKind;
using figure::Figure;
using figure::Shown;

// Several checks below write the cell count out as 256 or 255 (series sizes, x ranges, map rows),
// so changing tables::cells means changing those numbers too.
constexpr int cells = tables::cells;

// Known tables: every channel its own shape, so a value taken from the wrong
// channel or cell shows.
struct Tables {
    // Zeroed here, then overwritten for every cell in the constructor. Tests that need another
    // state take their own copy and change it.
    tables::ChannelTable samples{}, pedestals{};
    acquisition::Readout readout{acquisition::Readout::Kind::Complete, 1307};
    // The constructor fills the three per-cell tables but leaves the defects empty, so a figure
    // built from untouched tables carries no marks.
    CellQuality quality;
    std::vector<acquisition::ScanPoint> scan;
    timing_calibration::BoardTiming timing;

    Tables() {
        // 3 * k stays at or below 765, under the 1000 between channels, so no two samples in the
        // table are equal. Pedestals repeat every ten cells but keep 100 between channels: channel
        // 2, cell 77 holds sample 2231 and pedestal 207.
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < cells; ++k) {
                samples[c][k] = 1000 * c + 3 * k;
                pedestals[c][k] = 100 * c + k % 10;
                // The divisor is a double on purpose: an integer 256 would make k / 256 zero for
                // each cell and leave the noise flat across a channel.
                quality.noise[c][k] = 1 + c + k / 256.0;
                quality.gain[c][k] = 0.5 + 0.01 * c - 0.0001 * k;
                quality.inl[c][k] = 0.2 * c + (k % 4) * 0.1;
            }
        // Both flags start set so that each view has something to draw. The tests for empty
        // figures clear the one they are about.
        quality.noiseKnown = quality.responseKnown = true;
        for (int c = 0; c < 4; ++c) {
            timing.channels[c].sine = true;
            // The product starts with 0.5, so k / 256 is not cut to an integer. Channel 0 has no
            // drift along the cells; channel 3 at cell 255 gets 400 + 3 - 1.494, about 401.506.
            for (int k = 0; k < cells; ++k) timing.channels[c].widths[k] = 100 * (c + 1) + (k % 7) - 0.5 * c * k / 256;
        }
        // This gives 21 steps, codes 10, 30, up to 410, so index 4 is code 90. The averages are
        // multiples of 0.25 and exact in float, which lets the fits come out with a residual that
        // prints as 0. Multiplying by -0.25f converts the unsigned code to float first, so channel
        // 3 goes negative without wrapping: -2.5 at code 10.
        for (unsigned code = 10; code <= 410; code += 20)
            scan.push_back({code, {0.5f * code + 3, 127.5f, 60.0f, -0.25f * code}});
    }
};

// Finds a series by channel and style rather than by position, so the tests do not depend on the
// order of f.series. The pointer leads into the figure's own vector: the figure must outlive it
// and stay unchanged. Null means the channel has no series of that style, which several tests
// expect.
const figure::Series* seriesOf(const Figure& f, int channel, figure::Series::Style style) {
    for (const figure::Series& s : f.series)
        if (s.channel == channel && s.style == style) return &s;
    return nullptr;
}

// Keeps the order of the entries, so comparing the result with a list checks the legend's order
// and length as well as its words.
std::vector<std::string> legendTexts(const Figure& f) {
    std::vector<std::string> out;
    for (const figure::LegendEntry& e : f.legend) out.push_back(e.text);
    return out;
}

// One view that plots a single value per cell. build makes the figure from the known tables, while
// value works out the expected number straight from those tables, so the two reach it by separate
// paths.
struct CellViewCase {
    const char* what;
    std::function<Figure(const Tables&, const Shown&)> build;
    std::string title, yTitle;
    std::function<double(const Tables&, int c, int k)> value;
};

// To cover another per-cell view, add a row here; the loop in the next test then checks its texts,
// lines, legend and ranges for each set of shown channels.
const CellViewCase cellViews[] = {
    {"event as read",
     [](const Tables& t, const Shown& s) {
         // The first flag says whether pedestals have been measured, the second whether to
         // subtract them. Here they exist but are not subtracted, so the plain samples are
         // expected.
         return figure::eventFigure(t.samples, t.pedestals, true, t.readout, false, s);
     },
     "Last event, samples as read", "ADC counts", [](const Tables& t, int c, int k) { return t.samples[c][k]; }},
    {"event minus pedestals",
     [](const Tables& t, const Shown& s) {
         return figure::eventFigure(t.samples, t.pedestals, true, t.readout, true, s);
     },
     "Last event, minus the pedestals", "ADC counts minus pedestal",
     [](const Tables& t, int c, int k) { return t.samples[c][k] - t.pedestals[c][k]; }},
    {"event minus pedestals never measured",
     [](const Tables& t, const Shown& s) {
         // With the first flag false only the title changes. The pedestal table is still
         // subtracted as it stands, and in these tables it is not zero, so the expected values
         // match those of the case before.
         return figure::eventFigure(t.samples, t.pedestals, false, t.readout, true, s);
     },
     "Last event, minus the pedestals (none yet: zeros)", "ADC counts minus pedestal",
     [](const Tables& t, int c, int k) { return t.samples[c][k] - t.pedestals[c][k]; }},
    {"pedestals", [](const Tables& t, const Shown& s) { return figure::pedestalsFigure(t.pedestals, true, {}, s); },
     "Pedestals in memory", "ADC counts", [](const Tables& t, int c, int k) { return t.pedestals[c][k]; }},
    {"noise", [](const Tables& t, const Shown& s) { return figure::noiseFigure(t.quality, s); }, "Noise per cell",
     "RMS noise (ADC counts)", [](const Tables& t, int c, int k) { return t.quality.noise[c][k]; }},
    {"gain", [](const Tables& t, const Shown& s) { return figure::gainFigure(t.quality, s); },
     "Gain per cell, last DAC scan", "gain (ADC counts per DAC code)",
     [](const Tables& t, int c, int k) { return t.quality.gain[c][k]; }},
    {"INL", [](const Tables& t, const Shown& s) { return figure::inlFigure(t.quality, s); },
     "INL per cell, last DAC scan", "largest distance from the line (ADC counts)",
     [](const Tables& t, int c, int k) { return t.quality.inl[c][k]; }},
    {"timing", [](const Tables& t, const Shown& s) { return figure::timingFigure(&t.timing, {}, s); },
     "Cell widths, last tcal", "width (ps)",
     [](const Tables& t, int c, int k) { return t.timing.channels[c].widths[k]; }},
};

// Runs each view through three choices of channels: all four, 1 and 3, and 0 alone. The expected
// limits and legend are gathered from the shown channels in the same loop that checks the lines,
// so data of a hidden channel leaking into the range or the legend would fail.
TEST(CellFigures, EachShownChannelIsALineOfItsOwnValuesAndTheRangeFollowsThem) {
    const Tables t;
    const Shown shownSets[] = {figure::allChannels, {{false, true, false, true}}, {{true, false, false, false}}};
    for (const CellViewCase& v : cellViews) {
        for (const Shown& shown : shownSets) {
            // Names the view and the shown channels as four digits in any failure below, for
            // example 0101 when only channels 1 and 3 are shown.
            SCOPED_TRACE(std::string(v.what) + ", shown " + std::to_string(shown[0]) + std::to_string(shown[1]) +
                         std::to_string(shown[2]) + std::to_string(shown[3]));
            const Figure f = v.build(t, shown);
            // Stops here when the figure is empty, since the checks below would only bury the
            // message that explains why.
            ASSERT_FALSE(f.empty()) << f.message;
            EXPECT_EQ(f.title, v.title);
            EXPECT_EQ(f.xTitle, "cell");
            EXPECT_EQ(f.yTitle, v.yTitle);
            // The tables hold no defects and the views that take a list are given an empty one, so
            // a ring here would be invented.
            EXPECT_TRUE(f.marks.empty());
            EXPECT_TRUE(f.map.rows.empty());

            // Start values beyond any datum, so the first shown cell replaces both.
            double low = 1e300, high = -1e300;
            std::vector<std::string> legend;
            for (int c = 0; c < 4; ++c) {
                const figure::Series* s = seriesOf(f, c, figure::Series::Style::Line);
                if (!shown[c]) {
                    EXPECT_EQ(s, nullptr) << "hidden channel " << c;
                    continue;
                }
                // This and the two size checks are ASSERTs because the lines after them
                // dereference s and index up to cell 255.
                ASSERT_NE(s, nullptr) << "channel " << c;
                ASSERT_EQ(s->x.size(), 256u);
                ASSERT_EQ(s->y.size(), 256u);
                // Both ends, a neighbour and one cell in the middle are enough to expose a shifted
                // or reversed line. For the event minus pedestals, channel 2 at cell 77 must be
                // 2231 - 207 = 2024.
                for (int k : {0, 1, 77, 255}) {
                    EXPECT_EQ(s->x[k], k);
                    EXPECT_DOUBLE_EQ(s->y[k], v.value(t, c, k)) << "channel " << c << " cell " << k;
                }
                for (int k = 0; k < cells; ++k) {
                    low = std::min(low, v.value(t, c, k));
                    high = std::max(high, v.value(t, c, k));
                }
                legend.push_back("channel " + std::to_string(c));
            }
            // Together with the lookups above, this rules out extra series such as a duplicate
            // line for a shown channel.
            EXPECT_EQ(f.series.size(), legend.size());
            EXPECT_EQ(legendTexts(f), legend);
            // 5 % of the span beyond the shown data on each side, hidden ones counting for nothing.
            EXPECT_NEAR(f.y.low, low - 0.05 * (high - low), 1e-9 * std::max(1.0, std::fabs(high)));
            // With channel 0 alone and the samples as read, the data run from 0 to 765, so the
            // axis must run from -38.25 to 803.25. The tolerance grows with the size of the values
            // because the rounding error does too.
            EXPECT_NEAR(f.y.high, high + 0.05 * (high - low), 1e-9 * std::max(1.0, std::fabs(high)));
            // The x range comes from cells 0 to 255 with the same 5 % margin, giving -12.75 to
            // 267.75 whichever channels are shown.
            EXPECT_NEAR(f.x.low, -0.05 * 255, 1e-9);
            EXPECT_NEAR(f.x.high, 255 * 1.05, 1e-9);
        }
    }
}

// Each case takes away the one thing its view needs, either the measurement or the shown channels,
// and expects the sentence telling the user what to do. When both could apply the cases keep them
// apart: a missing sine and a hidden channel have different messages.
TEST(CellFigures, NothingToShowGivesThePlainMessageAndNoData) {
    struct Case {
        const char* what;
        // Takes the tables by non-const reference because the cases clear flags or defects in them
        // before building.
        std::function<Figure(Tables&)> build;
        std::string message;
    };
    const Shown none{{false, false, false, false}};
    const Case cases[] = {
        {"no readout yet",
         [](Tables& t) {
             t.readout.kind = acquisition::Readout::Kind::None;
             return figure::eventFigure(t.samples, t.pedestals, true, t.readout, false);
         },
         "No event read yet: type r, or run ped, read or read_dc."},
        {"no pedestals yet", [](Tables& t) { return figure::pedestalsFigure(t.pedestals, false, {}); },
         "No pedestals yet: type ped, loadped or read."},
        {"no scan yet", [](Tables&) { return figure::scanFigure({}); }, "No DAC scan in this session yet: type scan."},
        {"no noise yet",
         [](Tables& t) {
             t.quality.noiseKnown = false;
             return figure::noiseFigure(t.quality);
         },
         "No noise yet: type ped."},
        {"no gain yet",
         [](Tables& t) {
             t.quality.responseKnown = false;
             return figure::gainFigure(t.quality);
         },
         "No gain per cell yet: type scan."},
        {"no INL yet",
         [](Tables& t) {
             t.quality.responseKnown = false;
             return figure::inlFigure(t.quality);
         },
         "No INL per cell yet: type scan."},
        {"nothing judged yet",
         [](Tables& t) {
             t.quality.noiseKnown = t.quality.responseKnown = false;
             t.quality.defects.clear();
             return figure::defectsFigure(t.quality);
         },
         "No defects judged yet: type ped or scan."},
        {"event, every channel hidden",
         [&](Tables& t) { return figure::eventFigure(t.samples, t.pedestals, true, t.readout, false, none); },
         "Every channel is hidden."},
        {"scan, every channel hidden", [&](Tables& t) { return figure::scanFigure(t.scan, none); },
         "Every channel is hidden."},
        {"gain, every channel hidden", [&](Tables& t) { return figure::gainFigure(t.quality, none); },
         "Every channel is hidden."},
        {"defects, every channel hidden", [&](Tables& t) { return figure::defectsFigure(t.quality, none); },
         "Every channel is hidden."},
        {"no tcal yet", [](Tables&) { return figure::timingFigure(nullptr, {}); },
         "No cell widths yet: type tcal with the sine's frequency, as in tcal 100."},
        {"timing, every channel hidden", [&](Tables& t) { return figure::timingFigure(&t.timing, {}, none); },
         "Every channel is hidden."},
        {"timing, no sine anywhere",
         [](Tables& t) {
             for (auto& channel : t.timing.channels) channel.sine = false;
             return figure::timingFigure(&t.timing, {});
         },
         "No sine was seen at any input."},
        {"timing, the channels with a sine hidden",
         [](Tables& t) {
             t.timing.channels[1].sine = t.timing.channels[2].sine = false;
             return figure::timingFigure(&t.timing, {}, {{false, true, true, false}});
         },
         "Every channel with a sine is hidden."},
    };
    for (const Case& c : cases) {
        // Fresh tables for each case, so what one builder clears does not carry over to the next.
        Tables t;
        // One defect is present before the figure is built, so the marks and legend checks would
        // catch a view that adds rings or a key although it has no data to show. The case with
        // nothing judged clears it again.
        t.quality.defects = {{0, 5, DefectKind::Noisy, 9}};
        const Figure f = c.build(t);
        EXPECT_TRUE(f.empty()) << c.what;
        EXPECT_EQ(f.message, c.message) << c.what;
        EXPECT_TRUE(f.series.empty()) << c.what;
        EXPECT_TRUE(f.marks.empty()) << c.what;
        EXPECT_TRUE(f.legend.empty()) << c.what;
        EXPECT_TRUE(f.map.rows.empty()) << c.what;
        // An empty figure keeps its title, so the user still sees which view the message belongs
        // to.
        EXPECT_FALSE(f.title.empty()) << c.what;
    }
}

// The readout's kind decides the warning. Only the short one quotes its count, 128 of 1307 words;
// the count of -1 in the failed case does not appear in the text.
TEST(EventFigure, AReadoutThatWasNotCompleteIsNamedBesideTheTitle) {
    struct Case {
        acquisition::Readout readout;
        std::string warning;
    };
    const Case cases[] = {
        {{acquisition::Readout::Kind::Complete, 1307}, ""},
        {{acquisition::Readout::Kind::Short, 128}, "INCOMPLETE: 128 of 1307 words"},
        {{acquisition::Readout::Kind::NoBoard, 0}, "NO BOARD: samples left from before"},
        {{acquisition::Readout::Kind::Failed, -1}, "READOUT FAILED"},
    };
    const Tables t;
    for (const Case& c : cases) {
        const Figure f = figure::eventFigure(t.samples, t.pedestals, true, c.readout, false);
        EXPECT_EQ(f.warning, c.warning);
        EXPECT_FALSE(f.empty()) << "samples of a readout that brought none are still shown";
    }
}

TEST(ScanFigure, PointsTheFittedLineCutToThePlotAndTheLegendOfEachFit) {
    Tables t;
    // Channel 1 flat at 127.5 but for one point 3 higher at code 90.
    t.scan[4].average[1] = 130.5f;
    // The raised point lies 120 below the mean code of 210. The squared distances of the 21 codes
    // sum to 308000, so the slope is 3 * -120 / 308000 = -0.001169. The mean rises by 3 / 21 to
    // 127.643, and the offset is that plus 0.245, or 127.9. The line passes 127.783 at code 90,
    // leaving a residual of 2.72.
    const Figure f = figure::scanFigure(t.scan);
    EXPECT_EQ(f.title, "DAC scan: 21 steps");
    EXPECT_EQ(f.xTitle, "DAC code");
    EXPECT_EQ(f.yTitle, "channel average (ADC counts)");
    EXPECT_TRUE(f.legendByRows);
    ASSERT_EQ(f.legend.size(), 4u);
    EXPECT_EQ(f.legend[0].text, "channel 0: slope 0.5 counts/code, offset 3, largest residual 0");
    EXPECT_EQ(f.legend[1].text, "channel 1: slope -0.001169 counts/code, offset 127.9, largest residual 2.72");
    EXPECT_EQ(f.legend[3].text, "channel 3: slope -0.25 counts/code, offset 0, largest residual 0");
    // The codes span 400, so the 5 % margin is 20 on each side. The fit lines are drawn across
    // that margin too, not just between the first and last code.
    EXPECT_NEAR(f.x.low, 10 - 20.0, 1e-9);
    EXPECT_NEAR(f.x.high, 410 + 20.0, 1e-9);

    for (int c = 0; c < 4; ++c) {
        const figure::Series* points = seriesOf(f, c, figure::Series::Style::Points);
        ASSERT_NE(points, nullptr);
        ASSERT_EQ(points->x.size(), 21u);
        // Index 4 is the point raised in channel 1, so this also shows that the plotted points are
        // the measured averages and not values taken from the fit.
        EXPECT_EQ(points->x[4], 90);
        EXPECT_EQ(points->y[4], t.scan[4].average[c]);
        // The line's two ends: on the channel's fitted line, inside both
        // ranges, each on an edge of the plot.
        const figure::Series* fit = seriesOf(f, c, figure::Series::Style::Fit);
        ASSERT_NE(fit, nullptr) << "channel " << c;
        ASSERT_EQ(fit->x.size(), 2u);
        // Refits the plotted points to get the expected line, so the check holds for each channel
        // without writing its slope and offset down again.
        const plot_math::LineFit line = plot_math::fitLine(points->x.data(), points->y.data(), points->x.size());
        // The shown data run from -102.5 to 208, so y covers -118.025 to 223.525. All four lines
        // stay inside that over codes -10 to 430: channel 0 reaches 218 at the right. Here they
        // end at the left and right edges, and the kinked scan further down tests the cut at the
        // bottom.
        const double tolerance = 1e-9 * (f.y.high - f.y.low);
        for (int end = 0; end < 2; ++end) {
            EXPECT_NEAR(fit->y[end], line.slope * fit->x[end] + line.offset, tolerance);
            EXPECT_GE(fit->x[end], f.x.low);
            EXPECT_LE(fit->x[end], f.x.high);
            EXPECT_GE(fit->y[end], f.y.low - tolerance);
            EXPECT_LE(fit->y[end], f.y.high + tolerance);
            // The x limits are compared exactly, as an uncut end should sit on the limit itself.
            // An end on the top or bottom edge comes from solving the line for x, so its y gets a
            // tolerance.
            const bool onEdge = fit->x[end] == f.x.low || fit->x[end] == f.x.high ||
                                std::fabs(fit->y[end] - f.y.low) <= tolerance ||
                                std::fabs(fit->y[end] - f.y.high) <= tolerance;
            EXPECT_TRUE(onEdge) << "channel " << c << " end " << end;
        }
    }

    // Points at 0, 0 and 100: the line (slope 2.5, offset -41.67) is below
    // the plot at its left edge, so it starts where it crosses the bottom.
    const std::vector<acquisition::ScanPoint> kinked = {{10, {0, 0, 0, 0}}, {30, {0, 0, 0, 0}}, {50, {100, 0, 0, 0}}};
    // Only channel 0 is shown. Its data from 0 to 100 give y from -5 to 105, and codes 10 to 50
    // give x from 8 to 52.
    const Figure cut = figure::scanFigure(kinked, {{true, false, false, false}});
    EXPECT_NEAR(cut.y.low, -5, 1e-9);
    EXPECT_NEAR(cut.x.low, 8, 1e-9);
    const figure::Series* cutFit = seriesOf(cut, 0, figure::Series::Style::Fit);
    ASSERT_NE(cutFit, nullptr);
    // At x = 8 the line is at -21.67, under the lower limit of -5. Solving 2.5 * x - 41.67 = -5
    // gives x = 14.67, where the drawn line must start.
    EXPECT_NEAR(cutFit->x[0], (-5 + 125.0 / 3) / 2.5, 1e-9);
    EXPECT_NEAR(cutFit->y[0], -5, 1e-9);
    EXPECT_NEAR(cutFit->x[1], 52, 1e-9);
    // At x = 52 the line is at 88.33, below the upper limit of 105, so the right end is not cut.
    EXPECT_NEAR(cutFit->y[1], 2.5 * 52 - 125.0 / 3, 1e-9);

    // Leaves only code 10. One point does not determine a slope, so the legend must say so and no
    // fit may be drawn, while the point itself stays. The title changes to the singular.
    t.scan.resize(1);
    const Figure one = figure::scanFigure(t.scan);
    EXPECT_EQ(one.title, "DAC scan: 1 step");
    EXPECT_EQ(one.legend[0].text, "channel 0: a line needs two DAC codes");
    EXPECT_EQ(seriesOf(one, 0, figure::Series::Style::Fit), nullptr);
    EXPECT_NE(seriesOf(one, 0, figure::Series::Style::Points), nullptr);
}

// Defects at known cells, of every kind and on every channel.
std::vector<Defect> knownDefects() {
    // The fields are channel, cell, kind and a value. A cell of -1 stands for the whole channel,
    // and for a stuck bit the value is the bit's number, which the legend prints.
    return {
        {0, 10, DefectKind::Noisy, 9.5},
        {0, 200, DefectKind::PedestalOutlier, 400},
        {1, 0, DefectKind::Dead, 0},
        {1, 255, DefectKind::Spikes, 3},
        {2, 128, DefectKind::GainOutlier, 0.8},
        // Two findings on one cell: the dead one is drawn.
        {2, 129, DefectKind::PedestalOutlier, 900},
        {2, 129, DefectKind::Dead, 0},
        {3, -1, DefectKind::StuckBit, 5},
        {3, 40, DefectKind::Noisy, 7},
        // Out of range: drawn nowhere.
        {7, 3, DefectKind::Dead, 0},
        {0, 256, DefectKind::Dead, 0},
    };
}

// Four views share one list of defects and differ only in the value each ring sits on. Both sets
// of channels are checked for the marks, their heights and the key.
TEST(DefectMarks, EachDefectiveCellIsRingedAtItsValueInItsKindsColour) {
    Tables t;
    t.quality.defects = knownDefects();
    struct Case {
        const char* what;
        std::function<Figure(const Tables&, const Shown&)> build;
        std::function<double(const Tables&, int c, int k)> value;
    };
    const Case cases[] = {
        {"pedestals",
         [](const Tables& t, const Shown& s) {
             return figure::pedestalsFigure(t.pedestals, true, t.quality.defects, s);
         },
         [](const Tables& t, int c, int k) { return t.pedestals[c][k]; }},
        {"noise", [](const Tables& t, const Shown& s) { return figure::noiseFigure(t.quality, s); },
         [](const Tables& t, int c, int k) { return t.quality.noise[c][k]; }},
        {"gain", [](const Tables& t, const Shown& s) { return figure::gainFigure(t.quality, s); },
         [](const Tables& t, int c, int k) { return t.quality.gain[c][k]; }},
        {"INL", [](const Tables& t, const Shown& s) { return figure::inlFigure(t.quality, s); },
         [](const Tables& t, int c, int k) { return t.quality.inl[c][k]; }},
    };
    struct Expected {
        int channel, cell;
        DefectKind kind;
    };
    // Seven marks remain of the eleven known defects. The pedestal outlier on channel 2, cell 129
    // gives way to the dead finding, the stuck bit has no cell to ring, and two lie outside the
    // board.
    const Expected all[] = {{0, 10, DefectKind::Noisy},        {0, 200, DefectKind::PedestalOutlier},
                            {1, 0, DefectKind::Dead},          {1, 255, DefectKind::Spikes},
                            {2, 128, DefectKind::GainOutlier}, {2, 129, DefectKind::Dead},
                            {3, 40, DefectKind::Noisy}};
    for (const Case& c : cases) {
        // Hiding channels 1 and 3 must remove their rings and their share of the counts: four
        // marks are left and the spikes entry disappears.
        for (const Shown& shown : {figure::allChannels, Shown{{true, false, true, false}}}) {
            SCOPED_TRACE(std::string(c.what) + (shown[1] ? ", all shown" : ", channels 1 and 3 hidden"));
            const Figure f = c.build(t, shown);
            std::vector<Expected> expected;
            for (const Expected& e : all)
                if (shown[e.channel]) expected.push_back(e);
            // Must hold before the loop, which indexes the marks with positions from the expected
            // list. The comparison by position also fixes their order: by channel, then by cell.
            ASSERT_EQ(f.marks.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const figure::Mark& m = f.marks[i];
                EXPECT_EQ(m.channel, expected[i].channel);
                EXPECT_EQ(m.cell, expected[i].cell);
                EXPECT_EQ(m.kind, expected[i].kind) << "channel " << m.channel << " cell " << m.cell;
                EXPECT_EQ(m.x, m.cell);
                EXPECT_DOUBLE_EQ(m.y, c.value(t, m.channel, m.cell));
            }
            // The key: the channels (a channel-wide defect named on its
            // channel), then each kind ringed with its count, the kind drawn
            // over the others first.
            std::vector<std::string> legend;
            if (shown[0]) legend.push_back("channel 0");
            if (shown[1]) legend.push_back("channel 1");
            if (shown[2]) legend.push_back("channel 2");
            if (shown[3]) legend.push_back("channel 3 (stuck bit 5)");
            // The counts are of drawn rings, not of findings: one pedestal outlier is counted
            // although the list has two, because the one on channel 2, cell 129 is covered by the
            // dead mark. Dead falls from two to one when channel 1 is hidden.
            if (shown[1]) {
                legend.insert(legend.end(), {"dead: 2 cells", "spikes: 1 cell", "noisy: 2 cells",
                                             "gain outlier: 1 cell", "pedestal outlier: 1 cell"});
            } else {
                legend.insert(legend.end(),
                              {"dead: 1 cell", "noisy: 1 cell", "gain outlier: 1 cell", "pedestal outlier: 1 cell"});
            }
            EXPECT_EQ(legendTexts(f), legend);
            const std::size_t channelsShown = std::count(shown.begin(), shown.end(), true);
            for (std::size_t i = 0; i < f.legend.size(); ++i)
                EXPECT_EQ(f.legend[i].swatch,
                          i < channelsShown ? figure::LegendEntry::Swatch::Line : figure::LegendEntry::Swatch::Ring);
            // Guards the index on the next line, which reads the first entry after the channels.
            ASSERT_GT(f.legend.size(), channelsShown);
            EXPECT_EQ(f.legend[channelsShown].colour, figure::defectColour(DefectKind::Dead));
            EXPECT_EQ(f.legend.back().colour, figure::defectColour(DefectKind::PedestalOutlier));
        }
    }
}

// A NaN has no height on the plot, so its ring must be left out rather than placed somewhere
// arbitrary. The defect on the neighbouring cell shows that the rest of the list is still drawn.
TEST(DefectMarks, ACellWithNoFiniteValueIsNotMarked) {
    Tables t;
    t.quality.noise[0][10] = std::numeric_limits<double>::quiet_NaN();
    t.quality.defects = {{0, 10, DefectKind::Noisy, 0}, {0, 11, DefectKind::Noisy, 0}};
    const Figure f = figure::noiseFigure(t.quality);
    ASSERT_EQ(f.marks.size(), 1u);
    EXPECT_EQ(f.marks[0].cell, 11);
}

// A channel without a sine has no line and says so in the legend, in its
// place among the channels; defective cells are ringed on the widths.
TEST(TimingFigure, AChannelWithoutASineIsNamedAndDefectsRinged) {
    Tables t;
    t.timing.channels[1].sine = false;
    // Three ways to be absent meet here: channel 2 is hidden and gets no entry, channel 1 is shown
    // without a sine and gets an entry but no line, and its defect at cell 3 is neither ringed nor
    // counted, so noisy stays at one cell.
    const Figure f = figure::timingFigure(&t.timing, {{0, 40, DefectKind::Noisy, 1}, {1, 3, DefectKind::Noisy, 1}},
                                          {{true, true, false, true}});
    ASSERT_FALSE(f.empty()) << f.message;
    EXPECT_EQ(legendTexts(f),
              (std::vector<std::string>{"channel 0", "channel 1: no sine", "channel 3", "noisy: 1 cell"}));
    EXPECT_NE(seriesOf(f, 0, figure::Series::Style::Line), nullptr);
    EXPECT_EQ(seriesOf(f, 1, figure::Series::Style::Line), nullptr);
    ASSERT_EQ(f.marks.size(), 1u);
    EXPECT_EQ(f.marks[0].cell, 40);
    EXPECT_EQ(f.marks[0].y, t.timing.channels[0].widths[40]);
}

TEST(DefectMap, CellsTakeTheirKindsColourChannelWideDefectsTheWholeRow) {
    Tables t;
    t.quality.defects = knownDefects();
    // Added after channel 1's own defects, so painting in list order would cover cells 0 and 255.
    // The map must rank the cell findings above the channel-wide one wherever it stands in the
    // list.
    t.quality.defects.push_back({1, -1, DefectKind::DeadChannel, 0});
    const Figure f = figure::defectsFigure(t.quality);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.xTitle, "cell");
    EXPECT_EQ(f.yTitle, "channel");
    EXPECT_TRUE(f.channelAxis);
    EXPECT_TRUE(f.series.empty());
    EXPECT_TRUE(f.marks.empty());
    // Each cell is a box from k - 0.5 to k + 0.5, so the range ends on box edges and takes no 5 %
    // margin. The channel rows work the same way, which gives -0.5 to 3.5.
    EXPECT_EQ(f.x.low, -0.5);
    EXPECT_EQ(f.x.high, 255.5);
    EXPECT_EQ(f.y.low, -0.5);
    EXPECT_EQ(f.y.high, 3.5);
    ASSERT_EQ(f.map.rows.size(), 4u);

    struct Cell {
        int channel, cell;
        figure::Colour colour;
    };
    const Cell cases[] = {
        {0, 10, figure::defectColour(DefectKind::Noisy)},
        {0, 200, figure::defectColour(DefectKind::PedestalOutlier)},
        {0, 11, figure::goodCellColour},
        {0, 0, figure::goodCellColour},
        // A dead channel: its whole row, its cells' own defects on top.
        {1, 0, figure::defectColour(DefectKind::Dead)},
        {1, 1, figure::defectColour(DefectKind::DeadChannel)},
        {1, 128, figure::defectColour(DefectKind::DeadChannel)},
        {1, 255, figure::defectColour(DefectKind::Spikes)},
        {2, 128, figure::defectColour(DefectKind::GainOutlier)},
        {2, 129, figure::defectColour(DefectKind::Dead)},
        {2, 130, figure::goodCellColour},
        {3, 0, figure::defectColour(DefectKind::StuckBit)},
        {3, 40, figure::defectColour(DefectKind::Noisy)},
        {3, 255, figure::defectColour(DefectKind::StuckBit)},
    };
    for (const Cell& c : cases)
        EXPECT_EQ(f.map.colour(c.channel, c.cell), c.colour) << "channel " << c.channel << " cell " << c.cell;

    // The runs a renderer draws give back every cell's colour, left to right.
    for (int row = 0; row < 4; ++row) {
        // The first cell not yet covered. Each run must start exactly there, which rules out gaps
        // and overlaps, and the last must end at 256.
        int next = 0;
        for (const figure::CellMap::Run& run : f.map.runs(row)) {
            EXPECT_EQ(run.first, next);
            for (int k = run.first; k < run.first + run.count; ++k) EXPECT_EQ(f.map.rows[row][k], run.value);
            next = run.first + run.count;
        }
        EXPECT_EQ(next, 256);
    }

    // Rows 1 and 3 count in full because of their channel-wide defects, 512 cells. Cells 10 and
    // 200 of channel 0 and cells 128 and 129 of channel 2 add four, giving 516 and leaving 508
    // good.
    EXPECT_EQ(f.title, "Defects: 516 of 1024 cells");
    EXPECT_EQ(legendTexts(f), (std::vector<std::string>{"channel 1 dead", "dead: 2 cells", "channel 3 stuck bit 5",
                                                        "spikes: 1 cell", "noisy: 2 cells", "gain outlier: 1 cell",
                                                        "pedestal outlier: 1 cell", "good: 508 cells"}));
    for (const figure::LegendEntry& e : f.legend) EXPECT_EQ(e.swatch, figure::LegendEntry::Swatch::Box);
    EXPECT_EQ(f.legend.front().colour, figure::defectColour(DefectKind::DeadChannel));
    EXPECT_EQ(f.legend.back().colour, figure::goodCellColour);
}

TEST(DefectMap, AHiddenChannelsRowIsBlankAndCountsNowhere) {
    Tables t;
    t.quality.defects = knownDefects();
    const Figure f = figure::defectsFigure(t.quality, {{true, true, true, false}});
    // Background, not the colour of a good cell: a hidden channel must not look as if it had been
    // found good. Channel 3's stuck bit and its noisy cell are gone from the key below as well.
    for (int k = 0; k < cells; ++k) EXPECT_EQ(f.map.colour(3, k), figure::background) << k;
    EXPECT_EQ(f.map.colour(2, 129), figure::defectColour(DefectKind::Dead));
    // Three shown rows have 768 cells. Six of them are defective, two in each row, so 762 are
    // good.
    EXPECT_EQ(legendTexts(f),
              (std::vector<std::string>{"dead: 2 cells", "spikes: 1 cell", "noisy: 1 cell", "gain outlier: 1 cell",
                                        "pedestal outlier: 1 cell", "good: 762 cells"}));
}

// An empty defect list means a good board only when something has been judged. Here the noise is
// known, so the map is drawn; with neither noise nor response known the same empty list gives the
// message instead.
TEST(DefectMap, ABoardWithNothingFoundIsAllGood) {
    Tables t;
    t.quality.responseKnown = false;  // a pedestal run alone judges the board
    const Figure f = figure::defectsFigure(t.quality);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.title, "Defects: 0 of 1024 cells");
    EXPECT_EQ(legendTexts(f), std::vector<std::string>{"good: 1024 cells"});
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < cells; ++k) ASSERT_EQ(f.map.colour(c, k), figure::goodCellColour);
}

// Compares every pair among the fixed, channel and defect colours, since rings, lines and boxes
// are told apart by colour. The cast relies on the defect kinds being numbered from 0 without
// gaps, so a new kind is covered once defectKinds counts it.
TEST(Colours, EveryKindChannelAndFixedColourIsDistinct) {
    std::vector<figure::Colour> colours = {figure::background,    figure::textColour,    figure::gridColour,
                                           figure::messageColour, figure::warningColour, figure::goodCellColour};
    for (int c = 0; c < 4; ++c) colours.push_back(figure::channelColour(c));
    for (int kind = 0; kind < acquisition::defectKinds; ++kind)
        colours.push_back(figure::defectColour(static_cast<DefectKind>(kind)));
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (std::size_t j = i + 1; j < colours.size(); ++j) EXPECT_NE(colours[i], colours[j]) << i << " " << j;
    // The channels keep the colours the window has always given them.
    EXPECT_EQ(figure::channelColour(0), (figure::Colour{31, 119, 180}));
    EXPECT_EQ(figure::channelColour(3), (figure::Colour{148, 103, 189}));
}

// The known defects give nine entries, four channels and five kinds, which fit one line at 1600
// pixels but need two at 640. Scan entries take a line each whatever the width, because that
// figure asks for a legend by rows.
TEST(Layout, TheLegendWrapsInsideTheWidthAndPushesThePlotDown) {
    Tables t;
    t.quality.defects = knownDefects();
    struct Case {
        const char* what;
        Figure figure;
        int width;
        int rows;
    };
    const Case cases[] = {
        {"four channels in one line", figure::noiseFigure(CellQuality{true, t.quality.noise, false, {}, {}, {}, {}}),
         640, 1},
        {"channels and kinds, wide", figure::noiseFigure(t.quality), 1600, 1},
        {"channels and kinds, narrow", figure::noiseFigure(t.quality), 640, 2},
        {"a row per fit", figure::scanFigure(t.scan), 640, 4},
        {"nothing to show", figure::scanFigure({}), 640, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const figure::Layout l = figure::layout(c.figure, c.width, 420);
        EXPECT_EQ(l.legendRows, c.rows);
        ASSERT_EQ(l.legendAt.size(), c.figure.legend.size());
        // The plot starts right under the legend, so each extra row costs it one legendRowHeight
        // at the top while its bottom edge stays put. With no rows the gap below the title
        // remains.
        EXPECT_EQ(l.area.y, figure::titleHeight + c.rows * figure::legendRowHeight + figure::legendGap);
        EXPECT_EQ(l.area.bottom(), 420 - figure::marginBottom - 1);
        for (std::size_t i = 0; i < l.legendAt.size(); ++i) {
            // An entry's right end is its swatch plus the measured width of its text. The limit
            // applies to each entry, so the long scan texts must fit within 640 pixels on their
            // own.
            const double right =
                l.legendAt[i].x + figure::legendSwatch + figure::textWidth(c.figure.legend[i].text, figure::textPx);
            EXPECT_LE(right, c.width - figure::marginRight) << c.figure.legend[i].text;
            // Each entry starts after the one before it on its line ends.
            if (i > 0 && l.legendAt[i].y == l.legendAt[i - 1].y) {
                EXPECT_GE(l.legendAt[i].x, l.legendAt[i - 1].x + figure::legendSwatch +
                                               figure::textWidth(c.figure.legend[i - 1].text, figure::textPx));
            }
        }
    }
}

TEST(Layout, DataMapOntoThePlotAreaAndTicksStayInside) {
    const Tables t;
    const Figure lines = figure::pedestalsFigure(t.pedestals, true, {});
    const figure::Layout l = figure::layout(lines, 640, 420);
    EXPECT_DOUBLE_EQ(l.toX.toPixel(lines.x.low), l.area.x);
    EXPECT_DOUBLE_EQ(l.toX.toPixel(lines.x.high), l.area.right());
    // Pixel rows count downwards, so the low end of the data belongs at the bottom of the area and
    // the scale runs backwards.
    EXPECT_DOUBLE_EQ(l.toY.toPixel(lines.y.low), l.area.bottom());  // up is more
    EXPECT_DOUBLE_EQ(l.toY.toPixel(lines.y.high), l.area.y);
    EXPECT_EQ(l.area.right(), 640 - figure::marginRight - 1);
    // Pedestals up to 309: three-character labels.
    EXPECT_EQ(l.area.x, figure::axisTitleRoom + 3 * figure::labelCharWidth);
    // Makes sure the loop below has ticks to look at; with a count of zero it would pass without
    // checking anything.
    ASSERT_GT(l.xTicks.count, 2);
    for (int k = 0; k < l.xTicks.count; ++k) {
        EXPECT_GE(l.xTicks.value(k), lines.x.low);
        EXPECT_LE(l.xTicks.value(k), lines.x.high);
    }

    // The map: channel 0 on top, one tick per channel, a row per channel
    // between them with a pixel's gap, cells side by side.
    Tables judged;
    // No defects are needed: the known noise is enough for the map to be drawn, and only its
    // geometry matters here.
    const Figure map = figure::defectsFigure(judged.quality);
    const figure::Layout m = figure::layout(map, 640, 420);
    ASSERT_EQ(m.yTicks.count, 4);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plot_math::tickLabel(m.yTicks, c), std::to_string(c));
    // The opposite direction to the line figures: a larger channel number lies further down.
    EXPECT_LT(m.toY.toPixel(0), m.toY.toPixel(3));
    // The left margin follows the widest label, one character here against three for the
    // pedestals, so the map gets a wider plot area.
    EXPECT_EQ(m.area.x, figure::axisTitleRoom + figure::labelCharWidth);
    for (int c = 0; c < 4; ++c) {
        // The arguments after the layout are the channel, the first cell and the number of cells,
        // so this is the box of a whole row. It must span the area's width and have the channel's
        // tick inside its height.
        const figure::Rect row = figure::mapBox(m, c, 0, 256);
        EXPECT_LE(row.x, m.area.x + 1);
        EXPECT_GE(row.x + row.width, m.area.right());
        EXPECT_LT(row.y, m.toY.toPixel(c));
        EXPECT_GT(row.y + row.height, m.toY.toPixel(c));
        if (c > 0) {
            // bottom() is the last pixel row inside a box, so a step of 2 leaves exactly one free
            // row between neighbouring channels.
            EXPECT_EQ(row.y, figure::mapBox(m, c - 1, 0, 256).bottom() + 2);
        }
    }
    for (int k = 0; k < 255; ++k) {
        const figure::Rect here = figure::mapBox(m, 0, k, 1), next = figure::mapBox(m, 0, k + 1, 1);
        // The plot area is not a whole multiple of 256 pixels in general, so box widths may differ
        // by rounding. Sharing edges exactly keeps background stripes and overlaps out, and a
        // width of at least 1 keeps a single defective cell visible.
        EXPECT_EQ(here.x + here.width, next.x) << k;
        EXPECT_GE(here.width, 1);
    }
}

}  // namespace
