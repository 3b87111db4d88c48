// A figure as an SVG element, for pages made without a display: the same
// layout, colours, ticks, legend and marks as the plot window draws.
#pragma once
#include <string>

#include "logic/pages/figure.h"

namespace svg_figure {

// One self-contained <svg> element (its own namespace, a viewBox of
// width x height with the same width and height, no external resource),
// well-formed XML, to be placed inline in an XHTML page or written as a
// file of its own. Font sizes are in viewBox units.
std::string svg(const figure::Figure& figure, int width, int height);

}  // namespace svg_figure
