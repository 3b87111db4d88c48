// A moment as the reports, the stored runs and the lot page give it.
#pragma once
#include <ctime>
#include <string>

namespace time_text {

// Local time with its offset from UTC, ISO 8601: "2026-12-15T10:03:00+0100".
std::string localTime(std::time_t when);

}  // namespace time_text
