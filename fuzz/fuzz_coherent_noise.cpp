// PED_COHERENT.txt: either a one-line reason naming the file, or four
// channels whose figures are finite, not negative, and written back as the
// same figures.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "logic/formats/data_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    coherent_noise::BoardNoise noise{};
    const std::string error = data_files::parseCoherentNoise(text, data_files::coherentFile, noise);
    if (!error.empty()) {
        FUZZ_CHECK(error.find('\n') == std::string::npos);
        FUZZ_CHECK(error.rfind(data_files::coherentFile, 0) == 0);
        for (const coherent_noise::ChannelNoise& channel : noise) FUZZ_CHECK(!channel.known);
        return 0;
    }
    for (const coherent_noise::ChannelNoise& channel : noise)
        FUZZ_CHECK(std::isfinite(channel.coherent) && channel.coherent >= 0 && std::isfinite(channel.incoherent) &&
                   channel.incoherent >= 0);
    // What the tester would write of them reads back as itself.
    coherent_noise::BoardNoise rounded = noise;
    data_files::roundAsWritten(rounded);
    const std::string written = data_files::coherentNoiseText(rounded);
    coherent_noise::BoardNoise again{};
    FUZZ_CHECK(data_files::parseCoherentNoise(written, data_files::coherentFile, again).empty());
    FUZZ_CHECK(data_files::coherentNoiseText(again) == written);
    return 0;
}
