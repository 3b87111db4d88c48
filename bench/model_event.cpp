// The board model's event against the tester's own per-event work: the
// emulated board and the in-process tests make one model event per readout,
// so it must stay well below what the tester does with that readout.
#include <string>
#include <vector>

#include "batch.h"
#include "engine/engine.h"
#include "harness.h"
#include "model/board_model.h"

namespace bench {

void modelEvent(const Options& options) {
    const int events = Engine::pedestalEvents;
    const int reps = options.reps;
    heading("Model event / tester's per-event work (median of %d runs)", reps);
    // The tester as a batch runs it: the engine alone, so the figure needs no display.
    const NullLog log;
    batch::BatchConsole console(log.file);
    Engine engine(console);

    // The shipped faulty board: a fault of every kind, each with its own path.
    const board_model::ModelLoad load = board_model::loadModelFile(MODELS_DIR "/faulty.txt");
    if (!load.ok) {
        say("  %s\n", load.error.c_str());
        notMeasured("model event / tester's per-event work", 0.1);
        return;
    }
    board_model::Board board(load.settings);
    event_packet::Packet packet;
    // Many model events per run: one takes microseconds.
    constexpr int modelEvents = 20 * Engine::pedestalEvents;

    engine.GENERATE_PED();  // warm
    std::vector<double> tester, model;
    for (int r = 0; r < reps; ++r) {
        tester.push_back(timeMs([&] { engine.GENERATE_PED(); }) / events);
        model.push_back(perEventMs(modelEvents, [&](int e) {
            if (e % events == 0) board.setDacCode(10 + (e / events) * 20);  // a scan's step every 300 events
            board.makeEvent(packet);
        }));
    }
    const double testerMs = median(tester), modelMs = median(model);
    const std::string testerLabel = "tester: Engine::GENERATE_PED / " + std::to_string(events);
    say("  %-64s %8.4f ms/event\n", testerLabel.c_str(), testerMs);
    say("  %-64s %8.4f ms/event\n", "model: Board::makeEvent, a fault of every kind", modelMs);
    judge("model event / tester's per-event work", modelMs / testerMs, 0.1);
}

}  // namespace bench
