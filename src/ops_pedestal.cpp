// Pedestals: measured as per-cell medians of a run of events, stored in and
// loaded from PED_DATA.txt.
#include <memory>

#include "base.h"
#include "logic/output_file.h"
#include "logic/statistics.h"
#include "logic/table_readers.h"

namespace {
const char* const pedestalFile = "PED_DATA.txt";
constexpr int tableEntries = event_packet::channels * event_packet::cells;
}  // namespace

void MainWND::GENERATE_PED() { runPedestals(true); }

bool MainWND::runPedestals(bool reportStop) {
    const int events = statistics::pedestalEvents;
    auto run = std::make_unique<statistics::PedestalRun>();
    append("START PED_READOUT......\n");
    for (int e = 0; e < events; ++e) {
        // The table and the file change only when every event was taken.
        if (stopRequested) {
            if (reportStop) appendStopped(e, events, "events");
            return false;
        }
        appendProgress("PED_READOUT", e + 1, events);
        triggerAndRead();
        run->addEvent(e, samples);
    }
    run->medians(pedestals);
    pedestalsKnown = true;
    plotDataChanged();

    OutputFile file(pedestalFile);
    char line[number_format::maxChars + 1];
    for (const auto& channel : pedestals)
        for (std::int32_t pedestal : channel) {
            char* end = number_format::writeInteger(line, pedestal);
            *end++ = '\n';
            file.write(std::string_view(line, static_cast<std::size_t>(end - line)));
        }
    if (!file.close()) append(file.failureMessage());
    append("......DONE PED_READOUT\n");
    return true;
}

void MainWND::LOAD_PED() {
    const table_readers::FileText file = table_readers::readWholeFile(pedestalFile);
    // The reader sets only the entries it read; the rest keep their values.
    std::array<std::int32_t, tableEntries> entries;
    const int valuesRead = table_readers::readIntegers(file.text, entries.data(), tableEntries);
    for (int n = 0; n < valuesRead; ++n) pedestals[n / event_packet::cells][n % event_packet::cells] = entries[n];
    if (valuesRead > 0) {
        pedestalsKnown = true;
        plotDataChanged();
    }

    const std::string shortfall =
        table_readers::shortfallMessage(pedestalFile, file, valuesRead, tableEntries, "pedestals");
    append(shortfall.empty() ? std::string("PED LOADED!\n") : shortfall);
}
