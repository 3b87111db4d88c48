// A station session: the batch session run on every connected board at
// once, one process of this program per board, each in a folder named by
// the board's serial under the working folder, with its files, its log and
// its runs stored under its serial. Standard error shows a table of the
// boards (serial, entry, progress, verdict), rewritten in place on a
// terminal and written as lines otherwise, then a summary. The working
// folder's QA_LIMITS.txt, DC_LUT.txt and ADC_conversion.txt are copied into
// a board's folder that has none of its own.
#pragma once

#include "batch/batch.h"

namespace station {

// Each board's session log and errors, in its folder.
constexpr const char* logFile = "session.log";
constexpr const char* errorsFile = "errors.log";

// Exit status: 0 when every board passed, 1 when any failed or none could
// be tested, 2 for bad use, 130 or 143 when stopped by SIGINT or SIGTERM.
int run(const batch::Options& options, const char* program);

}  // namespace station
