// The keyword run's rate in a batch on the simulated board, against the
// least an event must do: the same trigger and read transactions in a bare
// loop, with temp.txt written as every readout writes it.
#include <string>
#include <vector>

#include "batch/batch.h"
#include "engine/engine.h"
#include "harness.h"
#include "logic/board/command_word.h"
#include "logic/formats/data_files.h"
#include "transport/board_link.h"

namespace bench {

namespace {

void bareEvents(data_files::TempDump* tempDump, event_packet::Packet& packet, int events) {
    BoardLink link;
    for (int e = 0; e < events; ++e) {
        link.withBoard([](stdUSB& usb) { usb.sendData(command_word::softTrigger()); });
        link.withBoard([&](stdUSB& usb) {
            int count = 0;
            usb.readData(packet.data(), event_packet::packetWords, &count);
        });
        if (tempDump) tempDump->write(packet);
    }
}

}  // namespace

void runRate(const Options& options) {
    constexpr int events = 2000;
    const int reps = options.reps;
    heading("The keyword run: `run %d` on the simulated board in a batch (median of %d runs)", events, reps);
    const NullLog log;
    batch::BatchConsole console(log.file);
    Engine engine(console);
    data_files::TempDump tempDump;
    event_packet::Packet packet{};
    const std::string entry = "run " + std::to_string(events);

    engine.enter(entry);
    bareEvents(&tempDump, packet, events);
    std::vector<double> tester, floor, transactionsOnly;
    for (int r = 0; r < reps; ++r) {
        tester.push_back(timeMs([&] { engine.enter(entry); }) / events);
        floor.push_back(timeMs([&] { bareEvents(&tempDump, packet, events); }) / events);
        transactionsOnly.push_back(timeMs([&] { bareEvents(nullptr, packet, events); }) / events);
    }
    const double testerMs = median(tester), floorMs = median(floor), bareMs = median(transactionsOnly);
    say("  %-64s %8.4f ms/event %9.0f events/s\n", ("tester: " + entry).c_str(), testerMs, 1000 / testerMs);
    say("  %-64s %8.4f ms/event %9.0f events/s\n", "floor: trigger + read transactions + temp.txt, bare loop", floorMs,
        1000 / floorMs);
    say("  %-64s %8.4f ms/event %9.0f events/s\n", "(the transactions alone)", bareMs, 1000 / bareMs);
    say("  run's events/s / floor's: %.3f (target >= 0.9)\n", floorMs / testerMs);
    // As a time per event, the same target: at most 1/0.9 of the floor's.
    judge("run, time per event / floor's (events/s ratio >= 0.9)", testerMs / floorMs, 1 / 0.9);
}

}  // namespace bench
