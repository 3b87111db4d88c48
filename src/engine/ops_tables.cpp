// The DNL lookup table and the per-channel conversion values, prepared elsewhere.
#include "engine/engine.h"
#include "logic/formats/data_files.h"

void Engine::LOAD_DNL_LUT() {
    const TablesLoaded loaded = loadDnlTables();
    if (!loaded.runSummary.empty()) failEntry(loaded.shortfall);
}

// Both files are read, whatever the other gave.
Engine::TablesLoaded Engine::loadDnlTables() {
    const text_files::Loaded<data_files::TableCount> loads[] = {data_files::loadDnlTable(state_.dnlLut),
                                                                data_files::loadConversionValues(state_.adcConversion)};
    TablesLoaded loaded;
    for (const text_files::Loaded<data_files::TableCount>& load : loads) {
        loaded.shortfall += data_files::shortfallMessage(load);
        loaded.runSummary += data_files::runSummary(load);
    }
    append(loaded.shortfall.empty() ? std::string("DNL LOADED!\n") : loaded.shortfall);
    return loaded;
}
