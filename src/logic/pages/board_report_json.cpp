// BOARD_REPORT.json: the report for programs, every number as measured.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "logic/pages/board_report.h"

namespace board_report {

namespace {

using Json = nlohmann::ordered_json;

// A number as the shortest decimal that reads back to the value it came
// from: one the checks hold in single precision (noise, spike fractions) as
// that float's shortest text, 0.05 rather than 0.05000000074505806.
Json number(double value) {
    // JSON has no NaN or infinity, so a value that is not finite becomes null; a check that could
    // not be measured reaches the file this way.
    if (!std::isfinite(value)) return Json(nullptr);
    const float single = static_cast<float>(value);
    // Only a value that survives the trip through float unchanged gets the float's shortest text.
    // The double 0.1 does not: as a float it reads back as 0.10000000149, so it is returned as it
    // came, with no digits lost.
    if (static_cast<double>(single) != value) return Json(value);
    char text[32];
    // Without a format argument to_chars writes the shortest text that reads back to the same
    // float. It adds no terminating zero, so written.ptr is what ends the text for from_chars.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, single);
    double shortest = value;
    std::from_chars(text, written.ptr, shortest);
    return Json(shortest);
}

// A JSON number, or null for what was not measured.
Json numberOrNull(bool known, double value) { return known ? number(value) : Json(nullptr); }

// A text the board or the operator may not have given: null when empty.
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Every cell's figures: one array per figure, channel-major.
Json cellsJson(const Report& report) {
    // Seven arrays that must stay in step: each pass of the loop adds exactly one entry to each,
    // null included, so cell i of channel c is at index c * cells + i. With 256 cells, cell 3 of
    // channel 1 is entry 259 in all of them.
    Json pedestal = Json::array(), noise = Json::array(), spikes = Json::array(), gain = Json::array(),
         offset = Json::array(), inl = Json::array(), width = Json::array();
    const board_qa::PedestalQa& run = report.pedestal;
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            pedestal.push_back(run.pedestals[c][i]);
            noise.push_back(numberOrNull(run.noiseKnown, run.noise[c][i]));
            spikes.push_back(numberOrNull(run.spikesKnown, run.spikeFraction[c][i]));
            // Null without a scan; with one, a cell may still have no fitted line, so fitted asks
            // for both.
            const board_qa::CellFit* fit = report.haveScan ? &report.scan.fits[c][i] : nullptr;
            const bool fitted = fit != nullptr && fit->fitted;
            // The inner choice is needed although numberOrNull ignores the value when it is not
            // known: the arguments are evaluated before the call, and fit may be null here.
            gain.push_back(numberOrNull(fitted, fitted ? fit->gain : 0));
            offset.push_back(numberOrNull(fitted, fitted ? fit->offset : 0));
            inl.push_back(numberOrNull(fitted, fitted ? fit->inl : 0));
            const timing_calibration::ChannelTiming* timed =
                report.haveTiming ? &report.timing.timing.channels[c] : nullptr;
            // Widths are per channel: a tcal measures just those whose input showed a sine, and
            // the others get null for each of their cells.
            const bool measured = timed != nullptr && timed->sine;
            width.push_back(numberOrNull(measured, measured ? timed->widths[i] : 0));
        }
    // The braces make an object, not an array, because each entry is a pair that starts with a
    // string.
    return {{"pedestal", pedestal}, {"noise", noise}, {"spike_fraction", spikes}, {"gain", gain},
            {"offset", offset},     {"inl", inl},     {"width_ps", width}};
}

}  // namespace

// Builds the whole document in memory, then prints it once. The ordered type keeps keys as they
// were inserted, so the order of the statements here is the order of the keys in the file. Strings
// must be valid UTF-8, as dump throws on others.
std::string jsonText(const Report& report) {
    Json out;
    out["verdict"] = verdictName(report.verdict());
    out["partial"] = report.partial();
    // Started as an array so that a report with nothing left out prints [] and not null.
    Json notJudged = Json::array();
    for (const NotJudged& left : report.notJudged())
        notJudged.push_back({{"why", left.why},
                             {"what", left.what},
                             {"required", left.required},
                             {"limit", left.limit.empty() ? Json(nullptr) : Json(left.limit)}});
    out["not_judged"] = notJudged;
    out["missing_files"] = report.missingFiles();
    const Identity& id = report.identity;
    out["board"] = {
        {"key", id.key()},           {"serial", textOrNull(id.serial)}, {"name", textOrNull(id.name)},
        {"bus", textOrNull(id.bus)}, {"device", textOrNull(id.device)}, {"emulated", textOrNull(id.emulated)}};
    out["program"] = {{"name", id.program}, {"version", id.version}};
    out["time"] = id.time;
    out["run_id"] = id.runId;
    // An attempt of 0 or less means that the run was not stored, which the page says in words.
    out["attempt"] = report.attempt > 0 ? Json(report.attempt) : Json(nullptr);
    out["station"] = id.station;
    out["operator"] = id.operatorName;
    Json limits;
    // Each table entry carries a pointer to its member of the limits, so a limit added to the
    // table appears here under its name without a change to this loop.
    for (const qa_limits::LimitInfo& info : qa_limits::limitTable())
        limits[info.name] = number(report.limits.*info.field);
    out["limits"] = limits;
    out["limits_file"] = report.limitsFromFile ? Json(qa_limits::limitsFile) : Json(nullptr);

    Json checks = Json::array();
    for (const Check& check : report.checks)
        checks.push_back({{"name", check.name},
                          {"channel", check.channel},
                          {"value", number(check.value)},
                          {"comparison", check.comparison},
                          {"limit", number(check.limit)},
                          {"passed", check.passed}});
    out["checks"] = checks;

    Json channels = Json::array();
    for (int c = 0; c < tables::channels; ++c) {
        const board_qa::PedestalChannel& run = report.pedestal.channels[c];
        const board_qa::ChannelDefects& found = report.defects.channels[c];
        const bool noise = report.pedestal.noiseKnown;
        // Left at its defaults when the run has no shared noise; below, the record's own known
        // flag alone decides between figures and null.
        const coherent_noise::ChannelNoise shared =
            report.pedestal.sharedNoiseKnown ? report.pedestal.sharedNoise[c] : coherent_noise::ChannelNoise{};
        Json deadCells = Json::array();
        // A dead channel lists each of its cells, from 0 up, instead of what deadCells holds, so a
        // program that reads only dead_cells still sees them all.
        if (found.deadChannel)
            for (int i = 0; i < tables::cells; ++i) deadCells.push_back(i);
        else
            deadCells = found.deadCells;
        Json stuckBits = Json::array();
        for (const board_qa::StuckBit& stuck : found.stuckBits) stuckBits.push_back(stuck.bit);
        Json channel = {{"channel", c},
                        {"dead_channel", found.deadChannel},
                        {"pedestal_median", number(run.pedestalMedian)},
                        {"pedestal_spread", number(run.pedestalSpread)},
                        {"noise_median", numberOrNull(noise, run.noiseMedian)},
                        {"noise_max", numberOrNull(noise, run.noiseMax)},
                        {"coherent_noise", numberOrNull(shared.known, shared.coherent)},
                        {"incoherent_noise", numberOrNull(shared.known, shared.incoherent)},
                        {"dead_cells", deadCells},
                        {"noisy_cells", found.noisyCells},
                        {"pedestal_outliers", found.pedestalOutliers},
                        {"gain_outliers", found.gainOutliers},
                        {"spiking_cells", found.spikingCells},
                        {"stuck_bits", stuckBits}};
        // A channel the scan found dead has none of them.
        const board_qa::ScanChannel* response =
            report.haveScan && !report.scan.channels[c].dead ? &report.scan.channels[c] : nullptr;
        // The three scan keys are written even without a response, as null, so each channel object
        // has the same keys.
        channel["gain_median"] = numberOrNull(response != nullptr, response ? response->gainMedian : 0);
        channel["gain_spread"] = numberOrNull(response != nullptr, response ? response->gainSpread : 0);
        channel["inl_max"] = numberOrNull(response != nullptr, response ? response->inlMax : 0);
        // These are the figures per channel, period and spread; the widths per cell that cellsJson
        // prints are one level deeper, in timing.timing.
        const board_qa::TimingChannel* timed = report.haveTiming ? &report.timing.channels[c] : nullptr;
        const bool measured = timed != nullptr && timed->sine;
        channel["sampling_period_ps"] = numberOrNull(measured, measured ? timed->period : 0);
        channel["width_spread"] = numberOrNull(measured, measured ? timed->spread : 0);
        channel["timing_cells"] = found.timingCells;
        channels.push_back(channel);
    }
    out["channels"] = channels;

    Json defects = Json::array();
    // A defect of a whole channel has null for its cell, which keeps the wholeChannel marker from
    // being read as a cell number.
    for (const board_qa::Defect& d : report.defects.defects)
        defects.push_back({{"channel", d.channel},
                           {"cell", d.cell == board_qa::wholeChannel ? Json(nullptr) : Json(d.cell)},
                           {"kind", acquisition::defectName(d.kind)},
                           {"value", number(d.value)},
                           {"measure", board_qa::measureName(d.measure)}});
    out["defects"] = defects;
    out["cells"] = cellsJson(report);
    return out.dump(2) + "\n";
}

}  // namespace board_report
