// Whole runs through the keywords on the simulation: `read` (with and without
// its pauses), `read_dc` and `ped`, as a batch runs them: the engine alone.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "engine/engine.h"
#include "harness.h"
#include "logic/formats/data_files.h"
#include "logic/formats/output_file.h"

namespace bench {

namespace {

// Calibration files for `read`, the size of a board's.
void writeCalibrationFiles() {
    // The text is built in memory and written in one call. Every seventh line, starting with n =
    // 0, holds 1.00125 and the rest 0.99875, so all factors lie close to 1.
    std::string lut;
    for (int n = 0; n < tables::dnlEntries; ++n) lut += (n % 7 == 0) ? "1.00125\n" : "0.99875\n";
    text_files::replaceFile(data_files::dnlFile, lut);
    text_files::replaceFile(data_files::conversionFile, "0.2929\n0.2931\n0.2927\n0.2933\n");
}

}  // namespace

void wholeRuns(const Options& options) {
    // Keeps the count between 1 and 5: an option of 0 still gives one run for the medians, and 20
    // gives 5.
    const int reps = std::max(1, std::min(options.reps, 5));
    heading("Whole runs on the simulation, through the keywords (median of %d runs)", reps);
    writeCalibrationFiles();
    QuietBatchConsole console;
    Engine engine(console);
    // Runs before the loop, outside any timing, because the first timed read comes ahead of the
    // loop's own ped.
    engine.enter("ped");  // PED_DATA.txt for `read`
    std::vector<double> read, pauses, readDc, ped;
    for (int r = 0; r < reps; ++r) {
        read.push_back(timeMs([&] { engine.enter("read"); }));
        // Sleeps as often and as long as the engine's settings say, with no readout, since a sleep
        // may overrun the time asked for.
        pauses.push_back(timeMs([&] {
            for (int e = 0; e < Engine::logEvents; ++e)
                std::this_thread::sleep_for(std::chrono::milliseconds(engine.pauses.logEventMs));
        }));
        readDc.push_back(timeMs([&] { engine.enter("read_dc"); }));
        ped.push_back(timeMs([&] { engine.enter("ped"); }));
    }
    // Subtracting this leaves the sleeps' overrun in the result; subtracting the measured sleeps
    // takes it out. If 100 pauses of 10 ms really took 1010 ms, a read of 1100 ms would give 100
    // ms and 90 ms.
    const double nominalPauses = Engine::logEvents * static_cast<double>(engine.pauses.logEventMs);
    const double readMs = median(read), sleptMs = median(pauses);
    say("  read     %8.1f ms wall; minus its %.0f ms of pauses: %7.1f ms (%.4f ms/event)\n", readMs, nominalPauses,
        readMs - nominalPauses, (readMs - nominalPauses) / Engine::logEvents);
    say("           the %d pauses alone took %.1f ms; minus that: %.1f ms (%.4f ms/event)\n", Engine::logEvents,
        sleptMs, readMs - sleptMs, (readMs - sleptMs) / Engine::logEvents);
    say("  read_dc  %8.1f ms wall (%.4f ms/event)\n", median(readDc), median(readDc) / Engine::dcEvents);
    say("  ped      %8.1f ms wall (%.4f ms/event)\n", median(ped), median(ped) / Engine::pedestalEvents);
}

}  // namespace bench
