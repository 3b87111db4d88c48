// Per event of `ped` in a batch: the engine with the batch's console, against
// the event's own file and transport work alone (a trigger transaction, a
// read transaction and temp.txt's bytes written).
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

// The least a batch's pedestal event does: the board's two transactions and
// the scratch dump, nothing of the engine.
void floorEvents(data_files::TempDump& tempDump, event_packet::Packet& packet, int events) {
    BoardLink link;
    for (int e = 0; e < events; ++e) {
        link.withBoard([](stdUSB& usb) { usb.sendData(command_word::softTrigger()); });
        link.withBoard([&](stdUSB& usb) {
            int count = 0;
            usb.readData(packet.data(), event_packet::packetWords, &count);
        });
        tempDump.write(packet);
    }
}

}  // namespace

void batchEvent(const Options& options) {
    const int events = Engine::pedestalEvents;
    const int reps = options.reps;
    heading("Per event in a batch: `ped` on the simulated board, no window (%d events per run, median of %d runs)",
            events, reps);
    // The session\'s log, as a batch writes it to its standard output.
    QuietBatchConsole console;
    Engine engine(console);
    data_files::TempDump tempDump;
    event_packet::Packet packet{};

    EngineParts(engine).pedestalRun();
    floorEvents(tempDump, packet, events);
    std::vector<double> tester, floor;
    for (int r = 0; r < reps; ++r) {
        tester.push_back(timeMs([&] { EngineParts(engine).pedestalRun(); }) / events);
        floor.push_back(timeMs([&] { floorEvents(tempDump, packet, events); }) / events);
    }
    const double testerMs = median(tester), floorMs = median(floor);
    say("  %-64s %8.4f ms/event\n", ("tester: Engine::GENERATE_PED / " + std::to_string(events)).c_str(), testerMs);
    say("  %-64s %8.4f ms/event\n", "floor: trigger + read transactions + temp.txt written", floorMs);
    judge("per event in a batch, tester / floor", testerMs / floorMs, 1.2);
}

}  // namespace bench
