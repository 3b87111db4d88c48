// TIMING_CAL.txt: each cell's width in ps from the last `tcal`, one value a
// line, channel-major (1024 lines) as "%.6g", or "-" on each of a channel's
// 256 lines when no sine was seen there. Written whole; read back whole or
// not at all, through the one bounded reader, a bad line named with its
// number and reason.
#pragma once
#include <string>
#include <string_view>

#include "logic/analysis/timing_calibration.h"
#include "logic/formats/loaded.h"
#include "logic/formats/output_file.h"

namespace timing_file {

constexpr const char* fileName = "TIMING_CAL.txt";
// 1024 lines of at most a dozen characters; a file larger is not one of ours.
constexpr std::size_t largestFile = 64 * 1024;
// No width read back is at or below 0 or above this, ps (ten times the
// longest period the board model can be given).
constexpr double largestWidthPs = 1e6;

std::string text(const timing_calibration::BoardTiming& timing);
text_files::Written write(const timing_calibration::BoardTiming& timing, const char* name = fileName);

// The widths as the file gives them back, and each channel's period as
// their mean: what the tester keeps of a calibration, so that what it
// judges from memory and from the file agree.
void roundAsWritten(timing_calibration::BoardTiming& timing);

// What reading the file gave: with ok() the channels' widths (sine false for
// a channel of "-"), periods as their means; amplitude and noise are not in
// the file and read as 0.
// A missing file is only not present; error is "NAME: cannot open (reason)",
// "NAME: reason" for the file as a whole or "NAME:LINE: reason".
text_files::Loaded<timing_calibration::BoardTiming> load(const char* name = fileName);
// The file's text; empty when good (timing filled), else the error as load gives it.
std::string parse(std::string_view text, const char* name, timing_calibration::BoardTiming& timing);

}  // namespace timing_file
