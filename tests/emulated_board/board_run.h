// One usb_tester started against the emulated board, in a directory of its
// own, with what the board recorded and the files the tester wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

class BoardRun {
public:
    // options go to the board before its directives (such as --model FILE).
    BoardRun(const std::string& where, const std::vector<std::string>& directives,
             const std::vector<std::string>& options = {})
        : dir(where) {
        std::filesystem::create_directories(dir);
        record = dir + "/board.txt";
        std::vector<std::string> argv{EMULATED_BOARD, "--record", record};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const auto& d : directives) {
            argv.push_back("-e");
            argv.push_back(d);
        }
        argv.push_back("--");
        argv.push_back(USB_TESTER);
        program = std::make_unique<Program>(argv, dir);
    }

    bool started() { return adoptLaunchedChild(*program, record) && program->waitForWindow(); }

    // Record lines starting with prefix.
    std::vector<std::string> seen(const std::string& prefix) const {
        return test_text::linesStartingWith(record, prefix);
    }

    std::string file(const std::string& name) const { return readFile(dir + "/" + name); }

    // Closes the window like a user and expects a clean end.
    void finish() {
        ASSERT_TRUE(program->close());
        EXPECT_EQ(program->waitExit(), 0);
        EXPECT_FALSE(hasSanitizerReport(program->errors())) << program->errors();
    }

    std::string dir;
    std::string record;
    std::unique_ptr<Program> program;
};

}  // namespace e2e
