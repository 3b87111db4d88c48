// The timing calibration's work per event against the tester's own per-event
// work of ped: tcal takes ten times ped's events or more, so its arithmetic
// must stay well below what taking an event costs.
#include <string>
#include <vector>

#include "harness.h"
#include "logic/analysis/timing_calibration.h"
#include "model/board_model.h"

namespace bench {

// The packets are built before any clock starts, so the model's own work stays out of both
// figures. Each run then times a pedestal run and a calibration back to back. Their counts of
// events differ, so each time is divided by its own count before the medians are compared.
void timingCalibration(const Options& options) {
    const int pedEvents = Engine::pedestalEvents;
    const int reps = options.reps;
    heading("Timing calibration per event / ped's per-event work (median of %d runs)", reps);
    MainWND& frame = *newFrame();

    const text_files::Loaded<board_model::Settings> load = board_model::loadModelFile(MODELS_DIR "/sine.txt");
    if (!load.ok()) {
        say("  %s\n", load.error.c_str());
        notMeasured("timing calibration / ped's per-event work", 0.2);
        closeFrame(&frame);
        return;
    }
    // tcal's default count: the events fitted together, no later ones.
    constexpr int events = timing_calibration::defaultEvents;
    constexpr double mhz = 100;
    board_model::Board board(load.value);
    std::vector<tables::ChannelTable> samples(events);
    event_packet::Packet packet;
    // One packet buffer serves the whole loop, so its samples are copied out before the next
    // makeEvent. A packet holds the channels one after another: with 256 cells, channel 2's cell 5
    // lies 2 * 256 + 5 = 517 words after firstSampleWord.
    for (tables::ChannelTable& event : samples) {
        board.makeEvent(packet);
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i)
                event[c][i] = packet[event_packet::firstSampleWord + tables::cells * c + i];
    }

    frame.Clear_terminal();
    EngineParts(frame.engine()).pedestalRun();  // warm
    std::vector<double> tester, calibration;
    int sines = 0;
    for (int r = 0; r < reps; ++r) {
        frame.Clear_terminal();
        tester.push_back(timeMs([&] { EngineParts(frame.engine()).pedestalRun(); }) / pedEvents);
        calibration.push_back(timeMs([&] {
                                  const timing_calibration::BoardTiming timing =
                                      timing_calibration::measure(samples, mhz);
                                  // Set back to zero in each run, so the label shows the count of
                                  // the last run and not a sum: four sine channels over five runs
                                  // give 4, not 20.
                                  sines = 0;
                                  for (const auto& channel : timing.channels) sines += channel.sine;
                              }) /
                              events);
    }
    const double testerMs = median(tester), calibrationMs = median(calibration);
    const std::string testerLabel = "tester: GENERATE_PED / " + std::to_string(pedEvents);
    const std::string calibrationLabel = "timing calibration of " + std::to_string(events) + " events (sine.txt, " +
                                         std::to_string(sines) + " channels) / event";
    say("  %-64s %8.4f ms/event\n", testerLabel.c_str(), testerMs);
    say("  %-64s %8.4f ms/event\n", calibrationLabel.c_str(), calibrationMs);
    judge("timing calibration / ped's per-event work", calibrationMs / testerMs, 0.2);
    closeFrame(&frame);
}

}  // namespace bench
