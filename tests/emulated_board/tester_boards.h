// usb_tester started on several emulated boards through the real libusb
// stack, in a folder of its own and with no display, run to its end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

struct TesterOnBoards {
    // boards: the emulated board's options (--board SERIAL=MODEL, -e ...);
    // tester: usb_tester's arguments.
    TesterOnBoards(const std::string& folder, const std::vector<std::string>& boards,
                   const std::vector<std::string>& tester, double seconds = 120)
        : dir(folder), record(folder + "/record.txt") {
        std::filesystem::create_directories(dir);
        std::vector<std::string> argv{"env",          "-u",       "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                      EMULATED_BOARD, "--record", record};
        argv.insert(argv.end(), boards.begin(), boards.end());
        argv.push_back("--");
        argv.push_back(USB_TESTER);
        argv.insert(argv.end(), tester.begin(), tester.end());
        Program program(argv, dir, Stdout::Pipe);
        status = program.waitExit(seconds);
        out = program.output();
        errors = program.errors();
    }
    // The record's lines that start with prefix.
    std::vector<std::string> seen(const std::string& prefix) const {
        return test_text::linesStartingWith(record, prefix);
    }
    // Whether any board saw a set-up or a transfer.
    bool anyBoardTalkedTo() const {
        for (const std::string& line : splitLines(readFile(record)))
            for (const char* request : {" config ", " claim ", " out ", " in "})
                if ((" " + line + " ").find(request) != std::string::npos) return true;
        return false;
    }

    std::string dir, record;
    int status = -1;
    std::string out, errors;
};

}  // namespace e2e
