// Driving the real tester programs from outside: start one in a scratch
// directory, type into its window through XTest, watch its files and standard
// output, close it like a window manager and collect its exit status.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_text.h"

namespace e2e {

// A fresh, empty directory named after the running test (kept afterwards for
// inspection).
std::string scratchDir();

using test_text::fileExists;
using test_text::readFile;
using test_text::splitLines;
using test_text::writeText;
size_t count(const std::string& text, const std::string& what);

// Polls pred every 50 ms until it holds or seconds have passed.
bool waitFor(const std::function<bool()>& pred, double seconds);

// Open descriptors of a process, from /proc.
int openFds(pid_t pid);
// The value of a variable in a process's environment, from /proc; "(unset)" when it has none.
std::string environmentOf(pid_t pid, const std::string& name);

// Runs a helper program to completion (bounded), returning its exit status and
// standard output.
struct Run {
    int status;
    std::string out;
};
Run run(const std::vector<std::string>& argv, double seconds = 20);

// Where a program's standard output goes: a pseudo-terminal, which the C
// library line-buffers, or a pipe, which it buffers in blocks unless the
// program flushes.
enum class Stdout { Terminal, Pipe };

// One program under test, with USB_TESTER_DATABASE set to results.sqlite in
// its directory unless the test set it. By default standard output goes to a
// pseudo-terminal, so the test sees each line as soon as it is written; it is
// also copied to stdout.txt in the directory. Standard error goes to
// stderr.txt there.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::string& dir, Stdout out = Stdout::Terminal);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // The process owning the window, when the started program is a launcher.
    void setWindowOwner(pid_t owner) { owner_ = owner; }
    pid_t windowOwner() const { return owner_; }

    // Waits until the main window ("USB tester", then the board's name or
    // that it is emulated) is mapped.
    bool waitForWindow(double seconds = 60);
    // The main window's title, once waitForWindow found it.
    const std::string& title() const { return title_; }
    // Empties the entry, types text and presses Enter.
    void enter(const std::string& text);
    // Presses one key (an X keysym name such as "Escape") in the window.
    void key(const std::string& keysym);
    // Clicks at a point of the window, in its own coordinates.
    void click(int x, int y);
    // Whether a window of the program whose name matches the pattern is shown.
    bool shows(const std::string& namePattern);
    // Presses one key in the program's window whose name matches the pattern.
    void keyIn(const std::string& namePattern, const std::string& keysym);
    // Sends WM_DELETE_WINDOW to the window.
    bool close();
    // Sends WM_DELETE_WINDOW to the program's windows with exactly this title.
    bool closeWindowTitled(const std::string& title);
    // Exit status, or -1 when the program did not end in time (it is killed).
    int waitExit(double seconds = 60);
    bool running();

    std::string output();
    std::string errors() const;

private:
    void pump();

    pid_t pid_ = -1;
    pid_t owner_ = -1;
    std::string dir_;
    std::string window_;
    std::string title_;  // the main window's title, as found
    int master_ = -1;    // our end of the program's standard output
    int status_ = -1;
    bool exited_ = false;
    std::mutex lock_;
    std::string out_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drained_{false};
    std::thread reader_;
};

// The emulated board's launcher writes "child PID" first in its record; the
// child owns the window.
bool adoptLaunchedChild(Program& launcher, const std::string& record, double seconds = 20);

// A sanitizer's report in a program's standard error.
bool hasSanitizerReport(const std::string& err);

}  // namespace e2e
