// What the runs bring back from the board, beside the packet and the tables:
// how the last readout went, and the points of a pedestal DAC scan.
#pragma once
#include <array>
#include <vector>

#include "logic/board/event_packet.h"
#include "logic/board/tables.h"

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

// A value per cell, [channel][cell].
using CellValues = std::array<std::array<double, tables::cells>, tables::channels>;

// What a cell can be found to be, by a pedestal run or a scan.
// Timing: a cell whose width (from tcal) is far from its channel's period.
enum class DefectKind { Dead, Noisy, PedestalOutlier, Spikes, DeadChannel, GainOutlier, StuckBit, Timing };
constexpr int defectKinds = 8;
// The kind's name in files and the terminal: "dead", "noisy", "pedestal_outlier", ...
const char* defectName(DefectKind kind);

// The kinds from the most telling to the least. A cell with several defects
// is counted, reported and drawn as the first of them here; on the defect
// map a cell's own defect is drawn over its channel's. A cause comes before
// what it causes: spikes raise a cell's noise, a stray gain moves its
// pedestal at the operating level, a stuck bit makes noisy and outlying cells.
// A cell's timing is a matter of its own, told last.
constexpr DefectKind kindsMostTellingFirst[defectKinds] = {
    DefectKind::DeadChannel, DefectKind::Dead,        DefectKind::StuckBit,        DefectKind::Spikes,
    DefectKind::Noisy,       DefectKind::GainOutlier, DefectKind::PedestalOutlier, DefectKind::Timing,
};
// The kind's place in that order: 0 for a dead channel.
int tellingRank(DefectKind kind);

struct Defect {
    int channel;
    int cell;  // -1 for what concerns a whole channel (dead_channel, stuck_bit)
    DefectKind kind;
    double value;  // what was measured (noise, pedestal, gain, the bit...)
};

// The board's quality as the tester judged it: the plots and the report read
// this. Each part is known once its run was made (or its file loaded).
struct CellQuality {
    bool noiseKnown = false;
    CellValues noise{};  // RMS of each cell's samples over the pedestal run, counts
    bool responseKnown = false;
    CellValues gain{};    // counts per DAC code
    CellValues offset{};  // counts at DAC code 0
    CellValues inl{};     // largest distance of a point from the cell's line, counts
    std::vector<Defect> defects;
};

}  // namespace acquisition
