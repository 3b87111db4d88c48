/*
 * Times work, prints the report and collects pass-or-miss verdicts for the benchmark's figures.
 * All report text goes through one shared stream, which takeStdoutForReport must point at the
 * original standard output before anything is reported. runFigures then sets the current figure
 * number and calls each figure, whose judged ratios gather in a shared list that is printed again
 * as the summary. Peak memory takes another route: measureMemory starts this program again, and
 * runMemoryChild there answers with one line of five numbers over a pipe.
 */
#include "harness.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "logic/analysis/statistics.h"
#include "transport/stdUSB.h"

namespace bench {

namespace {

FILE* report = stdout;
int figureNumber = 0;

struct Verdict {
    std::string what;
    double ratio;
    double limit;
    bool pass() const { return ratio <= limit; }
};
std::vector<Verdict> verdicts;

void vsay(const char* format, va_list arguments) { std::vfprintf(report, format, arguments); }

struct Memory {
    // Stays -1 when the status file has no such line, so an absent figure can't pass for a real
    // zero.
    long peakKb = -1;
    long currentKb = -1;
};

Memory readMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    Memory memory;
    while (std::getline(status, line)) {
        // The offset 6 skips the label "VmHWM:"; atol then passes over the blanks and stops at the
        // unit, so "VmHWM:   5120 kB" gives 5120.
        if (line.rfind("VmHWM:", 0) == 0) memory.peakKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0) memory.currentKb = std::atol(line.c_str() + 6);
    }
    return memory;
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating zero, so the string is built from the returned length.
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("bench_tester");
}

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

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

}  // namespace

// ---- time

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) { return statistics::median(std::move(values)); }

// ---- report

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsay(format, arguments);
    va_end(arguments);
}

void heading(const char* format, ...) {
    std::fprintf(report, "\n== %d. ", figureNumber);
    va_list arguments;
    va_start(arguments, format);
    vsay(format, arguments);
    va_end(arguments);
    std::fputc('\n', report);
}

// The limit itself passes: 1.2 against 1.2 is a PASS, 1.21 a MISS.
void judge(const std::string& what, double ratio, double limit) {
    verdicts.push_back({what, ratio, limit});
    say("  => %s: %.3f, target <= %.2f: %s\n", what.c_str(), ratio, limit, ratio <= limit ? "PASS" : "MISS");
}

void notMeasured(const std::string& what, double limit) {
    // The ratio 99 makes the summary count a miss for any limit below it, such as 0.1.
    verdicts.push_back({what + " (not measured)", 99, limit});
    say("  => %s: not measured: MISS\n", what.c_str());
}

// ---- the tester

void settle() {
    for (int i = 0; i < 20; ++i) wxYield();
    // The pause gives the display time to answer, so that the second round of yields can handle
    // events the first one caused.
    wxMilliSleep(20);
    for (int i = 0; i < 20; ++i) wxYield();
}

// Where and how the tester's own program shows its window.
MainWND* newFrame() {
    auto* frame = new MainWND("USB tester", wxPoint(300, 160), wxSize(400, 400));
    frame->Show(true);
    settle();
    return frame;
}

void closeFrame(MainWND* frame) {
    frame->Destroy();
    // Destroy leaves a frame's deletion to the event loop, so events must run before the window is
    // really gone.
    settle();
}

void runKeyword(MainWND& frame, const char* keyword) {
    // ChangeValue sets the text without sending a text event; the handler is then called directly,
    // so the keyword's work is done within this call.
    frame.input->ChangeValue(keyword);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_INPUT);
    frame.OnEnter(enter);
}

Readout simulatedReadout() {
    Readout readout;
    stdUSB usb;
    // If the handles can't be created, the packet stays zeroed and the count 0.
    if (usb.createHandles()) {
        usb.readData(readout.packet.data(), event_packet::packetWords, &readout.count);
        usb.freeHandles();
    }
    return readout;
}

NullLog::NullLog() : file(std::fopen("/dev/null", "w")) {}
NullLog::~NullLog() {
    if (file != nullptr) std::fclose(file);
}

std::string readFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- memory

ChildMemory measureMemory(const char* work) {
    std::fflush(report);
    const std::string command = "'" + selfPath() + "' --memory-child " + work;
    ChildMemory result;
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) return result;
    // The order must match the line runMemoryChild prints; fewer than five values parsed leaves ok
    // false.
    result.ok = std::fscanf(child, "%ld %ld %ld %ld %lf", &result.startKb, &result.startPeakKb, &result.peakKb,
                            &result.lines, &result.seconds) == 5;
    // pclose stands first so that the child is waited for even when its line could not be parsed.
    result.ok = ::pclose(child) == 0 && result.ok;
    return result;
}

int runMemoryChild(const MemoryWork& work) {
    MainWND* frame = newFrame();
    // Read once the window has settled, so the window's own memory counts as the start.
    const Memory before = readMemory();
    const double ms = timeMs([&] { work.run(*frame); });
    settle();
    const Memory after = readMemory();
    const long lines = frame->terminal->GetNumberOfLines();
    say("%ld %ld %ld %ld %.3f\n", before.currentKb, before.peakKb, after.peakKb, lines, ms / 1000);
    closeFrame(frame);
    return 0;
}

// ---- driver

// Sends fd 1 to /dev/null (the transport prints there on every transaction)
// and returns a stream on what fd 1 was.
FILE* takeStdoutForReport() {
    // Text still buffered would otherwise follow fd 1 to /dev/null.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    report = ::fdopen(saved, "w");
    // Line buffering shows each finished line at once, even when the report goes to a file or
    // pipe.
    std::setvbuf(report, nullptr, _IOLBF, 0);
    return report;
}

void skippedForWindow(const ChosenFigure& figure) {
    say("== %d. %s: skipped, it times the window and there is no X display\n", figure.number, figure.figure->name);
}

int runFigures(const Options& options, const std::vector<ChosenFigure>& figures, const std::string& dir) {
    struct statfs fs {};
    ::statfs(".", &fs);
    say("bench_tester: %s, %ld cores online; files in %s (%s); transport's stdout to /dev/null\n", cpuModel().c_str(),
        ::sysconf(_SC_NPROCESSORS_ONLN), dir.c_str(), fileSystemName(static_cast<long>(fs.f_type)));
    const auto started = Clock::now();
    for (const ChosenFigure& chosen : figures) {
        // Set before the call because heading prints it.
        figureNumber = chosen.number;
        chosen.figure->run(options);
    }
    say("\n  (whole benchmark: %.0f s)\n", msSince(started) / 1000);

    say("\n== Summary\n");
    int misses = 0;
    for (const Verdict& v : verdicts) {
        say("  %-44s %7.3f  target <= %.2f  %s\n", v.what.c_str(), v.ratio, v.limit, v.pass() ? "PASS" : "MISS");
        if (!v.pass()) ++misses;
    }
    say("  %d of %zu targets met\n", static_cast<int>(verdicts.size()) - misses, verdicts.size());
    // Missed targets show only in the report; the status stays 0.
    return 0;
}

}  // namespace bench
