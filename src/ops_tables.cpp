// The DNL lookup table and the per-channel conversion values, prepared elsewhere.
#include "base.h"
#include "logic/table_readers.h"

namespace {
constexpr int lutEntries = 4 * 2048;
constexpr int conversionEntries = 4;
}  // namespace

void MainWND::LOAD_DNL_LUT() {
    const table_readers::FileText lutFile = table_readers::readWholeFile("DC_LUT.txt");
    const table_readers::FileText conversionFile = table_readers::readWholeFile("ADC_conversion.txt");

    // The reader sets only the entries it read; the rest keep their values.
    std::array<float, lutEntries> lut;
    const int lutRead = table_readers::readFloats(lutFile.text, lut.data(), lutEntries);
    for (int n = 0; n < lutRead; ++n) dnlLut[n / 2048][n % 2048] = lut[n];

    const int conversionRead = table_readers::readFloats(conversionFile.text, adcConversion, conversionEntries);

    const std::string shortfall =
        table_readers::shortfallMessage("DC_LUT.txt", lutFile, lutRead, lutEntries, "DNL table") +
        table_readers::shortfallMessage("ADC_conversion.txt", conversionFile, conversionRead, conversionEntries,
                                        "conversion values");
    append(shortfall.empty() ? std::string("DNL LOADED!\n") : shortfall);
}
