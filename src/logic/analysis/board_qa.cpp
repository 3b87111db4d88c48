/*
 * Judges a board from its pedestal run, its DAC scan and its timing calibration, and puts the
 * findings into defect lists and terminal text. Pedestals and scans take the same path: dead cells
 * are set aside, stuck bits are looked for in the live cells' readings, and the live cells are
 * then compared with their channel's median and spread. combineDefects merges these two results
 * into at most one defect per cell and adds the timing defects after them. The functions share no
 * changing state: data and limits come in with each call, and the summaries read only the finished
 * results.
 */
#include "logic/analysis/board_qa.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "logic/analysis/plot_math.h"
#include "logic/formats/number_format.h"

namespace board_qa {

using number_format::fixed;
using statistics::median;
using statistics::robustSpread;

namespace {

// Bits 0 to 11 are tested, which span the codes 0 to 4095.
constexpr int adcBits = 12;

// At or beyond either end of the range, where the true level can no longer be read.
bool pinned(double pedestal) { return pedestal <= 0 || pedestal >= tables::largestSample; }

// Without known noise only a pinned pedestal makes a cell dead; the noise value passed in is then
// ignored.
bool deadCell(double pedestal, bool noiseKnown, double noise, const qa_limits::Limits& limits) {
    return pinned(pedestal) || (noiseKnown && noise < limits.deadNoiseMax);
}

// The unit of `value` depends on `measure`: it may be a pedestal, a noise, a gain, a bit number or
// a number of fitted steps.
Defect cellDefect(int channel, int cell, DefectKind kind, Measure measure, double value) {
    return Defect{channel, cell, kind, measure, value};
}

// A channel's readings (pedestals) counted by value, 0 and 4095 left out:
// clipping, not the bits, makes those.
class Readings {
public:
    // One slot more than there are codes, so that below_[last + 1] in within() exists even for the
    // largest code.
    Readings() : below_(tables::largestSample + 2, 0) {}
    void add(double reading) {
        const long value = std::lround(reading);
        if (value <= 0 || value >= tables::largestSample) return;
        // A reading v goes in slot v + 1, so that the running sum in count() leaves in below_[v]
        // only the readings less than v.
        ++below_[static_cast<std::size_t>(value) + 1];
        set_ |= static_cast<int>(value);
        // Collects the bits seen at 0. The complement also sets bits above the ADC's range, which
        // nobody asks for.
        clear_ |= ~static_cast<int>(value);
    }
    // Done adding: below_[v] becomes the number of readings under v.
    void count() {
        // Sums in place, so it must run exactly once, after the last add() and before the first
        // within(); a second call would sum the sums.
        for (std::size_t v = 1; v < below_.size(); ++v) below_[v] += below_[v - 1];
    }
    // Readings in [first, last], clipped to the codes.
    int within(int first, int last) const {
        // crossesStretch asks for ranges beyond the codes: below code 0 the range becomes empty
        // and counts 0 readings.
        first = std::max(first, 0);
        last = std::min(last, tables::largestSample);
        // Readings up to `last` minus those under `first`: within(100, 103) is below_[104] -
        // below_[100].
        return first > last ? 0 : below_[static_cast<std::size_t>(last) + 1] - below_[static_cast<std::size_t>(first)];
    }
    bool everSet(int bit) const { return ((set_ >> bit) & 1) != 0; }
    bool everClear(int bit) const { return ((clear_ >> bit) & 1) != 0; }

private:
    std::vector<int> below_;
    int set_ = 0;
    int clear_ = 0;
};

// Whether the readings cross a stretch of 2^bit codes where the bit is
// `level`, as readings folded out of it would: both neighbouring stretches
// hold at least `least` readings, and readings come up to its two edges
// (within an eighth of its width, at least 2 codes). Two clusters of
// readings with an empty gap between them do not.
bool crossesStretch(const Readings& readings, int bit, int level, int least) {
    // Bit 5 has stretches of 32 codes and a reach of 4; for bit 2 an eighth of 4 would be 0, so
    // the reach is 2.
    const int width = 1 << bit, reach = std::max(2, width / 8);
    // Stretches of one level lie two widths apart: for bit 4 at level 1 they start at 16, 48, 80
    // and so on. One that ends at the largest code is not tried, as it has no neighbour above. The
    // two stretches of bit 11 each touch an end of the range, so that bit is never reported.
    for (int start = level * width; start + width <= tables::largestSample; start += 2 * width) {
        const int end = start + width - 1;
        // For the stretch 48 to 63 of bit 4, the neighbours are 32 to 47 and 64 to 79, and at
        // least one reading must lie in 46 to 47 and one in 64 to 65.
        if (readings.within(start - width, start - 1) >= least && readings.within(end + 1, end + width) >= least &&
            readings.within(start - reach, start - 1) > 0 && readings.within(end + 1, end + reach) > 0)
            return true;
    }
    return false;
}

// A bit held at one level although the readings cross a stretch where it
// has the other.
std::vector<StuckBit> stuckBitsOf(const Readings& readings, const qa_limits::Limits& limits) {
    const int least = static_cast<int>(limits.stuckBitMinReadings);
    std::vector<StuckBit> stuck;
    for (int bit = 0; bit < adcBits; ++bit) {
        // A bit never seen at 1 is tried against the stretches where it would be 1, and the other
        // way round below. With no readings at all both bit tests hold, but no reading lies near
        // an edge, so nothing is reported.
        if (!readings.everSet(bit) && crossesStretch(readings, bit, 1, least)) stuck.push_back({bit, 0});
        if (!readings.everClear(bit) && crossesStretch(readings, bit, 0, least)) stuck.push_back({bit, 1});
    }
    return stuck;
}

// The defect carries the bit's number only; the level it is stuck at stays in the channel's
// StuckBit list.
void addStuckBitDefects(std::vector<Defect>& defects, int channel, const std::vector<StuckBit>& stuck) {
    for (const StuckBit& bit : stuck)
        defects.push_back(cellDefect(channel, wholeChannel, DefectKind::StuckBit, Measure::bit, bit.bit));
}

// ---- pedestal run

void classify(PedestalQa& qa, const qa_limits::Limits& limits) {
    // Works from the tables and known flags already in `qa` and rebuilds the defects and channel
    // figures from nothing, so judging again with other limits does not add to the old findings.
    qa.defects.clear();
    for (int c = 0; c < tables::channels; ++c) {
        PedestalChannel& channel = qa.channels[c];
        channel = PedestalChannel{};
        const auto& pedestals = qa.pedestals[c];
        const auto& noise = qa.noise[c];
        std::array<bool, tables::cells> dead{};
        std::vector<double> livePedestals, liveNoise;
        for (int i = 0; i < tables::cells; ++i) {
            dead[i] = deadCell(pedestals[i], qa.noiseKnown, noise[i], limits);
            if (dead[i]) continue;
            livePedestals.push_back(pedestals[i]);
            // Collected even when the noise is not known; the figures made from it are used only
            // under noiseKnown.
            liveNoise.push_back(noise[i]);
        }
        // A pedestal is one of its cell's samples (the middle one), so the
        // live cells' pedestals show the channel's bits.
        Readings readings;
        for (int i = 0; i < tables::cells; ++i)
            if (!dead[i]) readings.add(pedestals[i]);
        readings.count();
        channel.stuckBits = stuckBitsOf(readings, limits);
        const std::vector<StuckBit>& stuck = channel.stuckBits;
        channel.dead = livePedestals.empty();
        if (channel.dead) {
            // Its figures over every cell, for the terminal line.
            for (int i = 0; i < tables::cells; ++i) {
                // The lists are empty here, and the largest noise below is read through
                // max_element, which needs at least one value.
                livePedestals.push_back(pedestals[i]);
                liveNoise.push_back(noise[i]);
            }
        }
        // Taken over live cells only, so that pinned or silent cells do not shift the figures the
        // others are measured against.
        channel.pedestalMedian = median(livePedestals);
        channel.pedestalSpread = robustSpread(livePedestals, channel.pedestalMedian);
        if (qa.noiseKnown) {
            channel.noiseMedian = median(liveNoise);
            channel.noiseMax = *std::max_element(liveNoise.begin(), liveNoise.end());
        }
        // A dead channel gives one defect for the whole channel and none per cell; its deadCells
        // count stays 0.
        if (channel.dead) {
            qa.defects.push_back(
                qa.noiseKnown
                    ? cellDefect(c, wholeChannel, DefectKind::DeadChannel, Measure::noise, channel.noiseMedian)
                    : cellDefect(c, wholeChannel, DefectKind::DeadChannel, Measure::pedestal, channel.pedestalMedian));
            continue;
        }
        addStuckBitDefects(qa.defects, c, stuck);
        // The floor keeps a very even channel from flagging tiny differences: with a factor of 5,
        // a spread of 0.4 and a floor of 2, the distance is 10 and not 2.
        const double outlierDistance =
            limits.pedestalOutlierFactor * std::max(channel.pedestalSpread, limits.pedestalSpreadFloor);
        const double noisyAbove = limits.noisyFactor * channel.noiseMedian;
        for (int i = 0; i < tables::cells; ++i) {
            // The order of these branches decides which single defect a cell gets: dead, then
            // spikes, then noise, then pedestal. A spiking cell that is also noisy is counted as
            // spiking only.
            if (dead[i]) {
                ++channel.deadCells;
                // A dead cell that is not pinned can only have failed the noise test, so its noise
                // is known and is the figure to report.
                qa.defects.push_back(pinned(pedestals[i])
                                         ? cellDefect(c, i, DefectKind::Dead, Measure::pedestal, pedestals[i])
                                         : cellDefect(c, i, DefectKind::Dead, Measure::noise, noise[i]));
            } else if (!stuck.empty()) {
                // A stuck bit moves readings across its stretches: the
                // channel's noise and pedestals say nothing more of a cell.
            } else if (qa.spikesKnown && qa.spikeFraction[c][i] > limits.spikeFractionMax) {
                ++channel.spikingCells;
                qa.defects.push_back(
                    cellDefect(c, i, DefectKind::Spikes, Measure::spikeFraction, qa.spikeFraction[c][i]));
            } else if (qa.noiseKnown && noise[i] > noisyAbove) {
                ++channel.noisyCells;
                qa.defects.push_back(cellDefect(c, i, DefectKind::Noisy, Measure::noise, noise[i]));
            } else if (std::fabs(pedestals[i] - channel.pedestalMedian) > outlierDistance) {
                ++channel.pedestalOutliers;
                qa.defects.push_back(cellDefect(c, i, DefectKind::PedestalOutlier, Measure::pedestal, pedestals[i]));
            }
        }
    }
}

// ---- scan

// The steps a cell's line goes through: not within clipMargin of 0 or 4095,
// and not in a flat run at either end of the scan (two or more steps, in
// code order, within clipMargin of the end step): an input clipped where a
// stuck bit or the analogue chain holds it short of 0 or 4095. The runs are
// kept when leaving them out would leave too few steps, so that a cell with
// no response is fitted (and found dead by its gain).
// The readings of a clipped sample: 0 and 4095, or with the channel's stuck
// bits forced on them.
struct ClipLevels {
    int bottom = 0;
    int top = tables::largestSample;
};

// `codes` and `values` are the caller's working space, reused from cell to cell. A cell that
// cannot be fitted still returns its number of usable steps, which analyseScan reports with the
// defect.
CellFit fitCell(const std::vector<tables::ScanStep>& steps, const std::vector<std::size_t>& order, int channel,
                int cell, const qa_limits::Limits& limits, ClipLevels clip, std::vector<double>& codes,
                std::vector<double>& values) {
    const double margin = limits.clipMargin;
    const std::size_t n = order.size();
    const auto valueAt = [&](std::size_t k) { return static_cast<double>(steps[order[k]].pedestals[channel][cell]); };
    std::size_t first = 0, last = n;  // the steps [first, last) in code order, flat end runs left out
    // Without steps, n - 1 would wrap round to a huge index.
    if (n > 0) {
        // `low` ends on the last step of the flat run at the start, `high` on the first step of
        // the one at the end. Pedestals 40, 41, 42, 300, 600, 900 with a margin of 5 give low 2
        // and high 5, so the steps from index 3 on are kept.
        std::size_t low = 0, high = n - 1;
        while (low + 1 < n && std::fabs(valueAt(low + 1) - valueAt(0)) <= margin) ++low;
        while (high > 0 && std::fabs(valueAt(high - 1) - valueAt(n - 1)) <= margin) --high;
        // A run needs two steps: when low is 0 the end step stands alone and stays in.
        first = low > 0 ? low + 1 : 0;
        last = high < n - 1 ? high : n;
        // A cell flat throughout gets first = n and last = 0. The comparison must come before the
        // subtraction, which is unsigned and would wrap.
        if (first >= last || static_cast<double>(last - first) < limits.minFitSteps) {
            first = 0;
            last = n;
        }
    }
    codes.clear();
    values.clear();
    // The margin is taken inwards from the clip levels: with a bottom of 16 and a margin of 5, a
    // reading must be above 21 to count.
    const double lowest = clip.bottom + margin, highest = clip.top - margin;
    for (std::size_t k = first; k < last; ++k) {
        const double v = valueAt(k);
        if (v > lowest && v < highest) {
            codes.push_back(steps[order[k]].code);
            values.push_back(v);
        }
    }
    CellFit fit;
    fit.steps = static_cast<int>(codes.size());
    // The flat runs may have been put back above, but readings near the clip levels are still left
    // out, so the count can fall short here.
    if (fit.steps < limits.minFitSteps) return fit;
    const plot_math::LineFit line = plot_math::fitLine(codes.data(), values.data(), codes.size());
    if (!line.defined) return fit;
    fit.fitted = true;
    fit.gain = line.slope;
    fit.offset = line.offset;
    for (std::size_t s = 0; s < codes.size(); ++s) {
        // The INL is the largest distance from the line, in counts. On a tie the lowest code is
        // kept, since the steps come in code order; inlSigned tells which side of the line it lay
        // on.
        const double residual = values[s] - (line.slope * codes[s] + line.offset);
        if (std::fabs(residual) > fit.inl) {
            fit.inl = std::fabs(residual);
            fit.inlSigned = residual;
            fit.inlCode = static_cast<int>(codes[s]);
        }
    }
    return fit;
}

// The scan's readings of a channel: its live cells at every step.
std::vector<StuckBit> findStuckBits(const std::vector<tables::ScanStep>& steps, int channel,
                                    const std::array<bool, tables::cells>& dead, const qa_limits::Limits& limits) {
    Readings readings;
    for (const tables::ScanStep& step : steps)
        for (int i = 0; i < tables::cells; ++i)
            if (!dead[i]) readings.add(step.pedestals[channel][i]);
    readings.count();
    return stuckBitsOf(readings, limits);
}

// ---- terminal

std::string entry(const Defect& defect) {
    // Cell 17 of channel 3 starts as 3:17 and a whole channel as 3:all. Only a stuck bit adds its
    // value, the bit's number.
    std::string text = std::to_string(defect.channel) + ":" +
                       (defect.cell == wholeChannel ? std::string("all") : std::to_string(defect.cell)) + " " +
                       acquisition::defectName(defect.kind);
    if (defect.kind == DefectKind::StuckBit) text += " " + std::to_string(static_cast<int>(defect.value));
    return text;
}

}  // namespace

// Two bits read as "5 (always 0), 7 (always 1)".
std::string stuckBitText(const std::vector<StuckBit>& stuck) {
    if (stuck.empty()) return "none";
    std::string text;
    for (const StuckBit& bit : stuck)
        text += (text.empty() ? "" : ", ") + std::to_string(bit.bit) + " (always " + std::to_string(bit.level) + ")";
    return text;
}

const char* measureName(Measure measure) {
    switch (measure) {
    case Measure::noise: return "noise";
    case Measure::pedestal: return "pedestal";
    case Measure::spikeFraction: return "spike_fraction";
    case Measure::gain: return "gain";
    case Measure::fitSteps: return "fit_steps";
    case Measure::bit: return "bit";
    case Measure::widthPs: return "width_ps";
    }
    // Reached only by a value outside the cases above; with no default there, compilers that check
    // enum switches can point out a measure that has no name yet.
    return "?";
}

// Fills in the figures only: the channels and defects stay empty until classify has run.
PedestalQa measurePedestalRun(const statistics::PedestalRun& run, const qa_limits::Limits& limits) {
    PedestalQa qa;
    qa.events = run.events();
    // With no events neither noise nor spikes are known, and classify then goes by the pedestals
    // alone.
    qa.noiseKnown = qa.spikesKnown = qa.events > 0;
    // Holds a set of figures for every cell of every channel, so it is kept off the stack.
    const auto spreads = std::make_unique<statistics::SpreadTable>();
    const statistics::OutlierRule spikeRule{limits.spikeFactor, limits.spikeNoiseFloor};
    run.spreads(*spreads, spikeRule);
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            const statistics::CellSpread& spread = (*spreads)[c][i];
            qa.pedestals[c][i] = static_cast<std::int32_t>(spread.median);
            qa.noise[c][i] = static_cast<float>(spread.rms);
            // Derived from the spike rule's own distance, so a change to that rule changes this
            // figure too.
            qa.robustNoise[c][i] = static_cast<float>(spikeRule.distance(spread) / limits.spikeFactor);
            // 3 samples outside in 300 events give 0.01; the test keeps an empty run from dividing
            // by 0.
            qa.spikeFraction[c][i] =
                qa.events > 0 ? static_cast<float>(spread.outside) / static_cast<float>(qa.events) : 0.0f;
        }
    // Dead cells read no noise of their own and none of the channel's.
    coherent_noise::LiveCells live{};
    // The same test, with the same limits, as classify uses, so both leave out the same cells.
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i)
            live[c][i] = !deadCell(qa.pedestals[c][i], qa.noiseKnown, qa.noise[c][i], limits);
    // Needs the finished pedestals and live map, so it has to follow both loops.
    qa.sharedNoise = coherent_noise::measure(run, qa.pedestals, live);
    qa.sharedNoiseKnown = qa.events > 0;
    return qa;
}

PedestalQa analysePedestalRun(const statistics::PedestalRun& run, const qa_limits::Limits& limits) {
    PedestalQa qa = measurePedestalRun(run, limits);
    classify(qa, limits);
    return qa;
}

// Judges tables that were not measured here. A null noise or spikeFraction marks that figure
// unknown and switches off its checks; sharedNoise does not affect the judgement and shows only in
// the summary.
PedestalQa classifyPedestals(const tables::ChannelTable& pedestals, const tables::FloatTable* noise,
                             const qa_limits::Limits& limits, const tables::FloatTable* spikeFraction,
                             const coherent_noise::BoardNoise* sharedNoise) {
    PedestalQa qa;
    qa.sharedNoiseKnown = sharedNoise != nullptr;
    if (sharedNoise != nullptr) qa.sharedNoise = *sharedNoise;
    qa.pedestals = pedestals;
    qa.noiseKnown = noise != nullptr;
    if (noise != nullptr) qa.noise = *noise;
    qa.spikesKnown = spikeFraction != nullptr;
    if (spikeFraction != nullptr) qa.spikeFraction = *spikeFraction;
    classify(qa, limits);
    return qa;
}

// Each channel is fitted, its dead cells are found and its stuck bits looked for; if there are
// any, it is fitted again before gains are compared. The steps may come in any code order.
ScanQa analyseScan(const std::vector<tables::ScanStep>& steps, const qa_limits::Limits& limits) {
    ScanQa qa;
    qa.steps = static_cast<int>(steps.size());
    std::vector<double> codes, values;
    codes.reserve(steps.size());
    values.reserve(steps.size());
    // Sorts indices, so the steps with their full pedestal tables are not moved; steps with equal
    // codes keep their given order.
    std::vector<std::size_t> order(steps.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return steps[a].code < steps[b].code; });
    for (int c = 0; c < tables::channels; ++c) {
        ScanChannel& channel = qa.channels[c];
        auto& fits = qa.fits[c];
        std::vector<double> gains;
        std::array<bool, tables::cells> dead{};
        std::vector<double> liveGains;
        // Overwrites the channel's fits, dead flags and both gain lists, so a second call replaces
        // the first one's results completely.
        const auto fitChannel = [&](ClipLevels clip) {
            gains.clear();
            liveGains.clear();
            for (int i = 0; i < tables::cells; ++i) {
                fits[i] = fitCell(steps, order, c, i, limits, clip, codes, values);
                if (fits[i].fitted) gains.push_back(fits[i].gain);
            }
            // Dead: unfitted, or a small fraction of the channel's typical gain
            // (of either sign: the ratio decides).
            const double typical = median(gains);
            for (int i = 0; i < tables::cells; ++i) {
                // With a typical gain of -2, a cell at -1.9 has the ratio 0.95 and lives, while
                // one at +0.1 has -0.05 and is dead under a limit of 0.1. The zero test comes
                // first to guard the division.
                dead[i] = !fits[i].fitted || typical == 0 || fits[i].gain / typical < limits.deadGainFraction;
                if (!dead[i]) liveGains.push_back(fits[i].gain);
            }
        };
        fitChannel(ClipLevels{});
        // A bit stuck at 1 lifts a clipped sample off 0 (one stuck at 0 lowers
        // it from 4095): such steps are clipped all the same, and are fitted
        // again without them.
        std::vector<StuckBit> stuckBits =
            liveGains.empty() ? std::vector<StuckBit>{} : findStuckBits(steps, c, dead, limits);
        if (!stuckBits.empty()) {
            // Bit 4 stuck at 1 raises the bottom from 0 to 16; bit 5 stuck at 0 lowers the top
            // from 4095 to 4063.
            ClipLevels clip;
            for (const StuckBit& stuck : stuckBits) {
                if (stuck.level == 1) clip.bottom |= 1 << stuck.bit;
                if (stuck.level == 0) clip.top &= ~(1 << stuck.bit);
            }
            fitChannel(clip);
        }
        // Decided after the second fit, which can leave cells with too few steps. A channel found
        // dead here does not report its stuck bits.
        channel.dead = liveGains.empty();
        if (channel.dead) {
            // `gains` holds the fitted cells, dead ones included, as there are no live gains to
            // take a median of.
            qa.defects.push_back(cellDefect(c, wholeChannel, DefectKind::DeadChannel, Measure::gain, median(gains)));
            continue;
        }
        channel.gainMedian = median(liveGains);
        channel.gainSpread = robustSpread(liveGains, channel.gainMedian);
        channel.stuckBits = std::move(stuckBits);
        addStuckBitDefects(qa.defects, c, channel.stuckBits);
        // The floor is a fraction of the gain: for a median of 1.2 and a floor of 0.01 the spread
        // counts as at least 0.012. The absolute value keeps it positive when the gains are
        // negative.
        const double outlierDistance =
            limits.gainOutlierFactor *
            std::max(channel.gainSpread, limits.gainSpreadFloor * std::fabs(channel.gainMedian));
        for (int i = 0; i < tables::cells; ++i) {
            const CellFit& fit = fits[i];
            if (dead[i]) {
                ++channel.deadCells;
                // A fitted cell is dead by its gain; an unfitted one has no gain, so its number of
                // usable steps is given instead.
                qa.defects.push_back(fit.fitted ? cellDefect(c, i, DefectKind::Dead, Measure::gain, fit.gain)
                                                : cellDefect(c, i, DefectKind::Dead, Measure::fitSteps, fit.steps));
                continue;
            }
            // Taken over all live cells, gain outliers included.
            channel.inlMax = std::max(channel.inlMax, fit.inl);
            // A stuck bit bends every cell's line its own way.
            if (channel.stuckBits.empty() && std::fabs(fit.gain - channel.gainMedian) > outlierDistance) {
                ++channel.gainOutliers;
                qa.defects.push_back(cellDefect(c, i, DefectKind::GainOutlier, Measure::gain, fit.gain));
            }
        }
    }
    return qa;
}

// Any of the three may be null and then adds nothing. For each channel the list holds either its
// dead channel alone, or its stuck bits, then its cells in ascending order, then its timing
// defects.
BoardDefects combineDefects(const PedestalQa* pedestal, const ScanQa* scan, const TimingQa* timing) {
    BoardDefects board;
    // The references below may refer to this empty list, so it has to stay alive as long as they
    // do.
    const std::vector<Defect> none;
    const std::vector<Defect>& pedestalDefects = pedestal != nullptr ? pedestal->defects : none;
    const std::vector<Defect>& scanDefects = scan != nullptr ? scan->defects : none;
    for (int c = 0; c < tables::channels; ++c) {
        ChannelDefects& channel = board.channels[c];
        const Defect* deadChannel = nullptr;
        // Points into the callers' lists, which do not change here; the chosen defects are copied
        // into the board's list further down.
        std::array<const Defect*, tables::cells> chosen{};
        // The pedestal run's defects first, so that they win a tie.
        for (const std::vector<Defect>* list : {&pedestalDefects, &scanDefects})
            for (const Defect& defect : *list) {
                if (defect.channel != c) continue;
                if (defect.kind == DefectKind::DeadChannel) {
                    // The first one found is kept, so the pedestal run's figure stands when both
                    // call the channel dead.
                    if (deadChannel == nullptr) deadChannel = &defect;
                } else if (defect.cell >= 0 && defect.cell < tables::cells) {
                    // A lower rank replaces the defect held so far; an equal one does not, which
                    // leaves the pedestal run's in place.
                    const Defect*& best = chosen[defect.cell];
                    if (best == nullptr || acquisition::tellingRank(defect.kind) < acquisition::tellingRank(best->kind))
                        best = &defect;
                }
            }
        if (deadChannel != nullptr) {
            // A dead channel is told by this one defect: its cells, stuck bits and timing are all
            // passed over.
            channel.deadChannel = true;
            board.defects.push_back(*deadChannel);
            continue;
        }
        // Stuck bits seen by either, each once.
        for (const std::vector<StuckBit>* found : {pedestal != nullptr ? &pedestal->channels[c].stuckBits : nullptr,
                                                   scan != nullptr ? &scan->channels[c].stuckBits : nullptr}) {
            if (found == nullptr) continue;
            // Compared by bit number only: if the two results disagree on the level, the pedestal
            // run's is kept.
            for (const StuckBit& bit : *found)
                if (std::none_of(channel.stuckBits.begin(), channel.stuckBits.end(),
                                 [&](const StuckBit& known) { return known.bit == bit.bit; }))
                    channel.stuckBits.push_back(bit);
        }
        // Made anew from the merged list; taking both sources' own stuck-bit defects would list a
        // shared bit twice.
        addStuckBitDefects(board.defects, c, channel.stuckBits);
        for (int i = 0; i < tables::cells; ++i) {
            const Defect* defect = chosen[i];
            if (defect == nullptr) continue;
            // A stuck bit leaves only the dead cells of its channel to tell.
            if (!channel.stuckBits.empty() && defect->kind != DefectKind::Dead) continue;
            board.defects.push_back(*defect);
            switch (defect->kind) {
            case DefectKind::Dead: channel.deadCells.push_back(i); break;
            case DefectKind::Spikes: channel.spikingCells.push_back(i); break;
            case DefectKind::Noisy: channel.noisyCells.push_back(i); break;
            case DefectKind::PedestalOutlier: channel.pedestalOutliers.push_back(i); break;
            case DefectKind::GainOutlier: channel.gainOutliers.push_back(i); break;
            case DefectKind::DeadChannel:
            case DefectKind::StuckBit:
            case DefectKind::Timing: break;
            }
        }
        // Timing defects do not compete with the others: a cell can be listed for its noise and
        // again for its width, and they are added even on a channel with stuck bits.
        if (timing == nullptr) continue;
        for (const Defect& defect : timing->defects) {
            if (defect.channel != c) continue;
            board.defects.push_back(defect);
            channel.timingCells.push_back(defect.cell);
        }
    }
    return board;
}

// A channel that saw no sine is marked so and gets no figures and no defects, so an unconnected
// input does not count against the board.
TimingQa judgeTiming(const timing_calibration::BoardTiming& timing, const qa_limits::Limits& limits) {
    TimingQa qa;
    qa.timing = timing;
    for (int c = 0; c < tables::channels; ++c) {
        const timing_calibration::ChannelTiming& measured = timing.channels[c];
        TimingChannel& channel = qa.channels[c];
        channel.sine = measured.sine;
        if (!measured.sine) continue;
        channel.period = measured.period;
        channel.spread = measured.spread();
        // Every cell but the last is judged.
        for (int i = 0; i + 1 < tables::cells; ++i) {
            const double width = measured.widths[i];
            // Both limits are fractions of the channel's own period: with a period of 200 and a
            // least fraction of 0.5, a width under 100 is narrow. A width exactly on a limit
            // passes.
            const bool narrow = width < limits.widthMinFraction * measured.period;
            const bool wide = width > limits.widthMaxFraction * measured.period;
            if (!narrow && !wide) continue;
            (narrow ? channel.narrowCells : channel.wideCells).push_back(i);
            qa.defects.push_back(cellDefect(c, i, DefectKind::Timing, Measure::widthPs, width));
        }
    }
    return qa;
}

// A line reads "CH2: 2 timing defects (cells 5, 17)". Channels without defects have no line, so
// the text can be empty.
std::string timingSummary(const TimingQa& qa) {
    std::string text;
    for (int c = 0; c < tables::channels; ++c) {
        std::vector<int> cells;
        for (const Defect& d : qa.defects)
            if (d.channel == c) cells.push_back(d.cell);
        if (cells.empty()) continue;
        text += "CH" + std::to_string(c) + ": " + std::to_string(cells.size()) + " timing defect" +
                (cells.size() == 1 ? "" : "s") + " (cell" + (cells.size() == 1 ? " " : "s ");
        for (std::size_t k = 0; k < cells.size(); ++k) text += (k == 0 ? "" : ", ") + std::to_string(cells[k]);
        text += ")\n";
    }
    return text;
}

// One line per channel, then the defect line. Dead and stuck-bit channels end their line early,
// because classify made no further counts for them.
std::string pedestalSummary(const PedestalQa& qa) {
    std::string text;
    for (int c = 0; c < tables::channels; ++c) {
        const PedestalChannel& channel = qa.channels[c];
        text += "CH" + std::to_string(c) + ": pedestal median " +
                number_format::significant(channel.pedestalMedian, 6) + " spread " + fixed(channel.pedestalSpread, 1) +
                ", ";
        text += qa.noiseKnown ? "noise median " + fixed(channel.noiseMedian, 2) + " max " + fixed(channel.noiseMax, 2)
                              : std::string("noise unknown");
        if (qa.sharedNoiseKnown) {
            const coherent_noise::ChannelNoise& shared = qa.sharedNoise[c];
            text += shared.known
                        ? ", coherent " + fixed(shared.coherent, 3) + " incoherent " + fixed(shared.incoherent, 2)
                        : std::string(", coherent unknown");
        }
        text += ", defects: ";
        if (channel.dead) {
            text += "dead channel\n";
            continue;
        }
        if (!channel.stuckBits.empty()) {
            text += std::to_string(channel.deadCells) + " dead, stuck bits " + stuckBitText(channel.stuckBits) + "\n";
            continue;
        }
        text += std::to_string(channel.deadCells) + " dead, ";
        // Noisy and spiking counts are shown only when they were measured, so that an unknown does
        // not read as 0.
        if (qa.noiseKnown) text += std::to_string(channel.noisyCells) + " noisy, ";
        text += std::to_string(channel.pedestalOutliers) + " outliers";
        if (qa.spikesKnown) text += ", " + std::to_string(channel.spikingCells) + " spiking";
        text += "\n";
    }
    return text + defectLine(qa.defects);
}

// Dead channels show no gain or INL, as analyseScan leaves those figures unset for them.
std::string scanSummary(const ScanQa& qa) {
    std::string text;
    for (int c = 0; c < tables::channels; ++c) {
        const ScanChannel& channel = qa.channels[c];
        text += "CH" + std::to_string(c) + ": ";
        if (channel.dead) {
            text += "dead channel\n";
            continue;
        }
        text += "gain median " + number_format::significant(channel.gainMedian, 5) + " spread " +
                number_format::significant(channel.gainSpread, 3) + " counts/code, largest INL " +
                fixed(channel.inlMax, 1) + " counts, defects: " + std::to_string(channel.deadCells) + " dead, " +
                std::to_string(channel.gainOutliers) + " gain outliers, stuck bits " + stuckBitText(channel.stuckBits) +
                "\n";
    }
    return text + defectLine(qa.defects);
}

// Counts defects, not cells: a dead channel is one entry. With 12 defects and `shown` 10, ten are
// listed, followed by "and 2 more".
std::string defectLine(const std::vector<Defect>& defects, int shown) {
    if (defects.empty()) return "Defective cells: none\n";
    std::string text = "Defective cells: ";
    // A negative `shown` is raised to 0 before the cast, which would otherwise turn it into a huge
    // number and list everything.
    const std::size_t listed = std::min(defects.size(), static_cast<std::size_t>(std::max(shown, 0)));
    for (std::size_t k = 0; k < listed; ++k) text += (k > 0 ? ", " : "") + entry(defects[k]);
    if (listed < defects.size())
        text += (listed > 0 ? " and " : "") + std::to_string(defects.size() - listed) + " more";
    return text + "\n";
}

}  // namespace board_qa
