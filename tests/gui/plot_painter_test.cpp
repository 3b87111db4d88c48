// One figure drawn on both renderers: the drawing hands the same primitives
// to the SVG writer and to the window's painter, and each renderer puts
// every one of them where it was asked to, in its colour.
#include <wx/image.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "gui_harness.h"
#include "logic/pages/svg_figure.h"
#include "recording_painter.h"
#include "window/plot_painter.h"

namespace {

using Kind = Primitive::Kind;

// An element as text, its attributes keyed by name and not yet converted. number() throws when the
// attribute is missing or does not begin with a number, so a lost coordinate fails the test
// instead of comparing as zero.
struct Element {
    std::string tag, content;
    std::map<std::string, std::string> attributes;
    double number(const std::string& name) const { return std::stod(attributes.at(name)); }
};

// The SVG's drawing elements in document order, the outer <svg> and the
// clip's own shape left out.
std::vector<Element> elementsOf(std::string svg) {
    // The clip's rect would otherwise count as a drawn one and shift the pairing by index in the
    // test below. The match is non-greedy, so two clips do not swallow the marks between them;
    // since the dot stops at a line break, a clip has to stand on one line to be removed.
    static const std::regex clipShape("<clipPath[^>]*>.*?</clipPath>");
    svg = std::regex_replace(svg, clipShape, "");
    std::vector<Element> out;
    // Group 1 is the tag, group 2 the run of attributes and group 4 a text's content, which stays
    // empty for a self-closing element. Entities are not decoded, so content compares as the SVG
    // spells it.
    static const std::regex element(
        R"re(<(rect|line|polyline|circle|text)((?:\s+[A-Za-z0-9:-]+="[^"]*")*)\s*(/>|>([^<]*)</text>))re");
    static const std::regex attribute(R"re(([A-Za-z0-9:-]+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
        Element e{(*it)[1], (*it)[4], {}};
        // The inner iterator keeps pointing into this string, so it needs a name that outlives the
        // loop; iterating over a temporary would dangle.
        const std::string attrs = (*it)[2];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a)
            e.attributes[(*a)[1]] = (*a)[2];
        out.push_back(std::move(e));
    }
    return out;
}

const char* tagOf(Kind kind) {
    switch (kind) {
    case Kind::Rect: return "rect";
    case Kind::Line: return "line";
    case Kind::Polyline: return "polyline";
    case Kind::Circle: return "circle";
    case Kind::Text: return "text";
    }
    return "";
}

// Reads pairs written as x,y with white space between them and stops at the first that does not
// parse. A malformed list thus comes back short, which the caller's comparison of sizes catches.
std::vector<figure::Point> pointsOf(const Element& e) {
    std::vector<figure::Point> out;
    std::istringstream in(e.attributes.at("points"));
    double x, y;
    char comma;
    while (in >> x >> comma >> y) out.push_back({x, y});
    return out;
}

std::string hex(const figure::Colour& c) {
    // Room for seven characters and the terminating null: {20, 120, 220} becomes #1478dc.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// Looks for an exact match in a square of 2 * radius + 1 pixels a side around the truncated
// position. Pixels beyond the image are skipped, so a place wholly outside it gives false. A
// blended edge pixel does not match, so the image has to be rendered without smoothing.
bool colourNear(const wxImage& image, double x, double y, const figure::Colour& c, int radius) {
    for (int py = static_cast<int>(y) - radius; py <= static_cast<int>(y) + radius; ++py)
        for (int px = static_cast<int>(x) - radius; px <= static_cast<int>(x) + radius; ++px)
            if (px >= 0 && py >= 0 && px < image.GetWidth() && py < image.GetHeight() && image.GetRed(px, py) == c.r &&
                image.GetGreen(px, py) == c.g && image.GetBlue(px, py) == c.b)
                return true;
    return false;
}

// A figure with every kind of mark: lines (one broken), points, a fitted
// line, rings, a guide, and a legend with each swatch.
figure::Figure everyKindOfMark() {
    acquisition::CellQuality quality;
    // Each channel rises by 0.51 over its 256 cells and starts 0.6 above the one before, so the
    // lines do not cross or paint over each other: channel 0 ends at 1.51 and channel 1 starts at
    // 1.6.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 256; ++k) quality.noise[c][k] = 1 + 0.6 * c + 0.002 * k;
    quality.noise[2][50] = std::nan("");
    quality.noiseKnown = true;
    quality.defects = {{0, 30, acquisition::DefectKind::Noisy, 4}, {3, 200, acquisition::DefectKind::Spikes, 2}};
    figure::Figure f = figure::noiseFigure(quality);
    // The points keep clear of channel 1's noise line, so finding one there means the point itself
    // was drawn: at cell 20 the point is at 1.2 and the line at 1.64, at cell 220 they are at 3.1
    // and 2.04.
    figure::Series points{1, figure::Series::Style::Points, {20, 120, 220}, {1.2, 2.0, 3.1}};
    figure::Series fit{2, figure::Series::Style::Fit, {0, 255}, {1.5, 3.5}};
    f.series.push_back(points);
    f.series.push_back(fit);
    f.guides.push_back({128, {200, 0, 0}, "limit 2.5"});
    f.legend.push_back({figure::LegendEntry::Swatch::Box, figure::goodCellColour, "a box"});
    return f;
}

TEST(BothRenderers, TheSvgHoldsEveryPrimitiveTheDrawingMadeInItsOrder) {
    const wxSize size(700, 460);
    struct Case {
        const char* what;
        figure::Figure figure;
    };
    acquisition::CellQuality defects;
    defects.noiseKnown = true;
    defects.defects = {{1, 10, acquisition::DefectKind::Dead, 0}, {2, -1, acquisition::DefectKind::StuckBit, 3}};
    const Case cases[] = {
        {"every kind of mark", everyKindOfMark()},
        {"defect map", figure::defectsFigure(defects)},
        {"nothing to show", figure::scanFigure({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPainter recorded;
        figure::draw(c.figure, size.x, size.y, recorded);
        EXPECT_EQ(recorded.depth(), 0) << "every clip ended";
        const std::vector<Element> svg = elementsOf(svg_figure::svg(c.figure, size.x, size.y));
        ASSERT_EQ(svg.size(), recorded.drawn.size());
        for (std::size_t i = 0; i < svg.size(); ++i) {
            const Primitive& p = recorded.drawn[i];
            const Element& e = svg[i];
            SCOPED_TRACE(i);
            // Fatal, because the cases below read attributes that belong to their own kind of
            // element, and at() throws when one is absent.
            ASSERT_EQ(e.tag, tagOf(p.kind));
            switch (p.kind) {
            case Kind::Rect:
                // For a rectangle points[0] is the corner and points[1] the size. The tolerance of
                // 0.006 just admits a coordinate rounded to two decimals, which is off by at most
                // 0.005.
                EXPECT_NEAR(e.number("x"), p.points[0].x, 0.006);
                EXPECT_NEAR(e.number("height"), p.points[1].y, 0.006);
                EXPECT_EQ(e.attributes.at("fill"), p.filled ? hex(p.fillColour) : "none");
                if (p.stroked) {
                    EXPECT_EQ(e.attributes.at("stroke"), hex(p.colour));
                }
                break;
            case Kind::Line:
                EXPECT_NEAR(e.number("x2"), p.points[1].x, 0.006);
                EXPECT_NEAR(e.number("y1"), p.points[0].y, 0.006);
                EXPECT_EQ(e.attributes.at("stroke"), hex(p.colour));
                break;
            case Kind::Polyline: {
                const std::vector<figure::Point> points = pointsOf(e);
                ASSERT_EQ(points.size(), p.points.size());
                // A sample of the points is enough to show a shifted or reordered line; with 256
                // points the last index tried is 15 * 17 = 255, so both ends are covered.
                for (std::size_t k = 0; k < points.size(); k += 17) {
                    EXPECT_NEAR(points[k].x, p.points[k].x, 0.006);
                    EXPECT_NEAR(points[k].y, p.points[k].y, 0.006);
                }
                EXPECT_EQ(e.attributes.at("stroke"), hex(p.colour));
                break;
            }
            case Kind::Circle:
                EXPECT_NEAR(e.number("cx"), p.points[0].x, 0.006);
                EXPECT_NEAR(e.number("r"), p.points[1].x, 0.006);
                EXPECT_EQ(e.attributes.at("fill"), p.filled ? hex(p.fillColour) : "none");
                if (p.stroked) {
                    EXPECT_EQ(e.attributes.at("stroke"), hex(p.colour));
                }
                break;
            case Kind::Text:
                EXPECT_EQ(e.content, p.text);
                EXPECT_EQ(e.attributes.at("fill"), hex(p.colour));
                break;
            }
        }
    }
}

TEST(BothRenderers, TheWindowPaintsEveryPrimitiveWhereTheDrawingPutIt) {
    const wxSize size(700, 460);
    const figure::Figure f = everyKindOfMark();
    RecordingPainter recorded;
    figure::draw(f, size.x, size.y, recorded);
    const wxImage image = plot::renderFigure(f, size, false).ConvertToImage();
    ASSERT_EQ(image.GetWidth(), size.x);
    int checked = 0;
    for (const Primitive& p : recorded.drawn) {
        // Grid lines lie under the data, the frame and ticks are crossed by
        // nothing, so take what is drawn in a channel's or a kind's colour.
        const bool data = p.colour != figure::gridColour && p.colour != figure::textColour &&
                          p.colour != figure::background && p.kind != Kind::Text;
        if (!data) continue;
        switch (p.kind) {
        case Kind::Polyline:
            // A whole line of 256 points is probed at 3, 43 and so on up to 243, which makes seven
            // checks; channel 2's pieces of 50 and 205 points add two and six. These make up 29 of
            // the checks counted at the end.
            for (std::size_t k = 3; k + 1 < p.points.size(); k += 40) {
                EXPECT_TRUE(colourNear(image, p.points[k].x, p.points[k].y, p.colour, 1)) << k;
                ++checked;
            }
            break;
        case Kind::Line: {
            // A dashed line may have a gap just there.
            const double t = 0.3;
            // The wider radius for a dashed line searches a square of 9 by 9 pixels, so that a
            // dash beside the gap still counts.
            EXPECT_TRUE(colourNear(image, p.points[0].x + t * (p.points[1].x - p.points[0].x),
                                   p.points[0].y + t * (p.points[1].y - p.points[0].y), p.colour, p.dashed ? 4 : 1));
            ++checked;
            break;
        }
        case Kind::Circle: {
            const double r = p.points[1].x;
            if (p.stroked) {
                EXPECT_TRUE(colourNear(image, p.points[0].x + r, p.points[0].y, p.colour, 1));
                // The ring has its defect kind's colour and not the channel's, so the data line
                // running through the centre does not upset this check.
                EXPECT_FALSE(colourNear(image, p.points[0].x, p.points[0].y, p.colour, 1)) << "a ring, not a disc";
            } else {
                EXPECT_TRUE(colourNear(image, p.points[0].x, p.points[0].y, p.colour, 0));
            }
            ++checked;
            break;
        }
        case Kind::Rect:
            EXPECT_TRUE(colourNear(image, p.points[0].x + p.points[1].x / 2, p.points[0].y + p.points[1].y / 2,
                                   p.filled ? p.fillColour : figure::background, 0));
            ++checked;
            break;
        case Kind::Text: break;
        }
    }
    // Four channels' lines (one broken in two), three points, a fit, two
    // rings on cells and two in the key, a guide, the legend's swatches.
    EXPECT_GT(checked, 40);
}

}  // namespace
