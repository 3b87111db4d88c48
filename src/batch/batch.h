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

    // Each entry's echo starts a line of its own, even after a status text
    // that has no line end.
    void echo(std::string_view entry);
    void endLine();

private:
    void toStderr(std::string_view message);

    std::FILE* log_;
    bool verbose_;
    bool lineOpen_ = false;
    std::chrono::steady_clock::time_point lastFlush_{};
};

}  // namespace batch
