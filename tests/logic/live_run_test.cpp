// What a continuous run keeps and says: its rate over the last second, the
// spread of samples around the pedestals, the last events, its status and
// closing texts, and the two figures drawn from them.
#include "logic/analysis/live_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "logic/pages/figure.h"

namespace {

using live_run::DeviationHistogram;
using live_run::Persistence;
using live_run::RateMeter;

TEST(RateMeter, CountsTheEventsOfTheLastSecond) {
    RateMeter meter;
    meter.restart(100);
    EXPECT_EQ(meter.rate(100), 0) << "no time has passed";
    // 50 events in the first half second: 100 a second so far.
    for (int e = 1; e <= 50; ++e) meter.event(100 + 0.01 * e);
    EXPECT_DOUBLE_EQ(meter.rate(100.5), 100);
    // Then 10 a second for two seconds: the first burst drops out.
    for (int e = 1; e <= 20; ++e) meter.event(100.5 + 0.1 * e);
    EXPECT_DOUBLE_EQ(meter.rate(102.5), 10);
    // Nothing for a second and more: the rate falls to 0 with no new event.
    EXPECT_DOUBLE_EQ(meter.rate(103.6), 0);
    // A restart forgets everything.
    meter.event(103.7);
    meter.restart(200);
    EXPECT_DOUBLE_EQ(meter.rate(201), 0);
}

tables::ChannelTable filled(int value) {
    tables::ChannelTable t{};
    for (auto& channel : t) channel.fill(value);
    return t;
}

TEST(DeviationHistogram, CountsEachCellsSampleMinusItsPedestalPerChannel) {
    DeviationHistogram h;
    tables::ChannelTable samples = filled(100), pedestals = filled(98);
    samples[1][7] = 300;  // a spike of 202 counts
    pedestals[2].fill(100);
    samples[3][0] = 5000;  // beyond the range: counted at its end
    pedestals[3][1] = 5000;
    h.add(samples, pedestals);
    samples[1][7] = 100;
    h.add(samples, pedestals);

    EXPECT_EQ(h.entries(0), 512u);
    EXPECT_EQ(h.count(0, 2), 512u);
    EXPECT_DOUBLE_EQ(h.mean(0), 2);
    EXPECT_DOUBLE_EQ(h.rms(0), 0);

    EXPECT_EQ(h.count(1, 2), 511u);
    EXPECT_EQ(h.count(1, 202), 1u);
    EXPECT_EQ(h.lowestSeen(1), 2);
    EXPECT_EQ(h.highestSeen(1), 202);
    const double mean = (511 * 2 + 202) / 512.0;
    EXPECT_NEAR(h.mean(1), mean, 1e-12);
    EXPECT_NEAR(h.rms(1), std::sqrt((511 * 4 + 202 * 202) / 512.0 - mean * mean), 1e-9);

    EXPECT_EQ(h.count(2, 0), 512u);
    EXPECT_EQ(h.count(3, DeviationHistogram::highest), 2u);
    EXPECT_EQ(h.count(3, DeviationHistogram::lowest), 2u);
    EXPECT_EQ(h.count(3, 99999), 0u);

    h.clear();
    EXPECT_EQ(h.entries(1), 0u);
    EXPECT_EQ(h.count(1, 2), 0u);
    EXPECT_EQ(h.mean(1), 0);
    EXPECT_GT(h.lowestSeen(1), h.highestSeen(1));
}

TEST(Persistence, KeepsTheLastSixteenNewestFirst) {
    Persistence recent;
    EXPECT_EQ(recent.held(), 0);
    for (int e = 0; e < 20; ++e) recent.add(filled(e));
    ASSERT_EQ(recent.held(), Persistence::depth);
    for (int age = 0; age < Persistence::depth; ++age) EXPECT_EQ(recent.event(age)[2][9], 19 - age) << age;
    recent.clear();
    recent.add(filled(7));
    EXPECT_EQ(recent.held(), 1);
    EXPECT_EQ(recent.event(0)[0][0], 7);
}

TEST(LiveRunTexts, StatusAndClosingLine) {
    // The figures round as every other fixed-point figure does
    // (number_format::fixed): an exact half to even, 0.15 (stored below) down.
    EXPECT_EQ(live_run::statusText(1234, 95.25, 2), "Run: 1234 events, 95.2 events/s, 2 failed readouts");
    EXPECT_EQ(live_run::statusText(7, 0.15, 0), "Run: 7 events, 0.1 events/s, 0 failed readouts");
    live_run::Record record;
    record.events = 500;
    record.seconds = 2.0044;
    record.failed = 0;
    EXPECT_EQ(live_run::closingLine(record), "Run: 500 events in 2.004 s, 249.5 events/s, 0 failed readouts\n");
    record.stopped = true;
    record.seconds = 0;
    EXPECT_EQ(live_run::closingLine(record), "Run: 500 events in 0.000 s, 0.0 events/s, 0 failed readouts, stopped\n");
}

// A run of normal-looking samples around known pedestals: every cell
// deviates by -1, 0 or +1 in turn, and one cell of channel 2 spikes by 40.
live_run::Record recordedRun(int events) {
    live_run::Record run;
    run.deviationsKnown = true;
    const tables::ChannelTable pedestals = filled(1000);
    for (int e = 0; e < events; ++e) {
        tables::ChannelTable samples = filled(1000 + (e % 3) - 1);
        if (e % 10 == 0) samples[2][50] = 1040;
        run.deviations.add(samples, pedestals);
        run.recent.add(samples);
        ++run.events;
    }
    return run;
}

TEST(HistogramFigure, EntriesOnALogScaleWithTheNormalCurveOfTheirRms) {
    const live_run::Record run = recordedRun(30);
    const figure::Figure f = figure::histogramFigure(run, true, 2);
    ASSERT_FALSE(f.empty()) << f.message;
    EXPECT_TRUE(f.logY);
    ASSERT_EQ(f.series.size(), 2u);
    const figure::Series& bars = f.series[0];
    EXPECT_EQ(bars.channel, 2);
    EXPECT_FALSE(bars.reference);
    // Each bin is a flat step from d - 0.5 to d + 0.5 at log10 of its count.
    auto stepAt = [&](double d) {
        for (std::size_t k = 0; k + 1 < bars.x.size(); k += 2)
            if (bars.x[k] == d - 0.5 && bars.x[k + 1] == d + 0.5) return bars.y[k];
        return std::nan("");
    };
    // Events 0, 10 and 20 spiked, one each of the -1, 0 and +1 events.
    for (const int d : {-1, 0, 1}) EXPECT_DOUBLE_EQ(stepAt(d), std::log10(10 * 256.0 - 1)) << d;
    EXPECT_DOUBLE_EQ(stepAt(40), std::log10(3.0));
    EXPECT_LT(stepAt(20), 0) << "an empty bin lies below one entry";
    // The curve: the measured mean and RMS, its peak at entries / (RMS sqrt(2 pi)).
    const figure::Series& curve = f.series[1];
    EXPECT_TRUE(curve.reference);
    const double mean = run.deviations.mean(2), rms = run.deviations.rms(2);
    double peak = -1e9, peakX = 0;
    for (std::size_t k = 0; k < curve.x.size(); ++k)
        if (std::isfinite(curve.y[k]) && curve.y[k] > peak) peak = curve.y[k], peakX = curve.x[k];
    EXPECT_NEAR(peakX, mean, 0.2);
    EXPECT_NEAR(peak, std::log10(30 * 256 / (rms * std::sqrt(2 * M_PI))), 0.01);
    // The range holds the spike; the y ticks are powers of ten.
    EXPECT_GT(f.x.high, 40);
    EXPECT_LT(f.x.low, -1);
    const figure::Layout l = figure::layout(f, 640, 400);
    ASSERT_GE(l.yTicks.count, 3);
    EXPECT_EQ(figure::yTickLabel(f, l.yTicks, 0), "1");
    EXPECT_EQ(figure::yTickLabel(f, l.yTicks, 1), "10");
    EXPECT_EQ(figure::yTickLabel(f, l.yTicks, 2), "100");
}

TEST(HistogramFigure, SaysWhatIsMissing) {
    live_run::Record run;
    EXPECT_EQ(figure::histogramFigure(run, false, 0).message, "No run yet: type run (Esc stops it) or run N.");
    run.running = true;
    EXPECT_EQ(figure::histogramFigure(run, true, 0).message,
              "No pedestals when the run started: type ped or loadped, then run.");
    run.deviationsKnown = true;
    EXPECT_EQ(figure::histogramFigure(run, true, 0).message, "No event in this run yet.");
}

TEST(PersistenceFigure, OlderEventsUnderTheLastFadingWithAge) {
    live_run::Record run = recordedRun(16);
    tables::ChannelTable last = run.recent.event(0);
    last[1][3] = 3000;  // an older event reaches further than the last
    tables::ChannelTable older = run.recent.event(5);
    older[0][0] = -700;
    live_run::Persistence recent;
    for (int age = 15; age >= 1; --age) recent.add(age == 5 ? older : run.recent.event(age));
    recent.add(last);
    const tables::ChannelTable pedestals = filled(1000);
    const acquisition::Readout readout{acquisition::Readout::Kind::Complete, 1307};
    figure::Shown shown{{true, true, false, true}};
    figure::Figure f = figure::eventFigure(last, pedestals, true, readout, true, shown);
    figure::addPersistence(f, recent, pedestals, true, shown);
    // 15 older events of 3 shown channels, oldest first, then the last one.
    ASSERT_EQ(f.series.size(), 16u * 3);
    for (std::size_t k = 0; k + 3 < 15 * 3; k += 3) EXPECT_GT(f.series[k].fade, f.series[k + 3].fade) << k;
    EXPECT_GT(f.series[14 * 3].fade, 0);
    for (std::size_t k = 45; k < 48; ++k) EXPECT_EQ(f.series[k].fade, 0);
    EXPECT_EQ(f.series[45].y[0], last[0][0] - 1000);
    // The event of age 5, minus the pedestals, channel 0 cell 0.
    EXPECT_EQ(f.series[(15 - 5) * 3].y[0], -1700);
    EXPECT_LT(f.y.low, -1700);
    EXPECT_GT(f.y.high, 2000);
    // A fading colour lies between the channel's and the background.
    const figure::Colour faded = figure::seriesColour(f.series[0]);
    EXPECT_NE(faded, figure::channelColour(0));
    EXPECT_NE(faded, figure::background);
    EXPECT_GT(faded.r, figure::channelColour(0).r);

    // With one event there is nothing before it.
    live_run::Persistence single;
    single.add(last);
    figure::Figure alone = figure::eventFigure(last, pedestals, true, readout, true, shown);
    figure::addPersistence(alone, single, pedestals, true, shown);
    EXPECT_EQ(alone.series.size(), 3u);
}

}  // namespace
