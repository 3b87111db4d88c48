/*
 * Turns the runs a database holds into a lot report on disk, and checks the day texts that bound
 * the choice of runs. The run function goes in a fixed order: limits, folder, runs, analysis,
 * files, summary. A bad limits file or a folder that cannot be made ends it before the database is
 * read. The summary goes to standard output only after the files are written, so a script that
 * sees it can count on them.
 */
#include "app/results_lot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "logic/analysis/lot.h"
#include "logic/formats/qa_limits.h"
#include "logic/formats/time_text.h"
#include "logic/pages/lot_report.h"
#include "results/lot_source.h"

namespace results_lot {

namespace {

// The program that stores the simulated board's runs.
constexpr const char* simulatedProgram = "usb_tester_fake";

}  // namespace

// Digits are checked before the numbers are formed, so std::stoi gets four digits and cannot
// throw. For example, 2023-02-29 is refused because that February has 28 days, while 2024-02-29
// passes.
bool isDay(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[k] < '0' || text[k] > '9') return false;
    const int year = std::stoi(text.substr(0, 4));
    const int month = (text[5] - '0') * 10 + (text[6] - '0'), day = (text[8] - '0') * 10 + (text[9] - '0');
    if (month < 1 || month > 12 || day < 1) return false;
    // Days that are: no 30 February, a 29th only in a leap year.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= days[month - 1];
}

int run(results::Store& store, const Options& options, const char* program, const char* version) {
    const text_files::Loaded<qa_limits::Limits> limits = qa_limits::loadLimits();
    if (!limits.usable()) {
        std::fprintf(stderr, "%s: %s\nNo lot report written.\n", program, limits.error.c_str());
        return 1;
    }
    // The directory is made when missing, as a report's folder would be.
    if (::mkdir(options.dir.c_str(), 0777) != 0 && errno != EEXIST) {
        // An existing folder is fine, but mkdir makes one level only: for a/b with no a it fails
        // here.
        std::fprintf(stderr, "%s: cannot make %s: %s\n", program, options.dir.c_str(), std::strerror(errno));
        return 1;
    }
    // The simulated board is no board of the lot's, unless asked for.
    std::vector<lot::Run> runs;
    int simulated = 0;
    const std::vector<results::LotRun> stored = store.lotRuns(options.selection);
    for (const results::LotRun& run : stored) {
        if (run.run.program == simulatedProgram && !options.includeSimulated) {
            ++simulated;
            continue;
        }
        runs.push_back(results::lotRunOf(run));
    }
    // The test looks at the stored runs, not at those left after filtering, so a station with
    // simulated runs alone still gets a report and the count of those left out.
    if (!options.selection.station.empty() && stored.empty()) {
        std::string there;
        for (const std::string& station : store.stations()) there += (there.empty() ? "" : ", ") + station;
        std::fprintf(stderr, "%s: no run from station %s in %s%s\nNo lot report written.\n", program,
                     options.selection.station.c_str(), store.shown().c_str(),
                     there.empty() ? " (it holds no runs)" : ("; the stations there: " + there).c_str());
        return 1;
    }
    // The runs are moved into the analysis; the vector must not be read after this.
    const lot::Lot found = lot::analyse(std::move(runs), lot::Settings::fromLimits(limits.value));
    lot_report::Context context;
    context.program = program;
    context.version = version;
    context.time = time_text::localTime(std::time(nullptr));
    context.database = store.shown();
    context.since = options.selection.since;
    context.until = options.selection.until;
    context.station = options.selection.station;
    context.limits = limits.value;
    context.limitsFromFile = limits.present();
    const text_files::Written written = lot_report::write(options.dir, found, context);
    if (!written.ok()) {
        std::fprintf(stderr, "%s: %s", program, written.failureMessage().c_str());
        return 1;
    }
    std::printf("%s\n", lot_report::summaryLine(found).c_str());
    if (simulated > 0)
        std::printf("Left out %d run%s of the simulated board (--include-simulated counts them)\n", simulated,
                    simulated == 1 ? "" : "s");
    return 0;
}

}  // namespace results_lot
