// What a continuous run (the keyword run) keeps while events stream: how
// many came and how fast, the last few events for the plot's persistence,
// and how each channel's samples spread around their pedestals.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "logic/board/tables.h"

namespace live_run {

// Events per second over the last second. Times are in seconds from any
// fixed origin and never go back.
class RateMeter {
public:
    void restart(double now);
    void event(double now);
    // The events of the last second; before a second has passed, the events
    // so far over the time so far (0 until time has passed).
    double rate(double now);

private:
    void forgetBefore(double limit);

    double start_ = 0;
    std::deque<double> recent_;
};

// How the samples of each channel spread around their pedestals over a run:
// one bin per count of sample minus pedestal.
class DeviationHistogram {
public:
    static constexpr int lowest = -tables::largestSample;
    static constexpr int highest = tables::largestSample;
    static constexpr int bins = highest - lowest + 1;

    DeviationHistogram() { clear(); }
    void clear();
    void add(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals);

    std::uint64_t entries(int channel) const { return entries_[channel]; }
    std::uint32_t count(int channel, int deviation) const {
        return deviation < lowest || deviation > highest ? 0 : counts_[channel][deviation - lowest];
    }
    // Mean and RMS about the mean, in counts; 0 without entries.
    double mean(int channel) const;
    double rms(int channel) const;
    // The smallest and largest deviation with entries; lowest > highest when
    // there are none.
    int lowestSeen(int channel) const { return low_[channel]; }
    int highestSeen(int channel) const { return high_[channel]; }

private:
    std::array<std::vector<std::uint32_t>, tables::channels> counts_;
    std::array<std::uint64_t, tables::channels> entries_{};
    std::array<double, tables::channels> sum_{};
    std::array<double, tables::channels> sumOfSquares_{};
    std::array<int, tables::channels> low_{};
    std::array<int, tables::channels> high_{};
};

// The last `depth` events, newest first.
class Persistence {
public:
    static constexpr int depth = 16;

    void clear() { held_ = 0; }
    void add(const tables::ChannelTable& samples);
    int held() const { return held_; }
    // age 0 is the newest event, held() - 1 the oldest kept.
    const tables::ChannelTable& event(int age) const { return events_[(newest_ + depth - age) % depth]; }

private:
    std::array<tables::ChannelTable, depth> events_{};
    int newest_ = depth - 1;
    int held_ = 0;
};

// The run in progress, or the last one.
struct Record {
    bool running = false;
    bool stopped = false;  // the operator ended it before its count
    long events = 0;       // readouts made
    long failed = 0;       // of them, those that brought no data
    long target = 0;       // the count asked for; 0: until stopped
    double seconds = 0;    // from the first trigger to the last readout
    // Filled only when the pedestals were known as the run started.
    bool deviationsKnown = false;
    DeviationHistogram deviations;
    Persistence recent;
};

// The status bar's text while a run goes on:
// "Run: 1234 events, 95.2 events/s, 0 failed readouts"; a recording's
// starts with "Record" instead.
std::string statusText(long events, double rate, long failed, const char* label = "Run");
// The terminal's line as a run ends:
// "Run: N events in T s, R events/s, F failed readouts" and ", stopped"
// when the operator ended it.
std::string closingLine(const Record& record);
// Its figures alone: "N events in T s, R events/s, F failed readouts".
std::string closingFigures(const Record& record);

}  // namespace live_run
