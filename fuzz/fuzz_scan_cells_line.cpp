// One line of DAC_SCAN_CELLS.txt: either a step whose code and 1024 values
// all lie within range, or a one-line reason, never both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "logic/formats/data_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string_view::npos) return 0;  // one line at a time
    tables::ScanStep step;
    const std::string reason = data_files::parseScanCellsLine(line, step);
    FUZZ_CHECK(reason.find('\n') == std::string::npos);
    if (!reason.empty()) return 0;
    FUZZ_CHECK(step.code >= 0 && step.code <= tables::largestDacCode);
    for (const auto& channel : step.pedestals)
        for (float v : channel) FUZZ_CHECK(v >= 0 && v <= tables::largestSample);
    return 0;
}
