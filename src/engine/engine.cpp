// The engine's entry point, its keyword table and its one way to the terminal.
// A new keyword is one row of the table, and a member of Engine when it runs
// something new; its arguments are read before the member is called.
#include "engine/engine.h"

#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "logic/board/command_word.h"
#include "results/results_store.h"  // the session's open store, destroyed with the engine

namespace {

using keywords::Clears;
using keywords::Kind;
using keywords::Presence;

// run's count: optional in the window, where Esc ends a run, needed in batch.
const keywords::Argument runEvents{
    "N", Kind::count, Presence::requiredUnlessStoppable, 1, 1000000000.0, "a count of events", "1000"};

// tcal's sine and how many events it takes.
const keywords::Argument sineMhz{"MHZ",
                                 Kind::number,
                                 Presence::required,
                                 timing_calibration::lowestMhz,
                                 timing_calibration::highestMhz,
                                 "the sine's frequency in MHz",
                                 "100"};
// Optional, unlike the frequency: an entry may leave it out, and the keyword's help promises 1000
// events then.
const keywords::Argument timingEvents{"EVENTS",
                                      Kind::count,
                                      Presence::optional,
                                      timing_calibration::fewestEvents,
                                      timing_calibration::mostEvents,
                                      "a count of events",
                                      "1000"};

}  // namespace

// What a row runs: an operation that takes no arguments, or one that takes the
// values the entry gave; null when clearing is all the keyword does.
struct Engine::Operation {
    using Plain = void (Engine::*)();
    using WithArguments = void (Engine::*)(const keywords::Values&);
    // The constructors are implicit so that a row can name a member function or nullptr directly,
    // and the member's signature picks the overload. Without this one a bare nullptr would fit
    // both pointer types equally and not compile.
    Operation(std::nullptr_t) {}
    Operation(Plain operation) : plain(operation) {}
    Operation(WithArguments operation) : withArguments(operation) {}
    // A row sets at most one of the two pointers. Both null means that the keyword ends after its
    // clearing, as test does.
    Plain plain = nullptr;
    WithArguments withArguments = nullptr;
};

// A row pairs what the user reads with what enter() runs. The operation stays in here, and
// describe() copies the other four fields out for parsing and for the help.
struct Engine::Keyword {
    const char* text;
    std::vector<keywords::Argument> arguments;
    Clears clears;
    Operation run;
    const char* help;
};

// A row a keyword, its help on the line below.
// clang-format off
const Engine::Keyword Engine::keywordRows[] = {
    {"r", {}, Clears::terminal, &Engine::showOneEvent,
     "trigger one event, read it into temp.txt and show its dump"},
    {"run", {runEvents}, Clears::terminal, &Engine::runEntry,
     "read events one after another, without the dump, until N were read or Esc stops the run"},
    {"record", {runEvents}, Clears::terminal, &Engine::recordEntry,
     "as run, keeping every event that brought data in RUN_YYYYMMDD-HHMMSS.h5 (HDF5) in the working folder"},
    {"plot", {}, Clears::nothing, &Engine::openPlots,
     "open the plot window (or raise it): the last event, the pedestals, the scan and the checks"},
    {"loadped", {}, Clears::terminal, &Engine::LOAD_PED,
     "load the pedestals from PED_DATA.txt, with the noise, spike and coherent noise files beside it"},
    {"test", {}, Clears::terminal, nullptr,
     "empty the terminal, nothing else"},
    {"read", {}, Clears::terminal, &Engine::LOG_DATA,
     "reload the tables and pedestals, then log 300 pedestal-corrected events to LOG_DATA.txt and LOG_DATA_CH3.txt"},
    {"read_dc", {}, Clears::terminal, &Engine::LOG_DATA_DC,
     "log 100 events, each channel's baseline removed, to LOG_DATA_DC.txt"},
    {"ped", {}, Clears::terminal, &Engine::GENERATE_PED,
     "measure the pedestals of 300 events into PED_DATA.txt, with the noise, spike and coherent noise files"},
    {"dnl", {}, Clears::terminal, &Engine::LOAD_DNL_LUT,
     "load DC_LUT.txt and ADC_conversion.txt"},
    {"scan", {}, Clears::both, &Engine::DAC_SCAN,
     "step the pedestal DAC from 10 to 3390 by 20, a pedestal run per step, into DAC_SCAN.txt and DAC_SCAN_CELLS.txt; "
     "empties the entry"},
    {"level", {}, Clears::both, &Engine::setLevel,
     "set the pedestal DAC to 2300 and show its voltage; empties the entry"},
    {"sync", {}, Clears::both, &Engine::syncOn,
     "USB sync mode on; empties the entry"},
    {"unsync", {}, Clears::both, &Engine::syncOff,
     "USB sync mode off; empties the entry"},
    {"trig", {}, Clears::both, &Engine::TRIG_CNTRL,
     "send the sampling and trigger settings word (0x0FFF); empties the entry"},
    {"init", {}, Clears::terminal, &Engine::TRIG_CNTRL,
     "as trig, keeping the entry"},
    {"report", {}, Clears::terminal, &Engine::BOARD_REPORT,
     "judge the board against its limits, write BOARD_REPORT.html and BOARD_REPORT.json, store the run"},
    {"history", {}, Clears::terminal, &Engine::showHistory,
     "the board's stored runs, and the defects new and gone since the attempt before the latest"},
    {"tcal", {sineMhz, timingEvents}, Clears::terminal, &Engine::timingEntry,
     "each cell's width from a sine of MHZ at the inputs, over EVENTS events (1000 if none), into TIMING_CAL.txt"},
    {"boards", {}, Clears::terminal, &Engine::listBoards,
     "the connected boards, a line each: serial and BUS:DEVICE (as --list-boards prints them)"},
};
// clang-format on

namespace {
// The rows without their operations, made once, in the table's order.
template <typename Row, std::size_t n>
const std::vector<keywords::Description>& describe(const Row (&rows)[n]) {
    // Built on the first call and shared by later ones. The function is a template because
    // Engine::Keyword is private: code outside the class cannot name the type, but it can deduce
    // it.
    static const std::vector<keywords::Description> table = [&] {
        std::vector<keywords::Description> described;
        // One description per row, in the same order: enter() uses one index for both tables, so
        // skipping or sorting rows here would run the wrong operation.
        for (const Row& row : rows) described.push_back({row.text, row.arguments, row.clears, row.help});
        return described;
    }();
    return table;
}
}  // namespace

// Returns a copy, so a caller cannot change the shared table that enter() matches against.
std::vector<keywords::Description> Engine::keywordTable() { return describe(keywordRows); }

std::string Engine::keywordTableText(std::size_t width) { return keywords::tableText(keywordTable(), width); }

// The console is held by reference and must outlive the engine. The member initialisers in the
// header run in declaration order, which matters: transportDiagnostics_ is made from console_, and
// transportRoute_ from transportDiagnostics_.
Engine::Engine(Console& console) : console_(console) {}

bool Engine::enter(std::string_view text) {
    // These four belong to one entry. Left over from the last one, entryFailed_ would make a good
    // entry return false and failEntry() would drop the new reason.
    entryFailed_ = false;
    failureReason_.clear();
    tempDumpFailureSaid_ = false;
    refusalSaid_ = false;
    const std::vector<keywords::Description>& described = describe(keywordRows);
    for (std::size_t k = 0; k < described.size(); ++k) {
        const Keyword& row = keywordRows[k];
        const keywords::Description& keyword = described[k];
        std::string_view rest;
        // The first row that matches wins, and rest receives what is left for the arguments.
        if (!keywords::matches(keyword, text, rest)) continue;
        // Clearing comes before the arguments are parsed, so an error about them is not wiped. It
        // also means the characters behind text must stay valid through clearEntry().
        if (row.clears == Clears::both) {
            console_.clearTerminal();
            console_.clearEntry();
        } else if (row.clears == Clears::terminal) {
            console_.clearTerminal();
        }
        // Where the operator can stop a run at will, the count of run and record may be missing;
        // elsewhere the same entry is refused here, before the operation is called.
        const keywords::Parsed arguments = keywords::parseArguments(keyword, rest, console_.stopsRunsAtWill());
        if (!arguments.ok)
            showError(arguments.message, arguments.caption);
        else if (row.run.withArguments != nullptr)
            (this->*row.run.withArguments)(arguments.values);
        else if (row.run.plain != nullptr)
            (this->*row.run.plain)();
        // The operations return nothing; they report failure through failEntry(), which sets this
        // flag.
        return !entryFailed_;
    }
    // Any other text is a command word for the board.
    Send(text);
    return !entryFailed_;
}

void Engine::openPlots() {
    // Going through showError() also fails the entry, so a batch that asks for plot sees enter()
    // return false.
    if (!console_.openPlots()) showError("plot: there is no plot window in this mode", "Note");
}

void Engine::showOneEvent() {
    console_.keepAlive();
    triggerAndRead(true);
}

// The status texts of these three have no line end.
void Engine::setLevel() {
    // The voltage shown next is computed from the same code that is sent, not read back from the
    // board.
    PED_SCAN(command_word::levelDacCode);
    appendf("ped voltage = %6d mV", command_word::pedestalMillivolts(static_cast<int>(command_word::levelDacCode)));
}

void Engine::syncOn() {
    USB_SYNC(true);
    append("USB SYNC MODE");
}

void Engine::syncOff() {
    USB_SYNC(false);
    append("USB SYNC MODE disabled");
}

// The tester's texts are ASCII.
void Engine::appendf(const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    // The length excludes the terminator, so 255 characters just fit the 256 bytes and 256 take
    // the longer path.
    if (static_cast<std::size_t>(length) < sizeof line) return append(std::string_view(line, length));
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    // The first vsnprintf used up the argument list, so it must be started again before a second
    // pass.
    va_start(arguments, format);
    std::vsnprintf(longer.data(), longer.size(), format, arguments);
    va_end(arguments);
    // Drops the byte that was added for vsnprintf's terminator, which would otherwise be written
    // out as text.
    longer.pop_back();
    append(longer);
}

// Once per event of every run: put together by hand, a fifth of what printf
// took, the same text.
void Engine::appendProgress(const char* label, int done, int total) {
    // The longest int, -2147483648, takes 11 characters.
    constexpr std::size_t longestLabel = 48, digits = 11;  // an int's digits and sign
    const std::size_t length = std::strlen(label);
    if (length > longestLabel) return appendf("%s: %d of %d\n", label, done, total);
    // 48 + 22 + 8 = 78 bytes: the fixed characters ": ", " of " and the line end need 7, so the
    // longest text leaves one spare.
    char line[longestLabel + 2 * digits + 8];
    std::memcpy(line, label, length);
    char* out = line + length;
    *out++ = ':';
    *out++ = ' ';
    // to_chars writes no terminator and returns the end of the number, where the next piece goes.
    // "ped", 120 and 300 give "ped: 120 of 300" and a line end, 16 characters.
    out = std::to_chars(out, out + digits, done).ptr;
    std::memcpy(out, " of ", 4);
    out = std::to_chars(out + 4, out + 4 + digits, total).ptr;
    *out++ = '\n';
    append(std::string_view(line, static_cast<std::size_t>(out - line)));
}

// Only writes the line; it does not mark the entry as failed.
void Engine::appendStopped(int done, int total, const char* unit) {
    appendf("STOPPED after %d of %d %s\n", done, total, unit);
}

void Engine::appendIfFailed(text_files::OutputFile& file) {
    // This closes the file, so it belongs after the last write.
    if (!file.close()) failWith(file.failureMessage());
}

void Engine::showError(std::string_view message, std::string_view caption) {
    // The failure is recorded first, so failureReason() is already set when the front end hears of
    // the error.
    failEntry(message);
    console_.error(message, caption);
}

void Engine::failEntry(std::string_view reason) {
    // Later failures leave the first reason in place. The cut at the first line end keeps it to
    // one line; with no line end, find() returns npos and the whole text is kept.
    if (!entryFailed_) failureReason_ = std::string(reason.substr(0, reason.find('\n')));
    entryFailed_ = true;
}

// Blocks the calling thread without calling keepAlive(), so the front end processes no input
// through it meanwhile.
void Engine::pause(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
