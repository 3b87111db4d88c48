// The engine's entry point, its keyword table and its one way to the terminal.
// A new keyword is one row of the table, and a member of Engine when it runs
// something new.
#include "engine/engine.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "logic/board/command_word.h"

namespace {

// Clearing happens in enter() before the row's operation runs, so what that operation writes stays
// on the terminal.
enum class Clears { Nothing, Terminal, Both };

constexpr std::string_view plotKeyword = "plot";
// run, or run and a count after one space.
constexpr std::string_view runKeyword = "run";

}  // namespace

struct Engine::Keyword {
    const char* text;
    Clears clears;
    void (Engine::*run)();  // null: clearing is all it does
};

// Rows match the whole entry exactly, case included, so read and read_dc cannot be confused and
// their order does not matter. A row named plot or run would never be reached, since enter()
// handles those two first.
const Engine::Keyword Engine::keywords[] = {
    {"r", Clears::Terminal, &Engine::showOneEvent},
    {"loadped", Clears::Terminal, &Engine::LOAD_PED},
    {"test", Clears::Terminal, nullptr},
    {"read", Clears::Terminal, &Engine::LOG_DATA},
    {"read_dc", Clears::Terminal, &Engine::LOG_DATA_DC},
    {"ped", Clears::Terminal, &Engine::GENERATE_PED},
    {"dnl", Clears::Terminal, &Engine::LOAD_DNL_LUT},
    {"scan", Clears::Both, &Engine::DAC_SCAN},
    {"level", Clears::Both, &Engine::setLevel},
    {"sync", Clears::Both, &Engine::syncOn},
    {"unsync", Clears::Both, &Engine::syncOff},
    {"trig", Clears::Both, &Engine::TRIG_CNTRL},
    {"init", Clears::Terminal, &Engine::TRIG_CNTRL},
    {"report", Clears::Terminal, &Engine::BOARD_REPORT},
    {"history", Clears::Terminal, &Engine::showHistory},
};

// Only a reference is kept, so the console must outlive the engine.
Engine::Engine(Console& console) : console_(console) {}

bool Engine::enter(std::string_view text) {
    // The operations return nothing and report failure through this flag, so it is reset here or
    // an earlier entry's failure would carry over.
    entryFailed_ = false;
    tempDumpFailureSaid_ = false;
    if (text == plotKeyword) {
        if (!console_.openPlots()) {
            console_.error("plot: there is no plot window in this mode", "Note");
            entryFailed_ = true;
        }
        return !entryFailed_;
    }
    // "run" passes an empty rest to runEntry and "run 50" passes " 50", while "runs" and "run50"
    // go on to the table and then to Send.
    if (text.substr(0, runKeyword.size()) == runKeyword &&
        (text.size() == runKeyword.size() || text[runKeyword.size()] == ' ')) {
        console_.clearTerminal();
        runEntry(text.substr(runKeyword.size()));
        return !entryFailed_;
    }
    for (const Keyword& keyword : keywords) {
        if (text == keyword.text) {
            if (keyword.clears == Clears::Both) {
                console_.clearTerminal();
                console_.clearEntry();
            } else if (keyword.clears == Clears::Terminal) {
                console_.clearTerminal();
            }
            // A row with no operation, such as test, succeeds once its clearing is done.
            if (keyword.run != nullptr) (this->*keyword.run)();
            return !entryFailed_;
        }
    }
    // Whatever matched no keyword is treated as a typed board word, including a keyword followed
    // by a space.
    Send(text);
    return !entryFailed_;
}

void Engine::showOneEvent() {
    console_.keepAlive();
    triggerAndRead(true);
}

// The status texts of these three have no line end.
void Engine::setLevel() {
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
    // The result is the full text's length without its NUL, even when the buffer cut it: 255 still
    // fits, 256 takes the longer path.
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof line) return append(std::string_view(line, length));
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    // The first formatting used up the argument list, so it has to be started again.
    va_start(arguments, format);
    std::vsnprintf(longer.data(), longer.size(), format, arguments);
    va_end(arguments);
    // Drops the terminating NUL, which would otherwise be written to the console.
    longer.pop_back();
    append(longer);
}

void Engine::appendProgress(const char* label, int done, int total) { appendf("%s: %d of %d\n", label, done, total); }

void Engine::appendStopped(int done, int total, const char* unit) {
    appendf("STOPPED after %d of %d %s\n", done, total, unit);
}

// Closes the file, so call it after the last write.
void Engine::appendIfFailed(text_files::OutputFile& file) {
    if (file.close()) return;
    append(file.failureMessage());
    entryFailed_ = true;
}

void Engine::showError(std::string_view message, std::string_view caption) {
    entryFailed_ = true;
    console_.error(message, caption);
}

// Blocks without polling the console, so a stop requested meanwhile is noticed only afterwards.
void Engine::pause(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
