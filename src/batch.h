// The batch front end: runs a session file through the engine with no window
// and no display. Standard output gets the session's log (each entry echoed,
// then what the terminal would show); errors go to standard error.
#pragma once
#include <cstdio>
#include <string>

namespace batch {

struct Options {
    std::string file;  // "-" for standard input
    bool keepGoing = false;
    std::string boardName;  // --board-name
};

// Exit statuses.
constexpr int succeeded = 0;
constexpr int entryFailed = 1;
constexpr int usageError = 2;
constexpr int interrupted = 130;  // SIGINT
constexpr int terminated = 143;   // SIGTERM

// Runs the session. `program` names the program in messages.
int run(const Options& options, const char* program);

}  // namespace batch
