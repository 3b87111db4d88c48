// In-process window tests: the toolkit runs for real (under Xvfb), the tests
// run inside its event loop, and every modal box is recorded instead of shown.
#pragma once
// wx/weakref.h uses std::is_base_of without including it
#include <type_traits>

#include <wx/weakref.h>
#include <wx/wx.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_text.h"
#include "window/base.h"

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

using test_text::readFile;
using test_text::splitLines;
inline std::vector<std::string> readLines(const std::string& path) { return splitLines(readFile(path)); }

// Runs `action` from inside the event loop's next yield, as a user's input would arrive.
void duringNextYield(std::function<void()> action);

// Each test gets a fresh working directory and a fresh window.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    MainWND& window() { return *frame; }
    const AcquisitionState& state() const { return frame->engine().state(); }
    // As the operator reads it: during a command, also what reaches the
    // terminal at its next update.
    std::string terminalText() const { return frame->terminalContents(); }
    std::vector<std::string> terminalLines() const { return splitLines(terminalText()); }
    // Types the text into the entry and presses Enter.
    void enter(const wxString& text);
    // Every pedestal in memory set to `value`, through PED_DATA.txt and loadped
    // as an operator would; the file is removed after.
    void loadPedestals(std::int32_t value);
    // What entering the text writes to standard output.
    std::string stdoutOfEntering(const wxString& text) {
        return test_text::stdoutOf([&] { enter(text); });
    }

    wxWeakRef<MainWND> frame;
    std::unique_ptr<ScratchWorkingDirectory> directory;
};

}  // namespace gui_test
