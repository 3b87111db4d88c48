#include "batch/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string_view>

#include "engine/console.h"
#include "engine/engine.h"

namespace batch {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
    // A second SIGINT ends the program at once; the files keep what was flushed.
    if (stopSignal != 0 && signal == SIGINT) _exit(interrupted);
    stopSignal = signal;
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool blankOrComment(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

void BatchConsole::write(std::string_view text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), log_);
    lineOpen_ = text.back() != '\n';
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

void BatchConsole::echo(std::string_view entry) {
    endLine();
    std::fprintf(log_, "> %.*s\n", static_cast<int>(entry.size()), entry.data());
}

void BatchConsole::endLine() {
    if (lineOpen_) std::fputc('\n', log_);
    lineOpen_ = false;
    std::fflush(log_);
}

void BatchConsole::toStderr(std::string_view message) {
    std::fflush(log_);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

int run(const Options& options, const char* program) {
    std::ifstream file;
    const bool fromStdin = options.file == "-";
    if (!fromStdin) {
        struct stat status {};
        if (stat(options.file.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            errno = EISDIR;
        else
            file.open(options.file);
        if (!file.is_open()) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", program, options.file.c_str(), std::strerror(errno));
            return usageError;
        }
    }
    std::istream& in = fromStdin ? std::cin : file;
    const std::string source = fromStdin ? std::string("standard input") : options.file;

    // The transport prints its diagnostics on standard output: they go to
    // standard error, so that standard output is the session's log alone.
    const int logFd = dup(STDOUT_FILENO);
    std::FILE* log = logFd >= 0 ? fdopen(logFd, "w") : nullptr;
    if (log == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "%s: cannot set up standard output: %s\n", program, std::strerror(errno));
        return usageError;
    }
    installSignalHandlers();

    BatchConsole console(log);
    Engine engine(console);
    engine.setSession(options.session);
    int status = succeeded;
    std::string line;
    for (long number = 1; stopSignal == 0 && std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (blankOrComment(line)) continue;
        console.echo(line);
        const bool ok = engine.enter(line);
        console.endLine();
        if (stopSignal != 0) break;
        if (!ok) {
            std::fprintf(stderr, "%s: %s:%ld: entry \"%s\" failed\n", program, source.c_str(), number, line.c_str());
            status = entryFailed;
            if (!options.keepGoing) break;
        }
    }
    console.endLine();
    std::fclose(log);
    if (in.bad()) {
        // A session cut short by a read error is not a session that ran.
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, source.c_str(), std::strerror(errno));
        if (status == succeeded) status = usageError;
    }
    if (stopSignal == SIGINT) return interrupted;
    if (stopSignal == SIGTERM) return terminated;
    return status;
}

}  // namespace batch
