#include "batch/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/console.h"
#include "engine/engine.h"
#include "logic/formats/output_file.h"

namespace batch {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
    // A second SIGINT ends the program at once; the files keep what was
    // flushed, and no temporary file of a table being replaced is left.
    if (stopSignal != 0 && signal == SIGINT) {
        text_files::removeTemporaryFiles();
        _exit(interrupted);
    }
    stopSignal = signal;
}

bool blankOrComment(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// Session lines read straight from the file: a signal ends a read that
// waits (a fifo with an idle writer), and a line is held only up to
// longestEntry, whatever the file holds.
class SessionReader {
public:
    enum class Result { line, tooLong, end, failed, interrupted };

    explicit SessionReader(int fd) : fd_(fd), buffer_(new char[chunk]) {}

    // The next line without its line feed; for tooLong, its first
    // longestEntry bytes, returned as soon as the line is known to be too
    // long (a file without line feeds is not read to its end first).
    Result next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (start_ == end_) {
                if (atEnd_) return any ? finish(line) : Result::end;
                if (!waitForInput()) return Result::interrupted;
                const ssize_t got = ::read(fd_, buffer_.get(), chunk);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    error_ = errno;
                    return Result::failed;
                }
                start_ = 0;
                end_ = static_cast<std::size_t>(got);
                atEnd_ = got == 0;
                continue;
            }
            const char* first = buffer_.get() + start_;
            const void* feed = std::memchr(first, '\n', end_ - start_);
            const std::size_t length =
                feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - first) : end_ - start_;
            start_ += length + (feed != nullptr ? 1 : 0);
            if (skipping_) {
                // The rest of a line already refused.
                skipping_ = feed == nullptr;
                continue;
            }
            any = true;
            line.append(first, std::min(length, longestEntry + 1 - line.size()));
            if (line.size() > longestEntry) {
                line.resize(longestEntry);
                skipping_ = feed == nullptr;
                return Result::tooLong;
            }
            if (feed != nullptr) return finish(line);
        }
    }
    int error() const { return error_; }

private:
    static constexpr std::size_t chunk = 1 << 16;
    // Until the file has something to read; false when a stop signal came
    // first. The signals are let in only inside ppoll, so one that arrives
    // just before the wait is not lost.
    bool waitForInput() {
        sigset_t stops, previous;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigprocmask(SIG_BLOCK, &stops, &previous);
        pollfd input{fd_, POLLIN, 0};
        while (stopSignal == 0 && ::ppoll(&input, 1, nullptr, &previous) < 0 && errno == EINTR) {
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return stopSignal == 0;
    }
    static Result finish(std::string& line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Result::line;
    }

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool skipping_ = false;
    int error_ = 0;
};

// Opens the session file; a signal while the open waits (a fifo with no
// writer yet) ends the wait. -1 with errno set when it cannot be read.
int openSession(const std::string& name) {
    for (;;) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat status {};
            if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
                ::close(fd);
                errno = EISDIR;
                return -1;
            }
            return fd;
        }
        if (errno != EINTR || stopSignal != 0) return -1;
    }
}

int stopStatus() { return stopSignal == SIGTERM ? terminated : interrupted; }

// Whether two descriptors are the same terminal.
bool sameTerminal(int one, int other) {
    struct stat a {
    }, b{};
    return isatty(one) && isatty(other) && fstat(one, &a) == 0 && fstat(other, &b) == 0 && a.st_rdev == b.st_rdev;
}

// The terminal's width on standard error; 80 when it does not say.
std::size_t terminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

void BatchConsole::write(std::string_view text) {
    if (text.empty()) return;
    lineOpen_ = text.back() != '\n';
    toLog(text);
}

void BatchConsole::toLog(std::string_view text) {
    const bool redraw = sharesTerminal_ && progressShown_ > 0;
    if (redraw) clearProgress();
    std::fwrite(text.data(), 1, text.size(), log_);
    // Below the log's last whole line; after half a line, at the next progress.
    if (redraw && !lineOpen_) {
        std::fflush(log_);
        drawProgress();
    }
}

void BatchConsole::progress(std::string_view text, Progress kind) {
    // What a run came to is the log's closing line.
    if (kind == Progress::last || progressDisplay_ == ProgressDisplay::none) return;
    if (progressDisplay_ == ProgressDisplay::inPlace) {
        progressText_.assign(text.data(), text.size());
        if (!(sharesTerminal_ && lineOpen_)) drawProgress();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (kind == Progress::routine && now - lastProgressLine_ < progressLineInterval) return;
    lastProgressLine_ = now;
    std::fflush(log_);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// Carriage return and spaces only: no terminal needs to know an escape
// sequence, and a line cut to the width never wraps.
void BatchConsole::drawProgress() {
    if (sharesTerminal_) std::fflush(log_);
    const std::size_t width = std::min(progressText_.size(), terminalColumns() - 1);
    std::string line = "\r" + progressText_.substr(0, width);
    if (progressShown_ > width) line.append(progressShown_ - width, ' ');
    std::fwrite(line.data(), 1, line.size(), stderr);
    progressShown_ = width;
}

void BatchConsole::clearProgress() {
    if (progressShown_ == 0) return;
    std::string blank = "\r";
    blank.append(progressShown_, ' ');
    blank += '\r';
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    progressShown_ = 0;
}

void BatchConsole::keepAlive() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ < std::chrono::milliseconds(100)) return;
    std::fflush(log_);
    lastFlush_ = now;
}

bool BatchConsole::stopRequested() { return stopSignal != 0; }

void BatchConsole::error(std::string_view message, std::string_view) { toStderr(message); }

void BatchConsole::quietFailure(std::string_view message) { toStderr(message); }

void BatchConsole::transportDiagnostic(std::string_view text, transport_diagnostics::Kind kind) {
    if (kind == transport_diagnostics::Kind::routine && !verbose_) return;
    clearProgress();
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void BatchConsole::echo(std::string_view entry) {
    endLine();
    toLog("> " + shownEntry(entry) + "\n");
    lastProgressLine_ = std::chrono::steady_clock::now();
}

void BatchConsole::endLine() {
    if (lineOpen_) {
        lineOpen_ = false;
        toLog("\n");
    }
    std::fflush(log_);
}

void BatchConsole::endEntry() {
    clearProgress();
    progressText_.clear();
    endLine();
}

void BatchConsole::toStderr(std::string_view message) {
    clearProgress();
    std::fflush(log_);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal ends a read of the session file that waits.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::string shownEntry(std::string_view entry) {
    std::string shown;
    shown.reserve(entry.size());
    for (const char c : entry) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

int run(const Options& options, const char* program) {
    const bool fromStdin = options.file == "-";
    const std::string source = fromStdin ? std::string("standard input") : options.file;
    // Closed standard input would otherwise be taken by the log's descriptor below.
    if (fromStdin && fcntl(STDIN_FILENO, F_GETFL) < 0) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, source.c_str(), std::strerror(errno));
        return usageError;
    }
    installSignalHandlers();
    const int sessionFd = fromStdin ? STDIN_FILENO : openSession(options.file);
    if (sessionFd < 0) {
        if (stopSignal != 0) return stopStatus();
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, options.file.c_str(), std::strerror(errno));
        return usageError;
    }

    // The session's log is standard output; a closed one would be taken by
    // the first file a run opens.
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        std::fprintf(stderr, "%s: cannot set up standard output: %s\n", program, std::strerror(errno));
        if (!fromStdin) ::close(sessionFd);
        return usageError;
    }

    BatchConsole console(stdout, options.verbose);
    console.showProgress(
        isatty(STDERR_FILENO) ? BatchConsole::ProgressDisplay::inPlace : BatchConsole::ProgressDisplay::lines,
        sameTerminal(STDOUT_FILENO, STDERR_FILENO));
    Engine engine(console);
    engine.setSession(options.session);
    SessionReader reader(sessionFd);
    int status = succeeded;
    std::string line;
    int readError = 0;
    for (long number = 1; stopSignal == 0; ++number) {
        const SessionReader::Result result = reader.next(line);
        if (result == SessionReader::Result::end || result == SessionReader::Result::interrupted) break;
        if (result == SessionReader::Result::failed) {
            readError = reader.error();
            break;
        }
        if (blankOrComment(line)) continue;
        bool ok = false;
        std::string reason;
        if (result == SessionReader::Result::tooLong) {
            // Not run: shown cut, as much as names it.
            line.resize(shownOfLongEntry);
            console.echo(line + "...");
            reason = ": longer than " + std::to_string(longestEntry) + " characters";
            line += "...";
        } else {
            console.echo(line);
            ok = engine.enter(line);
            if (!ok && !engine.failureReason().empty()) reason = ": " + shownEntry(engine.failureReason());
        }
        console.endEntry();
        if (stopSignal != 0) break;
        if (!ok) {
            console.message(std::string(program) + ": " + source + ":" + std::to_string(number) + ": entry \"" +
                            shownEntry(line) + "\" failed" + reason);
            status = entryFailed;
            if (!options.keepGoing) break;
        }
    }
    console.endEntry();
    std::fflush(stdout);
    if (!fromStdin) ::close(sessionFd);
    if (readError != 0) {
        // A session cut short by a read error is not a session that ran.
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, source.c_str(), std::strerror(readError));
        if (status == succeeded) status = usageError;
    }
    if (stopSignal != 0) return stopStatus();
    return status;
}

}  // namespace batch
