/*
 * Turns runs read from the results database into the records the lot's analysis works on. readLot
 * fetches the selected runs in one call and converts each through lotRunOf, keeping their order
 * and the revoked ones. Figures the database lacks become NaN on the way, so the analysis can tell
 * them from a measured zero.
 */
#include "results/lot_source.h"

#include <cmath>

namespace results {

namespace {

double figureOf(const std::optional<double>& value) { return value ? *value : std::nan(""); }

}  // namespace

lot::Run lotRunOf(const LotRun& stored) {
    lot::Run out;
    const Run& run = stored.run;
    out.runId = run.runId;
    out.board = run.board;
    out.attempt = run.attempt;
    out.time = run.time;
    out.station = run.station;
    // A verdict other than these two leaves both flags false.
    out.passed = run.verdict == "PASS";
    out.incomplete = run.verdict == "INCOMPLETE";
    out.revoked = run.revoked;
    // Channels without a stored result keep these values, so they do not pass for channels
    // measured as zero.
    for (auto& channel : out.channels) channel = lot::unmeasured();
    for (const ChannelResult& c : stored.channels) {
        // The channel number comes from the database and indexes a fixed array below, so a number
        // out of range is skipped.
        if (c.channel < 0 || c.channel >= tables::channels) continue;
        lot::ChannelFigures& f = out.channels[c.channel];
        const auto set = [&f](lot::Figure figure, double value) { f[static_cast<int>(figure)] = value; };
        set(lot::Figure::PedestalMedian, figureOf(c.pedestalMedian));
        set(lot::Figure::PedestalSpread, figureOf(c.pedestalSpread));
        set(lot::Figure::NoiseMedian, figureOf(c.noiseMedian));
        set(lot::Figure::NoiseMax, figureOf(c.noiseMax));
        set(lot::Figure::GainMedian, figureOf(c.gainMedian));
        set(lot::Figure::GainSpread, figureOf(c.gainSpread));
        set(lot::Figure::InlMax, figureOf(c.inlMax));
        set(lot::Figure::DeadCells, c.deadCells);
        set(lot::Figure::NoisyCells, c.noisyCells);
        set(lot::Figure::OutlierCells, c.pedestalOutliers + c.gainOutliers);
        set(lot::Figure::SpikingCells, c.spikingCells);
        set(lot::Figure::CoherentNoise, figureOf(c.coherentNoise));
        set(lot::Figure::IncoherentNoise, figureOf(c.incoherentNoise));
        set(lot::Figure::SamplingPeriod, figureOf(c.samplingPeriodPs));
        set(lot::Figure::WidthSpread, figureOf(c.widthSpread));
    }
    // A defect without a cell concerns the whole channel and is marked with lot::wholeChannel in
    // place of a cell number.
    for (const DefectResult& d : stored.defects)
        out.defects.push_back({d.channel, d.cell ? *d.cell : lot::wholeChannel, d.kind});
    return out;
}

std::vector<lot::Run> readLot(Store& store, const LotSelection& selection) {
    std::vector<lot::Run> out;
    const std::vector<LotRun> stored = store.lotRuns(selection);
    out.reserve(stored.size());
    for (const LotRun& run : stored) out.push_back(lotRunOf(run));
    return out;
}

}  // namespace results
