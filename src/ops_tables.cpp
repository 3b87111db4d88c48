// The DNL lookup table and the per-channel conversion values, prepared elsewhere.
#include "base.h"
#include "logic/data_files.h"

void MainWND::LOAD_DNL_LUT() { loadDnlTables(); }

// Both files are read, whatever the other gave.
std::string MainWND::loadDnlTables() {
    const data_files::TableLoad loads[] = {data_files::loadDnlTable(dnlLut),
                                           data_files::loadConversionValues(adcConversion)};
    std::string shortfall, summary;
    for (const data_files::TableLoad& load : loads) {
        shortfall += load.shortfallMessage();
        summary += load.runSummary();
    }
    append(shortfall.empty() ? std::string("DNL LOADED!\n") : shortfall);
    return summary;
}
