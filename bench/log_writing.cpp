// Log writing: the values of a whole `read` and `read_dc` run written by the
// tester's data-file functions, against writing the same bytes already
// formatted; beside them, two common ways of formatting floats.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "logic/analysis/statistics.h"
#include "logic/formats/data_files.h"

namespace bench {

namespace {

using tables::cells;
using tables::channels;
using text_files::OutputFile;

// The run's files as a reference formatter writes them, and where each event
// ends in each: every method must write these bytes.
struct RunFiles {
    // The three vectors share one index, the file's. eventEnds[f][e] is the offset in bytes[f]
    // just past event e, so an event starts where the one before it ended, and the first starts at
    // 0.
    std::vector<const char*> names;
    std::vector<std::string> bytes;
    std::vector<std::vector<std::size_t>> eventEnds;

    // The sizes come from the member names, not from the parameter, which has been moved from by
    // then. This relies on names being declared first, since members are initialised in
    // declaration order.
    explicit RunFiles(std::vector<const char*> fileNames)
        : names(std::move(fileNames)), bytes(names.size()), eventEnds(names.size()) {}
    // Call once after an event's text has been added to every file. It keeps the lists of ends
    // equally long, which writeFormatted needs because it takes the number of events from the
    // first file alone.
    void endEvent() {
        for (std::size_t f = 0; f < names.size(); ++f) eventEnds[f].push_back(bytes[f].size());
    }
};

// %.6g drops trailing zeros and a bare point, so 12.0 becomes "12" and -3.5 becomes "-3.5". A
// default ofstream formats floats the same way, which is why the alternatives can be held to these
// bytes.
std::string g6Line(float value) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%.6g\n", static_cast<double>(value));
    return std::string(text, static_cast<std::size_t>(n));
}

// The floor: each file created, then each event's bytes handed to the system
// in one write, as the runs do, then closed.
void writeFormatted(const RunFiles& files) {
    std::vector<int> fds;
    for (const char* name : files.names) fds.push_back(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::vector<std::size_t> begin(files.names.size(), 0);
    for (std::size_t e = 0; e < files.eventEnds[0].size(); ++e)
        for (std::size_t f = 0; f < fds.size(); ++f) {
            // With ends at 100 and 250, the second event is one write of 150 bytes from offset
            // 100.
            const std::size_t end = files.eventEnds[f][e];
            const std::size_t size = end - begin[f];
            if (::write(fds[f], files.bytes[f].data() + begin[f], size) != static_cast<ssize_t>(size))
                std::perror(files.names[f]);
            begin[f] = end;
        }
    for (int fd : fds) ::close(fd);
}

// run has to create its files afresh and finish them before it returns: compare calls it
// repeatedly and reads the files back by name.
struct Method {
    std::string label;
    std::function<void()> run;
};

// Times the tester's way and the alternatives against the floor.
void compare(const char* title, const RunFiles& files, const Method& tester, const std::vector<Method>& alternatives,
             std::size_t values, int reps) {
    // The order matters below: index 0 is the tester and index 1 the floor, both when the medians
    // are taken and when the ratio is judged. Alternatives follow from index 2 and are printed but
    // not judged.
    std::vector<Method> methods = {tester, {"floor: same bytes, already formatted", [&] { writeFormatted(files); }}};
    methods.insert(methods.end(), alternatives.begin(), alternatives.end());
    std::size_t bytes = 0;
    for (const std::string& text : files.bytes) bytes += text.size();
    say("\n  %s: %zu values, %zu bytes in %zu file(s), median of %d runs\n", title, values, bytes, files.names.size(),
        reps);

    // Every method must write the same bytes, or the comparison means nothing.
    bool same = true;
    // The check follows each method directly because the next one overwrites the same files. This
    // pass is not timed, and it means each method has already run once when timing starts.
    for (const Method& method : methods) {
        method.run();
        for (std::size_t f = 0; f < files.names.size(); ++f)
            if (readFile(files.names[f]) != files.bytes[f]) {
                same = false;
                say("  !! %s wrote %s differently\n", method.label.c_str(), files.names[f]);
            }
    }
    std::vector<std::vector<double>> times(methods.size());
    // The methods take turns within each repetition, so a slow spell of the machine is shared
    // among them instead of falling on one.
    for (int r = 0; r < reps; ++r)
        for (std::size_t k = 0; k < methods.size(); ++k) times[k].push_back(timeMs(methods[k].run));
    const double floorMs = median(times[1]);
    for (std::size_t k = 0; k < methods.size(); ++k) {
        const double ms = median(times[k]);
        // Milliseconds times 1e6 are nanoseconds: 2 ms over 10,000 values prints as 200.0
        // ns/value. The last column is relative to the floor, whose own row shows x1.00.
        say("    %-56s %8.2f ms  %6.1f ns/value  x%.2f\n", methods[k].label.c_str(), ms,
            ms * 1e6 / static_cast<double>(values), ms / floorMs);
    }
    say("    all methods wrote identical bytes: %s\n", same ? "yes" : "NO");
    // At a floor of 2 ms the tester may take up to 3 ms and still pass.
    judge(std::string(title) + " log writing, tester / floor", median(times[0]) / floorMs, 1.5);
}

// A fixed spread of pedestals, so that the logged values take one to four
// characters, with and without a sign, as a board's do.
tables::ChannelTable spreadPedestals() {
    // The seed is a constant, so each run of the benchmark formats the same values and its times
    // can be compared with earlier ones.
    tables::ChannelTable pedestals;
    std::uint32_t state = 12345;
    for (auto& channel : pedestals)
        for (auto& pedestal : channel) {
            // A linear congruential step; unsigned arithmetic wraps modulo 2^32, which is well
            // defined. The low bits of such a generator repeat quickly, so the next line uses the
            // upper 16. The first step gives 87628868, whose upper half is 1337; modulo 200 that
            // is 137, so the first pedestal is 197. The range is 60 to 259.
            state = state * 1664525u + 1013904223u;
            pedestal = 60 + static_cast<std::int32_t>((state >> 16) % 200);
        }
    return pedestals;
}

// `read`: every event the same simulated readout.
void readRun(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals, int reps) {
    const int events = Engine::logEvents;
    const int logged = data_files::loggedChannel;
    // The reference text and both alternatives take their values from this one function, so a
    // difference between their files comes from formatting or writing, not from the arithmetic.
    auto value = [&](int c, int i) { return static_cast<float>(samples[c][i]) - static_cast<float>(pedestals[c][i]); };
    RunFiles files({data_files::logFile, data_files::channelLogFile});
    for (int e = 0; e < events; ++e) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < cells; ++i) {
                const std::string line = g6Line(value(c, i));
                files.bytes[0] += line;
                // The second file repeats the lines of the logged channel only, in the same cell
                // order as in the first.
                if (c == logged) files.bytes[1] += line;
            }
        files.endEvent();
    }
    // Opening and closing the files are inside the timed work, as they are in the floor.
    const Method tester = {"tester: OutputFile + " + std::to_string(events) + " x data_files::writeLogEvent", [&] {
                               OutputFile log(data_files::logFile);
                               OutputFile channelLog(data_files::channelLogFile);
                               for (int e = 0; e < events; ++e)
                                   data_files::writeLogEvent(log, channelLog, samples, pedestals);
                               log.close();
                               channelLog.close();
                           }};
    const std::vector<Method> alternatives = {
        {"std::ofstream << float, default format",
         [&] {
             std::ofstream log(data_files::logFile, std::ios::binary);
             std::ofstream channelLog(data_files::channelLogFile, std::ios::binary);
             for (int e = 0; e < events; ++e) {
                 for (int c = 0; c < channels; ++c)
                     for (int i = 0; i < cells; ++i) {
                         const float v = value(c, i);
                         // A plain newline character, because std::endl would flush after each
                         // value.
                         log << v << '\n';
                         if (c == logged) channelLog << v << '\n';
                     }
                 // Flushing here hands over an event's remaining text before the next event
                 // begins, in step with the floor's writes per event.
                 log.flush();
                 channelLog.flush();
             }
         }},
        {"snprintf \"%.6g\" + fwrite",
         [&] {
             FILE* log = std::fopen(data_files::logFile, "wb");
             FILE* channelLog = std::fopen(data_files::channelLogFile, "wb");
             char line[32];
             for (int e = 0; e < events; ++e) {
                 for (int c = 0; c < channels; ++c)
                     for (int i = 0; i < cells; ++i) {
                         // n leaves out the terminating zero, so fwrite puts out just the line and
                         // its newline.
                         const int n = std::snprintf(line, sizeof line, "%.6g\n", static_cast<double>(value(c, i)));
                         std::fwrite(line, 1, static_cast<std::size_t>(n), log);
                         if (c == logged) std::fwrite(line, 1, static_cast<std::size_t>(n), channelLog);
                     }
                 std::fflush(log);
                 std::fflush(channelLog);
             }
             std::fclose(log);
             std::fclose(channelLog);
         }},
    };
    // The logged channel is written to both files, hence channels + 1. The cast comes first so
    // that the whole product is computed as size_t.
    compare("read", files, tester, alternatives, static_cast<std::size_t>(events) * (channels + 1) * cells, reps);
}

// `read_dc`: every event the same readout, corrected as LOG_DATA_DC does.
void readDcRun(const tables::ChannelTable& samples, const tables::ChannelTable& pedestals, int reps) {
    const int events = Engine::dcEvents;
    statistics::CorrectedEvent event;
    // The order matters: the first call fills event from the samples and pedestals, and the second
    // corrects it in place. Both happen once, before the methods are built, so the timings cover
    // formatting and writing but not the correction.
    statistics::subtractPedestals(samples, pedestals, event);
    statistics::subtractBaselines(event);
    int halves = 0;
    for (const auto& channel : event)
        for (float value : channel)
            if (value != static_cast<float>(static_cast<int>(value))) ++halves;

    RunFiles files({data_files::dcLogFile});
    for (int e = 0; e < events; ++e) {
        for (const auto& channel : event)
            for (float value : channel) files.bytes[0] += g6Line(value);
        files.endEvent();
    }
    const Method tester = {"tester: OutputFile + " + std::to_string(events) + " x data_files::writeCorrectedEvent",
                           [&] {
                               OutputFile log(data_files::dcLogFile);
                               for (int e = 0; e < events; ++e) data_files::writeCorrectedEvent(log, event);
                               log.close();
                           }};
    // These lambdas hold references to this function's locals, so they may be run only until it
    // returns; compare runs them within that time.
    const std::vector<Method> alternatives = {
        {"std::ofstream << float, default format",
         [&] {
             std::ofstream log(data_files::dcLogFile, std::ios::binary);
             for (int e = 0; e < events; ++e) {
                 for (const auto& channel : event)
                     for (float value : channel) log << value << '\n';
                 log.flush();
             }
         }},
        {"snprintf \"%.6g\" + fwrite",
         [&] {
             FILE* log = std::fopen(data_files::dcLogFile, "wb");
             char line[32];
             for (int e = 0; e < events; ++e) {
                 for (const auto& channel : event)
                     for (float value : channel) {
                         const int n = std::snprintf(line, sizeof line, "%.6g\n", static_cast<double>(value));
                         std::fwrite(line, 1, static_cast<std::size_t>(n), log);
                     }
                 std::fflush(log);
             }
             std::fclose(log);
         }},
    };
    // No newline at the end: the heading that compare prints next begins with one.
    say("\n  (read_dc: %d of the %d values of an event are halves)", halves, channels * cells);
    compare("read_dc", files, tester, alternatives, static_cast<std::size_t>(events) * channels * cells, reps);
}

}  // namespace

void logWriting(const Options& options) {
    heading("Log writing: formatting and writing the values of a run");
    tables::ChannelTable samples;
    // One simulated readout feeds both runs, so read and read_dc format values drawn from the same
    // samples and pedestals.
    event_packet::unpackSamples(simulatedReadout().packet, samples);
    const tables::ChannelTable pedestals = spreadPedestals();
    // A log run takes milliseconds: more runs buy a steadier median cheaply.
    const int reps = 3 * options.reps;
    readRun(samples, pedestals, reps);
    readDcRun(samples, pedestals, reps);
}

}  // namespace bench
