// The cells' widths from a sine, against the board model's truth over several
// seeds, periods and frequencies; the faults it finds, the gains it uses and
// the channels where it sees no sine.
#include "logic/analysis/timing_calibration.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/board_model.h"

namespace {

using timing_calibration::BoardTiming;
using timing_calibration::ChannelTiming;

constexpr int cells = tables::cells;
// Every event starts at cell 0, so the last cell's width is never between two
// samples of an event: the figures are over the others.
constexpr int seenWidths = cells - 1;

board_model::Board boardOf(const std::string& text) {
    const text_files::Loaded<board_model::Settings> load = board_model::parseModel(text, "test model");
    EXPECT_TRUE(load.ok()) << load.error;
    return board_model::Board(load.value);
}

std::vector<tables::ChannelTable> eventsOf(board_model::Board& board, int count) {
    std::vector<tables::ChannelTable> events(static_cast<std::size_t>(count));
    event_packet::Packet packet;
    for (tables::ChannelTable& event : events) {
        board.makeEvent(packet);
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < cells; ++i) event[c][i] = packet[event_packet::firstSampleWord + cells * c + i];
    }
    return events;
}

struct Errors {
    double rms = 0;      // ps, measured - true over the cells seen
    double meanOff = 0;  // relative, of the mean width over the cells seen
    double largest = 0;  // ps
};

Errors errorsOf(const ChannelTiming& timing, const board_model::Board& board, int channel) {
    Errors errors;
    double squares = 0, measured = 0, truth = 0;
    for (int i = 0; i < seenWidths; ++i) {
        const double d = timing.widths[i] - board.width(channel, i);
        squares += d * d;
        errors.largest = std::max(errors.largest, std::fabs(d));
        measured += timing.widths[i];
        truth += board.width(channel, i);
    }
    errors.rms = std::sqrt(squares / seenWidths);
    errors.meanOff = (measured - truth) / truth;
    return errors;
}

// The reference case of the issue and others around it. The statistical floor
// of a fit of each event's sine at the reference is about 0.25 ps; the simple
// crossing method's about 0.7 ps. The limits are what the fit must reach with
// room for the seeds' scatter, at most the 1 ps asked for.
TEST(TimingCalibration, WidthsAgainstTheModelsTruth) {
    const struct {
        double periodPs, mhz, amplitude, noise;
        int events;
        double rmsLimitPs;
    } cases[] = {
        {200, 100, 800, 1.5, 1000, 0.3},  // the reference
        {100, 50, 800, 1.5, 1000, 0.7},  {400, 50, 800, 1.5, 1000, 1.0},  {100, 200, 800, 1.5, 1000, 0.35},
        {400, 200, 800, 1.5, 1000, 1.0}, {250, 150, 300, 1.5, 1000, 1.0}, {200, 100, 1800, 1.5, 500, 0.3},
        {200, 100, 800, 4, 1000, 0.8},   {150, 75, 800, 1.5, 300, 1.0},
    };
    for (const auto& c : cases)
        for (const std::uint64_t seed : {1ull, 5ull, 1234ull}) {
            const std::string label = "seed " + std::to_string(seed) + ", " + std::to_string(c.periodPs) + " ps, " +
                                      std::to_string(c.mhz) + " MHz, " + std::to_string(c.amplitude) + " counts, " +
                                      std::to_string(c.events) + " events";
            SCOPED_TRACE(label);
            board_model::Board board =
                boardOf("seed " + std::to_string(seed) + "\ngain * 1 0\nnoise * " + std::to_string(c.noise) +
                        "\nsampling_period * " + std::to_string(c.periodPs) + "\nsine * " + std::to_string(c.mhz) +
                        " " + std::to_string(c.amplitude) + "\n");
            const BoardTiming timing = timing_calibration::measure(eventsOf(board, c.events), c.mhz);
            EXPECT_EQ(timing.events, c.events);
            EXPECT_FALSE(timing.gainsUsed);
            for (int ch = 0; ch < tables::channels; ++ch) {
                SCOPED_TRACE("channel " + std::to_string(ch));
                const ChannelTiming& t = timing.channels[ch];
                ASSERT_TRUE(t.sine);
                const Errors e = errorsOf(t, board, ch);
                EXPECT_LE(e.rms, c.rmsLimitPs);
                EXPECT_LE(std::fabs(e.meanOff), 0.0005) << "mean width";
                EXPECT_NEAR(t.amplitude, c.amplitude, 0.02 * c.amplitude);
                EXPECT_NEAR(t.noise, c.noise, 0.05 * c.noise);
                // The period is the mean of the widths seen; the last cell's is that mean.
                EXPECT_NEAR(t.period, board.sampleTime(ch, cells - 1) / seenWidths, 0.0005 * c.periodPs);
                EXPECT_EQ(t.widths[cells - 1], t.period);
                EXPECT_NEAR(t.spread(), 0.1, 0.02);
            }
        }
}

// A stage slow or fast by a factor shows in its cell, and nowhere else.
TEST(TimingCalibration, FindsTheFaultyCells) {
    board_model::Board board = boardOf(
        "seed 8\ngain * 1 0\nsine * 100 800\nwidth_cell 0 17 0.3\nwidth_cell 0 90 2\nwidth_cell 2 0 4\n"
        "width_cell 3 254 0.06\nsampling_period 3 300\n");
    const BoardTiming timing = timing_calibration::measure(eventsOf(board, 1000), 100);
    for (const auto& [channel, cell] : {std::pair{0, 17}, {0, 90}, {2, 0}, {3, 254}}) {
        const ChannelTiming& t = timing.channels[channel];
        ASSERT_TRUE(t.sine);
        EXPECT_NEAR(t.widths[cell], board.width(channel, cell), 1.0) << channel << ":" << cell;
        EXPECT_LE(errorsOf(t, board, channel).rms, 0.5) << "channel " << channel;
    }
    EXPECT_EQ(timing.channels[0].shortestCell(), 17);
    EXPECT_EQ(timing.channels[0].longestCell(), 90);
    EXPECT_EQ(timing.channels[2].longestCell(), 0);
    EXPECT_EQ(timing.channels[3].shortestCell(), 254);
}

// Cells whose gains differ bend the widths, through the one pattern the
// sine cannot tell from a timing one (gains and times at twice its
// frequency); a scan's gains take it out.
TEST(TimingCalibration, UsesAScansGains) {
    for (const std::uint64_t seed : {1ull, 2ull}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        board_model::Board board = boardOf("seed " + std::to_string(seed) + "\ngain * 1.2 0.04\nsine * 100 800\n");
        const std::vector<tables::ChannelTable> events = eventsOf(board, 1000);
        timing_calibration::CellGains gains{};
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < cells; ++i) gains[c][i] = board.truth(c, i).gain;
        gains[1][5] = 0;  // a cell the scan could not fit: the channel's mean
        const BoardTiming without = timing_calibration::measure(events, 100);
        const BoardTiming with = timing_calibration::measure(events, 100, &gains);
        EXPECT_FALSE(without.gainsUsed);
        EXPECT_TRUE(with.gainsUsed);
        double worstWithout = 0;
        for (int c = 0; c < tables::channels; ++c) {
            worstWithout = std::max(worstWithout, errorsOf(without.channels[c], board, c).rms);
            EXPECT_LE(errorsOf(with.channels[c], board, c).rms, 0.35) << "channel " << c;
            EXPECT_LE(errorsOf(without.channels[c], board, c).rms, 0.04 * 200) << "channel " << c;
        }
        EXPECT_GT(worstWithout, 0.5) << "4 % gains that bend nothing: the gains are not tested";
    }
}

// Beyond the events fitted together the later ones refine the times, kept
// only as sums.
TEST(TimingCalibration, MoreEventsThanItKeeps) {
    board_model::Board board = boardOf("seed 3\ngain * 1 0\nsine * 100 800\n");
    timing_calibration::Calibration calibration(100);
    const int events = 3 * timing_calibration::storedEvents;
    for (const tables::ChannelTable& event : eventsOf(board, events)) calibration.addEvent(event);
    EXPECT_EQ(calibration.events(), events);
    const BoardTiming timing = calibration.finish();
    for (int c = 0; c < tables::channels; ++c) {
        // The floor falls as 1 / sqrt(events): about 0.11 ps at 6000.
        EXPECT_LE(errorsOf(timing.channels[c], board, c).rms, 0.15) << "channel " << c;
    }
}

// No sine: too weak against the noise (under ten times it), none at all,
// a dead channel, or an input clipped most of the time; beside a channel that
// has one.
TEST(TimingCalibration, SaysWhereNoSineIsSeen) {
    board_model::Board board =
        boardOf("seed 2\nsine 0 100 10\nsine 1 100 25\ndead_channel 2\npedestal 3 4000 5\nsine 3 100 800\n");
    const BoardTiming timing = timing_calibration::measure(eventsOf(board, 1000), 100);
    EXPECT_FALSE(timing.channels[0].sine);
    EXPECT_NEAR(timing.channels[0].noise, 1.5, 0.2);
    EXPECT_LT(timing.channels[0].amplitude, 15 * 1.5);
    EXPECT_TRUE(timing.channels[1].sine) << "25 counts is 16 times the noise";
    EXPECT_LE(errorsOf(timing.channels[1], board, 1).rms, 10.0);
    EXPECT_FALSE(timing.channels[2].sine);
    EXPECT_FALSE(timing.channels[3].sine);
    EXPECT_TRUE(timing.channels[3].clipped);
    EXPECT_TRUE(timing.anySine());

    EXPECT_EQ(timing_calibration::channelLine(2, timing.channels[2]), "CH2: no sine seen (no signal)\n");
    EXPECT_EQ(timing_calibration::channelLine(3, timing.channels[3]),
              "CH3: no sine seen (a quarter of the samples or more at the ends of the ADC's range)\n");
    const std::string weak = timing_calibration::channelLine(0, timing.channels[0]);
    EXPECT_EQ(weak.rfind("CH0: no sine seen (amplitude ", 0), 0u) << weak;
    EXPECT_NE(weak.find(" counts, under ten times the noise of 1."), std::string::npos) << weak;

    board_model::Board quiet = boardOf("seed 2\n");
    const BoardTiming none = timing_calibration::measure(eventsOf(quiet, 200), 100);
    EXPECT_FALSE(none.anySine());
    // The wrong frequency given: the fit cannot follow the sine.
    board_model::Board other = boardOf("seed 2\nsine * 100 800\n");
    const BoardTiming wrong = timing_calibration::measure(eventsOf(other, 300), 37);
    for (const ChannelTiming& t : wrong.channels)
        if (t.sine) {
            EXPECT_GT(std::fabs(t.period - 200), 20) << "a period from the wrong frequency";
        }
}

// The terminal's line: the example, figures rounded as shown.
TEST(TimingCalibration, ChannelLine) {
    ChannelTiming t;
    t.sine = true;
    t.widths.fill(200);
    t.widths[17] = 121.44;
    t.widths[90] = 287.16;
    t.period = 200.02;
    // sqrt((254 x 0.02^2 + 78.58^2 + 87.14^2) / 256) / 200.02 = 3.67 %
    EXPECT_EQ(timing_calibration::channelLine(0, t),
              "CH0: period 200.02 ps (4.9995 GS/s), widths spread 3.7 %, shortest 121.4 ps (cell 17), longest "
              "287.2 ps (cell 90)\n");
}

}  // namespace
