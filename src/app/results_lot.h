// `usb_tester_results lot DIR`: the lot report of the runs a database holds.
#pragma once
#include <string>

#include "results/results_store.h"

namespace results_lot {

struct Options {
    std::string dir;
    results::LotSelection selection;
    bool includeSimulated = false;  // the simulated board's runs (usb_tester_fake) counted too
};

// A day as --since and --until take it: YYYY-MM-DD.
bool isDay(const std::string& text);

// Reads the lot, writes DIR/LOT_REPORT.html and DIR/LOT_REPORT.json and
// prints "Lot: N boards, P passed, F failed, I incomplete, O outliers", then
// how many runs of the simulated board it left out. A station with no run
// is an error that names the stations there are. The limits are
// QA_LIMITS.txt's in the working directory, else the defaults. Returns the
// exit status: 0 done, 1 failed (a bad limits file, files not written);
// throws results::Error from the database.
int run(results::Store& store, const Options& options, const char* program, const char* version);

}  // namespace results_lot
