// In-process window tests: the toolkit runs for real (under Xvfb), the tests
// run inside its event loop, and every modal box is recorded instead of shown.
#pragma once
#include <type_traits>  // wx/weakref.h uses std::is_base_of without including it
#include <wx/weakref.h>
#include <wx/wx.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base.h"

namespace gui_test {

struct ShownBox {
    std::string message;
    std::string caption;  // UTF-8
    long style;
};

void installBoxRecorder();

// Runs `action` while the next box is up, as input arriving during its modal loop would.
void whileNextBoxIsShown(std::function<void()> action);

// Boxes shown since the last call; each was answered with OK.
std::vector<ShownBox> takeBoxes();

std::vector<std::string> readLines(const std::string& path);
std::string readFile(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);

// Runs `action` from inside the event loop's next yield, as a user's input would arrive.
void duringNextYield(std::function<void()> action);

// Each test gets a fresh working directory and a fresh window.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    MainWND& window() { return *frame; }
    std::string terminalText() const { return std::string(frame->terminal->GetValue().utf8_str()); }
    std::vector<std::string> terminalLines() const { return splitLines(terminalText()); }
    // Types the text into the entry and presses Enter.
    void enter(const wxString& text);
    void startCapturingStdout();
    std::string capturedStdout();

    wxWeakRef<MainWND> frame;
    std::string directory;
    std::string previousDirectory;
    bool capturing = false;
};

}  // namespace gui_test
