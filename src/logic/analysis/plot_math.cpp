/*
 * Turns the values of a plot into what its axes and overlays need. Values gathered into an extent
 * become a padded range, the range becomes ticks at round steps, and each tick gets a label whose
 * precision follows that step. The line fit and the redraw rule stand apart from this chain and
 * share no state with it.
 */
#include "logic/analysis/plot_math.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace plot_math {

void Extent::add(double value) {
    // An infinity would make the span infinite, and a NaN taken as the first value would never be
    // replaced, since comparisons with it fail.
    if (!std::isfinite(value)) return;
    if (empty) {
        low = high = value;
        empty = false;
        return;
    }
    low = std::min(low, value);
    high = std::max(high, value);
}

Range axisRange(const Extent& extent, double margin) {
    if (extent.empty) return {0, 1};
    const double span = extent.high - extent.low;
    const double magnitude = std::max(std::fabs(extent.low), std::fabs(extent.high));
    // A span lost in the values' own rounding is one value.
    if (span <= magnitude * 1e-12) {
        // A lone value of 200 gives half = 10 and the range 190 to 210.
        const double centre = (extent.low + extent.high) / 2;
        const double half = centre == 0 ? 1 : std::fabs(centre) * 0.05;
        return {centre - half, centre + half};
    }
    return {extent.low - span * margin, extent.high + span * margin};
}

Ticks roundTicks(const Range& range, int target) {
    Ticks ticks;
    const double span = range.span();
    // Written as a negation so that a NaN span is refused too; the ticks returned then have a
    // count of 0.
    if (!(span > 0) || !std::isfinite(span) || target < 1) return ticks;
    const double raw = span / target;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double normalised = raw / power;
    // The round step nearest the raw one, judged by ratio.
    double factor = 1;
    // 10 stands for the next decade's 1. The range 0 to 100 with target 6 has a raw step of 16.7,
    // normalised 1.67, nearest to 2: step 20, six ticks.
    for (double candidate : {2.0, 5.0, 10.0})
        if (std::fabs(std::log(candidate / normalised)) < std::fabs(std::log(factor / normalised))) factor = candidate;
    ticks.step = factor * power;
    // Allow for the rounding of low / step and high / step.
    const double slack = 1e-9;
    // In doubles 0.3 / 0.1 falls just below 3, and without the slack the tick at the range's end
    // would be lost.
    ticks.firstIndex = std::ceil(range.low / ticks.step - slack);
    const double lastIndex = std::floor(range.high / ticks.step + slack);
    ticks.count = static_cast<int>(lastIndex - ticks.firstIndex) + 1;
    if (ticks.count < 0) ticks.count = 0;
    return ticks;
}

std::string tickLabel(const Ticks& ticks, int k) {
    double value = ticks.value(k);
    if (ticks.firstIndex + k == 0) value = 0;  // never "-0"
    char text[64];
    const double largest = std::max(std::fabs(ticks.value(0)), std::fabs(ticks.value(std::max(0, ticks.count - 1))));
    // A step of 0.5 gives -1, hence one decimal; a step of 20 gives 1, hence none.
    const int stepExponent = static_cast<int>(std::floor(std::log10(ticks.step) + 1e-9));
    std::to_chars_result result;
    if (largest >= 1e7 || ticks.step < 1e-4) {
        // Digits down to the step's, counted from the largest value's leading digit.
        const int leading = largest > 0 ? static_cast<int>(std::floor(std::log10(largest) + 1e-9)) : stepExponent;
        // Ticks up to 2e7 in steps of 5e6 need 7 - 6 + 1 = 2 digits, so 15000000 reads 1.5e+07.
        const int digits = std::max(1, leading - stepExponent + 1);
        result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    } else {
        const int decimals = std::max(0, -stepExponent);
        result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    }
    return std::string(text, result.ptr);
}

LineFit fitLine(const double* x, const double* y, std::size_t n) {
    LineFit fit;
    fit.points = n;
    if (n == 0) return fit;
    // Centred sums: DAC codes in the thousands would cost digits otherwise.
    double meanX = 0, meanY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        meanX += x[i];
        meanY += y[i];
    }
    meanX /= static_cast<double>(n);
    meanY /= static_cast<double>(n);
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxx += (x[i] - meanX) * (x[i] - meanX);
        sxy += (x[i] - meanX) * (y[i] - meanY);
    }
    // Zero when all x are equal, a single point included; the slope would divide by it.
    if (!(sxx > 0)) return fit;
    fit.defined = true;
    fit.slope = sxy / sxx;
    fit.offset = meanY - fit.slope * meanX;
    for (std::size_t i = 0; i < n; ++i)
        fit.largestResidual = std::max(fit.largestResidual, std::fabs(y[i] - (fit.slope * x[i] + fit.offset)));
    return fit;
}

bool RedrawThrottle::due(double nowMs) const {
    // With a share of 0.05, a draw that cost 20 ms stretches the wait to 400 ms.
    const double wait = std::max(interval_, share_ > 0 ? cost_ / share_ : interval_);
    return nowMs - last_ >= wait;
}

}  // namespace plot_math
