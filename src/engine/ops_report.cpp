// The board report: the checks of this session's pedestal run and scan (or
// of the files they left), judged against the limits, written as a page and
// as JSON, keyed by the board's identity.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/engine.h"
#include "logic/analysis/statistics.h"
#include "logic/formats/data_files.h"
#include "logic/formats/markup_text.h"
#include "logic/formats/output_file.h"
#include "logic/formats/time_text.h"
#include "logic/formats/timing_file.h"
#include "logic/pages/board_report.h"
#include "logic/pages/figure.h"
#include "logic/pages/svg_figure.h"
#include "results/results_store.h"

#ifndef USB_TESTER_VERSION
// Used when the build does not define a version; the text ends up in the report's identity.
#define USB_TESTER_VERSION "unknown"
#endif

std::vector<board_report::Figure> Engine::reportFigures(const board_report::Report& report,
                                                        const std::vector<tables::ScanStep>& steps) const {
    // The page's plots come from what the report judged, not from the plot window's state.
    const acquisition::CellQuality quality =
        shownQuality(&report.pedestal, report.haveScan ? &report.scan : nullptr, report.defects);
    std::vector<acquisition::ScanPoint> scan;
    for (const tables::ScanStep& step : steps)
        scan.push_back({static_cast<unsigned>(step.code), statistics::channelAverages(step.pedestals)});
    // Tall enough for the longest axis title (the INL view's) beside the plot area.
    constexpr int width = 760, height = 380;
    std::vector<board_report::Figure> figures;
    auto add = [&](const char* caption, const figure::Figure& figure) {
        figures.push_back({caption, svg_figure::svg(figure, width, height)});
    };
    add("Pedestal per cell", figure::runPedestalsFigure(report.pedestal.pedestals, quality.defects));
    add("Noise per cell", figure::noiseFigure(quality));
    if (report.haveScan) {
        add("Gain per cell", figure::gainFigure(quality));
        add("INL per cell", figure::inlFigure(quality));
        add("DAC scan: channel averages and their lines", figure::scanFigure(scan));
    }
    if (report.haveTiming) {
        add("Cell widths", figure::timingFigure(&report.timing.timing, quality.defects));
        figures.back().timing = true;
    }
    add("Defects", figure::defectsFigure(quality));
    return figures;
}

void Engine::setSession(const SessionInfo& session) {
    session_ = session;
    link_ = std::make_unique<BoardLink>(session.board);
}

bool Engine::reportPedestals(board_qa::PedestalQa& quality, const qa_limits::Limits& limits) {
    if (state_.pedestalQa && state_.pedestalQaFromRun) {
        const board_qa::PedestalQa& run = *state_.pedestalQa;
        quality = board_qa::classifyPedestals(state_.pedestals, run.noiseKnown ? &run.noise : nullptr, limits,
                                              run.spikesKnown ? &run.spikeFraction : nullptr,
                                              run.sharedNoiseKnown ? &run.sharedNoise : nullptr);
        return true;
    }
    // After a restart (or tables loaded from them): the files the last
    // pedestal run left, each read whole. A damaged one stops the report; a
    // missing PED_NOISE.txt or PED_SPIKES.txt leaves its checks out; without
    // PED_COHERENT.txt the coherent noise is unknown and the report cannot pass.
    tables::ChannelTable pedestals{};
    tables::FloatTable noise{}, spikes{};
    const text_files::Loaded<> pedestalRead = data_files::readPedestalTableWhole(pedestals);
    if (!pedestalRead.present()) {
        failWith(std::string(data_files::pedestalFile) +
                 " is missing. No pedestal run to report on: run ped first (then scan for the response), then "
                 "report.\n");
        return false;
    }
    const text_files::Loaded<> noiseRead = data_files::readNoiseTableWhole(noise);
    const text_files::Loaded<> spikesRead = data_files::readSpikesTableWhole(spikes);
    for (const text_files::Loaded<>* read : {&pedestalRead, &noiseRead, &spikesRead}) {
        if (read->present() && !read->ok()) {
            failWith(read->error + "\nNo board report written.\n");
            return false;
        }
    }
    const text_files::Loaded<coherent_noise::BoardNoise> shared = data_files::loadCoherentNoise();
    if (shared.opened() && !shared.ok()) {
        failWith(shared.error + "\nNo board report written.\n");
        return false;
    }
    if (!shared.opened())
        append(std::string("Coherent noise unknown (no ") + data_files::coherentFile +
               " with the pedestals): this partial report cannot pass; run ped again for it\n");
    quality = board_qa::classifyPedestals(pedestals, noiseRead.ok() ? &noise : nullptr, limits,
                                          spikesRead.ok() ? &spikes : nullptr, shared.ok() ? &shared.value : nullptr);
    return true;
}

void Engine::BOARD_REPORT() {
    const text_files::Loaded<qa_limits::Limits> limits = qa_limits::loadLimits();
    if (!limits.usable()) {
        failWith(limits.error + "\nNo board report written.\n");
        return;
    }
    board_qa::PedestalQa pedestal;
    if (!reportPedestals(pedestal, limits.value)) return;
    // The scan: this session's, else the steps DAC_SCAN_CELLS.txt kept.
    std::vector<tables::ScanStep> fileSteps;
    const std::vector<tables::ScanStep>* steps = &state_.scanCells;
    if (steps->empty()) {
        text_files::Loaded<std::vector<tables::ScanStep>> load = data_files::loadScanCells();
        if (load.opened() && !load.ok()) {
            failWith(load.error + "\nNo board report written.\n");
            return;
        }
        fileSteps = std::move(load.value);
        steps = &fileSteps;
    }
    board_qa::ScanQa scan;
    const bool haveScan = !steps->empty();
    if (haveScan) scan = board_qa::analyseScan(*steps, limits.value);
    // The timing: this session's tcal, else the TIMING_CAL.txt one left.
    std::optional<board_qa::TimingQa> timing;
    if (state_.timing) {
        timing = board_qa::judgeTiming(*state_.timing, limits.value);
    } else {
        const text_files::Loaded<timing_calibration::BoardTiming> load = timing_file::load();
        if (load.present() && !load.ok()) {
            failWith(load.error + "\nNo board report written.\n");
            return;
        }
        if (load.ok()) timing = board_qa::judgeTiming(load.value, limits.value);
    }

    board_report::Identity identity = boardIdentity();
    identity.program = session_.program;
    identity.version = USB_TESTER_VERSION;
    identity.time = time_text::localTime(session_.clock());
    identity.runId = results::newRunId();
    identity.station = markup_text::validUtf8(session_.station);
    identity.operatorName = markup_text::validUtf8(session_.operatorName);

    board_report::Report report = board_report::judge(identity, limits.value, limits.present(), pedestal,
                                                      haveScan ? &scan : nullptr, timing ? &*timing : nullptr);
    const std::vector<board_report::Figure> figures = reportFigures(report, *steps);
    // The page and its data replace the previous report as a pair, or not at
    // all; inside the store's transaction when there is a database.
    text_files::Written written;
    const auto writeFiles = [&](const std::string& json) {
        const std::string page = board_report::pageText(report, figures);
        written = text_files::writeWholeFiles({{board_report::pageFile, page}, {board_report::dataFile, json}});
        return written.ok();
    };
    const StoreOutcome store = storeReport(report, writeFiles);
    const std::string verdict = board_report::verdictLine(report) + "\n";
    if (report.passed())
        append(verdict);
    else
        failWith(verdict);
    // A complete report by the limits may still have left checks out: say which.
    if (report.verdict() != board_report::Verdict::incomplete)
        for (const board_report::NotJudged& left : report.notJudged())
            if (!left.required) append("Not judged (" + left.why + ", " + left.limit + " 0): " + left.what + "\n");
    const std::string& where = session_.workingFolder;
    if (written.ok()) {
        append("Written: " + where + board_report::pageFile + " and " + where + board_report::dataFile + "\n");
    } else {
        const bool previous =
            ::access(board_report::pageFile, F_OK) == 0 || ::access(board_report::dataFile, F_OK) == 0;
        failWith(written.error + (previous ? "; the previous report is kept\n" : "; no report written\n"));
    }
    if (store.failsEntry)
        failWith(store.line);
    else
        append(store.line);
    if (store.storeLater && (written.ok() || !store.keptIn.empty()))
        append(importHint(store.keptIn.empty() ? where + board_report::dataFile : store.keptIn));
}
