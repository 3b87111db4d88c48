#include "logic/analysis/timing_calibration.h"

#include <algorithm>
#include <cmath>

#include "logic/formats/number_format.h"

namespace timing_calibration {

namespace {

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int cells = tables::cells;

// The fit stops when no cell's time moved by more than this (ps), or after
// so many rounds.
constexpr double settledPs = 0.01;
constexpr int mostRounds = 40;

// A clipped sample says only that the sine went past the ADC's end.
bool usable(std::uint16_t sample) { return sample > 0 && sample < tables::largestSample; }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + half, values.end());
    return values[half];
}

// Per cell, over the events: the sums of the regression
//     sample = offset + gain * u + h * v
// where u is the event's fitted sine at the cell's time and v its slope
// (times omega); h / gain is how far the cell's time is off.
struct CellSums {
    double n = 0, u = 0, v = 0, uu = 0, uv = 0, vv = 0, y = 0, yu = 0, yv = 0, yy = 0;
    void add(double sample, double sine, double slope) {
        n += 1;
        yy += sample * sample;
        u += sine;
        v += slope;
        uu += sine * sine;
        uv += sine * slope;
        vv += slope * slope;
        y += sample;
        yu += sample * sine;
        yv += sample * slope;
    }
};

double determinant3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

struct Calibration::Channel {
    int index = 0;
    double omega = 0;  // radians per ps
    bool gainsGiven = false;
    std::array<double, cells> referenceGain{};  // a scan's, mean 1; else 1
    std::vector<std::uint16_t> stored;          // [event][cell]
    std::vector<float> fitSamples;              // the same while fitted, 0 where clipped
    std::vector<char> whole;                    // per stored event: no sample clipped
    int storedCount = 0;
    bool fitted = false;
    bool sineFound = false;
    bool clipped = false;  // a quarter of the samples or more at an end of the ADC's range
    // The fit: each cell's time, offset and gain (mean 1 over the cells).
    std::array<double, cells> time{}, offset{}, gain{};
    std::array<double, cells> sine{}, cosine{};  // of omega * time
    std::array<CellSums, cells> sums{};          // of the events after the stored ones
    int streamed = 0;
    double amplitude = 0, noise = 0;
    double squares = 0;  // of the residuals of the last solve, over `count` samples
    long count = 0;

    const std::uint16_t* event(int e) const { return &stored[static_cast<std::size_t>(e) * cells]; }

    void keep(const std::array<std::int32_t, cells>& samples) {
        stored.resize(static_cast<std::size_t>(storedCount + 1) * cells);
        std::uint16_t* out = &stored[static_cast<std::size_t>(storedCount) * cells];
        for (int i = 0; i < cells; ++i)
            out[i] = static_cast<std::uint16_t>(std::clamp<std::int32_t>(samples[i], 0, tables::largestSample));
        ++storedCount;
    }

    void phases() {
        for (int i = 0; i < cells; ++i) {
            sine[i] = std::sin(omega * time[i]);
            cosine[i] = std::cos(omega * time[i]);
        }
    }

    // The event's sine as a * sin(omega t) + b * cos(omega t), by least
    // squares over its usable cells; false when too few are.
    bool fitEvent(const std::uint16_t* y, double& a, double& b) const {
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
        for (int i = 0; i < cells; ++i) {
            if (!usable(y[i])) continue;
            const double gs = gain[i] * sine[i], gc = gain[i] * cosine[i], r = y[i] - offset[i];
            ss += gs * gs;
            sc += gs * gc;
            cc += gc * gc;
            ys += gs * r;
            yc += gc * r;
        }
        const double det = ss * cc - sc * sc;
        if (!(det > 1e-9 * (ss + cc) * (ss + cc))) return false;
        a = (ys * cc - yc * sc) / det;
        b = (yc * ss - ys * sc) / det;
        return true;
    }

    // Adds the event to the cells' sums.
    void accumulate(const std::uint16_t* y, double a, double b, std::array<CellSums, cells>& into) const {
        for (int i = 0; i < cells; ++i) {
            if (!usable(y[i])) continue;
            const double u = a * sine[i] + b * cosine[i];
            const double v = omega * (a * cosine[i] - b * sine[i]);
            into[i].add(y[i], u, v);
        }
    }

    // Each cell's offset, gain and time from the sums, and the squared
    // residuals of that fit; the largest change of a time, ps.
    double solve(const std::array<CellSums, cells>& with) {
        std::array<double, cells> shift{};
        squares = 0;
        count = 0;
        for (int i = 0; i < cells; ++i) {
            const CellSums& s = with[i];
            if (s.n < 3) continue;
            const double m[3][3] = {{s.n, s.u, s.v}, {s.u, s.uu, s.uv}, {s.v, s.uv, s.vv}};
            const double rhs[3] = {s.y, s.yu, s.yv};
            const double det = determinant3(m);
            if (!(std::fabs(det) > 0)) continue;
            double x[3];
            for (int k = 0; k < 3; ++k) {
                double mk[3][3];
                for (int r = 0; r < 3; ++r)
                    for (int col = 0; col < 3; ++col) mk[r][col] = col == k ? rhs[r] : m[r][col];
                x[k] = determinant3(mk) / det;
            }
            if (!(x[1] > 0)) continue;
            offset[i] = x[0];
            gain[i] = x[1];
            shift[i] = x[2] / x[1];
            // The least squares' residual: y.y less the solution times X.y.
            squares += std::max(0.0, s.yy - (x[0] * s.y + x[1] * s.yu + x[2] * s.yv));
            count += static_cast<long>(s.n);
        }
        pinGains(shift);
        // Cell 0 is at time 0: a shift of every time is the events' phases'.
        double largest = 0;
        for (int i = 0; i < cells; ++i) {
            const double step = shift[i] - shift[0];
            time[i] += step;
            largest = std::max(largest, std::fabs(step));
        }
        return largest;
    }

    // With each cell's gain and each event's amplitude and phase free, the
    // data cannot tell the gains' scale (it is the amplitudes'), nor a
    // pattern at twice the sine's frequency: gains 1 - e cos(2 w t + p) with
    // times moved by e sin(2 w t + p) / w change the sine at every cell by one
    // of the sine's own frequency, which each event's phase and amplitude take
    // up. That pattern of the gains is taken as a scan's gains have it, or
    // as none, and the times follow.
    void pinGains(std::array<double, cells>& shift) {
        double sum = 0;
        for (double g : gain) sum += g;
        const double mean = sum / cells;
        if (!(mean > 0)) return;
        for (double& g : gain) g /= mean;
        // Least squares of the gains' difference from the reference on cos and
        // sin of 2 w t, at the new times.
        double cc = 0, cs = 0, ss = 0, gc = 0, gs = 0;
        std::array<double, cells> c2{}, s2{};
        for (int i = 0; i < cells; ++i) {
            const double phase = 2 * omega * (time[i] + shift[i]);
            c2[i] = std::cos(phase);
            s2[i] = std::sin(phase);
            cc += c2[i] * c2[i];
            cs += c2[i] * s2[i];
            ss += s2[i] * s2[i];
            gc += (gain[i] - referenceGain[i]) * c2[i];
            gs += (gain[i] - referenceGain[i]) * s2[i];
        }
        const double det = cc * ss - cs * cs;
        if (!(det > 1e-6 * cells * cells)) return;
        const double c = (gc * ss - gs * cs) / det, s = (gs * cc - gc * cs) / det;
        for (int i = 0; i < cells; ++i) {
            gain[i] -= c * c2[i] + s * s2[i];
            shift[i] -= (s * c2[i] - c * s2[i]) / omega;
        }
    }

    // First times from the crossings, pedestal-free: a rising crossing's step
    // is the offset difference plus the sine's step, a falling one's the
    // offset difference minus it. Their scale comes from the crossings'
    // spacing, half the sine's period, which needs no amplitude.
    bool crossings() {
        // Each cell's centre and amplitude from its quartiles over the events:
        // a sine of random phase spends half its time within A / sqrt(2) of
        // its centre. A clipped sample moves neither while under a quarter are.
        std::array<double, cells> centre{}, amplitude{};
        std::vector<int> histogram(tables::largestSample + 1, 0);
        int live = 0;
        clipped = false;
        const long ranks[3] = {storedCount / 4, storedCount / 2, storedCount * 3L / 4};
        for (int i = 0; i < cells; ++i) {
            int lowest = tables::largestSample, highest = 0;
            for (int e = 0; e < storedCount; ++e) {
                const int v = event(e)[i];
                ++histogram[v];
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
            // The three quantiles in one walk, emptying the histogram behind it.
            int quantiles[3] = {};
            long below = 0;
            int next = 0;
            for (int v = lowest; v <= highest; ++v) {
                below += histogram[v];
                histogram[v] = 0;
                while (next < 3 && below > ranks[next]) quantiles[next++] = v;
            }
            const int low = quantiles[0], high = quantiles[2];
            centre[i] = quantiles[1];
            amplitude[i] = (high - low) / std::sqrt(2.0);
            const bool moving = high > low;
            const bool inRange = usable(static_cast<std::uint16_t>(low)) && usable(static_cast<std::uint16_t>(high));
            live += moving && inRange;
            clipped = clipped || (moving && !inRange);
        }
        if (live < cells / 2) return false;
        clipped = false;
        double typicalAmplitude = 0;
        for (double a : amplitude) typicalAmplitude += a / cells;

        std::array<double, cells> rising{}, falling{};
        std::array<int, cells> risings{}, fallings{};
        // Half periods in cells: from each event's first crossing to its last,
        // a crossing counted only once the sine is a quarter amplitude past it.
        const double band = typicalAmplitude / 4;
        double spannedCells = 0;
        long halfPeriods = 0;
        for (int e = 0; e < storedCount; ++e) {
            const std::uint16_t* y = event(e);
            for (int i = 0; i + 1 < cells; ++i) {
                if (!usable(y[i]) || !usable(y[i + 1])) continue;
                const bool below = y[i] < centre[i], nextBelow = y[i + 1] < centre[i + 1];
                const double step = double(y[i + 1]) - y[i];
                if (below && !nextBelow) {
                    rising[i] += step;
                    ++risings[i];
                } else if (!below && nextBelow) {
                    falling[i] += step;
                    ++fallings[i];
                }
            }
            int side = 0, count = 0, lastSign = 0;
            double first = 0, last = 0, lastZero = 0;
            for (int i = 0; i < cells; ++i) {
                const double z = y[i] - centre[i];
                if (i > 0) {
                    const double previous = y[i - 1] - centre[i - 1];
                    if ((previous < 0) != (z < 0)) {
                        lastZero = i - 1 + previous / (previous - z);
                        lastSign = z < 0 ? -1 : 1;
                    }
                }
                const int now = z > band ? 1 : z < -band ? -1 : 0;
                if (now == 0 || now == side) continue;
                if (side != 0 && lastSign == now) {
                    (count == 0 ? first : last) = lastZero;
                    if (count == 0) last = lastZero;
                    ++count;
                }
                side = now;
            }
            if (count >= 2) {
                spannedCells += last - first;
                halfPeriods += count - 1;
            }
        }

        std::array<double, cells> width{};
        std::array<bool, cells> known{};
        double sum = 0;
        int measured = 0;
        for (int i = 0; i + 1 < cells; ++i) {
            if (risings[i] == 0 || fallings[i] == 0) continue;
            const double step = (rising[i] / risings[i] - falling[i] / fallings[i]) / 2;
            const double scale = std::sqrt(amplitude[i] * amplitude[i + 1]);
            if (!(step > 0 && scale > 0)) continue;
            width[i] = 2 * std::asin(std::min(1.0, step / (2 * scale))) / omega;
            known[i] = true;
            sum += width[i];
            ++measured;
        }
        if (measured == 0) return false;
        double typical = sum / measured;
        if (halfPeriods > 0 && spannedCells > 0) {
            // Half a period is pi / omega.
            const double period = M_PI / omega / (spannedCells / halfPeriods);
            for (double& w : width) w *= period / typical;
            typical = period;
        }
        double t = 0;
        for (int i = 0; i < cells; ++i) {
            time[i] = t;
            t += known[i] ? width[i] : typical;
            offset[i] = centre[i];
            gain[i] = referenceGain[i];
        }
        return true;
    }

    // One round over the stored events: each event's sine, then the cells'
    // sums. Written for speed: an event whose cells are all usable is fitted
    // with the cells' part of its normal equations made once per round, and
    // the cells' sums are made from four running sums per cell (the sample,
    // its square, its products with the event's a and b) and the events' own
    // sums of a, b and their products, less the events where the cell was
    // clipped.
    void fitRound(std::array<CellSums, cells>& out, std::vector<double>& amplitudes) {
        std::array<double, cells> gs, gc;
        double ss = 0, sc = 0, cc = 0, ks = 0, kc = 0;
        for (int i = 0; i < cells; ++i) {
            gs[i] = gain[i] * sine[i];
            gc[i] = gain[i] * cosine[i];
            ss += gs[i] * gs[i];
            sc += gs[i] * gc[i];
            cc += gc[i] * gc[i];
            ks += gs[i] * offset[i];
            kc += gc[i] * offset[i];
        }
        const double det = ss * cc - sc * sc;
        const bool wholeFit = det > 1e-9 * (ss + cc) * (ss + cc);

        std::array<double, cells> sy{}, syy{}, sya{}, syb{};
        // The events' sums, and per cell those of the events where it was not used.
        double n = 0, sa = 0, sb = 0, saa = 0, sab = 0, sbb = 0;
        std::array<double, cells> cn{}, ca{}, cb{}, caa{}, cab{}, cbb{};
        amplitudes.clear();
        for (int e = 0; e < storedCount; ++e) {
            const float* y = &fitSamples[static_cast<std::size_t>(e) * cells];
            double a = 0, b = 0;
            if (whole[e]) {
                if (!wholeFit) continue;
                double ys = -ks, yc = -kc;
                for (int i = 0; i < cells; ++i) {
                    ys += gs[i] * y[i];
                    yc += gc[i] * y[i];
                }
                a = (ys * cc - yc * sc) / det;
                b = (yc * ss - ys * sc) / det;
            } else if (!fitEvent(event(e), a, b)) {
                continue;
            }
            amplitudes.push_back(std::sqrt(a * a + b * b));
            n += 1;
            sa += a;
            sb += b;
            saa += a * a;
            sab += a * b;
            sbb += b * b;
            for (int i = 0; i < cells; ++i) {
                const double v = y[i];  // 0 where not usable
                sy[i] += v;
                syy[i] += v * v;
                sya[i] += v * a;
                syb[i] += v * b;
            }
            if (whole[e]) continue;
            const std::uint16_t* raw = event(e);
            for (int i = 0; i < cells; ++i) {
                if (usable(raw[i])) continue;
                cn[i] += 1;
                ca[i] += a;
                cb[i] += b;
                caa[i] += a * a;
                cab[i] += a * b;
                cbb[i] += b * b;
            }
        }
        for (int i = 0; i < cells; ++i) {
            const double s = sine[i], c = cosine[i], w = omega;
            const double a1 = sa - ca[i], b1 = sb - cb[i];
            const double aa = saa - caa[i], ab = sab - cab[i], bb = sbb - cbb[i];
            CellSums& o = out[i];
            o.n = n - cn[i];
            o.u = s * a1 + c * b1;
            o.v = w * (c * a1 - s * b1);
            o.uu = s * s * aa + 2 * s * c * ab + c * c * bb;
            o.vv = w * w * (c * c * aa - 2 * s * c * ab + s * s * bb);
            o.uv = w * (s * c * (aa - bb) + (c * c - s * s) * ab);
            o.y = sy[i];
            o.yu = s * sya[i] + c * syb[i];
            o.yv = w * (c * sya[i] - s * syb[i]);
            o.yy = syy[i];
        }
    }

    // The samples as the fit reads them: 0 where clipped, and whether an
    // event has no clipped sample at all.
    void prepareFit() {
        fitSamples.assign(static_cast<std::size_t>(storedCount) * cells, 0.0f);
        whole.assign(static_cast<std::size_t>(storedCount), 1);
        for (int e = 0; e < storedCount; ++e) {
            const std::uint16_t* raw = event(e);
            float* y = &fitSamples[static_cast<std::size_t>(e) * cells];
            for (int i = 0; i < cells; ++i) {
                if (usable(raw[i]))
                    y[i] = raw[i];
                else
                    whole[e] = 0;
            }
        }
    }

    void fitStored() {
        fitted = true;
        if (!crossings()) return;
        prepareFit();
        std::vector<double> amplitudes;
        amplitudes.reserve(static_cast<std::size_t>(storedCount));
        double previous = 0;
        for (int round = 0; round < mostRounds; ++round) {
            phases();
            std::array<CellSums, cells> roundSums{};
            fitRound(roundSums, amplitudes);
            const double moved = solve(roundSums);
            if (!std::isfinite(moved) || moved < settledPs) break;
            // The rounds converge geometrically: stop when the next would
            // move the times by less than settledPs.
            if (previous > 0 && moved * (moved / previous) < settledPs) break;
            previous = moved;
        }
        phases();
        fitSamples = std::vector<float>();
        // The amplitude of the last round's events, and the noise about the
        // cells' fit that ended it.
        amplitude = median(amplitudes);
        noise = count > 0 ? std::sqrt(squares / count) : 0;
        sineFound = count > 0 && amplitude >= sineToNoise * noise;
        for (double t : time) sineFound = sineFound && std::isfinite(t);
    }

    void stream(const std::array<std::int32_t, cells>& samples) {
        if (!sineFound) return;
        std::array<std::uint16_t, cells> y;
        for (int i = 0; i < cells; ++i)
            y[i] = static_cast<std::uint16_t>(std::clamp<std::int32_t>(samples[i], 0, tables::largestSample));
        double a = 0, b = 0;
        if (!fitEvent(y.data(), a, b)) return;
        accumulate(y.data(), a, b, sums);
        ++streamed;
    }

    // One more step of the cells' times over every event, the stored ones
    // with the later ones.
    void finishStream() {
        if (!sineFound || streamed == 0) return;
        for (int e = 0; e < storedCount; ++e) {
            double a = 0, b = 0;
            if (fitEvent(event(e), a, b)) accumulate(event(e), a, b, sums);
        }
        solve(sums);
    }

    ChannelTiming result() const {
        ChannelTiming timing;
        timing.amplitude = amplitude;
        timing.noise = noise;
        timing.sine = sineFound;
        timing.clipped = clipped;
        if (!sineFound) return timing;
        // The last cell's width is not seen within an event: the mean of the others.
        timing.period = time[cells - 1] / (cells - 1);
        for (int i = 0; i + 1 < cells; ++i) timing.widths[i] = time[i + 1] - time[i];
        timing.widths[cells - 1] = timing.period;
        return timing;
    }
};

Calibration::Calibration(double frequencyMhz, const CellGains* gains) : frequencyMhz_(frequencyMhz) {
    if (gains) gains_ = *gains;
    channels_.resize(tables::channels);
    for (int c = 0; c < tables::channels; ++c) {
        Channel& ch = channels_[c];
        ch.index = c;
        ch.omega = twoPi * frequencyMhz * 1e-6;
        ch.referenceGain.fill(1.0);
        ch.stored.reserve(static_cast<std::size_t>(storedEvents) * cells);
    }
}

Calibration::~Calibration() = default;

void Calibration::addEvent(const tables::ChannelTable& samples) {
    ++events_;
    for (int c = 0; c < tables::channels; ++c) {
        Channel& ch = channels_[c];
        if (ch.storedCount < storedEvents) {
            ch.keep(samples[c]);
            continue;
        }
        if (!ch.fitted) {
            prepare(ch);
            ch.fitStored();
        }
        ch.stream(samples[c]);
    }
}

void Calibration::prepare(Channel& ch) const {
    if (!gains_) return;
    // A scan's gains relative to their mean; a cell without one at the mean.
    const auto& given = (*gains_)[ch.index];
    double sum = 0;
    int known = 0;
    for (double g : given)
        if (g > 0) {
            sum += g;
            ++known;
        }
    if (known == 0) return;
    ch.gainsGiven = true;
    for (int i = 0; i < cells; ++i)
        if (given[i] > 0) ch.referenceGain[i] = given[i] * known / sum;
}

BoardTiming Calibration::finish() {
    BoardTiming timing;
    timing.frequencyMhz = frequencyMhz_;
    timing.events = events_;
    for (int c = 0; c < tables::channels; ++c) {
        Channel& ch = channels_[c];
        if (!ch.fitted) {
            prepare(ch);
            ch.fitStored();
        }
        ch.finishStream();
        timing.channels[c] = ch.result();
        timing.gainsUsed = timing.gainsUsed || ch.gainsGiven;
    }
    return timing;
}

BoardTiming measure(const std::vector<tables::ChannelTable>& events, double frequencyMhz, const CellGains* gains) {
    Calibration calibration(frequencyMhz, gains);
    for (const tables::ChannelTable& event : events) calibration.addEvent(event);
    return calibration.finish();
}

// ---- figures

double ChannelTiming::spread() const {
    if (!(period > 0)) return 0;
    double squares = 0;
    for (double w : widths) squares += (w - period) * (w - period);
    return std::sqrt(squares / cells) / period;
}

int ChannelTiming::shortestCell() const {
    return static_cast<int>(std::min_element(widths.begin(), widths.end()) - widths.begin());
}

int ChannelTiming::longestCell() const {
    return static_cast<int>(std::max_element(widths.begin(), widths.end()) - widths.begin());
}

std::string channelLine(int channel, const ChannelTiming& timing) {
    using number_format::fixed;
    const std::string name = "CH" + std::to_string(channel) + ": ";
    if (!timing.sine) {
        if (timing.clipped)
            return name + "no sine seen (a quarter of the samples or more at the ends of the ADC's range)\n";
        if (timing.amplitude == 0 && timing.noise == 0) return name + "no sine seen (no signal)\n";
        return name + "no sine seen (amplitude " + fixed(timing.amplitude, 1) +
               " counts, under ten times the noise of " + fixed(timing.noise, 2) + ")\n";
    }
    const int shortest = timing.shortestCell(), longest = timing.longestCell();
    return name + "period " + fixed(timing.period, 2) + " ps (" + fixed(1000 / timing.period, 4) +
           " GS/s), widths spread " + fixed(100 * timing.spread(), 1) + " %, shortest " +
           fixed(timing.widths[shortest], 1) + " ps (cell " + std::to_string(shortest) + "), longest " +
           fixed(timing.widths[longest], 1) + " ps (cell " + std::to_string(longest) + ")\n";
}

bool BoardTiming::anySine() const {
    for (const ChannelTiming& c : channels)
        if (c.sine) return true;
    return false;
}

}  // namespace timing_calibration
