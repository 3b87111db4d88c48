// Continuous acquisition: the keyword run streams events until its count is
// reached or the operator stops it, keeping what the live plots show; record
// takes its events the same way.
#include <chrono>
#include <functional>

#include "engine/engine.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double statusIntervalSeconds = 0.5;

}  // namespace

// No argument becomes 0, which takeEvents takes as no limit, so a plain run goes on until it is
// stopped.
void Engine::runEntry(const keywords::Values& arguments) { RUN(arguments.has(0) ? arguments.count(0) : 0); }

void Engine::RUN(long events) {
    takeEvents(events, "Run", nullptr);
    append(live_run::closingLine(state_.run));
}

// Resets the run record, then triggers and reads one event per pass. `keep` may be empty; it is
// called only after a readout that brought data. When it returns false the loop ends, but
// `stopped` stays false: that flag marks the operator's stop alone.
void Engine::takeEvents(long events, const char* label, const std::function<bool()>& keep) {
    const StoppableRun stoppable(*this);
    live_run::Record& run = state_.run;
    run.running = true;
    run.stopped = false;
    run.events = 0;
    run.failed = 0;
    run.target = events;
    run.seconds = 0;
    run.deviationsKnown = state_.pedestalsKnown;
    run.deviations.clear();
    run.recent.clear();
    failuresOnceOnly_ = true;
    readoutFailureSaid_ = false;

    live_run::RateMeter meter;
    meter.restart(0);
    double lastStatus = 0;
    console_.progress(live_run::statusText(0, 0, 0, label), Console::Progress::routine);
    const auto start = std::chrono::steady_clock::now();
    while (events == 0 || run.events < events) {
        if (console_.stopRequested()) {
            run.stopped = true;
            break;
        }
        SOFT_TRIG();
        readEvent(false);
        // Failed readouts count towards the target too, so events minus failed is the number that
        // brought data.
        ++run.events;
        bool kept = true;
        if (state_.lastReadout.broughtData()) {
            run.recent.add(state_.samples);
            // Whether pedestals are known was settled once at the start; without them the
            // deviations stay empty.
            if (run.deviationsKnown) run.deviations.add(state_.samples, state_.pedestals);
            if (keep) kept = keep();
        } else {
            ++run.failed;
        }
        const double now = secondsSince(start);
        run.seconds = now;
        meter.event(now);
        console_.tablesChanged();
        // Checked after the counts and the rate, so the event that ended the run is included in
        // both.
        if (!kept) break;
        if (now - lastStatus >= statusIntervalSeconds) {
            lastStatus = now;
            console_.progress(live_run::statusText(run.events, meter.rate(now), run.failed, label),
                              Console::Progress::routine);
        }
        // Once per event: the window takes its input here (Esc, plot, a close).
        console_.keepAlive();
    }
    run.running = false;
    // Set before the loop and cleared here: a return from inside the loop would leave it on for
    // later readouts.
    failuresOnceOnly_ = false;
    const double end = secondsSince(start);
    console_.progress(live_run::statusText(run.events, meter.rate(end), run.failed, label), Console::Progress::last);
}
