// TIMING_CAL.txt: either a one-line reason naming the file, or four channels,
// each with 256 widths above 0 or none, written back as the same file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "logic/formats/timing_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    timing_calibration::BoardTiming timing;
    const std::string error = timing_file::parse(text, timing_file::fileName, timing);
    if (!error.empty()) {
        FUZZ_CHECK(error.find('\n') == std::string::npos);
        FUZZ_CHECK(error.rfind(timing_file::fileName, 0) == 0);
        FUZZ_CHECK(error.size() < 200);
        FUZZ_CHECK(!timing.anySine());
        return 0;
    }
    for (const timing_calibration::ChannelTiming& channel : timing.channels) {
        if (!channel.sine) continue;
        for (double width : channel.widths)
            FUZZ_CHECK(std::isfinite(width) && width > 0 && width <= timing_file::largestWidthPs);
        FUZZ_CHECK(channel.period > 0 && channel.period <= timing_file::largestWidthPs);
    }
    // What the tester would write of them reads back as itself.
    timing_calibration::BoardTiming rounded = timing;
    timing_file::roundAsWritten(rounded);
    const std::string written = timing_file::text(rounded);
    timing_calibration::BoardTiming again;
    FUZZ_CHECK(timing_file::parse(written, timing_file::fileName, again).empty());
    FUZZ_CHECK(timing_file::text(again) == written);
    return 0;
}
