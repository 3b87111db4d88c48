// The board checks as the engine keeps them: the limits they use, and what
// the plots are shown of them.
#include "engine/engine.h"
#include "logic/analysis/board_qa.h"
#include "logic/formats/qa_limits.h"

// Null pedestal or scan is allowed: its arrays then keep the values CellQuality starts with, so a
// reader has to test noiseKnown and responseKnown before using them.
acquisition::CellQuality shownQuality(const board_qa::PedestalQa* pedestal, const board_qa::ScanQa* scan,
                                      const board_qa::BoardDefects& defects) {
    acquisition::CellQuality shown;
    shown.noiseKnown = pedestal != nullptr && pedestal->noiseKnown;
    shown.responseKnown = scan != nullptr;
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            // noiseKnown is true only with a non-null pedestal, so this test also guards the
            // dereference.
            if (shown.noiseKnown) shown.noise[c][i] = pedestal->noise[c][i];
            if (!scan) continue;
            const board_qa::CellFit& fit = scan->fits[c][i];
            shown.gain[c][i] = fit.gain;
            shown.offset[c][i] = fit.offset;
            shown.inl[c][i] = fit.inl;
        }
    for (const board_qa::Defect& d : defects.defects) shown.defects.push_back({d.channel, d.cell, d.kind, d.value});
    return shown;
}

acquisition::CellQuality shownQuality(const board_qa::PedestalQa* pedestal, const board_qa::ScanQa* scan,
                                      const board_qa::TimingQa* timing) {
    // Timing reaches the plots only through the merged defect list; no timing values are copied.
    return shownQuality(pedestal, scan, board_qa::combineDefects(pedestal, scan, timing));
}

Engine::CheckLimits Engine::currentLimits() const {
    const text_files::Loaded<qa_limits::Limits> load = qa_limits::loadLimits();
    // The limits come back even when the file was not usable; the second member is then a whole
    // line to append, and otherwise empty.
    return {load.value, load.usable() ? std::string() : load.error + "; the board checks used the default limits\n"};
}

// The caller sets pedestalQaFromRun itself: true after a run, false after loading a table.
void Engine::takePedestalQuality(board_qa::PedestalQa quality) {
    state_.pedestalQa = std::move(quality);
    showQuality();
}

void Engine::analyseScanCells(const qa_limits::Limits& limits) {
    // Without scan steps the old result is dropped, which turns responseKnown off.
    if (state_.scanCells.empty())
        state_.scanQa.reset();
    else
        state_.scanQa = board_qa::analyseScan(state_.scanCells, limits);
    showQuality();
}

// Drops only the analysis: state_.scanCells stays, and BOARD_REPORT analyses those steps again.
void Engine::forgetScanQuality() {
    state_.scanQa.reset();
    showQuality();
}

void Engine::showQuality() {
    // Rebuilt whole from the three optional results, so it must run after one of them changes.
    state_.quality =
        shownQuality(state_.pedestalQa ? &*state_.pedestalQa : nullptr, state_.scanQa ? &*state_.scanQa : nullptr,
                     state_.timingQa ? &*state_.timingQa : nullptr);
}
