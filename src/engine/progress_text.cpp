/*
 * Builds the short progress texts of long entries and limits how often a routine one is shown. The
 * scan text asks timeLeft for its ending and leaves it off when that is empty.
 */
#include "engine/progress_text.h"

#include <cmath>

namespace progress_text {

std::string timeLeft(double seconds) {
    // Written as a negation so that a NaN, which fails every comparison, is caught as well.
    if (!(seconds >= 0)) return std::string();
    const long whole = std::lround(seconds);
    if (whole < 60) return "about " + std::to_string(whole < 1 ? 1 : whole) + " s left";
    // Rounded from the seconds: 3590 s gives 60 minutes, and so reads 1 h.
    const long minutes = std::lround(seconds / 60);
    if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
    const long hours = minutes / 60;
    const long rest = minutes % 60;
    return "about " + std::to_string(hours) + " h" + (rest > 0 ? " " + std::to_string(rest) + " min" : "") + " left";
}

std::string scanStep(int step, int steps, unsigned code, double secondsLeft) {
    std::string text =
        "scan: step " + std::to_string(step) + " of " + std::to_string(steps) + ", code " + std::to_string(code);
    const std::string left = timeLeft(secondsLeft);
    if (!left.empty()) text += ", " + left;
    return text;
}

std::string eventOf(const char* label, long event, long events) {
    return std::string(label) + ": event " + std::to_string(event) + " of " + std::to_string(events);
}

bool Pace::due() {
    const auto now = std::chrono::steady_clock::now();
    if (started_ && now - last_ < std::chrono::milliseconds(500)) return false;
    started_ = true;
    // Moves only when a line is due, so frequent asking does not put the next one off.
    last_ = now;
    return true;
}

}  // namespace progress_text
