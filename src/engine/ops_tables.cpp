// The DNL lookup table and the per-channel conversion values, prepared elsewhere.
#include "engine/engine.h"
#include "logic/formats/data_files.h"

void Engine::LOAD_DNL_LUT() {
    if (!loadDnlTables().empty()) entryFailed_ = true;
}

// Both files are read, whatever the other gave.
std::string Engine::loadDnlTables() {
    const data_files::TableLoad loads[] = {data_files::loadDnlTable(state_.dnlLut),
                                           data_files::loadConversionValues(state_.adcConversion)};
    std::string shortfall, summary;
    for (const data_files::TableLoad& load : loads) {
        shortfall += load.shortfallMessage();
        summary += load.runSummary();
    }
    append(shortfall.empty() ? std::string("DNL LOADED!\n") : shortfall);
    return summary;
}
