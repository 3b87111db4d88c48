/*
 * Runs one session file on several connected boards side by side, giving each testable board its
 * own process of this program in a folder named by its serial. run() checks the options, finds the
 * boards and starts the children through startBoard(), then stays in a single poll loop. There
 * drain() copies each child's output to files and turns its whole lines into Board fields, from
 * which Table draws the rows on standard error. The signal handler only records a stop; the loop
 * hands it to the children. A child is reaped once both its pipes have ended, and the exit
 * statuses then decide the summary and the station's own status.
 */
#include "batch/station.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/formats/data_files.h"
#include "logic/formats/input_file.h"
#include "logic/formats/output_file.h"
#include "logic/formats/qa_limits.h"
#include "results/results_store.h"
#include "transport/board_choice.h"
#include "transport/board_link.h"

namespace station {

namespace {

// A count, not a flag: run() compares it with the number already handed on, so a second Ctrl-C is
// forwarded as a second signal, which makes a batch child end at once.
volatile std::sig_atomic_t signalsReceived = 0;
volatile std::sig_atomic_t lastSignal = 0;

extern "C" void onStationStopSignal(int signal) {
    // Stored before the count goes up, so that the loop finds the signal's number here when it
    // sees the new count.
    lastSignal = signal;
    signalsReceived = signalsReceived + 1;
}

// One board of the station and what its process has shown so far.
struct Board {
    board_choice::Connected found;
    std::string notTested;  // why it is not tested; empty when it runs
    pid_t pid = -1;
    // For both pipe ends -1 means not started or already at its end; run() leaves such a
    // descriptor out of its poll.
    int out = -1;  // the child's standard output (its session log) ...
    int err = -1;  // ... and standard error
    // The files in the board's folder that receive the raw output. startBoard() opens them and
    // run() closes them after both pipes have ended.
    int logFd = -1;
    int errorsFd = -1;
    // Text after the last line feed of each pipe, kept until the rest of that line arrives.
    std::string partialOut, partialErr;
    std::string entry;        // the entry running, as echoed
    std::string progress;     // "150/300" of the entry's last progress line
    int quarter = -1;         // of that progress, for the lines written when not on a terminal
    std::string report;       // the board report's verdict word, when one was made
    std::string failedEntry;  // from the child's "entry ... failed"
    bool gone = false;        // the board was not found during the session
    bool running = false;
    // The child's exit status, or 128 plus the signal that killed it; -1 until it is reaped.
    int status = -1;

    const std::string& serial() const { return found.serial; }
    // Goes by the exit status alone; the board report's word only changes what verdict() shows.
    bool passed() const { return notTested.empty() && !running && status == batch::succeeded; }
    bool stopped() const { return status == batch::interrupted || status == batch::terminated; }

    // The order of the tests matters: later ones describe a failure and rely on the board having
    // run, ended with a status other than 0 and not been stopped. A missing board is named before
    // a failed report or entry, since it explains them.
    std::string verdict() const {
        if (!notTested.empty()) return "not tested";
        if (running) return "running";
        if (status < 0) return "starting";
        if (status == batch::succeeded) return report.empty() ? "PASS" : report;
        if (stopped()) return "stopped";
        // Falls back on the last echoed entry when the child did not name a failed one.
        const std::string where = !failedEntry.empty() ? failedEntry : entry;
        if (gone) return "FAIL: the board was gone during \"" + where + "\"";
        if (report == "FAIL") return "FAIL: board report";
        if (report == "INCOMPLETE") return "INCOMPLETE: board report";
        if (!failedEntry.empty()) return "FAIL: \"" + failedEntry + "\" failed";
        return "FAIL: status " + std::to_string(status);
    }
};

// Loops because write() may take only part of the text or be interrupted. Any other failure drops
// the rest, and the caller is not told; drain() still parses the text for the table.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// "LABEL: N of M": the progress lines of the runs.
bool progressOf(const std::string& line, int& done, int& total) {
    // Searches from the right, so a label may itself hold a colon or the word "of". In "Scan: 150
    // of 300" the number must end exactly where " of " begins and the total must end the line,
    // which gives 150 and 300. Trailing text or a total of 0 makes it an ordinary line.
    const std::size_t of = line.rfind(" of ");
    const std::size_t colon = line.rfind(": ", of);
    if (of == std::string::npos || colon == std::string::npos) return false;
    char* end = nullptr;
    done = static_cast<int>(std::strtol(line.c_str() + colon + 2, &end, 10));
    if (end != line.c_str() + of) return false;
    total = static_cast<int>(std::strtol(line.c_str() + of + 4, &end, 10));
    return *end == '\0' && total > 0;
}

// Recognises lines of the child's log by their opening words, so these must stay in step with what
// the session writes; the "> " is the echo made by BatchConsole::echo().
void takeLogLine(Board& board, const std::string& line) {
    int done = 0, total = 0;
    if (line.compare(0, 2, "> ") == 0) {
        board.entry = line.substr(2);
        // Progress belongs to one entry. Setting the quarter back to -1 lets the new entry's first
        // progress line be shown even at 0.
        board.progress.clear();
        board.quarter = -1;
    } else if (progressOf(line, done, total)) {
        board.progress = std::to_string(done) + "/" + std::to_string(total);
    } else if (line.compare(0, 14, "Board report: ") == 0) {
        // Keeps the one word after the 14 bytes of "Board report: "; with no space after it, the
        // rest of the line is taken.
        board.report = line.substr(14, line.find(' ', 14) - 14);
    } else if (line.compare(0, 21, "No board with serial ") == 0) {
        board.gone = true;
    }
}

// Picks the entry out of the message batch::run() writes for a failed one. From 's.txt:3: entry
// "READ" failed' it takes READ: the opening mark is 9 bytes long, and the last '" failed' ends the
// name. An empty entry is not taken.
void takeErrorLine(Board& board, const std::string& line) {
    const std::size_t start = line.find(": entry \"");
    const std::size_t end = line.rfind("\" failed");
    if (start != std::string::npos && end != std::string::npos && end > start + 9)
        board.failedEntry = line.substr(start + 9, end - start - 9);
}

// The table on standard error.
class Table {
public:
    // Keeps a reference to the boards, whose number must not change while the table lives: draw()
    // moves the cursor up by that many lines.
    explicit Table(std::vector<Board>& boards) : boards_(boards), terminal_(isatty(STDERR_FILENO) == 1) {
        for (const Board& board : boards) width_ = std::max(width_, board.serial().size());
    }

    // Called after the children are started, so that messages about boards that could not start
    // stand above the table and not inside it.
    void start() {
        std::fprintf(stderr, "%s\n", row("BOARD", "ENTRY", "PROGRESS", "VERDICT").c_str());
        if (terminal_) {
            draw(true);
        } else {
            for (const Board& board : boards_) std::fprintf(stderr, "%s\n", line(board).c_str());
        }
        std::fflush(stderr);
    }

    // After new output: redrawn at most ten times a second on a terminal;
    // elsewhere a line when a board's entry, quarter of progress or verdict changed.
    void update(Board& board, const std::string& entryBefore, const std::string& verdictBefore) {
        if (terminal_) {
            draw(false);
            return;
        }
        int done = 0, total = 0;
        const std::size_t slash = board.progress.find('/');
        if (slash != std::string::npos) {
            done = std::atoi(board.progress.c_str());
            total = std::atoi(board.progress.c_str() + slash + 1);
        }
        // Whole-number division gives steps of a quarter: with a total of 300, 74 gives 0, 75
        // gives 1, 150 gives 2 and 300 gives 4. A line is written only when the step rises above
        // the last one shown, so an entry's progress adds at most five lines.
        const int quarter = total > 0 ? 4 * done / total : -1;
        if (board.entry != entryBefore || board.verdict() != verdictBefore || quarter > board.quarter) {
            board.quarter = quarter;
            std::fprintf(stderr, "%s\n", line(board).c_str());
            std::fflush(stderr);
        }
    }

    // Draws without the time limit, since the last changes may have come within 100 ms of the
    // previous drawing and been passed over.
    void finish() {
        if (terminal_) draw(true);
    }

private:
    std::string row(const std::string& serial, const std::string& entry, const std::string& progress,
                    const std::string& verdict) const {
        char text[512];
        // The entry is padded and also cut to 14 bytes, so a long one does not push the later
        // columns aside. The verdict comes last and needs no width; snprintf cuts the whole row at
        // 511 bytes.
        std::snprintf(text, sizeof text, "%-*s  %-14.14s  %-9s  %s", static_cast<int>(width_), serial.c_str(),
                      entry.c_str(), progress.c_str(), verdict.c_str());
        return text;
    }
    std::string line(const Board& board) const {
        return row(board.serial().empty() ? board.found.place() : board.serial(), board.entry, board.progress,
                   board.verdict());
    }
    void draw(bool now) {
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = time;
        std::string text;
        // Every row ends in a line feed, so the cursor rests just below the table and going up one
        // line per board reaches the first row. Anything else written to standard error between
        // two drawings would put this count out.
        if (drawn_) text += "\x1b[" + std::to_string(boards_.size()) + "A";
        for (const Board& board : boards_) text += "\r\x1b[2K" + line(board) + "\n";
        drawn_ = true;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    std::vector<Board>& boards_;
    bool terminal_;
    // The length of the heading "BOARD", so the column is never narrower than its title.
    std::size_t width_ = 5;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// Only puts the working folder in front, so the file need not exist yet, as realpath() would
// require. When the working folder cannot be read the path comes back unchanged.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return path;
    return std::string(here) + "/" + path;
}

// The database the children store in, named so that it means the same in
// their folders: a relative SQLite file is made absolute.
bool childDatabase(const std::string& option, std::string& database, std::string& error) {
    std::string url = option;
    if (url.empty()) {
        // The variable is resolved here too, and passed on as --database, because a relative file
        // in it would otherwise be looked for from each board's folder.
        const char* fromEnvironment = std::getenv("USB_TESTER_DATABASE");
        if (fromEnvironment == nullptr || *fromEnvironment == '\0') return true;  // the per-user default
        url = fromEnvironment;
    }
    results::Location location;
    if (!results::parseLocation(url, location, error)) return false;
    // With the working folder /data, a target of runs.db becomes sqlite:/data/runs.db; other kinds
    // of database are handed on as written.
    database = location.kind == results::Location::Kind::sqlite ? "sqlite:" + absolute(location.target) : url;
    return true;
}

// Why a board found cannot be tested on its own; empty when it can.
std::string whyNotTested(const board_choice::Connected& board, const std::vector<board_choice::Connected>& all) {
    if (board.serial.empty())
        return "it gives no serial number, so it cannot be told apart from the others; not tested";
    // The list includes the board itself, so a count of 1 is normal. With 2 or more, each board
    // sharing the serial is refused, not just the later ones.
    if (std::count_if(all.begin(), all.end(), [&](const auto& other) { return other.serial == board.serial; }) > 1)
        return "another board gives the same serial number, so they cannot be told apart; not tested";
    // The serial is handed to the child as the value of --board, so it must parse there as a
    // serial and not as another kind of choice. It also names the folder, which rules out a slash
    // and the two names for the current and parent folder.
    board_choice::Choice choice;
    std::string error;
    if (!board_choice::parse(board.serial, choice, error) || choice.kind != board_choice::Choice::Kind::serial ||
        board.serial.find('/') != std::string::npos || board.serial == "." || board.serial == "..")
        return "its serial number cannot name a folder and a board; not tested";
    return std::string();
}

// The station's settings, which every board's session reads from its own
// folder: the working folder's copy goes to a board folder that has none.
constexpr const char* sharedFiles[] = {qa_limits::limitsFile, data_files::dnlFile, data_files::conversionFile};
// 64 MiB, the limit given to the bounded read of each file.
constexpr std::size_t largestSharedFile = 64 << 20;

bool shareSettings(const std::string& folder, std::string& error) {
    for (const char* name : sharedFiles) {
        struct stat status {};
        const std::string own = folder + "/" + name;
        // Skips a file the working folder lacks or the board's folder already has. A board's own
        // copy is therefore never overwritten, and a later change to the shared file does not
        // reach a folder filled by an earlier run.
        if (::stat(name, &status) != 0 || ::stat(own.c_str(), &status) == 0) continue;
        const text_files::Loaded<std::string> read = text_files::readBoundedFile(name, largestSharedFile);
        if (!read.ok()) {
            error = std::string("cannot read ") + name + (read.cause.empty() ? "" : ": " + read.cause);
            return false;
        }
        const text_files::Written written = text_files::writeWholeFile(own.c_str(), read.value);
        if (!written.ok()) {
            error = written.error;
            return false;
        }
    }
    return true;
}

// Starts the session of one board in its folder; false with the reason.
bool startBoard(Board& board, const std::vector<std::string>& arguments, std::string& error) {
    const std::string folder = board.serial();
    // A folder left by an earlier session is used again; the two output files in it are emptied
    // when they are opened below.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!shareSettings(folder, error)) return false;
    board.logFd = ::open((folder + "/" + logFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    board.errorsFd = ::open((folder + "/" + errorsFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (board.logFd < 0 || board.errorsFd < 0) {
        error = "cannot write in the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of the new program, which has only the copies dup2
    // makes, and out of the boards started later. The station closes its own write ends after the
    // fork; if it kept them, drain() would never see the end of the output.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which must stay unchanged until execv has been
    // called.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start a process: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Its own process group: a SIGINT from the terminal reaches the
        // station alone, which hands it on once to every board.
        setpgid(0, 0);
        // The child starts with a copy of the station's handlers. Without the default action, a
        // stop arriving before the exec would only be counted in the child's own memory.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (chdir(folder.c_str()) != 0) _exit(batch::usageError);
        // Starts this same executable whatever name it was called by; a relative program name
        // would no longer resolve after the chdir. If it fails, the message below goes through the
        // pipe into the board's errors file.
        execv("/proc/self/exe", argv.data());
        std::fprintf(stderr, "cannot run the tester: %s\n", std::strerror(errno));
        _exit(batch::usageError);
    }
    ::close(out[1]);
    ::close(err[1]);
    board.pid = pid;
    board.out = out[0];
    board.err = err[0];
    board.running = true;
    return true;
}

// Reads what a child wrote on one of its pipes into its file and its row;
// false at the end of it.
bool drain(Board& board, bool errors) {
    // Reads once per call, and run() calls it only after poll has reported the pipe, so one quiet
    // board does not hold up the others.
    char buffer[1 << 14];
    const ssize_t n = ::read(errors ? board.err : board.out, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    const std::string text(buffer, static_cast<std::size_t>(n));
    // Saved before it is split into lines, so the file also holds a last line that has no line
    // feed.
    writeAll(errors ? board.errorsFd : board.logFd, text);
    std::string& partial = errors ? board.partialErr : board.partialOut;
    partial += text;
    std::size_t start = 0;
    // Handles whole lines only. If "> RE" and then "AD" with its line feed arrive in two reads,
    // the first call finds no line and the second takes "> READ".
    for (std::size_t feed; (feed = partial.find('\n', start)) != std::string::npos; start = feed + 1) {
        const std::string line = partial.substr(start, feed - start);
        if (errors)
            takeErrorLine(board, line);
        else
            takeLogLine(board, line);
    }
    partial.erase(0, start);
    return true;
}

}  // namespace

int run(const batch::Options& options, const char* program) {
    const SessionInfo& session = options.session;
    if (options.file == "-") {
        std::fprintf(stderr, "%s: --each-board needs a session FILE, not standard input (try --help)\n", program);
        return batch::usageError;
    }
    if (session.board.kind != board_choice::Choice::Kind::only) {
        std::fprintf(stderr, "%s: --each-board runs every board: it takes no --board (try --help)\n", program);
        return batch::usageError;
    }
    if (!session.boardName.empty()) {
        std::fprintf(stderr, "%s: --each-board names each board by its serial: it takes no --board-name (try --help)\n",
                     program);
        return batch::usageError;
    }
    // The children run in their own folders, so the session file's path has to be absolute.
    char sessionPath[PATH_MAX];
    if (realpath(options.file.c_str(), sessionPath) == nullptr) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, options.file.c_str(), std::strerror(errno));
        return batch::usageError;
    }
    std::string database, error;
    if (!childDatabase(session.database, database, error)) {
        std::fprintf(stderr, "%s: --database: %s (try --help)\n", program, error.c_str());
        return batch::usageError;
    }

    // Installed before any child starts, so a stop during the start is already counted when the
    // loop begins and is then handed on.
    struct sigaction action {};
    action.sa_handler = onStationStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::vector<board_choice::Connected> found = BoardLink::connected();
    if (found.empty()) {
        std::fprintf(stderr, "%s: no board is connected\n", program);
        return batch::entryFailed;
    }
    // Sized once and never grown: the table keeps a reference to it and the poll loop keeps
    // pointers to its elements.
    std::vector<Board> boards(found.size());
    for (std::size_t n = 0; n < found.size(); ++n) {
        boards[n].found = found[n];
        boards[n].notTested = whyNotTested(found[n], found);
        if (!boards[n].notTested.empty())
            std::fprintf(stderr, "%s: the board at %s: %s\n", program, found[n].place().c_str(),
                         boards[n].notTested.c_str());
    }

    Table table(boards);
    for (Board& board : boards) {
        if (!board.notTested.empty()) continue;
        std::vector<std::string> arguments{program,        "--batch",      sessionPath,   "--board",
                                           board.serial(), "--board-name", board.serial()};
        if (options.keepGoing) arguments.push_back("--keep-going");
        if (!database.empty()) arguments.insert(arguments.end(), {"--database", database});
        if (!session.operatorName.empty()) arguments.insert(arguments.end(), {"--operator", session.operatorName});
        if (!startBoard(board, arguments, error)) {
            // A board that could not be started is treated as not tested, and the others still
            // run.
            board.notTested = error;
            std::fprintf(stderr, "%s: %s: %s\n", program, board.serial().c_str(), error.c_str());
        }
    }

    table.start();
    // How many of the received signals have been handed on; starting at 0 makes the loop's first
    // pass catch up with earlier ones.
    int forwarded = 0;
    for (;;) {
        // Built anew on each pass because pipes drop out as they end. Entry n of one list belongs
        // to entry n of the other, where true marks standard error.
        std::vector<pollfd> watched;
        std::vector<std::pair<Board*, bool>> whose;
        for (Board& board : boards) {
            if (board.out >= 0) {
                watched.push_back({board.out, POLLIN, 0});
                whose.emplace_back(&board, false);
            }
            if (board.err >= 0) {
                watched.push_back({board.err, POLLIN, 0});
                whose.emplace_back(&board, true);
            }
        }
        // Reached when both pipes of every started board have ended, or at once when none could be
        // started.
        if (watched.empty()) break;
        // A signal ends the wait early; one that arrives just before it is noticed after 100 ms at
        // the latest.
        const int ready = ::poll(watched.data(), watched.size(), 100);
        // A stop signal goes on to every board, each time it comes.
        for (; forwarded < signalsReceived; ++forwarded)
            for (Board& board : boards)
                if (board.running) kill(board.pid, lastSignal);
        // After a timeout or an interrupted wait there are no results to look at.
        if (ready <= 0) continue;
        for (std::size_t n = 0; n < watched.size(); ++n) {
            // Any event leads to a read, including a hang-up with no data left, which drain() then
            // reports as the end.
            if (watched[n].revents == 0) continue;
            Board& board = *whose[n].first;
            const bool errors = whose[n].second;
            // Copied before drain() changes the board, so that update() can tell whether there is
            // something new to write.
            const std::string entryBefore = board.entry, verdictBefore = board.verdict();
            if (!drain(board, errors)) {
                ::close(errors ? board.err : board.out);
                (errors ? board.err : board.out) = -1;
                // Waits for both pipes, because output can still be unread on one after the other
                // has closed. Only then is the child reaped, its status set and its files closed.
                if (board.out < 0 && board.err < 0) {
                    int status = 0;
                    while (waitpid(board.pid, &status, 0) < 0 && errno == EINTR) {
                    }
                    // A child killed by SIGINT gives 128 + 2 = 130, the same as
                    // batch::interrupted, so Board::stopped() covers both a session that stopped
                    // itself and one that was killed. SIGKILL gives 137 and counts as a failure.
                    board.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    board.running = false;
                    ::close(board.logFd);
                    ::close(board.errorsFd);
                }
            }
            table.update(board, entryBefore, verdictBefore);
        }
    }
    table.finish();

    // The summary.
    std::size_t passed = 0;
    // Each board falls into one group, and the untested ones are sorted out first because they
    // have no exit status.
    std::string failed, notTested;
    bool stopped = false;
    for (const Board& board : boards) {
        const std::string name = board.serial().empty() ? board.found.place() : board.serial();
        if (!board.notTested.empty())
            notTested += (notTested.empty() ? "" : ", ") + name;
        else if (board.passed())
            ++passed;
        else if (board.stopped())
            stopped = true;
        else
            failed += "\n  " + name + ": " + board.verdict();
    }
    std::fprintf(stderr, "%zu of %zu boards passed\n", passed, boards.size());
    if (!failed.empty()) std::fprintf(stderr, "Failed:%s\n", failed.c_str());
    if (!notTested.empty()) std::fprintf(stderr, "Not tested: %s\n", notTested.c_str());
    // A stop decides the result even if every board had already passed. When only a child was
    // signalled, lastSignal is still 0 and the status is batch::interrupted.
    if (signalsReceived > 0 || stopped) {
        std::fprintf(stderr, "Stopped: each board's files are as its session left them\n");
        return lastSignal == SIGTERM ? batch::terminated : batch::interrupted;
    }
    // Compared with all the boards found, so an untested one also prevents success: two passes and
    // one board without a serial give "2 of 3 boards passed" and status 1.
    return passed == boards.size() ? batch::succeeded : batch::entryFailed;
}

}  // namespace station
