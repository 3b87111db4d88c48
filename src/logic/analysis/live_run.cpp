/*
 * Keeps the running figures of a live acquisition: event rate over the last second, per-channel
 * distribution of samples about their pedestals, a ring of recent events, and the text lines that
 * report progress and the end of a run. The rate meter reads no clock: callers pass the time in
 * seconds. Histogram totals accumulate until cleared, and mean and RMS are derived from them on
 * request.
 */
#include "logic/analysis/live_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "logic/formats/number_format.h"

namespace live_run {

using number_format::fixed;

void RateMeter::restart(double now) {
    start_ = now;
    recent_.clear();
}

void RateMeter::event(double now) {
    recent_.push_back(now);
    forgetBefore(now - 1);
}

double RateMeter::rate(double now) {
    forgetBefore(now - 1);
    const double elapsed = now - start_;
    if (elapsed >= 1) return static_cast<double>(recent_.size());
    // In the first second the count is divided by the time so far: 3 events after 0.5 s read as 6
    // per second.
    return elapsed > 0 ? static_cast<double>(recent_.size()) / elapsed : 0;
}

// Stops at the first newer time, so times must arrive in ascending order; one exactly at the limit
// is dropped.
void RateMeter::forgetBefore(double limit) {
    while (!recent_.empty() && recent_.front() <= limit) recent_.pop_front();
}

void DeviationHistogram::clear() {
    for (int c = 0; c < tables::channels; ++c) {
        counts_[c].assign(bins, 0);
        entries_[c] = 0;
        sum_[c] = 0;
        sumOfSquares_[c] = 0;
        // An empty range, low above high, so that the first deviation added replaces both.
        low_[c] = highest + 1;
        high_[c] = lowest - 1;
    }
}

void DeviationHistogram::add(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals) {
    for (int c = 0; c < tables::channels; ++c) {
        std::uint32_t* counts = counts_[c].data();
        long long sum = 0, sumOfSquares = 0;
        int low = low_[c], high = high_[c];
        for (int i = 0; i < tables::cells; ++i) {
            // Deviations beyond the range count in the end bins, and enter the sums clamped too,
            // which keeps the index valid.
            const int deviation = std::clamp(samples[c][i] - pedestals[c][i], lowest, highest);
            ++counts[deviation - lowest];
            sum += deviation;
            sumOfSquares += static_cast<long long>(deviation) * deviation;
            low = std::min(low, deviation);
            high = std::max(high, deviation);
        }
        entries_[c] += tables::cells;
        sum_[c] += static_cast<double>(sum);
        sumOfSquares_[c] += static_cast<double>(sumOfSquares);
        low_[c] = low;
        high_[c] = high;
    }
}

double DeviationHistogram::mean(int channel) const {
    return entries_[channel] == 0 ? 0 : sum_[channel] / static_cast<double>(entries_[channel]);
}

double DeviationHistogram::rms(int channel) const {
    if (entries_[channel] == 0) return 0;
    const double m = mean(channel);
    const double variance = sumOfSquares_[channel] / static_cast<double>(entries_[channel]) - m * m;
    // Rounding can leave a tiny negative variance when all deviations are equal; the square root
    // would then be NaN.
    return variance > 0 ? std::sqrt(variance) : 0;
}

void Persistence::add(const tables::ChannelTable& samples) {
    // Once the ring is full, the oldest event is overwritten.
    newest_ = (newest_ + 1) % depth;
    events_[newest_] = samples;
    held_ = std::min(held_ + 1, depth);
}

std::string statusText(long events, double rate, long failed, const char* label) {
    return std::string(label) + ": " + std::to_string(events) + " events, " + fixed(rate, 1) + " events/s, " +
           std::to_string(failed) + " failed readouts";
}

std::string closingFigures(const Record& record) {
    // The average over the whole run, unlike the meter's last second: 50 events in 4 s give 12.5.
    const double rate = record.seconds > 0 ? record.events / record.seconds : 0;
    return std::to_string(record.events) + " events in " + fixed(record.seconds, 3) + " s, " + fixed(rate, 1) +
           " events/s, " + std::to_string(record.failed) + " failed readouts";
}

std::string closingLine(const Record& record) {
    std::string line = "Run: " + closingFigures(record);
    if (record.stopped) line += ", stopped";
    return line + "\n";
}

}  // namespace live_run
