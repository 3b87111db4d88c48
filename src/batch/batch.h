// The batch front end: runs a session file through the engine with no window
// and no display. Standard output gets the session's log (each entry echoed,
// then what the terminal would show); errors go to standard error.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/console.h"
#include "engine/engine.h"

namespace batch {

struct Options {
    std::string file;  // "-" for standard input
    bool keepGoing = false;
    bool verbose = false;  // the board link's routine lines too, on standard error
    SessionInfo session;   // the program, --board-name and an emulated board, for the board report
};

// Exit statuses.
constexpr int succeeded = 0;
constexpr int entryFailed = 1;
constexpr int usageError = 2;
constexpr int interrupted = 130;  // SIGINT
constexpr int terminated = 143;   // SIGTERM

// A session line is at most this long; a longer one is a failed entry,
// shown by its first shownOfLongEntry bytes.
constexpr std::size_t longestEntry = 4096;
constexpr std::size_t shownOfLongEntry = 64;

// Runs the session. `program` names the program in messages.
int run(const Options& options, const char* program);

// SIGINT and SIGTERM ask the run in progress to stop; a second SIGINT ends
// the program at once (status 130), removing the temporary files of tables
// being replaced. run() installs them.
void installSignalHandlers();

// An entry as the log and the messages show it: control bytes as \xHH and
// a backslash doubled, so a NUL or an escape sequence is seen, not obeyed.
std::string shownEntry(std::string_view entry);

// The engine's console in a batch: the terminal's text goes to the log, a
// box's message to standard error, clearing does nothing, and a stop is asked
// for by SIGINT or SIGTERM once the handlers are installed. The board link's
// troubles go to standard error; its routine lines only when `verbose`.
class BatchConsole : public Console {
public:
    explicit BatchConsole(std::FILE* log, bool verbose = false) : log_(log), verbose_(verbose) {}

    void write(std::string_view text) override;
    void clearTerminal() override {}
    void clearEntry() override {}
    // A run's progress reaches a pipe as it happens, at most a tenth of a
    // second late: a flush per event would cost more than the event's work.
    void keepAlive() override;
    bool stopRequested() override;
    void error(std::string_view message, std::string_view caption) override;
    void quietFailure(std::string_view message) override;
    void tablesChanged() override {}
    bool openPlots() override { return false; }
    // Standard error: standard output is the session's log alone.
    void transportDiagnostic(std::string_view text, transport_diagnostics::Kind kind) override;
    // On standard error, as the display asks.
    void progress(std::string_view text, Progress kind) override;

    // How a long entry's progress is shown on standard error: not at all (the
    // default), as lines (a scan's every step, the others' a line at most
    // every progressLineInterval), or on a terminal as one line rewritten in
    // place. `sharesTerminalWithLog`: the log goes to that terminal too, so
    // the line is taken away while the log writes and drawn again below.
    enum class ProgressDisplay { none, lines, inPlace };
    void showProgress(ProgressDisplay display, bool sharesTerminalWithLog = false) {
        progressDisplay_ = display;
        sharesTerminal_ = sharesTerminalWithLog;
    }

    // Each entry's echo starts a line of its own, even after a status text
    // that has no line end.
    void echo(std::string_view entry);
    void endLine();
    // The entry has ended: its log line, and its progress line taken away.
    void endEntry();
    // A line of the runner's own on standard error (a failed entry).
    void message(std::string_view line) { toStderr(line); }

private:
    void toStderr(std::string_view message);
    void toLog(std::string_view text);
    // The progress line on the terminal: drawn over the last, or taken away.
    void drawProgress();
    void clearProgress();

    std::FILE* log_;
    bool verbose_;
    bool lineOpen_ = false;
    std::chrono::steady_clock::time_point lastFlush_{};
    ProgressDisplay progressDisplay_ = ProgressDisplay::none;
    bool sharesTerminal_ = false;
    std::chrono::steady_clock::time_point lastProgressLine_{};  // or the entry's start
    std::string progressText_;                                  // the line drawn in place
    std::size_t progressShown_ = 0;                             // its width on the terminal; 0: none shown
};

// A routine progress line in lines mode comes at most this often.
constexpr std::chrono::seconds progressLineInterval(5);

}  // namespace batch
