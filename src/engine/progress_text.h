// The texts of a long entry's progress (Console::progress).
#pragma once
#include <chrono>
#include <string>

namespace progress_text {

// "about 40 s left", "about 6 min left", "about 1 h 5 min left"; empty when
// the time is not known (negative or not a number).
std::string timeLeft(double seconds);

// "scan: step 12 of 170, code 230, about 6 min left": a step as it starts,
// with the time the steps left would take at the pace of those done
// (`secondsLeft` negative while none is done).
std::string scanStep(int step, int steps, unsigned code, double secondsLeft);

// "ped: event 120 of 300".
std::string eventOf(const char* label, long event, long events);

// Whether a routine progress line is due again: at most every half second,
// the first at once.
class Pace {
public:
    bool due();

private:
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

}  // namespace progress_text
