// The keyword run on the simulated board: its count, its stop, its closing
// line and status, and what it keeps for the live plots.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine_harness.h"

namespace engine_test {
namespace {

using ContinuousRunTest = EngineTest;

const std::string createOk = "in FakeStdUSB: createhandles: OK\n";
const std::string oneEvent =
    createOk + createOk + "SendData: sent 4 bytes\n" + createOk + createOk + "readData: read 256 bytes\n";

// The simulation's sample at channel c, cell i (words 2 on of four blocks of 0..255, then zeros).
int simulatedSample(int c, int i) { return 256 * c + i + 2 < 1024 ? (i + 2) % 256 : 0; }

struct Closing {
    long events = -1;
    long failed = -1;
    double seconds = -1;
    double rate = -1;
    bool stopped = false;
};

// The closing line's figures; events stays -1 when the line is not one.
Closing parseClosing(const std::string& line) {
    Closing c;
    char tail[32] = "";
    const int n = std::sscanf(line.c_str(), "Run: %ld events in %lf s, %lf events/s, %ld failed readouts%31[^\n]",
                              &c.events, &c.seconds, &c.rate, &c.failed, tail);
    if (n < 4) return Closing{};
    c.stopped = std::string(tail) == ", stopped";
    if (n == 5 && !c.stopped) return Closing{};
    return c;
}

std::string tempOfSimulation() {
    std::string text;
    for (int k = 2; k <= 1034; ++k) text += std::to_string(k <= 1023 ? k % 256 : 0) + " \n";
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// run N makes N events exactly as r does, shows no dump, and ends with one
// line whose count is N; temp.txt holds the last event, and the last
// readout is the one r would show. The line's time is the run's, from the
// first trigger to the last readout (each event here takes at least 2 ms
// more, at its keep-alive), and its rate the events over that time.
TEST_F(ContinuousRunTest, RunOfACountReadsThatManyEventsAndSaysSoOnce) {
    static constexpr double pauseSeconds = 0.002;
    console.atEachKeepAlive([] { std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds)); });
    for (const int n : {1, 7, 250}) {
        SCOPED_TRACE(n);
        std::remove("temp.txt");
        console.progressTexts.clear();
        const int changesBefore = console.tableChanges;
        const int clearsBefore = console.terminalClears;
        std::string expectedStdout;
        for (int e = 0; e < n; ++e) expectedStdout += oneEvent;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(stdoutOfEntering("run " + std::to_string(n)), expectedStdout);
        const double entrySeconds = secondsSince(start);
        const std::vector<std::string> lines = terminalLines();
        ASSERT_EQ(lines.size(), 1u) << terminalText();
        const Closing closing = parseClosing(lines[0]);
        EXPECT_EQ(closing.events, n) << lines[0];
        EXPECT_EQ(closing.failed, 0);
        EXPECT_FALSE(closing.stopped);
        // Three decimals: within half a millisecond of the run's own time.
        EXPECT_NEAR(closing.seconds, state().run.seconds, 0.0005) << lines[0];
        EXPECT_GE(state().run.seconds, (n - 1) * pauseSeconds) << lines[0];
        EXPECT_LE(state().run.seconds, entrySeconds);
        if (n > 1) {
            EXPECT_NEAR(closing.rate, n / state().run.seconds, 0.05) << lines[0];
        }
        EXPECT_EQ(console.terminalClears - clearsBefore, 1);
        EXPECT_EQ(readFile("temp.txt"), tempOfSimulation());
        EXPECT_EQ(state().lastReadout.kind, acquisition::Readout::Kind::Short);
        EXPECT_EQ(engine.readoutText().substr(0, 17), "Samples read 128\n");
        // The plots hear of every event; the status bar of the start and the end at least.
        EXPECT_EQ(console.tableChanges - changesBefore, n);
        ASSERT_GE(console.progressTexts.size(), 2u);
        EXPECT_EQ(console.progressTexts.front(), "Run: 0 events, 0.0 events/s, 0 failed readouts");
        EXPECT_EQ(console.progressTexts.back().substr(0, 6 + std::to_string(n).size() + 8),
                  "Run: " + std::to_string(n) + " events, ");
        EXPECT_EQ(state().run.events, n);
        EXPECT_FALSE(state().run.running);
        EXPECT_FALSE(engine.stoppableRunInProgress());
    }
}

// The status bar's rate is that of the last second: a run whose events slow
// down after its first second shows the slower rate, well below the rate
// over the whole run that the closing line gives.
TEST_F(ContinuousRunTest, StatusRateFollowsTheLastSecond) {
    console.runsStoppableAtWill = true;
    static constexpr double slowPause = 0.05;  // 20 events/s at most after the first second
    const auto start = std::chrono::steady_clock::now();
    console.atEachKeepAlive([&] {
        const double elapsed = secondsSince(start);
        if (elapsed >= 2.6) console.stopAsked = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(elapsed < 1.2 ? 0.001 : slowPause));
    });
    test_text::stdoutOf([&] { EXPECT_TRUE(enter("run")); });
    console.atEachKeepAlive(nullptr);
    const Closing closing = parseClosing(terminalLines().back());
    ASSERT_GT(closing.events, 0) << terminalText();
    ASSERT_GE(console.progressTexts.size(), 3u);
    double shown = -1;
    ASSERT_EQ(std::sscanf(console.progressTexts.back().c_str(), "Run: %*d events, %lf events/s", &shown), 1)
        << console.progressTexts.back();
    EXPECT_LE(shown, 1 / slowPause + 1) << console.progressTexts.back();
    EXPECT_GT(shown, 0);
    EXPECT_GT(closing.rate, 2 * shown) << terminalLines().back() << " / " << console.progressTexts.back();
}

// A stop (Esc, SIGINT) ends the run after the event in progress: the count
// is the events made, the line says it was stopped, and temp.txt is whole.
TEST_F(ContinuousRunTest, StopEndsTheRunAfterTheEventInProgress) {
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "run 100000" : "run");
        console.runsStoppableAtWill = true;
        int keepAlives = 0;
        bool stoppableSeen = true;
        console.atEachKeepAlive([&] {
            stoppableSeen = stoppableSeen && engine.stoppableRunInProgress();
            if (++keepAlives == 40) console.stopAsked = true;
        });
        EXPECT_TRUE(enter(counted ? "run 100000" : "run"));
        console.atEachKeepAlive(nullptr);
        EXPECT_TRUE(stoppableSeen);
        const Closing closing = parseClosing(terminalLines().back());
        EXPECT_EQ(closing.events, 40) << terminalText();
        EXPECT_TRUE(closing.stopped);
        EXPECT_EQ(readFile("temp.txt"), tempOfSimulation());
        EXPECT_TRUE(state().run.stopped);
    }
}

// Without a count, a run needs an operator who can stop it: where there is
// none (a batch) the entry fails, saying a count is needed, and nothing is
// sent. A count that is not one fails the same way in either front end.
TEST_F(ContinuousRunTest, RunWithoutAUsableCountSendsNothing) {
    const std::string countNeeded =
        "run needs a count of events here, as in run 1000: nothing can stop a run without one.";
    const std::string badCount = "run takes a count of events from 1 to 1000000000, as in run 1000.";
    const struct {
        const char* entry;
        bool stoppableAtWill;
        Box box;
    } cases[] = {
        {"run", false, {countNeeded, "Note"}},
        {"run ", true, {badCount, "Invalid input"}},
        {"run 0", true, {badCount, "Invalid input"}},
        {"run -5", false, {badCount, "Invalid input"}},
        {"run +5", false, {badCount, "Invalid input"}},
        {"run  5", false, {badCount, "Invalid input"}},
        {"run 5 ", false, {badCount, "Invalid input"}},
        {"run 5x", false, {badCount, "Invalid input"}},
        {"run x", false, {badCount, "Invalid input"}},
        {"run 1000000001", true, {badCount, "Invalid input"}},
        {"run 99999999999999999999", true, {badCount, "Invalid input"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        console.runsStoppableAtWill = c.stoppableAtWill;
        bool result = true;
        EXPECT_EQ(test_text::stdoutOf([&] { result = enter(c.entry); }), "");
        EXPECT_FALSE(result);
        EXPECT_EQ(console.takeBoxes(), std::vector<Box>{c.box});
        EXPECT_EQ(terminalText(), "");
        EXPECT_FALSE(fileExists("temp.txt"));
    }
    // Not run: these are words for the board, or other keywords' business.
    for (const char* other : {"runs", "Run 5", "rerun"}) {
        SCOPED_TRACE(other);
        enter(other);
        EXPECT_EQ(console.takeBoxes(), (std::vector<Box>{{"Invalid input",
                                                          "\xC2\xA1"
                                                          "Erreur!"}}));
    }
}

// What the run keeps for the plots: the last 16 events, newest first, and
// each channel's samples minus the pedestals that were in memory.
TEST_F(ContinuousRunTest, KeepsRecentEventsAndTheSpreadAroundThePedestals) {
    loadPedestals(-5);
    EXPECT_TRUE(enter("run 20"));
    const live_run::Record& run = state().run;
    EXPECT_TRUE(run.deviationsKnown);
    EXPECT_EQ(run.recent.held(), live_run::Persistence::depth);
    for (int age = 0; age < run.recent.held(); ++age) EXPECT_EQ(run.recent.event(age), state().samples) << age;
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(run.deviations.entries(c), 20u * 256);
        double sum = 0;
        for (int i = 0; i < 256; ++i) sum += simulatedSample(c, i) + 5;
        EXPECT_DOUBLE_EQ(run.deviations.mean(c), sum / 256);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(run.deviations.count(c, simulatedSample(c, i) + 5),
                      20u * std::count_if(state().samples[c].begin(), state().samples[c].end(),
                                          [&](int s) { return s == simulatedSample(c, i); }));
    }

    // A new run starts afresh; without pedestals there is no spread to show.
    EXPECT_TRUE(enter("run 3"));
    EXPECT_EQ(state().run.recent.held(), 3);
    EXPECT_EQ(state().run.deviations.entries(0), 3u * 256);
}

TEST_F(ContinuousRunTest, WithoutPedestalsNoSpreadIsKept) {
    EXPECT_TRUE(enter("run 4"));
    EXPECT_FALSE(state().run.deviationsKnown);
    EXPECT_EQ(state().run.deviations.entries(0), 0u);
    EXPECT_EQ(state().run.recent.held(), 4);
}

}  // namespace
}  // namespace engine_test
