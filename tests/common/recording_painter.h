// A painter that keeps what it is asked to draw, in order: what a figure's
// drawing hands to every renderer, for tests to compare with what the SVG
// writer and the window made of it.
#pragma once
#include <string>
#include <vector>

#include "logic/pages/painter.h"

struct Primitive {
    enum class Kind { Rect, Line, Polyline, Circle, Text };
    Kind kind = Kind::Rect;
    std::vector<figure::Point> points;  // rect: top left and size; line: ends; circle: centre and (r, 0)
    figure::Colour colour{0, 0, 0};     // the stroke's, else the fill's, or the text's
    figure::Colour fillColour{0, 0, 0};
    bool filled = false, stroked = false, dashed = false;
    double width = 0;  // the stroke's
    std::string text;
    figure::Font font = figure::Font::Label;
    figure::Anchor anchor = figure::Anchor::Start;
    bool upwards = false;
    int clipDepth = 0;  // inside how many clips
};

class RecordingPainter : public figure::Painter {
public:
    std::vector<Primitive> drawn;

    void rect(double x, double y, double w, double h, const figure::Fill* fill, const figure::Stroke* stroke) override {
        add(Primitive::Kind::Rect, {{x, y}, {w, h}}, fill, stroke);
    }
    void line(double x1, double y1, double x2, double y2, const figure::Stroke& stroke) override {
        add(Primitive::Kind::Line, {{x1, y1}, {x2, y2}}, nullptr, &stroke);
    }
    void polyline(const std::vector<figure::Point>& points, const figure::Stroke& stroke) override {
        add(Primitive::Kind::Polyline, points, nullptr, &stroke);
    }
    void circle(double cx, double cy, double r, const figure::Fill* fill, const figure::Stroke* stroke) override {
        add(Primitive::Kind::Circle, {{cx, cy}, {r, 0}}, fill, stroke);
    }
    void text(const std::string& text, double x, double top, figure::Font font, const figure::Colour& colour,
              figure::Anchor anchor, bool upwards) override {
        Primitive p;
        p.kind = Primitive::Kind::Text;
        p.points = {{x, top}};
        p.colour = colour;
        p.text = text;
        p.font = font;
        p.anchor = anchor;
        p.upwards = upwards;
        p.clipDepth = depth_;
        drawn.push_back(p);
    }
    void clip(const figure::Rect&) override { ++depth_; }
    void endClip() override { --depth_; }

    std::vector<const Primitive*> all(Primitive::Kind kind) const {
        std::vector<const Primitive*> out;
        for (const Primitive& p : drawn)
            if (p.kind == kind) out.push_back(&p);
        return out;
    }
    int depth() const { return depth_; }

private:
    void add(Primitive::Kind kind, std::vector<figure::Point> points, const figure::Fill* fill,
             const figure::Stroke* stroke) {
        Primitive p;
        p.kind = kind;
        p.points = std::move(points);
        p.filled = fill != nullptr;
        p.stroked = stroke != nullptr;
        if (fill) p.colour = p.fillColour = fill->colour;
        if (stroke) {
            p.colour = stroke->colour;
            p.width = stroke->width;
            p.dashed = stroke->dashed;
        }
        p.clipDepth = depth_;
        drawn.push_back(p);
    }
    int depth_ = 0;
};
