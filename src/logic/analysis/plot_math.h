// The arithmetic of a plot, free of any display: data extents, axis ranges
// with a margin, ticks at round values and their labels, the mapping from
// data to pixels, the straight-line fit of the DAC scan, and the clock rule
// that keeps live redraws from slowing a run.
#pragma once
#include <cstddef>
#include <string>

namespace plot_math {

// The smallest and largest of the values seen; empty until the first.
struct Extent {
    double low = 0;
    double high = 0;
    bool empty = true;
    void add(double value);
};

struct Range {
    double low;
    double high;
    double span() const { return high - low; }
};

// The extent widened by margin (a fraction of its span) on either side. A
// single value gets a range around it (+-5 % of its magnitude, +-1 around
// zero); an empty extent gives [0, 1].
Range axisRange(const Extent& extent, double margin = 0.05);

// Ticks at round values (1, 2 or 5 times a power of ten) inside a range:
// value(k) for k = 0 .. count-1, about `target` of them.
struct Ticks {
    double firstIndex = 0;  // value(0) = firstIndex * step, exactly a multiple of the step
    double step = 1;
    int count = 0;
    double value(int k) const { return (firstIndex + k) * step; }
};
Ticks roundTicks(const Range& range, int target = 6);

// The label of tick k: as many decimals as the step needs, no "-0", and
// exponent form for very large or very small values. Independent of the locale.
std::string tickLabel(const Ticks& ticks, int k);

// Linear map from a data interval onto a pixel interval; the pixel end may
// be the smaller one (the y axis grows upwards on screen).
struct LinearMap {
    double dataLow, dataHigh;
    double pixelLow, pixelHigh;
    double toPixel(double value) const {
        const double span = dataHigh - dataLow;
        if (span == 0) return (pixelLow + pixelHigh) / 2;
        return pixelLow + (value - dataLow) * (pixelHigh - pixelLow) / span;
    }
};

// Least-squares straight line y = slope * x + offset. A line needs two
// distinct x values; without one, `defined` is false and only `points` says
// what there was.
struct LineFit {
    bool defined = false;
    std::size_t points = 0;
    double slope = 0;
    double offset = 0;
    double largestResidual = 0;  // largest |y - line(x)| over the points
};
LineFit fitLine(const double* x, const double* y, std::size_t n);

// When a live view may redraw: not before `interval` ms after the last
// request, and never more often than keeps drawing within `share` of the
// time (a slow draw stretches the interval).
class RedrawThrottle {
public:
    explicit RedrawThrottle(double intervalMs = 100, double share = 0.05) : interval_(intervalMs), share_(share) {}
    // A run starts: its first redraw waits a whole interval, so a short run
    // draws only once, at its end.
    void restart(double nowMs) { last_ = nowMs; }
    bool due(double nowMs) const;
    void requested(double nowMs) { last_ = nowMs; }
    void drawCost(double ms) { cost_ = ms; }

private:
    double interval_;
    double share_;
    double last_ = -1e300;
    double cost_ = 0;
};

}  // namespace plot_math
