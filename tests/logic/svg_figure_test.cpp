// Figures written as SVG: well-formed XML that xmllint accepts, whatever the
// text; a line per shown channel where the layout maps its values, rings on
// the defective cells, the defect map's cells in their kinds' colours, and
// nothing fetched from outside.
#include "logic/pages/svg_figure.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "test_text.h"

namespace {

using acquisition::DefectKind;
using figure::Figure;
using test_text::readFile;
using test_text::writeText;

// One start tag with its attribute values as they are written, entities not decoded. number()
// throws when the attribute is absent or doesn't start with a number, which fails the test that
// asked for it.
struct Element {
    std::string tag;
    std::map<std::string, std::string> attributes;
    double number(const std::string& name) const { return std::stod(attributes.at(name)); }
};

// The start tags of the document, with their attributes.
std::vector<Element> elements(const std::string& svg, const std::string& tag) {
    std::vector<Element> out;
    // Matches names in lower-case letters only, so end tags and clipPath are passed over, and only
    // attributes in double quotes are understood. Enough for the marks and texts looked up here,
    // but not a general XML parser.
    static const std::regex start(R"re(<([a-z]+)((?:\s+[A-Za-z0-9:-]+="[^"]*")*)\s*/?>)re");
    static const std::regex attribute(R"re(([A-Za-z0-9:-]+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), start); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] != tag) continue;
        Element e{tag, {}};
        // The attributes are copied into a named string because the iterator below keeps positions
        // in it; a temporary would be gone before the loop reads them.
        const std::string attrs = (*it)[2];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a)
            e.attributes[(*a)[1]] = (*a)[2];
        out.push_back(std::move(e));
    }
    return out;
}

std::string hex(const figure::Colour& c) {
    // Room for the hash, six digits and the closing zero: 255, 0, 16 gives "#ff0010". The tests
    // compare colours as text, so the digits must be lower case and padded as in the SVG.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// xmllint's verdict on the document; empty when it is well-formed.
std::string xmllintComplaint(const std::string& svg) {
    TempDir dir;
    const std::string file = dir.path("figure.svg"), errors = dir.path("errors.txt");
    writeText(file, svg);
    // The quotes keep a path with spaces in one piece for the shell, and the complaints go to a
    // file so that they can be put in the failure message. A machine without xmllint gets a
    // nonzero status too, so the test fails there instead of passing unchecked.
    const int status = std::system(("xmllint --noout '" + file + "' 2>'" + errors + "'").c_str());
    if (status == 0) return {};
    return "xmllint status " + std::to_string(status) + ": " + readFile(errors);
}

// A made-up board whose noise differs in each cell, with the channels in separate ranges: 1 to
// 1.255 for channel 0, 1.5 to 1.755 for channel 1. A value drawn for the wrong cell or channel
// therefore lands at another height.
struct Data {
    tables::ChannelTable samples{}, pedestals{};
    acquisition::CellQuality quality;
    std::vector<acquisition::ScanPoint> scan;
    Data() {
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 256; ++k) {
                samples[c][k] = 200 * c + k;
                pedestals[c][k] = 50 * c + k % 5;
                quality.noise[c][k] = 1 + 0.5 * c + 0.001 * k;
                quality.gain[c][k] = 0.5 + 0.02 * c;
                quality.inl[c][k] = 0.1 * (k % 3) + c;
            }
        quality.noiseKnown = quality.responseKnown = true;
        // Three defects sit on single cells. The last has cell -1 and stands for the whole of
        // channel 3, with 11 as the number of the stuck bit.
        quality.defects = {{0, 30, DefectKind::Noisy, 4},
                           {1, 100, DefectKind::Dead, 0},
                           {2, 250, DefectKind::GainOutlier, 0.9},
                           {3, -1, DefectKind::StuckBit, 11}};
        // Ten steps, codes 10 to 190. Channel 0 rises with the code, from 5 to 95, and the others
        // stay constant, one of them below zero.
        for (unsigned code = 10; code < 200; code += 20) scan.push_back({code, {0.5f * code, 100, 60.25f, -20}});
    }
};

TEST(SvgFigure, EveryViewIsAWellFormedSelfContainedSvgElement) {
    const Data d;
    const acquisition::Readout shortReadout{acquisition::Readout::Kind::Short, 128};
    struct Case {
        const char* what;
        Figure figure;
    };
    Figure hostile = figure::noiseFigure(d.quality);
    // Holds the five characters XML escapes and a control character that XML 1.0 can't carry even
    // when escaped. The space after \x01 also ends the escape in C++; an "e" straight after it
    // would be read as another hex digit.
    hostile.title = "noise <&> \"quoted\" 'single' \x01 end";
    hostile.legend[0].text = "a < b && c > d";
    // A raw "<!--" would open a comment, and "]]>" isn't allowed as it stands in XML text.
    hostile.xTitle = "]]> <!-- -->";
    const Case cases[] = {
        {"event, incomplete", figure::eventFigure(d.samples, d.pedestals, true, shortReadout, true)},
        {"pedestals", figure::pedestalsFigure(d.pedestals, true, d.quality.defects)},
        {"scan", figure::scanFigure(d.scan)},
        {"noise", figure::noiseFigure(d.quality)},
        {"gain", figure::gainFigure(d.quality)},
        {"INL", figure::inlFigure(d.quality)},
        {"defects", figure::defectsFigure(d.quality)},
        {"nothing yet", figure::scanFigure({})},
        {"texts that are markup", hostile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string svg = svg_figure::svg(c.figure, 640, 420);
        EXPECT_EQ(xmllintComplaint(svg), "");
        // rfind from position 0 can only match at the very start, so this is a test for a prefix
        // that doesn't search the rest of the document.
        EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 640 420\" width=\"640\" "
                            "height=\"420\"",
                            0),
                  0u)
            << svg.substr(0, 120);
        // Nothing from outside: no links, images, style sheets or scripts.
        for (const char* external : {"href", "<image", "<style", "<script", "@import", "<foreignObject"})
            EXPECT_EQ(svg.find(external), std::string::npos) << external;
        // The one reference is to the figure's own clip.
        const std::regex reference(R"re(url\(([^)]*)\))re");
        // The captured target starts with "#", which substr(1) drops to get the id. A reference to
        // anything but a clipPath defined in this same document fails.
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), reference); it != std::sregex_iterator(); ++it)
            EXPECT_NE(svg.find("<clipPath id=\"" + (*it)[1].str().substr(1) + "\">"), std::string::npos) << (*it)[0];
        // Font sizes in the viewBox's units.
        const std::vector<Element> texts = elements(svg, "text");
        // Without any text element the loop below would check nothing and pass.
        ASSERT_FALSE(texts.empty());
        for (const Element& text : texts) EXPECT_GT(text.number("font-size"), 10);
    }
    // Being well-formed doesn't show that the texts survived, as a writer that dropped them would
    // pass too. Here the control character is gone and the spaces on either side of it remain,
    // hence two before "end".
    const std::string escaped = svg_figure::svg(hostile, 640, 420);
    EXPECT_NE(escaped.find("noise &lt;&amp;&gt; &quot;quoted&quot; &apos;single&apos;  end"), std::string::npos);
    EXPECT_NE(escaped.find("a &lt; b &amp;&amp; c &gt; d"), std::string::npos);
}

TEST(SvgFigure, ALinePerShownChannelWhereTheLayoutPutsItsValues) {
    Data d;
    // A cell without a value must leave a gap, not be bridged: channel 2 becomes two polylines,
    // cells 0 to 99 and 101 to 255.
    d.quality.noise[2][100] = std::numeric_limits<double>::quiet_NaN();  // breaks channel 2's line
    struct Case {
        const char* what;
        figure::Shown shown;
        std::vector<int> lines;  // polylines per channel
    };
    const Case cases[] = {
        {"all shown", figure::allChannels, {1, 1, 2, 1}},
        {"channels 0 and 3 hidden", {{false, true, true, false}}, {0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Figure f = figure::noiseFigure(d.quality, c.shown);
        // The layout is computed from the same figure and size as the SVG; with another size the
        // expected pixels would not match.
        const figure::Layout l = figure::layout(f, 700, 450);
        const std::string svg = svg_figure::svg(f, 700, 450);
        const std::vector<Element> polylines = elements(svg, "polyline");
        for (int ch = 0; ch < 4; ++ch) {
            int n = 0;
            // Collects the points of the channel's polylines in document order, so the two pieces
            // of channel 2 form one run of 255 points.
            std::vector<std::pair<double, double>> points;
            for (const Element& p : polylines) {
                // The stroke colour is the only thing that tells whose line this is, so the
                // channels need distinct colours.
                if (p.attributes.at("stroke") != hex(figure::channelColour(ch))) continue;
                ++n;
                std::istringstream in(p.attributes.at("points"));
                double x, y;
                char comma;
                while (in >> x >> comma >> y) points.push_back({x, y});
            }
            EXPECT_EQ(n, c.lines[ch]) << "channel " << ch;
            if (n == 0) continue;
            // Fatal, because the indexes below would run past the end of a shorter list.
            ASSERT_EQ(points.size(), ch == 2 ? 255u : 256u) << "channel " << ch;
            for (int k : {0, 99, 101, 255}) {
                // Past the gap the points are one behind the cells: in channel 2 cell 101 is point
                // 100 and cell 255 is point 254, while cell 99 is still point 99.
                const std::size_t i = ch == 2 && k > 100 ? k - 1 : k;
                // The tolerance leaves room for coordinates rounded to two decimals, which are off
                // by at most 0.005.
                EXPECT_NEAR(points[i].first, l.toX.toPixel(k), 0.006) << "channel " << ch << " cell " << k;
                EXPECT_NEAR(points[i].second, l.toY.toPixel(d.quality.noise[ch][k]), 0.006)
                    << "channel " << ch << " cell " << k;
            }
        }
    }
}

TEST(SvgFigure, RingsOnDefectiveCellsAndTheKeyOfTheirKinds) {
    const Data d;
    struct Case {
        const char* what;
        Figure figure;
        const acquisition::CellValues* values;
    };
    const Case cases[] = {
        {"noise", figure::noiseFigure(d.quality), &d.quality.noise},
        {"gain", figure::gainFigure(d.quality), &d.quality.gain},
        {"INL", figure::inlFigure(d.quality), &d.quality.inl},
    };
    struct Ring {
        int channel, cell;
        DefectKind kind;
    };
    // The stuck bit of channel 3 is left out: it belongs to no single cell, so there is no place
    // for a ring. It is looked for as text below.
    const Ring rings[] = {{0, 30, DefectKind::Noisy}, {1, 100, DefectKind::Dead}, {2, 250, DefectKind::GainOutlier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const figure::Layout l = figure::layout(c.figure, 640, 420);
        const std::string svg = svg_figure::svg(c.figure, 640, 420);
        const std::vector<Element> circles = elements(svg, "circle");
        for (const Ring& r : rings) {
            const double x = l.toX.toPixel(r.cell), y = l.toY.toPixel((*c.values)[r.channel][r.cell]);
            int onCell = 0, inKey = 0;
            for (const Element& e : circles) {
                if (e.attributes.at("stroke") != hex(figure::defectColour(r.kind))) continue;
                // A ring in the kind's colour counts as the cell's when its centre is where the
                // layout puts the value, and as the key's when it lies above the plot area; y
                // grows downwards. One anywhere else is caught by the total below.
                if (std::fabs(e.number("cx") - x) < 0.006 && std::fabs(e.number("cy") - y) < 0.006) {
                    ++onCell;
                    EXPECT_EQ(e.number("r"), figure::markRadius);
                } else if (e.number("cy") < l.area.y) {
                    ++inKey;
                }
            }
            EXPECT_EQ(onCell, 1) << "channel " << r.channel << " cell " << r.cell;
            EXPECT_EQ(inKey, 1) << acquisition::defectName(r.kind);
        }
        // Three rings on cells and three in the key. A ring drawn for the stuck bit would make it
        // seven.
        EXPECT_EQ(circles.size(), 6u);
        EXPECT_NE(svg.find(">channel 3 (stuck bit 11)</text>"), std::string::npos);
    }
}

TEST(SvgFigure, TheDefectMapColoursEachCellByItsKind) {
    const Data d;
    const Figure f = figure::defectsFigure(d.quality);
    const figure::Layout l = figure::layout(f, 640, 420);
    const std::string svg = svg_figure::svg(f, 640, 420);
    const std::vector<Element> rects = elements(svg, "rect");
    // The colour of the map's rectangle that covers the centre of a cell.
    auto colourAt = [&](int channel, int cell) {
        const double x = l.toX.toPixel(cell), y = l.toY.toPixel(channel);
        std::string found;
        for (const Element& r : rects) {
            // Also skips rectangles without a fill, such as the one inside the clip path, which
            // would otherwise count as covering the cell.
            if (!r.attributes.count("fill") || r.attributes.count("stroke")) continue;  // swatches are outlined
            const double rx = r.number("x"), ry = r.number("y");
            if (r.number("width") >= 640) continue;  // the background
            // The right and bottom edges are excluded, so a point on a border belongs to one of
            // two adjoining rectangles. Where rectangles overlap the last one wins, as SVG paints
            // later elements on top.
            if (rx <= x && x < rx + r.number("width") && ry <= y && y < ry + r.number("height"))
                found = r.attributes.at("fill");
        }
        // Stays empty when no rectangle covers the cell, which equals no colour and so fails the
        // comparison.
        return found;
    };
    struct Cell {
        int channel, cell;
        figure::Colour colour;
    };
    // A good cell right beside a defective one shows that the colour doesn't spill over, and both
    // ends of channel 3 show that its defect fills the whole row.
    const Cell cells[] = {
        {0, 30, figure::defectColour(DefectKind::Noisy)},        {0, 31, figure::goodCellColour},
        {1, 100, figure::defectColour(DefectKind::Dead)},        {1, 0, figure::goodCellColour},
        {2, 250, figure::defectColour(DefectKind::GainOutlier)}, {3, 0, figure::defectColour(DefectKind::StuckBit)},
        {3, 255, figure::defectColour(DefectKind::StuckBit)},
    };
    for (const Cell& c : cells)
        EXPECT_EQ(colourAt(c.channel, c.cell), hex(c.colour)) << "channel " << c.channel << " cell " << c.cell;
    EXPECT_NE(svg.find(">channel 3 stuck bit 11</text>"), std::string::npos);
    // 4 * 256 = 1024 cells, less the 256 of channel 3 and the three single defects, leaves 765.
    EXPECT_NE(svg.find(">good: 765 cells</text>"), std::string::npos);
    // The map's cells and the key's swatches have the map's colours only.
    EXPECT_EQ(svg.find(hex(figure::channelColour(0))), std::string::npos);
}

}  // namespace

namespace {

// The data are cut to the inside of the frame, through a clip of the figure's
// own: the scan's fitted lines, drawn across the whole range, end at the
// frame. Two figures of a page have clips of their own names; the same
// figure is written the same way each time.
TEST(SvgFigure, TheDataAreCutToTheFrameUnderAClipOfTheFiguresOwn) {
    const Data d;
    const Figure scan = figure::scanFigure(d.scan);
    const figure::Layout l = figure::layout(scan, 640, 420);
    const std::string svg = svg_figure::svg(scan, 640, 420);
    // Captures the clip's id, its rectangle and the id the group refers to. The group has to
    // follow the definition directly, with only white space between them.
    const std::regex clip(
        R"re(<clipPath id="([^"]+)"><rect x="([^"]+)" y="([^"]+)" width="([^"]+)" height="([^"]+)"/></clipPath>\s*<g clip-path="url\(#([^)]+)\)">)re");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(svg, found, clip)) << svg.substr(0, 2000);
    EXPECT_EQ(found[1], found[6]);
    // The clip is one unit inside the frame on each side, so the origin moves by 1 and the width
    // and height shrink by 2.
    EXPECT_EQ(std::stod(found[2]), l.area.x + 1);
    EXPECT_EQ(std::stod(found[3]), l.area.y + 1);
    EXPECT_EQ(std::stod(found[4]), l.area.width - 2);
    EXPECT_EQ(std::stod(found[5]), l.area.height - 2);
    // Every data mark lies inside the clip's group.
    const std::size_t begin = found.position(0) + found.length(0), end = svg.find("</g>", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string inside = svg.substr(begin, end - begin), outside = svg.substr(0, begin) + svg.substr(end);
    EXPECT_EQ(elements(inside, "line").size(), 4u) << "each channel's fitted line";
    // Four channels at ten steps make 40 points. The clip's own rectangle is not among them, as it
    // comes before the group.
    EXPECT_EQ(elements(inside, "rect").size(), 4 * d.scan.size()) << "each step's point";
    // Outside it, a channel's colour only in the legend's swatches.
    for (const Element& line : elements(outside, "line"))
        if (line.attributes.at("stroke") == hex(figure::channelColour(0))) {
            // Smaller y is higher up: the swatch lies above the plot area, so a data line drawn
            // outside the clip would fail here.
            EXPECT_LT(line.number("y1"), l.area.y);
        }

    // A clip id taken from a running counter or a random number would make the second text differ
    // from the first.
    EXPECT_EQ(svg_figure::svg(scan, 640, 420), svg);
    const std::string noise = svg_figure::svg(figure::noiseFigure(d.quality), 640, 420);
    std::smatch other;
    ASSERT_TRUE(std::regex_search(noise, other, clip));
    // Ids are shared by the whole page when several figures are put in it, so with equal names one
    // figure could be cut by the other's clip.
    EXPECT_NE(other[1], found[1]);
}

}  // namespace
