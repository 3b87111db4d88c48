// What the runs bring back from the board, beside the packet and the tables:
// how the last readout went, and the points of a pedestal DAC scan.
#pragma once
#include "logic/event_packet.h"
#include "logic/tables.h"

namespace acquisition {

// How a readout went. A short packet is data; no board, an error or a
// time-out brought none.
struct Readout {
    enum class Kind { None, Complete, Short, NoBoard, Failed };
    Kind kind = Kind::None;
    int words = 0;  // what the board returned, for a short one

    bool broughtData() const { return kind == Kind::Complete || kind == Kind::Short; }
    // The outcome of a transfer that returned `count` words (or an error <= 0).
    static Readout ofCount(int count) {
        return {count >= event_packet::packetWords ? Kind::Complete : count > 0 ? Kind::Short : Kind::Failed, count};
    }
};

// One DAC step of a scan: the code and each channel's average pedestal.
struct ScanPoint {
    unsigned code;
    tables::ChannelValues average;
};

}  // namespace acquisition
