#include "logic/formats/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <regex>
#include <string>

#include "logic/analysis/lot.h"

namespace {

// Whatever the zone, the text names the same moment once its offset is
// applied, as the lot reads the stored times back.
TEST(TimeText, LocalTimeWithItsOffsetNamesTheMoment) {
    const std::time_t moments[] = {0, 1700000000, 1782000000, 2145916799};
    for (const std::time_t when : moments) {
        const std::string text = time_text::localTime(when);
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})"))) << text;
        std::int64_t seconds = -1;
        ASSERT_TRUE(lot::parseTime(text, seconds)) << text;
        EXPECT_EQ(seconds, static_cast<std::int64_t>(when)) << text;
    }
}

}  // namespace
