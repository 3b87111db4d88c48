// The model file's reader on any bytes: a file is read whole or refused with
// "FILE:LINE: reason" and the default settings, and a board made from what
// it accepts makes events within the ADC's range, its widths above 0 and
// summing to 256 periods.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "model/board_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const text_files::Loaded<board_model::Settings> load = board_model::parseModel(text, "fuzz.txt");
    if (!load.ok()) {
        const std::string prefix = "fuzz.txt:";
        FUZZ_CHECK(load.error.compare(0, prefix.size(), prefix) == 0);
        const std::size_t colon = load.error.find(": ", prefix.size());
        FUZZ_CHECK(colon != std::string::npos && colon > prefix.size());
        const long line = std::stol(load.error.substr(prefix.size(), colon - prefix.size()));
        FUZZ_CHECK(line >= 1 && line <= static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1);
        FUZZ_CHECK(load.value.seed == 1 && load.value.deadCells.empty() && load.value.spikes.empty());
        return 0;
    }
    FUZZ_CHECK(load.error.empty());
    board_model::Board board(load.value);
    const std::string truth = board.truthText();
    // A line per cell, two per channel, then a width per cell.
    FUZZ_CHECK(std::count(truth.begin(), truth.end(), '\n') == 2 * tables::pedestalEntries + 2 * tables::channels);
    for (int c = 0; c < tables::channels; ++c) {
        double sum = 0;
        for (int i = 0; i < tables::cells; ++i) {
            FUZZ_CHECK(board.width(c, i) > 0);
            sum += board.width(c, i);
        }
        FUZZ_CHECK(std::fabs(sum - tables::cells * board.samplingPeriod(c)) <= 1e-9 * sum);
    }
    event_packet::Packet packet;
    for (const unsigned code : {10u, 2300u, 4095u}) {
        board.setDacCode(code);
        board.makeEvent(packet);
        for (int k = 0; k < tables::pedestalEntries; ++k)
            FUZZ_CHECK(packet[event_packet::firstSampleWord + k] <= tables::largestSample);
    }
    return 0;
}
