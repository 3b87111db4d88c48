/*
 * Checks the arithmetic behind a plot: the extent of the data becomes an axis range, the range
 * becomes round ticks with labels, and a linear map turns values into pixels. The line fit and the
 * redraw throttle stand apart from that path. Inputs that allow no real answer, such as an empty
 * extent or a single point, must give a neutral or undefined result.
 */
#include "logic/analysis/plot_math.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using plot_math::Extent;
using plot_math::Range;

std::vector<std::string> labels(const Range& range, int target) {
    const plot_math::Ticks ticks = plot_math::roundTicks(range, target);
    std::vector<std::string> out;
    for (int k = 0; k < ticks.count; ++k) out.push_back(plot_math::tickLabel(ticks, k));
    return out;
}

struct TickCase {
    const char* what;
    Range range;
    int target;
    std::vector<std::string> expected;
};

TEST(RoundTicks, RangesAndTheirLabels) {
    // The step follows from the range and the target: -12.75 to 267.75 with target 6 gives 50, so
    // the first tick is 0 because -50 lies outside.
    const TickCase cases[] = {
        {"cells 0-255", {0, 255}, 6, {"0", "50", "100", "150", "200", "250"}},
        {"cells with their margin", {-12.75, 267.75}, 6, {"0", "50", "100", "150", "200", "250"}},
        {"negative range", {-3.7, -1.2}, 5, {"-3.5", "-3.0", "-2.5", "-2.0", "-1.5"}},
        {"across zero: no minus zero", {-1, 1}, 6, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        {"one value, 100",
         plot_math::axisRange([] {
             // This row starts from data: 100 alone becomes the range 95 to 105, and a step of 2
             // puts the ticks at 96 to 104.
             Extent e;
             e.add(100);
             return e;
         }()),
         6,
         {"96", "98", "100", "102", "104"}},
        {"ends on ticks", {10, 3390}, 6, {"500", "1000", "1500", "2000", "2500", "3000"}},
        {"very large span", {0, 3.4e9}, 6, {"0", "5e+08", "1e+09", "1.5e+09", "2e+09", "2.5e+09", "3e+09"}},
        {"very small span", {1e-6, 1.5e-6}, 5, {"1e-06", "1.1e-06", "1.2e-06", "1.3e-06", "1.4e-06", "1.5e-06"}},
        {"small span far from zero", {4095.2, 4096.1}, 5, {"4095.2", "4095.4", "4095.6", "4095.8", "4096.0"}},
        {"no span", {7, 7}, 6, {}},
        {"reversed", {5, 1}, 6, {}},
    };
    for (const TickCase& c : cases) EXPECT_EQ(labels(c.range, c.target), c.expected) << c.what;
}

TEST(RoundTicks, StepsAreRoundAndTicksInside) {
    const Range ranges[] = {{0, 1}, {-7.3, 12.9}, {0.0013, 0.0071}, {-2e7, 3e8}, {123.4, 123.45}, {-1e-9, 1e-9}};
    for (const Range& range : ranges) {
        for (int target : {3, 6, 10}) {
            const plot_math::Ticks ticks = plot_math::roundTicks(range, target);
            ASSERT_GE(ticks.count, 1) << range.low << " " << range.high;
            EXPECT_LE(ticks.count, 2 * target + 1);
            // Divides out the power of ten, leaving 1, 2 or 5. The 1e-9 is for steps such as
            // 0.001, whose logarithm may come out just below -3; floor would then give -4 and a
            // mantissa of 10.
            const double mantissa = ticks.step / std::pow(10.0, std::floor(std::log10(ticks.step) + 1e-9));
            EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                        std::fabs(mantissa - 5) < 1e-9)
                << ticks.step;
            const double slack = ticks.step * 1e-6;
            EXPECT_GE(ticks.value(0), range.low - slack);
            EXPECT_LE(ticks.value(ticks.count - 1), range.high + slack);
            // No round value was left out at either end.
            EXPECT_LT(ticks.value(0) - ticks.step, range.low);
            EXPECT_GT(ticks.value(ticks.count - 1) + ticks.step, range.high);
        }
    }
}

struct RangeCase {
    const char* what;
    std::vector<double> values;
    Range expected;
};

TEST(AxisRange, MarginsAndDegenerateExtents) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The margin is 5 % of the span, so -4 to 16 widens by 1 at each end. A lone value has no span
    // and takes 5 % of its size instead; for zero that would be nothing, so the range reaches 1 to
    // each side.
    const RangeCase cases[] = {
        {"nothing", {}, {0, 1}},
        {"only a NaN", {nan}, {0, 1}},
        {"one value", {100, 100, 100}, {95, 105}},
        {"zero", {0}, {-1, 1}},
        {"one negative value", {-20}, {-21, -19}},
        {"span with 5 % each side", {255, 0, 17}, {-12.75, 267.75}},
        {"a NaN among values is skipped", {-4, nan, 16}, {-5, 17}},
    };
    for (const RangeCase& c : cases) {
        Extent extent;
        for (double v : c.values) extent.add(v);
        const Range range = plot_math::axisRange(extent);
        EXPECT_DOUBLE_EQ(range.low, c.expected.low) << c.what;
        EXPECT_DOUBLE_EQ(range.high, c.expected.high) << c.what;
    }
}

TEST(LinearMap, EdgesMiddleAndUpwardY) {
    // 280.5 units cover 700 pixels. 127.5 is the middle, 60 + 350 = 410; one full width below the
    // low end gives 60 - 700 = -640, so the map must not clamp.
    const plot_math::LinearMap x{-12.75, 267.75, 60, 760};
    EXPECT_DOUBLE_EQ(x.toPixel(-12.75), 60);
    EXPECT_DOUBLE_EQ(x.toPixel(267.75), 760);
    EXPECT_DOUBLE_EQ(x.toPixel(127.5), 410);
    EXPECT_DOUBLE_EQ(x.toPixel(-12.75 - 280.5), -640);  // outside the interval: same line

    const plot_math::LinearMap y{-5, 5, 400, 40};  // pixels grow downwards
    EXPECT_DOUBLE_EQ(y.toPixel(-5), 400);
    EXPECT_DOUBLE_EQ(y.toPixel(5), 40);
    EXPECT_DOUBLE_EQ(y.toPixel(0), 220);
    EXPECT_LT(y.toPixel(4), y.toPixel(3));

    // No width to divide by: the value lands in the middle of the pixel interval.
    const plot_math::LinearMap flat{3, 3, 0, 100};
    EXPECT_DOUBLE_EQ(flat.toPixel(3), 50);
}

TEST(FitLine, ExactLinesKnownResidualsAndTooFewPoints) {
    // The scan's codes on an exact line.
    std::vector<double> x, y;
    for (int code = 10; code < 3410; code += 20) {
        x.push_back(code);
        y.push_back(0.75 * code - 3);
    }
    plot_math::LineFit fit = plot_math::fitLine(x.data(), y.data(), x.size());
    ASSERT_TRUE(fit.defined);
    EXPECT_EQ(fit.points, 170u);
    EXPECT_NEAR(fit.slope, 0.75, 1e-12);
    EXPECT_NEAR(fit.offset, -3, 1e-9);
    EXPECT_NEAR(fit.largestResidual, 0, 1e-9);

    // Deviations with zero sum and zero moment leave the line where it was;
    // the largest of them is the largest residual, whatever its sign: here
    // the point farthest from the line lies below it.
    const double xs[] = {0, 1, 2, 3, 4};
    // The sum is 1 - 3 + 2 + 1 - 1 = 0; weighted by x it is -3 + 4 + 3 - 4 = 0. At x = 1 the line
    // gives 3 and the point is 0, hence the residual of 3.
    const double deviation[] = {1, -3, 2, 1, -1};
    double ys[5];
    for (int i = 0; i < 5; ++i) ys[i] = 2 * xs[i] + 1 + deviation[i];
    fit = plot_math::fitLine(xs, ys, 5);
    ASSERT_TRUE(fit.defined);
    EXPECT_NEAR(fit.slope, 2, 1e-12);
    EXPECT_NEAR(fit.offset, 1, 1e-12);
    EXPECT_NEAR(fit.largestResidual, 3, 1e-12);

    // A flat line far from zero.
    const double flatX[] = {1000, 2000, 3000};
    const double flatY[] = {127.5, 127.5, 127.5};
    fit = plot_math::fitLine(flatX, flatY, 3);
    ASSERT_TRUE(fit.defined);
    EXPECT_NEAR(fit.slope, 0, 1e-15);
    EXPECT_NEAR(fit.offset, 127.5, 1e-12);

    const double two[] = {5, 5};
    const double twoY[] = {1, 3};
    struct Case {
        const char* what;
        const double* x;
        const double* y;
        std::size_t n;
    } tooFew[] = {{"no points", nullptr, nullptr, 0}, {"one point", xs, ys, 1}, {"two points, one x", two, twoY, 2}};
    // Two points at one x have no spread to divide by, and with no points the pointers are null
    // and must not be read. The point count is still filled in when the fit is undefined.
    for (const Case& c : tooFew) {
        fit = plot_math::fitLine(c.x, c.y, c.n);
        EXPECT_FALSE(fit.defined) << c.what;
        EXPECT_EQ(fit.points, c.n) << c.what;
    }
}

TEST(RedrawThrottle, AnIntervalAfterEachRequestStretchedBySlowDraws) {
    plot_math::RedrawThrottle throttle(100, 0.05);
    EXPECT_TRUE(throttle.due(0)) << "nothing drawn yet";
    throttle.restart(1000);
    EXPECT_FALSE(throttle.due(1099));
    EXPECT_TRUE(throttle.due(1100));
    throttle.requested(1100);
    // The wait is the larger of the interval and cost / 0.05: 2 ms asks for 40 ms, so 100 stands.
    throttle.drawCost(2);  // within 5 % of 100 ms: the interval holds
    EXPECT_FALSE(throttle.due(1199));
    EXPECT_TRUE(throttle.due(1200));
    throttle.requested(1200);
    // 10 / 0.05 = 200 ms, counted from the request at 1200 although the cost arrived after it.
    // Averaging with the earlier 2 ms would give only 120.
    throttle.drawCost(10);  // 10 ms draws: one per 200 ms at most
    EXPECT_FALSE(throttle.due(1399));
    EXPECT_TRUE(throttle.due(1400));
}

}  // namespace
