// The keyword record against run on the simulated board in a batch: its pace
// (events/s while taking events, as the closing lines give them) and its
// whole entry (the close and its sync included), the file's size against
// the raw samples, and peak memory against a recording ten times shorter.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "engine/engine.h"
#include "harness.h"
#include "recording/recording_file.h"

namespace bench {

namespace {

// The recordings in the working folder, removed.
std::uint64_t removeRecordings() {
    std::uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("RUN_", 0) != 0) continue;
        bytes += entry.file_size();
        std::filesystem::remove(entry.path());
    }
    return bytes;
}

// Peak resident memory (kB) of a fresh usb_tester_fake running one entry in a batch.
long peakKbOf(const std::string& entry) {
    std::FILE* session = std::fopen("session.txt", "w");
    if (session == nullptr) return -1;
    std::fprintf(session, "%s\n", entry.c_str());
    std::fclose(session);
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execl(USB_TESTER_FAKE, USB_TESTER_FAKE, "--batch", "session.txt", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    std::remove("session.txt");
    return usage.ru_maxrss;
}

}  // namespace

void recordRate(const Options& options) {
    constexpr int events = 20000;
    const int reps = options.reps;
    heading("The keyword record against run: %d events on the simulated board in a batch (median of %d runs)", events,
            reps);
    const NullLog log;
    batch::BatchConsole console(log.file);
    Engine engine(console);
    const std::string run = "run " + std::to_string(events), record = "record " + std::to_string(events);

    engine.enter(run);
    engine.enter(record);
    removeRecordings();
    std::vector<double> runPace, recordPace, runEntry, recordEntry, sizes;
    for (int r = 0; r < reps; ++r) {
        // In turns, so that both meet the same machine.
        runEntry.push_back(timeMs([&] { engine.enter(run); }) / events);
        runPace.push_back(engine.state().run.seconds * 1000 / events);
        recordEntry.push_back(timeMs([&] { engine.enter(record); }) / events);
        recordPace.push_back(engine.state().run.seconds * 1000 / events);
        sizes.push_back(static_cast<double>(removeRecordings()));
    }
    const double runMs = median(runPace), recordMs = median(recordPace);
    const double runEntryMs = median(runEntry), recordEntryMs = median(recordEntry);
    say("  %-58s %8.4f ms/event %9.0f events/s\n", ("taking events: " + run).c_str(), runMs, 1000 / runMs);
    say("  %-58s %8.4f ms/event %9.0f events/s\n", ("taking events: " + record).c_str(), recordMs, 1000 / recordMs);
    say("  %-58s %8.4f ms/event %9.0f events/s\n", "whole entry: run", runEntryMs, 1000 / runEntryMs);
    say("  %-58s %8.4f ms/event %9.0f events/s\n", "whole entry: record (its close and sync included)", recordEntryMs,
        1000 / recordEntryMs);
    say("  record's events/s / run's: %.3f while taking events (target >= 0.95), %.3f whole entries\n",
        runMs / recordMs, runEntryMs / recordEntryMs);
    // As a time per event, the same target: at most 1/0.95 of run's.
    judge("record, time per event / run's (events/s ratio >= 0.95)", recordMs / runMs, 1 / 0.95);

    const double raw = 2.0 * recording::samplesPerEvent * events;
    const double size = median(sizes);
    say("  file %.0f bytes, raw samples %.0f bytes: %.4f of them\n", size, raw, size / raw);
    judge("record, file size / (1.02 x raw samples + 1 MB)", size / (1.02 * raw + 1024 * 1024), 1.0);

    const long shortPeak = peakKbOf("record " + std::to_string(events));
    const long longPeak = peakKbOf("record " + std::to_string(10 * events));
    const long runPeak = peakKbOf("run " + std::to_string(10 * events));
    removeRecordings();
    if (shortPeak <= 0 || longPeak <= 0 || runPeak <= 0) return notMeasured("record, peak memory of 10 N / N", 1.05);
    say("  peak memory of a fresh usb_tester_fake: record %d %ld kB, record %d %ld kB, run %d %ld kB\n", events,
        shortPeak, 10 * events, longPeak, 10 * events, runPeak);
    judge("record, peak memory of 10 N events / N events", static_cast<double>(longPeak) / shortPeak, 1.05);
}

}  // namespace bench
