// The least a readout can cost through the real libusb stack: the trigger
// and read transactions the tester makes for each event, in a bare loop
// with nothing else, as a yardstick for the tester's own rate.
//
//   bare_client [EVENTS]      (default 1000)
//
// Prints "Bare: N events in T s, R events/s, F failed readouts".
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "logic/board/command_word.h"
#include "logic/board/event_packet.h"
#include "transport/board_link.h"

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::atol(argv[1]) : 1000;
    if (events < 1) {
        std::fprintf(stderr, "usage: %s [EVENTS]\n", argv[0]);
        return 2;
    }
    event_packet::Packet packet{};
    long failed = 0;
    const auto start = std::chrono::steady_clock::now();
    BoardLink link;
    for (long e = 0; e < events; ++e) {
        link.withBoard([](stdUSB& usb) { usb.sendData(command_word::softTrigger()); });
        int count = 0;
        const bool there = link.withBoard([&](stdUSB& usb) {
            usb.readData(packet.data(), event_packet::packetWords, &count);
        }) == BoardLink::Outcome::done;
        failed += !there || count <= 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "Bare: %ld events in %.3f s, %.1f events/s, %ld failed readouts\n", events, seconds,
                 events / seconds, failed);
    return failed == 0 ? 0 : 1;
}
