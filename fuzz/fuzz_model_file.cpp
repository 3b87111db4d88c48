// The model file's reader on any bytes: a file is read whole or refused with
// "FILE:LINE: reason" and the default settings, and a board made from what
// it accepts makes events within the ADC's range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "model/board_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const board_model::ModelLoad load = board_model::parseModel(text, "fuzz.txt");
    if (!load.ok) {
        const std::string prefix = "fuzz.txt:";
        FUZZ_CHECK(load.error.compare(0, prefix.size(), prefix) == 0);
        const std::size_t colon = load.error.find(": ", prefix.size());
        FUZZ_CHECK(colon != std::string::npos && colon > prefix.size());
        const long line = std::stol(load.error.substr(prefix.size(), colon - prefix.size()));
        FUZZ_CHECK(line >= 1 && line <= static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1);
        FUZZ_CHECK(load.settings.seed == 1 && load.settings.deadCells.empty() && load.settings.spikes.empty());
        return 0;
    }
    FUZZ_CHECK(load.error.empty());
    board_model::Board board(load.settings);
    const std::string truth = board.truthText();
    FUZZ_CHECK(std::count(truth.begin(), truth.end(), '\n') == tables::pedestalEntries + tables::channels);
    event_packet::Packet packet;
    for (const unsigned code : {10u, 2300u, 4095u}) {
        board.setDacCode(code);
        board.makeEvent(packet);
        for (int k = 0; k < tables::pedestalEntries; ++k)
            FUZZ_CHECK(packet[event_packet::firstSampleWord + k] <= tables::largestSample);
    }
    return 0;
}
