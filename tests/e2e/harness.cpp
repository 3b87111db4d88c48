/*
 * Runs the programs under test as child processes, collects what they print and drives their X
 * windows through xdotool. Each child writes to a terminal or pipe that a reader thread empties
 * into stdout.txt and a locked string, while standard error goes straight to a file. Window
 * actions start a short-lived helper process and wait for it. The window has to be found before
 * anything is typed or clicked, since that search stores the id the actions use. When a launcher
 * starts the real program, its process id has to be adopted before the search.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

namespace {

constexpr const char* windowTitle = "USB tester";

// exec with argv; never returns.
[[noreturn]] void execArgs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit leaves the forked copy of the parent's stdio buffers
    // and exit handlers alone, and 127 is the shell's status for a command it cannot run.
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

// Waits for pid up to the deadline; true with *status set when it ended.
bool waitUntil(pid_t pid, int* status, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        // An interrupted call is retried; another error, such as a child already reaped, ends the
        // wait at once.
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) return false;
        usleep(20 * 1000);
    }
}

// Follows the shell: exit(2) gives 2, death by SIGKILL (9) gives 128 + 9 = 137. A program that
// catches SIGINT and exits with 130 looks the same as one killed by it.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Keyboard focus is one per display: tests running in parallel on the same
// X server take turns for focus and typing.
class InputLock {
public:
    InputLock() {
        std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "none";
        // Keeps the display name from adding directories to the path: ":99" gives
        // /tmp/usb_tester_e2e_input_99.lock.
        for (char& c : display)
            if (c == '/' || c == ':') c = '_';
        fd_ = open(("/tmp/usb_tester_e2e_input" + display + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~InputLock() {
        // Closing releases the lock; the file stays for the next holder. Helpers started meanwhile
        // inherit the descriptor, but run has reaped them by now.
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_;
};

}  // namespace

// The directory is named after the running test and emptied on each call, so a second call in one
// test deletes the files of the first. Tests with several cases make subdirectories instead.
std::string scratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "run";
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = fs::path(E2E_SCRATCH_ROOT) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `what` must not be empty,
// because the search advances by its length.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// pred runs at least once, even with zero seconds, and once more after the last sleep. The
// deadline is checked only between calls, so a slow pred can overrun it.
bool waitFor(const std::function<bool()>& pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        usleep(50 * 1000);
    }
}

int openFds(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

std::string environmentOf(pid_t pid, const std::string& name) {
    const std::string all = readFile("/proc/" + std::to_string(pid) + "/environ");
    // The "=" keeps a search for DISPLAY from matching a longer name that starts the same way. A
    // variable set to nothing returns "", which differs from "(unset)".
    const std::string key = name + "=";
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        if (all.compare(at, key.size(), key) == 0) return all.substr(at + key.size(), end - at - key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "(unset)";
}

Run run(const std::vector<std::string>& argv, double seconds) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execArgs(argv);
    }
    // While the parent held a write end, read would never see the end of the output and each call
    // would last until its deadline.
    close(fds[1]);
    std::string out;
    char buf[512];
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The short poll lets the deadline be noticed even when the child prints nothing.
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // The output can end before the process does, so it gets five more seconds to exit.
    if (!waitUntil(pid, &status, 5)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return {exitCode(status), out};
}

Program::Program(const std::vector<std::string>& argv, const std::string& dir, Stdout out) : dir_(dir) {
    int slave = -1;
    if (out == Stdout::Pipe) {
        int fds[2];
        // dup2 clears close-on-exec on the copy, so the child keeps its standard output while
        // other processes started by the test do not hold the pipe open.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        master_ = fds[0];
        slave = fds[1];
    } else {
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);  // no "\r\n" for "\n"
        tcsetattr(slave, TCSANOW, &t);
    }
    const int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        // The program's runs go to a database in its directory unless the test chose one.
        if (getenv("USB_TESTER_DATABASE") == nullptr)
            setenv("USB_TESTER_DATABASE", (dir + "/results.sqlite").c_str(), 1);
        // A session of its own keeps Ctrl-C in the test's terminal from reaching the program
        // directly.
        setsid();
        dup2(slave, 1);
        dup2(err, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        ::close(master_);
        ::close(slave);
        execArgs(argv);
    }
    ::close(slave);
    ::close(err);
    // Windows are searched by owner_, which is the child itself until adoptLaunchedChild names
    // another process; pid_ stays the one to wait for.
    owner_ = pid_;
    reader_ = std::thread([this] { pump(); });
}

// Reads all the time, so the child does not block on a full pipe or terminal while a test waits
// for something else.
void Program::pump() {
    std::ofstream copy(dir_ + "/stdout.txt", std::ios::binary);
    char buf[4096];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        // A closed pipe gives 0 here, a Linux terminal without writers -1 with EIO.
        if (n <= 0) break;  // every writer has gone
        copy.write(buf, n);
        copy.flush();
        std::lock_guard<std::mutex> g(lock_);
        out_.append(buf, size_t(n));
    }
    drained_ = true;
}

// The reader must be joined before master_ is closed, since it polls that descriptor. The owner is
// killed separately, as killing a launcher need not end the program it started.
Program::~Program() {
    if (!exited_ && pid_ > 0) {
        kill(owner_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
}

bool Program::waitForWindow(double seconds) {
    return waitFor(
        [&] {
            if (!running()) return false;
            // The title names the board and an emulated board after "USB tester";
            // the plot window, "USB tester: plots", is not the main window.
            const Run r = run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(owner_), "--name",
                               std::string("^") + windowTitle + "( - .+)?( \\(EMULATED board: .+\\))?$"});
            std::istringstream ids(r.out);
            if (!(ids >> window_)) return false;
            std::string name = run({"xdotool", "getwindowname", window_}).out;
            while (!name.empty() && name.back() == '\n') name.pop_back();
            // Kept for close(), which asks for the window by its full title.
            title_ = name;
            return true;
        },
        seconds);
}

// The lock is held from focus to Return, so another test cannot take the focus halfway through the
// text.
void Program::enter(const std::string& text) {
    InputLock turn;
    run({"xdotool", "windowfocus", "--sync", window_});
    // The entry keeps its text after some commands: empty it first.
    run({"xdotool", "key", "--clearmodifiers", "End"});
    // Clears up to 40 characters, which bounds the text that may be left in the entry.
    run({"xdotool", "key", "--delay", "2", "--repeat", "40", "BackSpace"});
    // The "--" lets text that begins with a dash be typed rather than read as an option.
    if (!text.empty()) run({"xdotool", "type", "--delay", "15", "--", text});
    run({"xdotool", "key", "Return"});
}

void Program::key(const std::string& keysym) {
    InputLock turn;
    run({"xdotool", "windowfocus", "--sync", window_});
    run({"xdotool", "key", "--clearmodifiers", keysym});
}

void Program::click(int x, int y) {
    InputLock turn;
    run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
}

bool Program::shows(const std::string& namePattern) {
    return !run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(owner_), "--name", namePattern})
                .out.empty();
}

// Looks the window up on each call, so it reaches windows other than window_. Without a match no
// key is sent and nothing is reported.
void Program::keyIn(const std::string& namePattern, const std::string& keysym) {
    InputLock turn;
    std::istringstream ids(
        run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(owner_), "--name", namePattern})
            .out);
    std::string id;
    if (!(ids >> id)) return;
    run({"xdotool", "windowfocus", "--sync", id});
    run({"xdotool", "key", "--clearmodifiers", keysym});
}

bool Program::close() { return closeWindowTitled(title_.empty() ? std::string(windowTitle) : title_); }

bool Program::closeWindowTitled(const std::string& title) {
    return run({WM_CLOSE_PATH, "--pid", std::to_string(owner_), title}).status == 0;
}

bool Program::running() {
    if (exited_) return false;
    int status = 0;
    // A child can be reaped only once, so its status is stored here for waitExit, and exited_
    // keeps the destructor from signalling a process id that may have been reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = exitCode(status);
        return false;
    }
    return true;
}

// Returns the exit code, or -1 when the time ran out, even if the program ends during the extra
// wait. Real codes are never negative, so -1 cannot be mistaken for one.
int Program::waitExit(double seconds) {
    if (exited_) return status_;
    int status = 0;
    if (waitUntil(pid_, &status, seconds)) {
        exited_ = true;
        status_ = exitCode(status);
        // The reader ends once it has taken everything written to the terminal.
        waitFor([&] { return bool(drained_); }, 10);
        return status_;
    }
    // Left for the report: the program's windows at the moment it was given up.
    std::ofstream(dir_ + "/hung.txt")
        << run({"xdotool", "search", "--all", "--pid", std::to_string(owner_), "--name", ".*"}).out << "visible:\n"
        << run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(owner_), "--name", ".*"}).out;
    // Still a failure, but worth knowing: does any other X event end it?
    run({"xdotool", "mousemove", "--window", window_, "5", "5"});
    if (waitUntil(pid_, &status, 10)) {
        std::ofstream(dir_ + "/hung.txt", std::ios::app)
            << "ended after a mouse move, status " << exitCode(status) << "\n";
        exited_ = true;
        return -1;
    }
    kill(owner_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
    return -1;
}

std::string Program::output() {
    // The reader thread may be appending, so the copy is made under the lock.
    std::lock_guard<std::mutex> g(lock_);
    return out_;
}

std::string Program::errors() const { return readFile(dir_ + "/stderr.txt"); }

bool adoptLaunchedChild(Program& launcher, const std::string& record, double seconds) {
    return waitFor(
        [&] {
            std::istringstream in(readFile(record));
            std::string word;
            pid_t child = -1;
            // Expects the record to begin with "child" and a process id, so "child 4242" makes
            // 4242 the window owner. A record still empty is read again on the next try.
            if (in >> word >> child && word == "child" && child > 0) {
                launcher.setWindowOwner(child);
                return true;
            }
            return false;
        },
        seconds);
}

bool hasSanitizerReport(const std::string& err) {
    return err.find("ERROR: AddressSanitizer") != std::string::npos ||
           err.find("ERROR: LeakSanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

}  // namespace e2e
