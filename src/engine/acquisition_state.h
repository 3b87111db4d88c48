// Everything the tester holds about the board between commands. The engine
// owns it and changes it; the front ends and the plots only read it.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "logic/analysis/board_qa.h"
#include "logic/analysis/live_run.h"
#include "logic/analysis/timing_calibration.h"
#include "logic/board/acquisition.h"
#include "logic/board/event_packet.h"
#include "logic/board/tables.h"

struct AcquisitionState {
    tables::ChannelTable samples{};  // the last readout's samples
    tables::ChannelTable pedestals{};
    bool pedestalsKnown = false;  // measured or loaded in this session
    // Loaded by dnl and read, as the operators' procedures expect, but no
    // operation of this tester applies them yet: they are kept for the
    // corrections that are made from the logs elsewhere.
    float dnlLut[tables::channels][tables::dnlEntriesPerChannel]{};
    float adcConversion[tables::conversionValues]{};
    std::uint32_t trigSettings = 0;  // the last settings word sent
    // The arguments of the last pedestal DAC word and settings word that
    // reached the board in this session (composed or typed); -1 before any.
    std::int64_t pedestalDacCodeSent = -1;
    std::int64_t settingsWordSent = -1;
    event_packet::Packet packet{};  // the last readout's packet, as it came
    acquisition::Readout lastReadout;
    std::vector<acquisition::ScanPoint> scanPoints;  // the scan in progress or the last one
    acquisition::CellQuality quality;                // the board judged per cell: noise, response, defects
    // Every cell's pedestal at each step of the last scan, as DAC_SCAN_CELLS.txt holds them.
    std::vector<tables::ScanStep> scanCells;
    // The board checks of the last pedestal run (or of PED_DATA.txt and
    // PED_NOISE.txt as loaded), and of the last scan's cells.
    std::optional<board_qa::PedestalQa> pedestalQa;
    // Whether pedestalQa is a pedestal run's own; else it was judged from the
    // tables as loaded, and a report reads those files again, whole.
    bool pedestalQaFromRun = false;
    std::optional<board_qa::ScanQa> scanQa;
    live_run::Record run;  // the continuous run in progress or the last one
    // The last tcal's widths, as TIMING_CAL.txt holds them.
    std::optional<timing_calibration::BoardTiming> timing;
    // Those widths judged against the limits.
    std::optional<board_qa::TimingQa> timingQa;
};
