// Pedestal DAC scan: how the measured pedestals follow the DAC code.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/progress_text.h"
#include "logic/analysis/statistics.h"
#include "logic/board/command_word.h"
#include "logic/formats/data_files.h"

namespace {

// "10, 30-90, 3390": the DAC codes of the steps in runs of consecutive steps.
std::string codeRanges(const std::vector<unsigned>& codes) {
    std::string text;
    for (std::size_t k = 0; k < codes.size();) {
        std::size_t last = k;
        while (last + 1 < codes.size() && codes[last + 1] == codes[last] + Engine::scanCodeStep) ++last;
        if (!text.empty()) text += ", ";
        text += std::to_string(codes[k]);
        if (last > k) text += "-" + std::to_string(codes[last]);
        k = last + 1;
    }
    return text;
}

}  // namespace

void Engine::DAC_SCAN() {
    const StoppableRun run(*this);
    text_files::OutputFile scanFile(data_files::scanFile);
    // Every cell of every step whose pedestals were taken, for the fits.
    text_files::OutputFile cellsFile(data_files::scanCellsFile);
    state_.scanCells.clear();
    forgetScanQuality();
    // Read once: every step is judged by the same limits, and a problem with them is said once.
    const CheckLimits limits = currentLimits();
    state_.scanCells.reserve(scanSteps);
    state_.scanPoints.clear();
    state_.scanPoints.reserve(scanSteps);
    console_.tablesChanged();
    int done = 0;
    unsigned lastCodeSent = 0;
    unsigned lastCodeTaken = 0;  // the last step whose readouts all brought data: the pedestals in memory
    std::vector<unsigned> failedSteps;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned code = scanFirstCode; code < scanCodeLimit; code += scanCodeStep) {
        if (console_.stopRequested()) break;
        // The time left at the pace of the steps done so far.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double left = done > 0 ? elapsed / done * (scanSteps - done) : -1;
        console_.progress(progress_text::scanStep(done + 1, scanSteps, code, left), Console::Progress::step);
        PED_SCAN(code);
        lastCodeSent = code;
        appendf("waiting .....PED =%u \n", code);
        pause(pauses.settleMs);
        console_.keepAlive();  // lets an Esc pressed during the pause be seen before the step's readouts
        if (console_.stopRequested()) break;
        const PedestalOutcome outcome = runPedestals(false, limits);
        if (outcome.stopped) break;
        if (outcome.failedReadouts > 0) {
            failedSteps.push_back(code);
        } else {
            lastCodeTaken = code;
            state_.scanCells.push_back(data_files::scanStep(static_cast<int>(code), state_.pedestals));
            data_files::writeScanCellsLine(cellsFile, static_cast<int>(code), state_.pedestals);
        }
        const tables::ChannelValues averages = statistics::channelAverages(state_.pedestals);
        data_files::writeScanLine(scanFile, averages);
        state_.scanPoints.push_back({code, averages});
        console_.tablesChanged();
        ++done;
    }
    console_.progress("scan: " + std::to_string(done) + " of " + std::to_string(scanSteps) + " steps",
                      Console::Progress::last);
    appendIfFailed(scanFile);
    appendIfFailed(cellsFile);
    analyseScanCells(limits.limits);
    console_.tablesChanged();
    append(limits.problem);
    if (!failedSteps.empty())
        appendf("Failed readouts in %zu of %d steps, DAC codes %s: their lines repeat the pedestals in memory\n",
                failedSteps.size(), done, codeRanges(failedSteps).c_str());
    if (done < scanSteps) {
        appendStopped(done, scanSteps, "steps");
        // Where the DAC was left, and how to bring it back to the operating level.
        char left[80];
        std::snprintf(left, sizeof left, "Pedestal DAC left at %u (type level to set it to %u)", lastCodeSent,
                      command_word::levelDacCode);
        if (done == 0)
            appendf("%s; no step completed; pedestals unchanged.\n", left);
        else if (lastCodeTaken == 0)
            appendf("%s; no completed step took its pedestals; pedestals and %s unchanged.\n", left,
                    data_files::pedestalFile);
        else if (lastCodeTaken == state_.scanPoints.back().code)
            appendf("%s; pedestals and %s are those of the last completed step.\n", left, data_files::pedestalFile);
        else
            appendf(
                "%s; pedestals and %s are those of the step at DAC code %u, the last whose readouts all brought "
                "data.\n",
                left, data_files::pedestalFile, lastCodeTaken);
    }
}
