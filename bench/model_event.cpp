// The board model's event against the tester's own per-event work: the
// emulated board and the in-process tests make one model event per readout,
// so it must stay well below what the tester does with that readout.
#include <string>
#include <vector>

#include "harness.h"
#include "model/board_model.h"

namespace bench {

void modelEvent(const Options& options) {
    const int events = Engine::pedestalEvents;
    const int reps = options.reps;
    heading("Model event / tester's per-event work (median of %d runs)", reps);
    MainWND& frame = *newFrame();

    // The shipped faulty board: a fault of every kind, each with its own path.
    const text_files::Loaded<board_model::Settings> load = board_model::loadModelFile(MODELS_DIR "/faulty.txt");
    if (!load.ok()) {
        say("  %s\n", load.error.c_str());
        notMeasured("model event / tester's per-event work", 0.1);
        closeFrame(&frame);
        return;
    }
    board_model::Board board(load.value);
    event_packet::Packet packet;
    // Many model events per run: one takes microseconds.
    constexpr int modelEvents = 20 * Engine::pedestalEvents;

    frame.Clear_terminal();
    EngineParts(frame.engine()).pedestalRun();  // warm
    std::vector<double> tester, model;
    for (int r = 0; r < reps; ++r) {
        frame.Clear_terminal();
        tester.push_back(timeMs([&] { EngineParts(frame.engine()).pedestalRun(); }) / events);
        model.push_back(perEventMs(modelEvents, [&](int e) {
            if (e % events == 0) board.setDacCode(10 + (e / events) * 20);  // a scan's step every 300 events
            board.makeEvent(packet);
        }));
    }
    const double testerMs = median(tester), modelMs = median(model);
    const std::string testerLabel = "tester: GENERATE_PED / " + std::to_string(events);
    say("  %-64s %8.4f ms/event\n", testerLabel.c_str(), testerMs);
    say("  %-64s %8.4f ms/event\n", "model: Board::makeEvent, a fault of every kind", modelMs);
    judge("model event / tester's per-event work", modelMs / testerMs, 0.1);
    closeFrame(&frame);
}

}  // namespace bench
