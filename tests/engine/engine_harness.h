// Engine tests: the engine runs with a console that records what the window
// would show, in a scratch working directory of its own, with no display.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_facts.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "pedestal_file.h"
#include "scratch_dir.h"
#include "test_text.h"

namespace engine_test {

struct Box {
    std::string message;
    std::string caption;
    bool operator==(const Box& other) const { return message == other.message && caption == other.caption; }
};
std::ostream& operator<<(std::ostream& out, const Box& box);

// A console that keeps the terminal as the window's would be (a clearing
// empties it), counts the entry's clearings, records the boxes, and runs the
// test's actions at the keep-alives, where the window sees the user's input.
class RecordingConsole : public Console {
public:
    std::string terminal;
    int terminalClears = 0;
    int entryClears = 0;
    int tableChanges = 0;
    int plotRequests = 0;
    std::vector<Box> boxes;
    std::vector<std::string> quietFailures;
    // Whether openPlots finds a plot window to show.
    bool plotsAvailable = false;
    // What stopRequested answers; the window's Esc sets it during a run.
    bool stopAsked = false;
    // Whether a run without a count may start, as in the window.
    bool runsStoppableAtWill = false;
    // Each progress line the entries gave, in order, and its kind.
    std::vector<std::string> progressTexts;
    std::vector<Progress> progressKinds;

    // Runs `action` at every tablesChanged, after counting it.
    std::function<void()> atTablesChanged;
    // Runs `action` at every keep-alive from now on (until replaced).
    void atEachKeepAlive(std::function<void()> action) { eachKeepAlive_ = std::move(action); }
    // Runs `action` once, at the next keep-alive.
    void atNextKeepAlive(std::function<void()> action);
    // Runs `action` once, at the first keep-alive after a write that holds `text`.
    void atKeepAliveAfter(std::string text, std::function<void()> action);
    // Asks the run in progress to stop at the first keep-alive after `text` was written, as Esc would.
    void stopAfter(std::string text) {
        atKeepAliveAfter(std::move(text), [this] { stopAsked = true; });
    }

    void write(std::string_view text) override;
    void clearTerminal() override {
        terminal.clear();
        ++terminalClears;
    }
    void clearEntry() override { ++entryClears; }
    void keepAlive() override;
    bool stopRequested() override { return stopAsked; }
    void error(std::string_view message, std::string_view caption) override {
        boxes.push_back({std::string(message), std::string(caption)});
    }
    void quietFailure(std::string_view message) override { quietFailures.emplace_back(message); }
    void tablesChanged() override {
        ++tableChanges;
        if (atTablesChanged) atTablesChanged();
    }
    bool openPlots() override {
        ++plotRequests;
        return plotsAvailable;
    }
    void progress(std::string_view text, Progress kind) override {
        progressTexts.emplace_back(text);
        progressKinds.push_back(kind);
    }
    bool stopsRunsAtWill() const override { return runsStoppableAtWill; }

    // Boxes shown since the last call.
    std::vector<Box> takeBoxes() {
        std::vector<Box> taken;
        taken.swap(boxes);
        return taken;
    }

private:
    std::function<void()> eachKeepAlive_;
    std::function<void()> nextKeepAlive_;
    std::string awaitedText_;
    bool awaitedWritten_ = false;
    std::function<void()> afterText_;
};

// Each test gets a fresh working directory and a fresh engine.
class EngineTest : public ::testing::Test {
protected:
    // Each test's runs go to a database in its own directory, never the user's.
    EngineTest() {
        engine.pauses = {0, 0};
        setenv("USB_TESTER_DATABASE", (directory.path() + "/results.sqlite").c_str(), 1);
        engine.setSession(hostSession());
    }
    // The host's facts as the programs' entry finds them in the current
    // folder: a test that enters another folder hands them over again.
    static SessionInfo hostSession() {
        SessionInfo session;
        host_facts::resolve(session);
        return session;
    }
    void TearDown() override;

    // One entry, as the window's Enter runs it: a stop asked during an earlier
    // entry does not carry over. The engine's result.
    bool enter(std::string_view text) {
        console.stopAsked = false;
        return engine.enter(text);
    }
    const AcquisitionState& state() const { return engine.state(); }
    const std::string& terminalText() const { return console.terminal; }
    std::vector<std::string> terminalLines() const { return test_text::splitLines(console.terminal); }
    int countLines(const std::string& line) const;
    // What entering the text writes to standard output.
    std::string stdoutOfEntering(std::string_view text) {
        return test_text::stdoutOf([&] { enter(text); });
    }

    // The pedestals in memory set through the files, as an operator would:
    // PED_DATA.txt written and loaded, then removed unless it is kept.
    void loadPedestals(const tables::ChannelTable& pedestals, bool keepFile = false);
    void loadPedestals(std::int32_t value, bool keepFile = false);
    // The same for the DNL table (DC_LUT.txt) and the conversion values (ADC_conversion.txt).
    void loadDnlTables(const std::vector<float>& dnlLut, const std::vector<float>& conversion, bool keepFiles = false);

    ScratchWorkingDirectory directory{"usb_tester_engine"};
    RecordingConsole console;
    Engine engine{console};
};

using test_text::fileExists;
using test_text::readFile;
using test_text::splitLines;
using test_text::writeText;
inline std::vector<std::string> readLines(const std::string& path) { return splitLines(readFile(path)); }

// The DNL table as an array of its 8192 values, channel-major.
std::vector<float> dnlValues(const AcquisitionState& state);

}  // namespace engine_test
