/*
 * Simulates a board whose cells each have a pedestal, gain, noise and sampling width, along with
 * chosen faults, and fills event packets with its samples. The constructor draws the fixed
 * pattern, lays the faults over it, draws the widths, and then derives the sine tables and the
 * truth from the result. Afterwards commandWord() can change the DAC code, which refreshes the
 * stored levels, and makeEvent() adds each event's random parts to them. The random streams derive
 * from the seeds in the settings, so the number and order of draws are part of the result: an
 * added or moved draw changes the events after it.
 */
#include "model/board_model.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "logic/board/command_word.h"
#include "logic/formats/number_format.h"
#include "logic/formats/output_file.h"

namespace board_model {

// ---- random numbers

namespace {

// Steps the state by a constant and scrambles a copy of it, so that even a seed of 0 or two
// neighbouring seeds give well-mixed words.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Needs k in 1..63, since a shift by 64 is undefined; the uses here are 7 and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Marsaglia and Tsang's ziggurat for the normal density, 128 layers. A draw
// takes the layer from the low 7 bits and a signed 32-bit abscissa from the
// high 32; about 99 % of draws are one multiplication.
constexpr int zigguratLayers = 128;
constexpr double zigguratR = 3.442619855899;       // start of the tail
constexpr double zigguratV = 9.91256303526217e-3;  // area of each layer
constexpr double two31 = 2147483648.0;

// Layer 0 is the base strip including the tail. Layer 127 is the widest of the others and layer 1
// the narrow one at the peak, so f grows as the index falls.
struct Ziggurat {
    std::int64_t k[zigguratLayers];  // |hz| below k[layer]: inside the layer's rectangle
    double w[zigguratLayers];        // hz * w[layer] is the abscissa
    double f[zigguratLayers];        // the density at the layer's edge
    Ziggurat() {
        double dn = zigguratR, tn = dn;
        // The base strip is treated as a rectangle of the same area and of the height of the
        // density at zigguratR. Its width q is about 3.713 against 3.443, so about 93 % of the
        // draws in layer 0 fall before the tail.
        const double q = zigguratV / std::exp(-0.5 * dn * dn);
        k[0] = static_cast<std::int64_t>((dn / q) * two31);
        // The top layer has no part that is sure to lie under the curve, so each draw there goes
        // to gaussianTail().
        k[1] = 0;
        w[0] = q / two31;
        w[zigguratLayers - 1] = dn / two31;
        f[0] = 1.0;
        f[zigguratLayers - 1] = std::exp(-0.5 * dn * dn);
        for (int i = zigguratLayers - 2; i >= 1; --i) {
            // Solves for the next edge inwards: the density there is higher by the layer's area
            // divided by its width, zigguratV / dn.
            dn = std::sqrt(-2.0 * std::log(zigguratV / dn + std::exp(-0.5 * dn * dn)));
            // The part of layer i + 1 that is narrower than the new edge lies wholly under the
            // curve, and k holds that share scaled to 2^31. It needs the old edge, so tn is
            // updated only after it.
            k[i + 1] = static_cast<std::int64_t>((dn / tn) * two31);
            tn = dn;
            f[i] = std::exp(-0.5 * dn * dn);
            w[i] = dn / two31;
        }
    }
};

// Built before main: no guard to check on every draw.
const Ziggurat ziggurat;

// (0, 1), never 0: the tail takes its logarithm.
double openUniform(std::uint64_t bits) { return (static_cast<double>(bits >> 11) + 0.5) * 0x1.0p-53; }

}  // namespace

// The generator would stay at 0 forever from an all-zero state. Successive splitmix64() results
// differ from each other, so at most one word can be 0.
Random::Random(std::uint64_t seed) {
    std::uint64_t state = seed;
    for (std::uint64_t& word : s_) word = splitmix64(state);
}

// One step of xoshiro256**. The result comes from s_[1] before the state moves on, and the order
// of the xors matters because later ones use words changed by earlier ones.
std::uint64_t Random::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// The top 53 bits fit a double exactly, which gives [0, 1) in steps of 2^-53; 1 is never returned.
double Random::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Random::gaussian() {
    const std::uint64_t bits = next();
    // Widened to 64 bits before the sign is removed, because -2^31 has no positive counterpart in
    // 32 bits.
    const auto hz = static_cast<std::int64_t>(static_cast<std::int32_t>(bits >> 32));
    const unsigned layer = static_cast<unsigned>(bits & (zigguratLayers - 1));
    if ((hz < 0 ? -hz : hz) < ziggurat.k[layer]) return static_cast<double>(hz) * ziggurat.w[layer];
    return gaussianTail(hz, layer);
}

// The rare draws outside a layer's rectangle: the wedge by rejection, the
// base layer's tail by Marsaglia's method.
double Random::gaussianTail(std::int64_t hz, unsigned layer) {
    for (;;) {
        const double x = static_cast<double>(hz) * ziggurat.w[layer];
        if (layer == 0) {
            double tx, ty;
            // tx is an exponential draw beyond the edge, kept with probability exp(-tx * tx / 2),
            // which shapes it into the normal tail.
            do {
                tx = -std::log(openUniform(next())) / zigguratR;
                ty = -std::log(openUniform(next()));
            } while (ty + ty < tx * tx);
            // The sign of the original draw picks the side, so both tails are equally served.
            return hz > 0 ? zigguratR + tx : -zigguratR - tx;
        }
        const double f0 = ziggurat.f[layer], f1 = ziggurat.f[layer - 1];
        // Picks a random height between the layer's lower and upper density and keeps x if that
        // point lies under the curve.
        if (f0 + uniform() * (f1 - f0) < std::exp(-0.5 * x * x)) return x;
        // After a rejection the layer is drawn anew too; staying in the same one would give it too
        // much weight.
        const std::uint64_t bits = next();
        hz = static_cast<std::int32_t>(bits >> 32);
        layer = static_cast<unsigned>(bits & (zigguratLayers - 1));
        if ((hz < 0 ? -hz : hz) < ziggurat.k[layer]) return static_cast<double>(hz) * ziggurat.w[layer];
    }
}

// ---- the board

namespace {

// Channel-major order: channel 2, cell 5 lies 2 * 256 + 5 = 517 words after the first sample.
constexpr int cellWord(int channel, int cell) { return event_packet::firstSampleWord + tables::cells * channel + cell; }

// A parabola in the DAC code, 0 at curvatureCentre and `counts` at curvatureHalfWidth to either
// side.
double curvatureTerm(double counts, unsigned code) {
    const double x = (static_cast<double>(code) - curvatureCentre) / curvatureHalfWidth;
    return counts * x * x;
}

// Sample 5 with stuckMask 2 and stuckValues 2 becomes 7. Masking stuckValues too keeps its bits
// outside the mask from changing the sample.
int forceBits(int sample, const ChannelSettings& channel) {
    return static_cast<int>((static_cast<unsigned>(sample) & ~channel.stuckMask) |
                            (channel.stuckValues & channel.stuckMask));
}

// Halves round up: 2.5 gives 3.
int roundAndClip(double x) {
    const double r = std::floor(x + 0.5);
    return r < 0 ? 0 : r > tables::largestSample ? tables::largestSample : static_cast<int>(r);
}

// Separate streams for noise, spikes, common noise, widths and the sine's
// phases, all from the one seed.
constexpr std::uint64_t spikeStream = 0x5350494B45530000ull;
constexpr std::uint64_t commonStream = 0x434F4D4D4F4E0000ull;
constexpr std::uint64_t widthStream = 0x5749445448530000ull;  // one per channel: + channel
constexpr std::uint64_t sineStream = 0x53494E4553000000ull;

constexpr double twoPi = 6.283185307179586476925286766559;

}  // namespace

namespace {

void checkCell(int channel, int cell) {
    if (channel < 0 || channel >= tables::channels || cell < 0 || cell >= tables::cells)
        throw std::out_of_range("board_model: no cell " + std::to_string(cell) + " in channel " +
                                std::to_string(channel));
}

}  // namespace

Board::Board(const Settings& settings)
    : settings_(settings),
      noise_(settings.seed),
      spikes_(settings.seed ^ spikeStream),
      common_(settings.seed ^ commonStream),
      sine_(settings.seed ^ sineStream) {
    // Checked before anything is stored, because these indices go straight into the arrays below.
    for (const auto* list : {&settings.deadCells, &settings.noisyCells, &settings.pedestalCells, &settings.gainCells})
        for (const CellValue& v : *list) checkCell(v.channel, v.cell);
    for (const CellSpikes& s : settings.spikes) checkCell(s.channel, s.cell);
    for (const CellValue& v : settings.widthCells) checkCell(v.channel, v.cell);
    // The fixed pattern, drawn from the noise stream before any event: three
    // numbers per cell in channel-major order, whatever the faults.
    for (int c = 0; c < tables::channels; ++c) {
        const ChannelSettings& ch = settings_.channels[c];
        for (int i = 0; i < tables::cells; ++i) {
            Cell& cell = cells_[c][i];
            cell.pedestal = ch.pedestalMean + ch.pedestalSpread * noise_.gaussian();
            cell.gain = ch.gainMean + ch.gainSpread * noise_.gaussian();
            // Between 0.9 and 1.1 times the channel's noise.
            cell.noise = ch.noise * (0.9 + 0.2 * noise_.uniform());
            // -1 marks a live cell; a value from 0 up is what a dead cell reads.
            cell.deadValue = -1;
            truth_[c][i].flags = 0;
        }
    }
    for (const CellValue& v : settings_.pedestalCells) {
        // The straight line passes through the value at code 2300 with the
        // curvature included, so the truth's pedestal is the value given.
        cells_[v.channel][v.cell].pedestal =
            v.value - curvatureTerm(settings_.channels[v.channel].curvature, initialDacCode);
        truth_[v.channel][v.cell].flags |= PedestalOutlier;
    }
    for (const CellValue& v : settings_.gainCells) {
        cells_[v.channel][v.cell].gain = v.value;
        truth_[v.channel][v.cell].flags |= GainOutlier;
    }
    for (const CellValue& v : settings_.noisyCells) {
        // A factor on the drawn noise, not a replacement for it, so a cell listed twice gets both
        // factors.
        cells_[v.channel][v.cell].noise *= v.value;
        truth_[v.channel][v.cell].flags |= Noisy;
    }
    for (const CellValue& v : settings_.deadCells) {
        cells_[v.channel][v.cell].deadValue = static_cast<int>(v.value);
        truth_[v.channel][v.cell].flags |= Dead;
        // makeEvent() writes these words in list order, so for a cell listed twice the last value
        // wins, as it does in deadValue.
        deadWords_.emplace_back(cellWord(v.channel, v.cell), static_cast<std::uint16_t>(v.value));
    }
    for (const CellSpikes& s : settings_.spikes) {
        spikeCells_.push_back({cellWord(s.channel, s.cell), s.probability, s.height});
        truth_[s.channel][s.cell].flags |= Spikes;
    }
    // Has to run before the sine tables, which read the sampling times it fills in.
    drawWidths();
    for (int c = 0; c < tables::channels; ++c) {
        const ChannelSettings& ch = settings_.channels[c];
        if (!ch.hasSine() || ch.dead) continue;
        SineCells sine{c, {}, {}};
        // 1 MHz is 1e-6 cycles per picosecond, so at 100 MHz a step of 1000 ps turns the phase by
        // 0.1 of a cycle.
        const double radiansPerPs = twoPi * ch.sineMhz * 1e-6;
        for (int i = 0; i < tables::cells; ++i) {
            const double phase = radiansPerPs * times_[c][i];
            const double scale = cells_[c][i].gain * ch.sineAmplitude;
            // The amplitude is multiplied by the cell's gain, just as a change of DAC code is in
            // level(). Storing the sine and cosine parts lets makeEvent() apply a random phase
            // with two multiplications per cell.
            sine.inPhase[i] = scale * std::sin(phase);
            sine.quadrature[i] = scale * std::cos(phase);
        }
        sines_.push_back(sine);
    }
    for (int c = 0; c < tables::channels; ++c) {
        const ChannelSettings& ch = settings_.channels[c];
        for (int i = 0; i < tables::cells; ++i) {
            CellTruth& t = truth_[c][i];
            const Cell& cell = cells_[c][i];
            if (ch.stuckMask != 0) t.flags |= StuckBit;
            if (ch.dead) t.flags |= DeadChannel;
            // Dead cells and channels do not respond to the DAC code and show no noise, so their
            // true gain and noise are 0 whatever was drawn for them.
            const bool silent = ch.dead || cell.deadValue >= 0;
            t.pedestal = reading(c, i, initialDacCode);
            t.gain = silent ? 0.0 : cell.gain;
            t.noise = silent ? 0.0 : cell.noise;
        }
    }
    // The events draw from their own seed when one is given; the same one as
    // the board's goes on from where the fixed pattern left the stream.
    if (settings_.eventSeed && *settings_.eventSeed != settings_.seed) {
        // Replaced only now that the pattern and widths are drawn, so boards with one seed and
        // different event seeds have the same cells.
        noise_ = Random(*settings_.eventSeed);
        spikes_ = Random(*settings_.eventSeed ^ spikeStream);
        common_ = Random(*settings_.eventSeed ^ commonStream);
        sine_ = Random(*settings_.eventSeed ^ sineStream);
    }
    computeLevels();
}

// Each channel's widths from a stream of its own, so that one channel's
// settings leave the others' widths alone.
void Board::drawWidths() {
    for (int c = 0; c < tables::channels; ++c) {
        const ChannelSettings& ch = settings_.channels[c];
        Random random((settings_.seed ^ widthStream) + static_cast<std::uint64_t>(c));
        std::array<double, tables::cells> factors;
        for (double& factor : factors) {
            // A factor outside the limits is drawn again rather than clipped, so that none pile up
            // at the limits.
            do {
                factor = 1 + ch.widthSpread * random.gaussian();
            } while (factor < smallestWidthFactor || factor > largestWidthFactor);
        }
        // Set after the draws, so that a given factor does not shift the other cells' random
        // numbers, and before the sum, so that it is scaled along with them.
        for (const CellValue& v : settings_.widthCells)
            if (v.channel == c) factors[v.cell] = v.value;
        double sum = 0;
        for (double factor : factors) sum += factor;
        // Makes the widths of a channel average samplingPeriod. With one factor of 2 and 255
        // factors of 1 the sum is 257, so the ordinary cells become 256/257 of the period wide and
        // the wide cell twice that.
        const double scale = tables::cells * ch.samplingPeriod / sum;
        double time = 0;
        for (int i = 0; i < tables::cells; ++i) {
            widths_[c][i] = factors[i] * scale;
            times_[c][i] = time;
            time += widths_[c][i];
        }
    }
    for (const CellValue& v : settings_.widthCells) truth_[v.channel][v.cell].flags |= WidthOutlier;
}

// Neither rounded nor clipped, so that makeEvent() can add noise and signals first. The code is
// converted to double before the subtraction, so codes below initialDacCode give a negative step.
double Board::level(int channel, int cell, unsigned code) const {
    const Cell& c = cells_[channel][cell];
    return c.pedestal + c.gain * (static_cast<double>(code) - initialDacCode) +
           curvatureTerm(settings_.channels[channel].curvature, code);
}

// What the cell reads without noise, sine or spikes. A dead channel overrides a dead cell, and
// stuck bits act on dead and live cells alike, which matches the order in makeEvent(). A live
// cell's value stays unrounded unless stuck bits need a whole number.
double Board::reading(int channel, int cell, unsigned code) const {
    const ChannelSettings& ch = settings_.channels[channel];
    if (ch.dead) return 0;
    const Cell& c = cells_[channel][cell];
    if (c.deadValue >= 0) return forceBits(c.deadValue, ch);
    const double x = level(channel, cell, code);
    if (ch.stuckMask != 0) return forceBits(roundAndClip(x), ch);
    return std::clamp(x, 0.0, static_cast<double>(tables::largestSample));
}

void Board::commandWord(std::uint32_t word) {
    // The low 16 bits select the operation and the code starts at bit 16. Words with another
    // operation are ignored.
    if ((word & 0xFFFFu) == command_word::opPedestalDac) setDacCode((word >> 16) & tables::largestDacCode);
}

void Board::setDacCode(unsigned code) {
    code_ = code;
    computeLevels();
}

// Flattens the cells in channel-major order so that makeEvent() can walk them with one index. It
// must run again after a change to code_ or cells_, since events read only these copies.
void Board::computeLevels() {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            levels_[tables::cells * c + i] = level(c, i, code_);
            sigmas_[tables::cells * c + i] = cells_[c][i].noise;
        }
}

void Board::makeEvent(event_packet::Packet& packet) {
    // Low half first: event 65536 is written as 0, 1.
    packet[0] = static_cast<std::uint16_t>(events_ & 0xFFFFu);
    packet[1] = static_cast<std::uint16_t>(events_ >> 16);
    ++events_;

    // Spikes lift the level of this event only; decided before the noise so
    // that every cell draws its noise in the same order, spike or not.
    lifted_.clear();
    for (const SpikeCell& s : spikeCells_) {
        // One draw per listed cell whether it fires or not. As uniform() stays below 1, a
        // probability of 1 fires in each event and 0 in none.
        if (spikes_.uniform() >= s.probability) continue;
        const int k = s.word - event_packet::firstSampleWord;
        lifted_.emplace_back(k, levels_[k]);
        levels_[k] += s.height;
    }

    // One value per channel, drawn for every channel whatever its setting.
    std::array<double, tables::channels> common;
    for (int c = 0; c < tables::channels; ++c) common[c] = settings_.channels[c].commonNoise * common_.gaussian();

    // One phase per channel, drawn for every channel whatever its setting:
    // sin(w t + phi) = sin(w t) cos(phi) + cos(w t) sin(phi).
    std::array<double, tables::channels> phaseCos, phaseSin;
    for (int c = 0; c < tables::channels; ++c) {
        const double phase = twoPi * sine_.uniform();
        phaseCos[c] = std::cos(phase);
        phaseSin[c] = std::sin(phase);
    }
    const double* signal = levels_.data();
    // The sines go onto a copy, as levels_ has to serve the next event too. It is taken after the
    // spikes are added, so it includes them; without sines the copying is spared.
    if (!sines_.empty()) {
        std::copy(levels_.begin(), levels_.end(), signal_.begin());
        signal = signal_.data();
    }
    for (const SineCells& sine : sines_) {
        double* level = signal_.data() + tables::cells * sine.channel;
        const double a = phaseCos[sine.channel], b = phaseSin[sine.channel];
        for (int i = 0; i < tables::cells; ++i) level[i] += sine.inPhase[i] * a + sine.quadrature[i] * b;
    }

    std::uint16_t* samples = packet.data() + event_packet::firstSampleWord;
    for (int k = 0; k < tables::pedestalEntries; ++k) {
        // Rounding by truncation is exact once the value is clipped to 0..4095.
        double y = signal[k] + sigmas_[k] * noise_.gaussian() + common[k / tables::cells] + 0.5;
        // The 0.5 added above makes the truncation round to nearest: 2300.6 becomes 2301.1 and
        // then 2301. The clip must precede the cast, since converting a double outside the
        // target's range is undefined.
        y = y < 0.0 ? 0.0 : y > tables::largestSample ? tables::largestSample : y;
        samples[k] = static_cast<std::uint16_t>(y);
    }
    for (const auto& [k, level] : lifted_) levels_[k] = level;

    // Faults overwrite finished samples, so they do not disturb the noise draws of other cells.
    // Dead words go first because stuck bits must act on them as well.
    for (const auto& [word, value] : deadWords_) packet[word] = value;
    for (int c = 0; c < tables::channels; ++c) {
        const ChannelSettings& ch = settings_.channels[c];
        std::uint16_t* channel = samples + tables::cells * c;
        if (ch.dead) {
            std::fill(channel, channel + tables::cells, 0);
        } else if (ch.stuckMask != 0) {
            for (int i = 0; i < tables::cells; ++i) channel[i] = static_cast<std::uint16_t>(forceBits(channel[i], ch));
        }
    }
    // Clears the words behind the samples, so that nothing the caller's packet held before remains
    // there.
    std::fill(samples + tables::pedestalEntries, packet.data() + packet.size(), 0);
}

// ---- the truth

std::string flagText(unsigned flags) {
    // The table fixes the order of the names whatever order the flags were set in: Spikes and Dead
    // together give "dead,spikes".
    static const struct {
        Flag flag;
        const char* name;
    } names[] = {
        {Dead, "dead"},
        {Noisy, "noisy"},
        {StuckBit, "stuck_bit"},
        {DeadChannel, "dead_channel"},
        {Spikes, "spikes"},
        {PedestalOutlier, "pedestal_outlier"},
        {GainOutlier, "gain_outlier"},
        {WidthOutlier, "width_outlier"},
    };
    std::string text;
    for (const auto& n : names) {
        if ((flags & n.flag) == 0) continue;
        if (!text.empty()) text += ',';
        text += n.name;
    }
    // A dash keeps the column filled, so that each cell line of the truth has the same number of
    // fields.
    return text.empty() ? "-" : text;
}

// 0 for a dead channel, whose samples makeEvent() overwrites with zeros, even though a value is
// still drawn for it.
double Board::commonNoise(int channel) const {
    const ChannelSettings& ch = settings_.channels[channel];
    return ch.dead ? 0.0 : ch.commonNoise;
}

std::string Board::truthText() const {
    std::string text;
    text.reserve(tables::pedestalEntries * 60 + tables::channels * 64);
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            const CellTruth& t = truth_[c][i];
            text += std::to_string(c);
            text += ' ';
            text += std::to_string(i);
            text += ' ';
            text += number_format::fixed(t.pedestal, 3);
            text += ' ';
            text += number_format::fixed(t.gain, 6);
            text += ' ';
            text += number_format::fixed(t.noise, 4);
            text += ' ';
            text += flagText(t.flags);
            text += '\n';
        }
    // After the cells, so that cell lines keep their numbers (256 c + i + 1).
    for (int c = 0; c < tables::channels; ++c) {
        text += "channel " + std::to_string(c) + " common_noise ";
        text += number_format::fixed(commonNoise(c), 4);
        text += '\n';
    }
    // Timing last, so that every line before keeps its number.
    for (int c = 0; c < tables::channels; ++c) {
        text += "channel " + std::to_string(c) + " sampling_period ";
        text += number_format::fixed(samplingPeriod(c), 4);
        text += '\n';
    }
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            text += "width " + std::to_string(c) + ' ' + std::to_string(i) + ' ';
            text += number_format::fixed(widths_[c][i], 4);
            text += '\n';
        }
    return text;
}

// `error` is set only on failure; on success it keeps what it held before.
bool Board::writeTruth(const std::string& path, std::string& error) const {
    const text_files::Written written = text_files::writeWholeFile(path.c_str(), truthText());
    if (!written.ok()) error = written.error;
    return written.ok();
}

}  // namespace board_model
