// QA_LIMITS.txt: a good file gives every limit within its allowed range; a
// bad one says where and why, and applies nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "logic/formats/qa_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const text_files::Loaded<qa_limits::Limits> load = qa_limits::parseLimits(text);
    const qa_limits::Limits defaults;
    for (const qa_limits::LimitInfo& info : qa_limits::limitTable()) {
        const double value = load.value.*info.field;
        if (load.ok()) {
            FUZZ_CHECK(value >= info.lowest && value <= info.highest);
        } else {
            FUZZ_CHECK(value == defaults.*info.field);
        }
    }
    if (!load.ok()) FUZZ_CHECK(load.error.rfind("QA_LIMITS.txt:", 0) == 0);
    if (load.ok()) FUZZ_CHECK(load.value.noiseMedianMin <= load.value.noiseMedianMax);
    return 0;
}
