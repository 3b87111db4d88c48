/*
 * Breaks a moment down with localtime_r, which fills the caller's own tm instead of a shared one.
 */
#include "logic/formats/time_text.h"

namespace time_text {

std::string localTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return std::string(text, n);
}

}  // namespace time_text
