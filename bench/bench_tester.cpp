// bench_tester: the tester's own work on the simulated board, each figure
// beside the floor of what that work must do, with its ratio and target.
//
//   bench_tester [--reps N] [--scan-reps N] [--dir DIR] [--only 1|2|3|4|5]
//
// Runs in a fresh directory under DIR (default /tmp): the file system there
// sets the floor of every file write, so use the one the operator works on. The simulated transport's chatter on
// stdout goes to /dev/null; the report goes to what stdout was at start.
// Needs an X display (the `bench` build target supplies one).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base.h"
#include "logic/event_packet.h"
#include "logic/number_format.h"
#include "logic/output_file.h"
#include "logic/statistics.h"
#include "plot_frame.h"
#include "stdUSB.h"

namespace {

using Clock = std::chrono::steady_clock;
using tables::ChannelTable;
using text_files::OutputFile;
using text_files::replaceFile;
constexpr int channels = tables::channels;
constexpr int cells = tables::cells;

// Points at plain stdout until main() swaps in the stream from takeStdoutForReport(). Code that
// prints results must go through this pointer, since fd 1 leads to /dev/null from then on.
FILE* report = stdout;

// The steady clock cannot step backwards, so an adjustment of the system time during a run cannot
// distort a figure. The result keeps its fraction: 1500 microseconds give 1.5.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its argument by value because it sorts it, so the caller's list keeps its run order. An
// odd count gives the middle value, {3, 1, 2} giving 2; an even count gives the mean of the middle
// pair, {4, 1, 2, 3} giving 2.5. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Sends fd 1 to /dev/null (the transport prints there on every transaction)
// and returns a stream on what fd 1 was.
FILE* takeStdoutForReport() {
    // Text still buffered in stdout has to leave before fd 1 changes, or it would end up in
    // /dev/null. The duplicate is taken for the same reason before dup2 overwrites fd 1.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    FILE* stream = ::fdopen(saved, "w");
    // Line buffering makes finished lines appear at once even when the report goes to a pipe or a
    // file, where stdio would otherwise buffer whole blocks.
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}

// Figures of this process in kB as the kernel gives them; -1 stays in a field whose line was not
// found.
struct Memory {
    long peakKb = -1;
    long currentKb = -1;
};

// Scans /proc/self/status for the peak and the present resident size. The values are those of the
// moment of the call, so callers read once before and once after the work they measure.
Memory readMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    Memory memory;
    while (std::getline(status, line)) {
        // rfind with position 0 tests whether the line starts with the label. Both labels are six
        // characters long, hence the + 6; atol then skips the blanks and stops at the unit, so
        // "VmHWM:   5120 kB" gives 5120.
        if (line.rfind("VmHWM:", 0) == 0) memory.peakKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0) memory.currentKb = std::atol(line.c_str() + 6);
    }
    return memory;
}

// One comparison against its target. Lower is better, and a ratio equal to the limit still passes:
// 1.5 against 1.5 is a PASS.
struct Verdict {
    std::string what;
    double ratio;
    double limit;
    bool pass() const { return ratio <= limit; }
};
// Collected across the sections in the order they run and read back by runAll() for the summary
// and the count of targets met.
std::vector<Verdict> verdicts;

// Prints the result beneath the section's own figures and also stores it for the summary. The test
// here has to stay the same as Verdict::pass(), or the two places could disagree about one ratio.
void judge(const std::string& what, double ratio, double limit) {
    verdicts.push_back({what, ratio, limit});
    std::fprintf(report, "  => %s: %.3f, target <= %.2f: %s\n", what.c_str(), ratio, limit,
                 ratio <= limit ? "PASS" : "MISS");
}

// ---------------------------------------------------------------- window

// Lets the frame map and paint before anything is timed.
void settle() {
    // Two rounds of yields with a pause between them: the first sends out what is queued, the
    // pause gives the X server time to answer, and the second handles the answers.
    for (int i = 0; i < 20; ++i) wxYield();
    wxMilliSleep(20);
    for (int i = 0; i < 20; ++i) wxYield();
}

// The frame is created on the heap and belongs to the toolkit; callers end it through closeFrame()
// and not with delete.
MainWND* newFrame() {
    auto* frame = new MainWND("USB tester", wxPoint(300, 160), wxSize(400, 400));
    frame->Show(true);
    settle();
    return frame;
}

// wxWidgets defers the deletion of a top-level window, so the yields in settle() give it the
// chance to happen before the next section measures. The pointer must not be used after this call,
// so anything needed from the frame, such as its line count, has to be read first.
void closeFrame(MainWND* frame) {
    frame->Destroy();
    settle();
}

// The keyword path the operator takes: entry text, then Enter.
void runKeyword(MainWND& frame, const char* keyword) {
    // ChangeValue sets the text without raising a text event, which SetValue would do. OnEnter is
    // then called directly instead of being queued, so a timer around runKeyword() covers the
    // handler's whole run.
    frame.input->ChangeValue(keyword);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_INPUT);
    frame.OnEnter(enter);
}

// ---------------------------------------------------------------- board data

// What one simulated readout leaves: the packet as the transport fills it.
event_packet::Packet simulatedPacket() {
    event_packet::Packet packet{};
    stdUSB usb;
    int count = 0;
    usb.readData(packet.data(), event_packet::packetWords, &count);
    return packet;
}

// Decodes one simulated packet into the table form that the log and statistics code takes. The log
// section reuses this one table for all its events, so its input does not change between methods.
ChannelTable simulatedSamples() {
    ChannelTable samples;
    event_packet::unpackSamples(simulatedPacket(), samples);
    return samples;
}

// A fixed spread of pedestals, so that the corrected values take one to four
// characters, with and without a sign, as a board's do.
ChannelTable spreadPedestals() {
    ChannelTable pedestals;
    // The fixed seed gives the same table in each process, so runs can be compared with one
    // another.
    std::uint32_t state = 12345;
    for (auto& channel : pedestals)
        for (auto& pedestal : channel) {
            // The generator relies on unsigned wraparound at 32 bits. The value is taken from the
            // upper half, since the low bits of such a generator repeat quickly. The remainder
            // keeps pedestals within 60 to 259: the first state is 87628868, its upper half 1337,
            // 1337 % 200 is 137, and the first pedestal is 197.
            state = state * 1664525u + 1013904223u;
            pedestal = 60 + static_cast<std::int32_t>((state >> 16) % 200);
        }
    return pedestals;
}

// The temporary stream lives until the end of the statement, so the file is flushed and closed
// when the function returns.
void writeTextFile(const char* name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// Reads the bytes unchanged for the comparison in compareLogMethods(). A file that cannot be
// opened gives an empty string, which then shows up there as a difference from the expected text.
std::string readTextFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Calibration files for `read`, the size of a board's.
void writeCalibrationFiles() {
    std::string lut;
    // Both values take eight bytes with their newline, so the 8192 lines make a file of 65536
    // bytes. Indices 0, 7, 14 and so on get the value above one, the others the value below it.
    for (int n = 0; n < 4 * 2048; ++n) lut += (n % 7 == 0) ? "1.00125\n" : "0.99875\n";
    writeTextFile("DC_LUT.txt", lut);
    writeTextFile("ADC_conversion.txt", "0.2929\n0.2931\n0.2927\n0.2933\n");
}

// ---------------------------------------------------------------- 1. per event

// Rewrites the file in place: same contents as create-or-truncate, but the
// file is never cut to zero length, which on ext4 makes close() start
// writeback (the replace-by-truncate safeguard).
void rewriteInPlace(const char* name, const std::string& contents) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The write starts at offset 0 and lies over the old bytes. A short write counts as a failure
    // and is reported on stderr, which stays connected when stdout is redirected.
    if (::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) std::perror(name);
    // Cuts off what a longer earlier version left behind: with 100 old bytes and 80 new ones, the
    // write replaces the first 80 and this drops the last 20. It has to come after the write, so
    // that the file is not shortened first.
    if (::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) std::perror(name);
    ::close(fd);
}

// The least any pedestal event costs: its progress line, two yields and the
// temp.txt rewrite, without transport, texts or statistics.
void floorEvents(MainWND& frame, const std::string& dump, int events, bool truncate) {
    // The flag `truncate` picks how temp.txt is replaced: false gives the floor that the verdict
    // uses, true the variant that cuts the file first, as the tester does. The dump is formatted
    // by the caller, so no formatting time enters the floor.
    char line[64];
    for (int e = 0; e < events; ++e) {
        std::snprintf(line, sizeof line, "PED_READOUT: %d of %d\n", e + 1, events);
        frame.terminal->AppendText(wxString::FromAscii(line));
        wxYield();
        if (truncate)
            replaceFile("temp.txt", dump);
        else
            rewriteInPlace("temp.txt", dump);
        wxYield();
    }
}

// Runs the work once per event index and returns the mean time of one call in ms. Being a
// template, it calls the lambda directly, without the indirection of std::function, which would
// weigh on the very short pieces. `events` must be above zero because it divides the total.
template <typename Work>
double perEventMs(int events, Work work) {
    const auto start = Clock::now();
    for (int e = 0; e < events; ++e) work(e);
    return msSince(start) / events;
}

// Compares a pedestal run with its floor first, then times the parts of an event one by one. The
// packet, its texts and the dump are made once before any timing, so the pieces that follow work
// on identical input.
void perEvent(MainWND& frame, int reps) {
    const int events = MainWND::pedestalEvents;
    event_packet::ReadoutText texts;
    data_files::TempDump tempDump;
    const event_packet::Packet packet = simulatedPacket();
    texts.build(packet, 128);
    tempDump.write(packet);
    const std::string dump = tempDump.text();

    std::fprintf(report, "\n== 1. Per event: `ped` on the simulated board (%d events per run, median of %d runs)\n",
                 events, reps);
    // One of each first, so that the timed runs start warm.
    frame.Clear_terminal();
    frame.GENERATE_PED();
    frame.Clear_terminal();
    // The warm-up also leaves temp.txt in place, so the timed floor runs overwrite an existing
    // file instead of creating one.
    floorEvents(frame, dump, events, false);

    // The three variants take turns within a round, so a slow spell of the machine touches all of
    // them. Clearing the terminal before each one keeps its length from favouring whichever runs
    // first.
    std::vector<double> tester, floor, truncatingFloor;
    for (int r = 0; r < reps; ++r) {
        frame.Clear_terminal();
        auto start = Clock::now();
        frame.GENERATE_PED();
        // The whole run is timed and divided, so work that GENERATE_PED does once per run is
        // spread over the events too.
        tester.push_back(msSince(start) / events);
        frame.Clear_terminal();
        start = Clock::now();
        floorEvents(frame, dump, events, false);
        floor.push_back(msSince(start) / events);
        frame.Clear_terminal();
        start = Clock::now();
        floorEvents(frame, dump, events, true);
        truncatingFloor.push_back(msSince(start) / events);
    }
    const double testerMs = median(tester), floorMs = median(floor), truncatingMs = median(truncatingFloor);
    std::fprintf(report, "  tester: GENERATE_PED / %d                          %8.4f ms/event\n", events, testerMs);
    std::fprintf(report, "  floor: append + 2 yields + temp.txt (%zu bytes) rewritten in place %8.4f ms/event\n",
                 dump.size(), floorMs);
    std::fprintf(report, "  (same, temp.txt truncated and rewritten as the tester does: %.4f ms/event; tester x%.2f)\n",
                 truncatingMs, testerMs / truncatingMs);
    // The verdict uses the in-place floor, the stricter yardstick; the truncating floor above is
    // printed for information and has no target.
    judge("per event, tester / floor", testerMs / floorMs, 1.5);

    // Each piece of an event alone, to show where the difference goes.
    std::vector<double> transport, build, rewrite, inPlace, toWx, unpack, collect, medians, progress, readOnly;
    ChannelTable samples{};
    wxString readoutText;
    for (int r = 0; r < reps; ++r) {
        // Two transactions per event, as in a readout: the trigger, then a read that opens and
        // releases its own handles. The read is skipped when the handles cannot be created.
        transport.push_back(perEventMs(events, [&](int) {
            frame.SOFT_TRIG();
            event_packet::Packet buffer{};
            stdUSB usb;
            if (usb.createHandles()) {
                int count = 0;
                usb.readData(buffer.data(), event_packet::packetWords, &count);
                usb.freeHandles();
            }
        }));
        build.push_back(perEventMs(events, [&](int) { texts.build(packet, 128); }));
        // The text is already formatted, so this times the file replacement alone; the line after
        // it does the same for the in-place variant.
        rewrite.push_back(perEventMs(events, [&](int) { replaceFile("temp.txt", tempDump.text()); }));
        inPlace.push_back(perEventMs(events, [&](int) { rewriteInPlace("temp.txt", tempDump.text()); }));
        toWx.push_back(perEventMs(events, [&](int) {
            const std::string& text = texts.text();
            readoutText = wxString::FromAscii(text.c_str(), text.size());
        }));
        // The samples decoded here are the input for the collecting piece below, so this piece
        // must run before it.
        unpack.push_back(perEventMs(events, [&](int) { event_packet::unpackSamples(packet, samples); }));
        // Made outside the timed lambda, so that setting up the work array is not charged to
        // storing the samples. It is fresh in each round, and its capacity matches the indices 0
        // to events - 1 handed to addEvent.
        auto run = std::make_unique<statistics::PedestalRun>(events);
        collect.push_back(perEventMs(events, [&](int e) { run->addEvent(e, samples); }));
        {
            // This happens once per run, not once per event. Its time is divided by the number of
            // events so that it can be added to the other pieces.
            const auto start = Clock::now();
            ChannelTable pedestals;
            run->medians(pedestals);
            OutputFile file("PED_DATA.txt");
            // One place more than the longest number, for the newline added by hand. The text is
            // passed on by length, so no terminating null is needed.
            char line[number_format::maxChars + 1];
            for (const auto& channel : pedestals)
                for (std::int32_t pedestal : channel) {
                    char* end = number_format::writeInteger(line, pedestal);
                    *end++ = '\n';
                    file.write(std::string_view(line, static_cast<std::size_t>(end - line)));
                }
            file.close();
            medians.push_back(msSince(start) / events);
        }
        frame.Clear_terminal();
        progress.push_back(perEventMs(events, [&](int e) {
            char line[64];
            std::snprintf(line, sizeof line, "PED_READOUT: %d of %d\n", e + 1, events);
            frame.terminal->AppendText(wxString::FromAscii(line));
            wxYield();
            wxYield();
        }));
        // Kept out of the list of pieces below because it overlaps with several of them; adding it
        // would count the same work twice.
        readOnly.push_back(perEventMs(events, [&](int) { frame.Read(false); }));
    }
    std::fprintf(report, "  where an event's time goes (each piece alone, median ms/event):\n");
    // Holds references to the vectors above, so nothing is copied, and the table must not outlive
    // them. A new piece needs its timing in the loop and its row here to enter the sum.
    const struct {
        const char* label;
        const std::vector<double>& values;
    } pieces[] = {
        {"progress line + 2 yields", progress},
        {"temp.txt truncated and rewritten (replaceFile)", rewrite},
        {"2 simulated transactions (stdout to /dev/null)", transport},
        {"readout texts: dump + hexadecimal", build},
        {"readout text into a wxString", toWx},
        {"unpack samples", unpack},
        {"store samples in the run's work array", collect},
        {"medians + PED_DATA.txt, per event", medians},
    };
    // A sum of medians is not the median of a sum, and the pieces run apart from each other, so
    // this total is expected to come near the whole event and not to match it exactly.
    double sum = 0;
    for (const auto& piece : pieces) {
        const double ms = median(piece.values);
        sum += ms;
        std::fprintf(report, "    %-48s %8.4f\n", piece.label, ms);
    }
    std::fprintf(report, "    %-48s %8.4f   (whole event measured: %.4f)\n", "sum of the pieces", sum, testerMs);
    std::fprintf(report, "    %-48s %8.4f\n", "temp.txt rewritten in place, for comparison", median(inPlace));
    std::fprintf(report, "    %-48s %8.4f\n", "Read(false) alone, no trigger, no yields", median(readOnly));
}

// ---------------------------------------------------------------- 2. log writing

constexpr std::size_t blockBytes = 1 << 16;

// Writes text in blocks no larger than the tester's file buffer.
void writeBlocks(int fd, std::string_view text) {
    // The last block takes what is left: 150000 bytes go out as 65536, 65536 and 18928. An empty
    // text causes no write at all.
    for (std::size_t at = 0; at < text.size(); at += blockBytes) {
        const std::size_t size = std::min(blockBytes, text.size() - at);
        if (::write(fd, text.data() + at, size) != static_cast<ssize_t>(size)) std::perror("write");
    }
}

// Cuts an existing file to zero length, so that a log never keeps bytes of the method that wrote
// it before. The caller owns the descriptor and closes it.
int createFile(const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

// One log format with its competing writers. At most two files fit; with a fileCount of 1 the
// second name is nullptr and the loops never reach it. `expected` and `eventEnds` need one entry
// per file, and the lists in eventEnds must be equally long, because the floor takes the number of
// events from the first.
struct LogMethods {
    const char* files[2];
    int fileCount;
    // Each writes the run's files from the values.
    std::function<void()> tester, ofstream, snprintfFwrite;
    std::vector<std::string> expected;                // the files' bytes, formatted before timing
    std::vector<std::vector<std::size_t>> eventEnds;  // where each event ends in each file
};

// Checks all methods once for identical output, then times them in turns, and judges the tester
// against the floor. The checking pass is not timed and leaves the files and code warm for the
// timed ones.
void compareLogMethods(const char* title, LogMethods& m, std::size_t values, int reps) {
    // The runs hand each whole event to the system: so does the floor.
    auto floorWrite = [&] {
        int fds[2];
        for (int f = 0; f < m.fileCount; ++f) fds[f] = createFile(m.files[f]);
        // Start of the next event in each file. The ends are running totals, so an event is the
        // stretch between two of them: with ends 500 and 1000, the second event is bytes 500 to
        // 999.
        std::size_t begin[2] = {0, 0};
        for (std::size_t e = 0; e < m.eventEnds[0].size(); ++e)
            for (int f = 0; f < m.fileCount; ++f) {
                const std::size_t end = m.eventEnds[f][e];
                writeBlocks(fds[f], std::string_view(m.expected[f]).substr(begin[f], end - begin[f]));
                begin[f] = end;
            }
        for (int f = 0; f < m.fileCount; ++f) ::close(fds[f]);
    };
    // The order matters: the code below takes row 0 as the tester and row 1 as the floor. Adding a
    // row also means raising methodCount, which sizes the list of times and bounds the loops.
    const struct {
        const char* label;
        std::function<void()> run;
    } methods[] = {
        {"tester: OutputFile + number_format", m.tester},
        {"floor: same bytes, already formatted", floorWrite},
        {"std::ofstream << float, default format", m.ofstream},
        {"snprintf \"%.6g\" + fwrite", m.snprintfFwrite},
    };
    constexpr int methodCount = 4;
    std::size_t bytes = 0;
    for (const auto& text : m.expected) bytes += text.size();
    std::fprintf(report, "\n  %s: %zu values, %zu bytes in %d file(s), median of %d runs\n", title, values, bytes,
                 m.fileCount, reps);

    // Every method must write the same bytes, or the comparison means nothing.
    bool same = true;
    for (const auto& method : methods) {
        // Each method overwrites the same files, so its output has to be compared before the next
        // one runs.
        method.run();
        for (int f = 0; f < m.fileCount; ++f)
            if (readTextFile(m.files[f]) != m.expected[f]) {
                same = false;
                std::fprintf(report, "  !! %s wrote %s differently\n", method.label, m.files[f]);
            }
    }
    std::vector<double> times[methodCount];
    for (int r = 0; r < reps; ++r)
        for (int k = 0; k < methodCount; ++k) {
            const auto start = Clock::now();
            methods[k].run();
            times[k].push_back(msSince(start));
        }
    // Row 1 is the floor, so its own factor in the table comes out as x1.00 and the other rows are
    // multiples of it.
    const double floorMs = median(times[1]);
    for (int k = 0; k < methodCount; ++k) {
        const double ms = median(times[k]);
        // The factor 1e6 turns ms into ns before dividing by the number of values: 6 ms for 600000
        // values is 10 ns per value.
        std::fprintf(report, "    %-40s %8.2f ms  %6.1f ns/value  x%.2f\n", methods[k].label, ms,
                     ms * 1e6 / static_cast<double>(values), ms / floorMs);
    }
    std::fprintf(report, "    all methods wrote identical bytes: %s\n", same ? "yes" : "NO");
    judge(std::string(title) + ", tester / floor", median(times[0]) / floorMs, 1.5);
}

std::string g6(float value) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%.6g\n", static_cast<double>(value));
    // Built from the returned length, so the newline is included and the terminating null is not.
    return std::string(text, static_cast<std::size_t>(n));
}

void logWriting(int reps) {
    std::fprintf(report, "\n== 2. Log writing: formatting and writing the values of a run\n");
    const ChannelTable samples = simulatedSamples();
    const ChannelTable pedestals = spreadPedestals();
    constexpr int third = 2;

    // `read`: 300 events of sample - pedestal, all channels and channel index 2 again.
    {
        const int events = MainWND::logEvents;
        // The writers and the expected text start out empty and are filled in below. The lambdas
        // capture this block's variables by reference, so the comparison has to run before the
        // block ends.
        LogMethods m{{"LOG_DATA.txt", "LOG_DATA_CH3.txt"}, 2, {}, {}, {}, {}, {}};
        // Both operands are converted to float before the subtraction, so a pedestal above its
        // sample gives a negative value: 100 and 197 give -97.
        auto value = [&](int c, int i) {
            return static_cast<float>(samples[c][i]) - static_cast<float>(pedestals[c][i]);
        };
        m.expected.resize(2);
        m.eventEnds.resize(2);
        for (int e = 0; e < events; ++e) {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < cells; ++i) {
                    const std::string text = g6(value(c, i));
                    m.expected[0] += text;
                    if (c == third) m.expected[1] += text;
                }
            // Recorded once per event after all its channels, so the floor hands over data at the
            // same points where the other methods flush.
            for (int f = 0; f < 2; ++f) m.eventEnds[f].push_back(m.expected[f].size());
        }
        // The loop of LOG_DATA, without the readouts.
        m.tester = [&] {
            OutputFile log("LOG_DATA.txt");
            OutputFile thirdChannelLog("LOG_DATA_CH3.txt");
            for (int e = 0; e < events; ++e) {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < cells; ++i) {
                        // The line is formatted once, and the returned text goes straight into the
                        // second log before `log` is written to again. The two comparison methods
                        // below format or insert the value from scratch where it is needed twice.
                        const std::string_view line = log.writeDifferenceLine(samples[c][i], pedestals[c][i]);
                        if (c == third) thirdChannelLog.write(line);
                    }
                // Flushing after each event is part of what is being measured. Without it the
                // tester would write fewer, larger blocks than the floor, and the ratio would
                // flatter it.
                log.flush();
                thirdChannelLog.flush();
            }
            log.close();
            thirdChannelLog.close();
        };
        m.ofstream = [&] {
            std::ofstream log("LOG_DATA.txt", std::ios::binary), thirdChannelLog("LOG_DATA_CH3.txt", std::ios::binary);
            for (int e = 0; e < events; ++e) {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < cells; ++i) {
                        const float v = value(c, i);
                        log << v << '\n';
                        if (c == third) thirdChannelLog << v << '\n';
                    }
                log.flush();
                thirdChannelLog.flush();
            }
        };
        m.snprintfFwrite = [&] {
            FILE* log = std::fopen("LOG_DATA.txt", "wb");
            FILE* thirdChannelLog = std::fopen("LOG_DATA_CH3.txt", "wb");
            char line[32];
            for (int e = 0; e < events; ++e) {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < cells; ++i) {
                        const int n = std::snprintf(line, sizeof line, "%.6g\n", static_cast<double>(value(c, i)));
                        std::fwrite(line, 1, static_cast<std::size_t>(n), log);
                        if (c == third) std::fwrite(line, 1, static_cast<std::size_t>(n), thirdChannelLog);
                    }
                std::fflush(log);
                std::fflush(thirdChannelLog);
            }
            std::fclose(log);
            std::fclose(thirdChannelLog);
        };
        // The count is channels + 1 because one channel goes into both files, so its values are
        // formatted or written twice per event.
        compareLogMethods("read", m, static_cast<std::size_t>(events) * (channels + 1) * cells, reps);
    }

    // `read_dc`: 100 events of sample - pedestal - the channel's baseline (a half when the middle pair differs by one).
    {
        // The baseline is computed once per channel before timing, so this block measures the
        // writing alone, and the corrected values repeat in each event.
        const int events = MainWND::dcEvents;
        std::array<std::array<float, cells>, channels> corrected;
        int halves = 0;
        for (int c = 0; c < channels; ++c) {
            std::array<float, cells> ordered;
            for (int i = 0; i < cells; ++i)
                ordered[i] = static_cast<float>(samples[c][i]) - static_cast<float>(pedestals[c][i]);
            // Keeps the values in cell order for the subtraction below; `ordered` goes to
            // dcBaseline and is not read afterwards.
            std::array<float, cells> values = ordered;
            const float baseline = statistics::dcBaseline(ordered);
            for (int i = 0; i < cells; ++i) {
                corrected[c][i] = values[i] - baseline;
                // The cast to int drops the fraction, so a value that survives it unchanged is
                // whole. With a baseline of 4.5, a difference of 7 gives 2.5, which becomes 2 and
                // is counted; with a baseline of 4 it gives 3 and is not.
                if (corrected[c][i] != static_cast<float>(static_cast<int>(corrected[c][i]))) ++halves;
            }
        }
        LogMethods m{{"LOG_DATA_DC.txt", nullptr}, 1, {}, {}, {}, {}, {}};
        m.expected.resize(1);
        m.eventEnds.resize(1);
        for (int e = 0; e < events; ++e) {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < cells; ++i) m.expected[0] += g6(corrected[c][i]);
            m.eventEnds[0].push_back(m.expected[0].size());
        }
        // The writing loop of LOG_DATA_DC.
        m.tester = [&] {
            OutputFile log("LOG_DATA_DC.txt");
            for (int e = 0; e < events; ++e) {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < cells; ++i) log.writeFloatLine(corrected[c][i]);
                log.flush();
            }
            log.close();
        };
        m.ofstream = [&] {
            std::ofstream log("LOG_DATA_DC.txt", std::ios::binary);
            for (int e = 0; e < events; ++e) {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < cells; ++i) log << corrected[c][i] << '\n';
                log.flush();
            }
        };
        m.snprintfFwrite = [&] {
            FILE* log = std::fopen("LOG_DATA_DC.txt", "wb");
            char line[32];
            for (int e = 0; e < events; ++e) {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < cells; ++i) {
                        const int n = std::snprintf(line, sizeof line, "%.6g\n", static_cast<double>(corrected[c][i]));
                        std::fwrite(line, 1, static_cast<std::size_t>(n), log);
                    }
                std::fflush(log);
            }
            std::fclose(log);
        };
        // No newline at the end, because compareLogMethods() begins its own heading with one.
        std::fprintf(report, "\n  (read_dc: %d of the %d values of an event are halves)", halves, channels * cells);
        compareLogMethods("read_dc", m, static_cast<std::size_t>(events) * channels * cells, reps);
    }
}

// ---------------------------------------------------------------- 3. scale

constexpr unsigned firstCode = 10, codeStep = 20, codeLimit = 3410;

// A progress line and two yields, 300 times: the part of an event that the
// terminal's length could make grow, without the disk's noise.
double terminalMsPerEvent(MainWND& frame) {
    // Called by timedScan() on an empty terminal and again on a full one; the ratio of the two
    // shows whether appending gets slower with length. It leaves its own progress lines behind,
    // which the callers have to allow for.
    const int events = MainWND::pedestalEvents;
    return perEventMs(events, [&](int e) {
        char line[64];
        std::snprintf(line, sizeof line, "PED_READOUT: %d of %d\n", e + 1, events);
        frame.terminal->AppendText(wxString::FromAscii(line));
        wxYield();
        wxYield();
    });
}

// One entry in perEvent for each DAC code, in scan order, so the front and the back of the list
// can be compared for slowdown.
struct ScanTiming {
    std::vector<double> perEvent;  // per step
    double terminalEmptyMs = 0, terminalFullMs = 0;
};

// The steps of DAC_SCAN on one frame, the terminal never cleared, with each
// step's pedestal run timed.
ScanTiming timedScan(MainWND& frame) {
    ScanTiming timing;
    std::vector<double>& perEvent = timing.perEvent;
    // Takes the settling pause out of the scan, so that it does not lengthen the benchmark.
    frame.pauses.settleMs = 0;
    frame.Clear();
    timing.terminalEmptyMs = terminalMsPerEvent(frame);
    // Removes the lines of the measurement just made, so that the scan starts on an empty
    // terminal.
    frame.Clear();
    OutputFile scanFile("DAC_SCAN.txt");
    // The codes run 10, 30, 50 up to 3390, since 3410 itself is excluded, which makes 170 steps.
    // scale() takes ten steps from each end, so a shorter range must still leave at least ten.
    for (unsigned code = firstCode; code < codeLimit; code += codeStep) {
        frame.PED_SCAN(code);
        frame.terminal->AppendText(wxString::Format("waiting .....PED =%u \n", code));
        wxMilliSleep(frame.pauses.settleMs);
        wxYield();
        // The clock starts after the code is set and the terminal is updated, so a step's figure
        // covers its pedestal run and not the scan's own overhead.
        const auto start = Clock::now();
        frame.GENERATE_PED();
        perEvent.push_back(msSince(start) / MainWND::pedestalEvents);
        std::string line;
        // One line of channel averages per step, separated by commas with none at the end. It is
        // written after the timing stops but keeps the scan's file work in the sequence.
        for (int c = 0; c < channels; ++c) {
            if (c > 0) line.push_back(',');
            char text[number_format::maxChars];
            line.append(text, number_format::writeFloat(text, statistics::channelAverage(frame.pedestals[c])));
        }
        line.push_back('\n');
        scanFile.write(line);
    }
    scanFile.close();
    // Must run before the terminal is cleared, because its length is what is being tested. It adds
    // another pedestalEvents lines, which scale() subtracts from the line count.
    timing.terminalFullMs = terminalMsPerEvent(frame);
    return timing;
}

// The lines a whole scan leaves in the terminal, appended as the scan does.
void fillLikeScan(MainWND& frame) {
    // Gives the bare window the same amount of text as a scan, without readouts or files. Each
    // step adds its progress lines and three more: with 300 events that is 303 lines, or 51510
    // over 170 steps.
    const int events = MainWND::pedestalEvents;
    char line[64];
    for (unsigned code = firstCode; code < codeLimit; code += codeStep) {
        frame.terminal->AppendText(wxString::Format("waiting .....PED =%u \n", code));
        wxYield();
        frame.terminal->AppendText(wxString::FromAscii("START PED_READOUT......\n"));
        for (int e = 0; e < events; ++e) {
            std::snprintf(line, sizeof line, "PED_READOUT: %d of %d\n", e + 1, events);
            frame.terminal->AppendText(wxString::FromAscii(line));
            wxYield();
            wxYield();
        }
        frame.terminal->AppendText(wxString::FromAscii("......DONE PED_READOUT\n"));
    }
}

// Runs in its own process, so that its peak is its own: the high-water mark
// only rises, and memory freed by earlier work would stay counted.
int memoryChild(const std::string& what) {
    MainWND* frame = newFrame();
    // Read after the window is shown and settled, so the difference from the later peak is what
    // the work added to a visible window.
    const Memory before = readMemory();
    const auto start = Clock::now();
    if (what == "scan") {
        frame->pauses.settleMs = 0;
        // Goes through the keyword, so the real scan is measured and not the step-by-step copy in
        // timedScan(). Any other word takes the branch below, which just fills the terminal.
        runKeyword(*frame, "scan");
    } else {
        frame->Clear();
        fillLikeScan(*frame);
    }
    const double seconds = msSince(start) / 1000;
    settle();
    const Memory after = readMemory();
    const long lines = frame->terminal->GetNumberOfLines();
    // These five numbers are the whole reply to the parent. Their order and types must match the
    // fscanf in runMemoryChild(). The transport's prints cannot mix in, because the report stream
    // holds the pipe while fd 1 points to /dev/null.
    std::fprintf(report, "%ld %ld %ld %ld %.3f\n", before.currentKb, before.peakKb, after.peakKb, lines, seconds);
    closeFrame(frame);
    return 0;
}

// The child's reply as the parent reads it. The other fields mean something when `ok` is true; it
// stays false when the child could not be started, gave an incomplete reply or ended with an
// error.
struct ChildMemory {
    long startKb = 0, startPeakKb = 0, peakKb = 0, lines = 0;
    double seconds = 0;
    bool ok = false;
};

// An absolute path is needed because main() has changed directory, so a relative argv[0] would no
// longer lead to the program. readlink adds no terminating null, hence the string is built from
// the returned length.
std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("bench_tester");
}

ChildMemory runMemoryChild(const char* what) {
    // Empties the buffer before a second process starts, so that pending report text comes out
    // first and is not left to both.
    std::fflush(report);
    const std::string command = "'" + selfPath() + "' --memory-child " + what;
    ChildMemory result;
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) return result;
    result.ok = std::fscanf(child, "%ld %ld %ld %ld %lf", &result.startKb, &result.startPeakKb, &result.peakKb,
                            &result.lines, &result.seconds) == 5;
    // pclose comes first in the condition so that it runs even when the reply could not be parsed;
    // otherwise the child would not be waited for.
    result.ok = ::pclose(child) == 0 && result.ok;
    return result;
}

// Asks whether a scan slows down as the terminal fills, then whether it needs much more memory
// than a window holding the same text. Each scan gets a new frame, so no lines carry over from the
// one before.
void scale(int scanReps) {
    const int events = MainWND::pedestalEvents;
    std::fprintf(report, "\n== 3. Scale: a whole scan on the simulation, settling pause 0 (%d scans)\n", scanReps);
    std::vector<double> firsts, lasts, firstTens, lastTens, terminalEmpty, terminalFull;
    std::size_t steps = 0;
    for (int r = 0; r < scanReps; ++r) {
        MainWND* frame = newFrame();
        runKeyword(*frame, "ped");  // warm, as a bench session would be
        const ScanTiming timing = timedScan(*frame);
        const std::vector<double>& perEvent = timing.perEvent;
        terminalEmpty.push_back(timing.terminalEmptyMs);
        terminalFull.push_back(timing.terminalFullMs);
        // Has to be read while the frame still exists. The subtraction removes the progress lines
        // that the last terminal measurement added after the scan.
        const long lines = frame->terminal->GetNumberOfLines() - MainWND::pedestalEvents;
        closeFrame(frame);
        steps = perEvent.size();
        firsts.push_back(perEvent.front());
        lasts.push_back(perEvent.back());
        // The first ten steps against the last ten, each reduced to its median, so a single
        // disturbed step cannot decide the verdict.
        firstTens.push_back(median(std::vector<double>(perEvent.begin(), perEvent.begin() + 10)));
        lastTens.push_back(median(std::vector<double>(perEvent.end() - 10, perEvent.end())));
        std::fprintf(report,
                     "  scan %d: %zu steps, %ld terminal lines; ms/event at step 1 %.4f, 2 %.4f, %zu %.4f, %zu %.4f, "
                     "%zu %.4f\n",
                     r + 1, steps, lines, perEvent[0], perEvent[1], steps / 2, perEvent[steps / 2 - 1], steps - 1,
                     perEvent[steps - 2], steps, perEvent[steps - 1]);
    }
    // Single steps on a shared machine are noisy; the verdict takes ten steps at each end.
    const double first = median(firstTens), last = median(lastTens);
    std::fprintf(report, "  step 1 %.4f, step %zu %.4f ms/event (medians over scans): x%.3f\n", median(firsts), steps,
                 median(lasts), median(lasts) / median(firsts));
    std::fprintf(report, "  steps 1-10 %.4f, steps %zu-%zu %.4f ms/event (median step of each end)\n", first, steps - 9,
                 steps, last);
    // A value near 1 means the cost of an event does not depend on how much has been logged; the
    // target allows ten per cent of growth.
    judge("scan, last steps / first steps", last / first, 1.1);
    std::fprintf(report, "  progress line + 2 yields: %.4f ms/event on an empty terminal, %.4f after the scan: x%.3f\n",
                 median(terminalEmpty), median(terminalFull), median(terminalFull) / median(terminalEmpty));

    std::fprintf(report, "  peak memory, each measured in a fresh process of this program:\n");
    const ChildMemory bare = runMemoryChild("bare");
    const ChildMemory scan = runMemoryChild("scan");
    if (!bare.ok || !scan.ok) {
        std::fprintf(report, "  !! a memory child failed (bare %s, scan %s)\n", bare.ok ? "ok" : "failed",
                     scan.ok ? "ok" : "failed");
        // A ratio far above the limit makes the summary count the failed measurement as a miss
        // instead of leaving it out unnoticed.
        verdicts.push_back({"peak memory, scan / bare window (not measured)", 99, 1.2});
        return;
    }
    auto show = [&](const char* label, const ChildMemory& m) {
        std::fprintf(report, "    %-44s window shown %6.1f MB, peak %6.1f MB (+%.1f MB), %ld lines, %.1f s\n", label,
                     m.startKb / 1024.0, m.peakKb / 1024.0, (m.peakKb - m.startKb) / 1024.0, m.lines, m.seconds);
    };
    show("bare window, terminal filled with the lines", bare);
    show("whole scan (`scan`, settling pause 0)", scan);
    // Total time over all events of all steps: 102 s for 170 steps of 300 events would be 102000 /
    // 51000, or 2 ms per event. It includes the scan's work between the pedestal runs.
    std::fprintf(report, "    whole scan: %.4f ms/event over %d events\n",
                 scan.seconds * 1000 / (static_cast<double>(steps) * events), static_cast<int>(steps) * events);
    // Both processes hold a window with the scan's lines, so the ratio shows what the scan needs
    // beyond its text.
    judge("peak memory, scan / bare window", static_cast<double>(scan.peakKb) / static_cast<double>(bare.peakKb), 1.2);
}

// ---------------------------------------------------------------- 4. whole runs

void wholeRuns(int reps) {
    std::fprintf(report, "\n== 4. Whole runs on the simulation, through the keywords (median of %d runs)\n", reps);
    // These files have to be in the working directory before the first `read`, just as the `ped`
    // run below has to come before it.
    writeCalibrationFiles();
    MainWND* frame = newFrame();
    runKeyword(*frame, "ped");  // PED_DATA.txt for `read`
    std::vector<double> read, pauses, readDc, ped;
    for (int r = 0; r < reps; ++r) {
        auto start = Clock::now();
        runKeyword(*frame, "read");
        read.push_back(msSince(start));
        start = Clock::now();
        // Repeats the pauses of a `read` with nothing between them. A sleep tends to last longer
        // than asked, so the measured total is a fairer deduction than the nominal one; both are
        // reported.
        for (int e = 0; e < MainWND::logEvents; ++e) wxMilliSleep(frame->pauses.logEventMs);
        pauses.push_back(msSince(start));
        start = Clock::now();
        runKeyword(*frame, "read_dc");
        readDc.push_back(msSince(start));
        start = Clock::now();
        runKeyword(*frame, "ped");
        ped.push_back(msSince(start));
    }
    // The number of events times the pause that was asked for: 300 events at 10 ms would make 3000
    // ms.
    const double nominalPauses = MainWND::logEvents * static_cast<double>(frame->pauses.logEventMs);
    const double readMs = median(read), sleptMs = median(pauses);
    std::fprintf(report, "  read     %8.1f ms wall; minus its %.0f ms of pauses: %7.1f ms (%.4f ms/event)\n", readMs,
                 nominalPauses, readMs - nominalPauses, (readMs - nominalPauses) / MainWND::logEvents);
    std::fprintf(report, "           the %d pauses alone took %.1f ms; minus that: %.1f ms (%.4f ms/event)\n",
                 MainWND::logEvents, sleptMs, readMs - sleptMs, (readMs - sleptMs) / MainWND::logEvents);
    std::fprintf(report, "  read_dc  %8.1f ms wall (%.4f ms/event)\n", median(readDc),
                 median(readDc) / MainWND::dcEvents);
    std::fprintf(report, "  ped      %8.1f ms wall (%.4f ms/event)\n", median(ped),
                 median(ped) / MainWND::pedestalEvents);
    closeFrame(frame);
}

// ---------------------------------------------------------------- 5. plot window

// A keyword run, then whatever redraw it left pending, painted at once.
double runAndPaintMs(MainWND& frame, const char* keyword) {
    // The clock covers the pending redraw too. Update() paints at once instead of waiting for a
    // later turn of the event loop, so the cost falls on the run that caused it. Without a plot
    // window, plotWindow() gives null and that step is skipped.
    const auto start = Clock::now();
    runKeyword(frame, keyword);
    wxYield();
    if (PlotFrame* plots = frame.plotWindow()) plots->view().Update();
    return msSince(start);
}

void plotWindow(int reps) {
    const int events = MainWND::pedestalEvents;
    std::fprintf(report, "\n== 5. Plot window: `ped` with it open on the Event view / without it (median of %d runs)\n",
                 reps);
    // Both windows exist for the whole section, so whatever a second window costs the process
    // weighs on both measurements alike.
    MainWND* closed = newFrame();
    MainWND* open = newFrame();
    runKeyword(*open, "plot");
    settle();
    // One of each first, so that the timed runs start warm; then in turns, so
    // that the machine's drift falls on both alike.
    runAndPaintMs(*closed, "ped");
    runAndPaintMs(*open, "ped");
    std::vector<double> without, with;
    // The view's counter keeps running, so the number of redraws is taken as a difference. Reading
    // it here leaves out the paints from opening the window and from the warm-up.
    const int paintsBefore = open->plotWindow()->view().paints();
    for (int r = 0; r < reps; ++r) {
        without.push_back(runAndPaintMs(*closed, "ped") / events);
        with.push_back(runAndPaintMs(*open, "ped") / events);
    }
    const int paints = open->plotWindow()->view().paints() - paintsBefore;
    const double withMs = median(with), withoutMs = median(without);
    std::fprintf(report, "  plot window open:   %8.4f ms/event\n", withMs);
    std::fprintf(report, "  plot window closed: %8.4f ms/event\n", withoutMs);
    std::fprintf(report, "  (%.1f redraws per run of %d events, the last one %.2f ms)\n",
                 static_cast<double>(paints) / reps, events, open->plotWindow()->view().lastDrawMs());
    judge("per event, plot window open / closed", withMs / withoutMs, 1.1);

    // A longer run draws live; shown for information.
    const double readWithout = runAndPaintMs(*closed, "read");
    const int readPaintsBefore = open->plotWindow()->view().paints();
    const double readWith = runAndPaintMs(*open, "read");
    std::fprintf(report, "  read, one run each: open %.1f ms, closed %.1f ms (x%.3f), %d redraws\n", readWith,
                 readWithout, readWith / readWithout, open->plotWindow()->view().paints() - readPaintsBefore);
    closeFrame(open);
    closeFrame(closed);
}

// ---------------------------------------------------------------- driver

struct Options {
    int reps = 9;
    int scanReps = 1;
    int only = 0;  // one section, for profiling
    std::string dir = "/tmp";
    // Set when the program starts itself through runMemoryChild(); the usage text leaves it out.
    // When it is not empty, main() runs memoryChild() instead of the sections.
    std::string memoryChild;
};

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

// Translates the type number from statfs for the report heading. The ext family shares one number,
// so its versions cannot be told apart here.
const char* fileSystemName(long type) {
    switch (type) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
    }
}

int runAll(const Options& options) {
    // Zeroed first, so that a failed statfs leaves type 0 and the heading says "other" instead of
    // showing a random value.
    struct statfs fs {};
    ::statfs(".", &fs);
    std::fprintf(report, "bench_tester: %s, %ld cores online; files in %s (%s); transport's stdout to /dev/null\n",
                 cpuModel().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), options.dir.c_str(),
                 fileSystemName(static_cast<long>(fs.f_type)));
    const auto started = Clock::now();
    if (options.only == 0 || options.only == 1) {
        MainWND* frame = newFrame();
        perEvent(*frame, options.reps);
        closeFrame(frame);
    }
    // A log run takes milliseconds: more runs buy a steadier median cheaply.
    if (options.only == 0 || options.only == 2) logWriting(3 * options.reps);
    if (options.only == 0 || options.only == 3) scale(options.scanReps);
    // Whole runs take long, so the count is held between 1 and 5: the default of 9 becomes 5,
    // while 3 stays 3.
    if (options.only == 0 || options.only == 4) wholeRuns(std::max(1, std::min(options.reps, 5)));
    if (options.only == 0 || options.only == 5) plotWindow(options.reps);
    std::fprintf(report, "\n  (whole benchmark: %.0f s)\n", msSince(started) / 1000);

    std::fprintf(report, "\n== Summary\n");
    int misses = 0;
    for (const Verdict& v : verdicts) {
        std::fprintf(report, "  %-44s %7.3f  target <= %.2f  %s\n", v.what.c_str(), v.ratio, v.limit,
                     v.pass() ? "PASS" : "MISS");
        if (!v.pass()) ++misses;
    }
    std::fprintf(report, "  %d of %zu targets met\n", static_cast<int>(verdicts.size()) - misses, verdicts.size());
    // The status says that the benchmark ran to its end. Missed targets show in the report and do
    // not change it, so a script has to read the summary.
    return 0;
}

// Opens no window of its own, since the sections create and close the frames they need. OnInit
// must return true, or main() gives up before the event loop starts.
class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

// Registers the application class without generating a main(), because the program's own main()
// has to read the options and redirect stdout before the toolkit starts.
wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    Options options;
    // An option without its value fails the a + 1 < argc test and falls through to the usage
    // message. atoi turns text that is not a number into 0, which the two repeat counts raise to
    // 1.
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--reps" && a + 1 < argc)
            options.reps = std::max(1, std::atoi(argv[++a]));
        else if (arg == "--scan-reps" && a + 1 < argc)
            options.scanReps = std::max(1, std::atoi(argv[++a]));
        else if (arg == "--only" && a + 1 < argc)
            options.only = std::atoi(argv[++a]);
        else if (arg == "--dir" && a + 1 < argc)
            options.dir = argv[++a];
        else if (arg == "--memory-child" && a + 1 < argc)
            options.memoryChild = argv[++a];
        else {
            std::fprintf(stderr, "usage: %s [--reps N] [--scan-reps N] [--dir DIR] [--only 1|2|3|4|5]\n", argv[0]);
            return 2;
        }
    }
    // Checked before the working directory is made, so that leaving here leaves no directory
    // behind.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "%s: no X display (run it under xvfb-run -a, or build the `bench` target)\n", argv[0]);
        return 1;
    }

    // The files every run writes go to a directory of their own.
    std::filesystem::path workDir;
    // A memory child skips this and stays in the directory inherited from its parent, which also
    // removes the files the child wrote.
    if (options.memoryChild.empty()) {
        std::string pattern = options.dir + "/bench_tester.XXXXXX";
        // mkdtemp replaces the X characters in the string itself, which is why it gets writable
        // data. From then on `pattern` holds the real name, used for chdir and for the removal at
        // the end.
        if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
            std::perror("bench_tester: working directory");
            return 1;
        }
        workDir = pattern;
    }
    // Comes before the toolkit starts and before any transaction, so that no transport output
    // reaches the report. Errors up to here and later go to stderr, which is not redirected.
    report = takeStdoutForReport();

    // The toolkit sees the program name alone, so it does not try to interpret the benchmark's
    // options.
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    // wxEntryStart prepares the toolkit but does not call OnInit, so that is done explicitly
    // before the event loop is entered.
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "bench_tester: cannot start the toolkit\n");
        return 1;
    }
    // The sections close their last frame and open new ones later. With the default setting, the
    // disappearance of the last frame would end the event loop in the middle of the benchmark.
    wxTheApp->SetExitOnFrameDelete(false);
    int status = 0;
    // Queued now and run once OnRun() has started the event loop, so that the sections' yields
    // happen inside a running loop. The captured locals are safe to refer to because OnRun()
    // returns before main() does. ExitMainLoop is what makes it return.
    wxTheApp->CallAfter([&] {
        status = options.memoryChild.empty() ? runAll(options) : memoryChild(options.memoryChild);
        wxTheApp->ExitMainLoop();
    });
    wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();

    std::fflush(report);
    // Empty in a memory child, which must leave the directory to its parent. Otherwise the process
    // first moves out of the directory and then deletes it; errors go into `ignored`, so a failed
    // cleanup neither throws nor changes the exit status.
    if (!workDir.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(options.dir, ignored);
        std::filesystem::remove_all(workDir, ignored);
    }
    return status;
}
