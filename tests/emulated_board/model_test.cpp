// The real usb_tester against the emulated board answering from the board
// model: what the tester measures compared with the model's truth.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board_run.h"
#include "harness.h"
#include "shipped_models.h"

using namespace e2e;

namespace {

constexpr int cells = 1024;  // four channels of 256, channel-major

struct Truth {
    double pedestal = 0, gain = 0, noise = 0;
    std::string flags;
};

// The truth file: a line per cell, then a line per channel with its common
// noise, one with its sampling period, then a line per cell with its width.
struct BoardTruth {
    std::vector<Truth> cells = std::vector<Truth>(1024);
    double commonNoise[4] = {-1, -1, -1, -1};
    double samplingPeriod[4] = {-1, -1, -1, -1};
    std::vector<double> widths = std::vector<double>(1024, -1.0);
};

BoardTruth readTruth(const std::string& path) {
    BoardTruth truth;
    const auto lines = splitLines(readFile(path));
    EXPECT_EQ(lines.size(), size_t(2 * cells + 8)) << path;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        std::istringstream in(line);
        int channel = -1, cell = -1;
        if (n >= size_t(cells + 8)) {
            std::string word;
            double width = -1;
            in >> word >> channel >> cell >> width;
            if (in.fail() || word != "width" || 256 * channel + cell != int(n) - cells - 8)
                ADD_FAILURE() << "truth width line: " << line;
            else
                truth.widths[256 * channel + cell] = width;
            continue;
        }
        if (n >= size_t(cells + 4)) {
            std::string word, name;
            double period = -1;
            in >> word >> channel >> name >> period;
            if (in.fail() || word != "channel" || name != "sampling_period" || channel != int(n) - cells - 4)
                ADD_FAILURE() << "truth channel line: " << line;
            else
                truth.samplingPeriod[channel] = period;
            continue;
        }
        if (n >= size_t(cells)) {
            std::string word, name;
            double sigma = -1;
            in >> word >> channel >> name >> sigma;
            if (in.fail() || word != "channel" || name != "common_noise" || channel != int(n) - cells)
                ADD_FAILURE() << "truth channel line: " << line;
            else
                truth.commonNoise[channel] = sigma;
            continue;
        }
        Truth t;
        in >> channel >> cell >> t.pedestal >> t.gain >> t.noise >> t.flags;
        if (in.fail() || channel < 0 || channel > 3 || cell < 0 || cell > 255) {
            ADD_FAILURE() << "truth line: " << line;
            continue;
        }
        truth.cells[256 * channel + cell] = t;
    }
    return truth;
}

// PED_DATA.txt once it is whole: 1024 lines, the last one ended.
bool pedestalsWritten(const BoardRun& run) {
    const std::string text = run.file("PED_DATA.txt");
    return !text.empty() && text.back() == '\n' && splitLines(text).size() == size_t(cells);
}

std::vector<int> pedestals(const BoardRun& run) {
    std::vector<int> values;
    for (const auto& line : splitLines(run.file("PED_DATA.txt"))) values.push_back(std::stoi(line));
    return values;
}

// Runs `ped` and waits for its PED_DATA.txt (the previous one removed first).
std::vector<int> runPed(BoardRun& run) {
    std::filesystem::remove(run.dir + "/PED_DATA.txt");
    const auto start = std::chrono::steady_clock::now();
    run.program->enter("ped");
    EXPECT_TRUE(waitFor([&] { return pedestalsWritten(run); }, 120)) << "no PED_DATA.txt";
    // For the record, not a limit: how long a whole `ped` takes through the emulated board.
    std::printf("ped through the emulated board: %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return pedestals(run);
}

// The tester against the board answering from models/NAME (after the
// scripted directives), started, and the truth the board wrote at start.
class EmulatedModelBoard : public testing::Test {
protected:
    void start(const char* name, const std::vector<std::string>& directives = {}) {
        const std::string dir = scratchDir();
        run = std::make_unique<BoardRun>(
            dir, directives,
            std::vector<std::string>{"--model", shippedModelPath(name), "--truth", dir + "/truth.txt"});
        ASSERT_TRUE(run->started());
        EXPECT_EQ(environmentOf(run->program->windowOwner(), "USB_TESTER_EMULATED"), std::string("model ") + name);
        const BoardTruth board = readTruth(dir + "/truth.txt");
        truth = board.cells;
        std::copy(std::begin(board.commonNoise), std::end(board.commonNoise), commonNoise);
    }

    std::unique_ptr<BoardRun> run;
    std::vector<Truth> truth;
    double commonNoise[4] = {};
};

}  // namespace

// `ped` on a healthy board gives each cell's pedestal within one count of the
// truth; a DAC word moves every pedestal by its gain times the change of code,
// and `level` brings them back.
TEST_F(EmulatedModelBoard, PedestalsMatchTheTruthAndFollowTheDacCode) {
    ASSERT_NO_FATAL_FAILURE(start("healthy.txt"));

    const struct {
        const char* typed;  // before `ped`, or nullptr
        const char* bytes;  // the word as the board receives it
        int code;
    } steps[] = {
        {nullptr, nullptr, 2300},
        {"7080003", "out 0x02 03 00 08 07", 1800},  // pedestal DAC to 1800
        {"level", "out 0x02 03 00 fc 08", 2300},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed ? step.typed : "at start");
        if (step.typed) {
            run->program->enter(step.typed);
            ASSERT_TRUE(waitFor([&] { return !run->seen(step.bytes).empty(); }, 20));
        }
        const std::vector<int> measured = runPed(*run);
        ASSERT_EQ(measured.size(), size_t(cells));
        int withinOne = 0;
        double worst = 0;
        for (int k = 0; k < cells; ++k) {
            const double expected = truth[k].pedestal + truth[k].gain * (step.code - 2300);
            const double off = std::fabs(measured[k] - expected);
            withinOne += off <= 1;
            worst = std::max(worst, off);
        }
        EXPECT_GE(withinOne, int(0.99 * cells));
        EXPECT_LE(worst, 2) << "a pedestal far from its cell's truth";
    }
    run->finish();
    EXPECT_EQ(run->seen("in 0x86 2614 full 2614").size(), 900u);
}

// The board with one fault of every kind: the pedestals show each of them,
// and every healthy cell still matches the truth.
TEST_F(EmulatedModelBoard, FaultyBoardPedestalsShowEachFault) {
    ASSERT_NO_FATAL_FAILURE(start("faulty.txt"));
    const std::vector<int> measured = runPed(*run);
    run->finish();
    ASSERT_EQ(measured.size(), size_t(cells));

    EXPECT_EQ(truth[17].flags, "dead");
    EXPECT_EQ(measured[17], 0);
    EXPECT_EQ(truth[2 * 256 + 30].flags, "pedestal_outlier");
    EXPECT_NEAR(measured[2 * 256 + 30], 2600, 1);
    EXPECT_EQ(truth[2 * 256 + 100].flags, "spikes");
    EXPECT_NEAR(measured[2 * 256 + 100], truth[2 * 256 + 100].pedestal, 1) << "a median ignores rare spikes";
    EXPECT_EQ(truth[200].flags, "noisy");
    EXPECT_NEAR(measured[200], truth[200].pedestal, 5);
    int healthy = 0, healthyWithinOne = 0;
    for (int k = 0; k < cells; ++k) {
        if (k >= 3 * 256) {
            EXPECT_EQ(truth[k].flags, "dead_channel");
            EXPECT_EQ(measured[k], 0) << "cell " << k;
        } else if (k >= 256 && k < 2 * 256) {
            EXPECT_EQ(truth[k].flags, "stuck_bit");
            EXPECT_EQ(measured[k] & 8, 8) << "cell " << k;
        } else if (truth[k].flags == "-") {
            ++healthy;
            healthyWithinOne += std::fabs(measured[k] - truth[k].pedestal) <= 1;
        }
    }
    EXPECT_EQ(healthy, 2 * 256 - 5);
    EXPECT_GE(healthyWithinOne, int(0.99 * healthy));
}

// The board picking up noise in channels 1 and 2, through the real stack:
// PED_COHERENT.txt gives each channel's coherent noise near the truth's
// common noise (near the cells' noise / 16 where there is none), and the
// incoherent noise near the cells' own in every channel.
TEST_F(EmulatedModelBoard, PickupShowsAsCoherentNoise) {
    ASSERT_NO_FATAL_FAILURE(start("pickup.txt"));
    runPed(*run);
    // Written whole, after PED_DATA.txt.
    EXPECT_TRUE(waitFor([&] { return splitLines(run->file("PED_COHERENT.txt")).size() == 4; }, 20));
    run->finish();
    const auto lines = splitLines(run->file("PED_COHERENT.txt"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(commonNoise[1], 2);
    EXPECT_EQ(commonNoise[2], 1);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        std::vector<double> own;
        for (int i = 0; i < 256; ++i) {
            const double sigma = truth[256 * c + i].noise;
            own.push_back(std::sqrt(sigma * sigma + 1.0 / 12));
        }
        std::nth_element(own.begin(), own.begin() + 128, own.end());
        std::istringstream in(lines[c]);
        int channel = -1;
        double coherent = -1, incoherent = -1;
        in >> channel >> coherent >> incoherent;
        ASSERT_FALSE(in.fail()) << lines[c];
        EXPECT_EQ(channel, c);
        const double expected = commonNoise[c] > 0 ? commonNoise[c] : own[128] / 16;
        EXPECT_NEAR(coherent, expected, 0.15 * expected) << lines[c];
        EXPECT_NEAR(incoherent, own[128], 0.03 * own[128]) << lines[c];
    }
}

// Scripted answers still apply with a model: a read that times out between
// two answered by the model.
TEST_F(EmulatedModelBoard, ScriptedAnswersCombineWithTheModel) {
    ASSERT_NO_FATAL_FAILURE(start("healthy.txt", {"read full model", "read timeout", "read full model"}));

    // temp.txt holds packet words 2-1034: the 1024 samples, then 9 of the zeros after them.
    const auto modelAnswer = [&](const std::vector<std::string>& words) {
        if (words.size() != 1033) return false;
        for (int k = 0; k < cells; ++k)
            if (std::fabs(std::stoi(words[k]) - truth[k].pedestal) > 10 * truth[k].noise + 1) return false;
        for (int k = cells; k < 1033; ++k)
            if (words[k] != "0 ") return false;
        return true;
    };
    const auto noAnswer = [](const std::vector<std::string>& words) {
        return words.size() == 1033 && std::all_of(words.begin(), words.end(), [](const auto& w) { return w == "0 "; });
    };
    const struct {
        const char* recorded;
        std::function<bool(const std::vector<std::string>&)> temp;
    } readouts[] = {
        {"in 0x86 2614 full 2614", modelAnswer},
        {"in 0x86 2614 timeout", noAnswer},
        {"in 0x86 2614 full 2614", modelAnswer},
    };
    for (std::size_t n = 0; n < std::size(readouts); ++n) {
        SCOPED_TRACE("readout " + std::to_string(n + 1));
        std::filesystem::remove(run->dir + "/temp.txt");
        run->program->enter("r");
        ASSERT_TRUE(waitFor([&] { return run->seen("in").size() == n + 1; }, 20));
        EXPECT_EQ(run->seen("in").back(), readouts[n].recorded);
        EXPECT_TRUE(waitFor([&] { return readouts[n].temp(splitLines(run->file("temp.txt"))); }, 20))
            << run->file("temp.txt").substr(0, 200);
    }
    run->finish();
}

// tcal in a batch session through the real stack, the board answering from
// the sine models: each channel's widths against the truth's, each channel
// without a sine all "-", and the faulty stages named as timing defects.
TEST(EmulatedBoardTiming, WidthsMatchTheTruthAndFaultsAreNamed) {
    constexpr int events = 300;
    // 300 events of an 800-count 100 MHz sine leave about 0.35 ps of noise in
    // each width, and the models' 1 % gain spread, with no scan to hold it,
    // bends them by about as much again.
    constexpr double rmsBoundPs = 1.0;
    const struct {
        const char* model;
        bool sine[4];
        std::vector<std::string> timingDefects;  // the checks' lines
    } cases[] = {
        {"sine.txt", {true, true, true, true}, {}},
        {"timing-fault.txt", {true, true, true, false}, {"CH1: 2 timing defects (cells 40, 200)"}},
    };
    const std::string root = scratchDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string dir = root + "/" + c.model;
        std::filesystem::create_directories(dir);
        ASSERT_NO_FATAL_FAILURE(writeText(dir + "/session.txt", "tcal 100 " + std::to_string(events) + "\n"));
        Program p(
            {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", EMULATED_BOARD, "--model", shippedModelPath(c.model),
             "--truth", dir + "/truth.txt", "--", USB_TESTER, "--batch", "session.txt"},
            dir);
        ASSERT_EQ(p.waitExit(120), 0) << p.errors();
        EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
        const std::string log = p.output();
        EXPECT_EQ(count(log, "\nWritten: TIMING_CAL.txt\n"), 1u) << log;
        std::vector<std::string> defectLines;
        for (const std::string& line : splitLines(log))
            if (line.find(" timing defect") != std::string::npos) defectLines.push_back(line);
        EXPECT_EQ(defectLines, c.timingDefects) << log;

        const BoardTruth truth = readTruth(dir + "/truth.txt");
        const std::vector<std::string> file = splitLines(readFile(dir + "/TIMING_CAL.txt"));
        ASSERT_EQ(file.size(), size_t(cells));
        for (int ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const int first = 256 * ch;
            if (!c.sine[ch]) {
                EXPECT_EQ(count(log, "CH" + std::to_string(ch) + ": no sine seen"), 1u) << log;
                for (int i = 0; i < 256; ++i) ASSERT_EQ(file[first + i], "-") << "cell " << i;
                continue;
            }
            // Cell 255's width is never between two samples of an event: the
            // cells before it are compared.
            double squares = 0, measuredSum = 0, trueSum = 0;
            for (int i = 0; i < 255; ++i) {
                const double measured = std::stod(file[first + i]), expected = truth.widths[first + i];
                squares += (measured - expected) * (measured - expected);
                measuredSum += measured;
                trueSum += expected;
            }
            const double rms = std::sqrt(squares / 255);
            // For the record: what the stack measured against the truth.
            std::printf("%s channel %d: RMS of measured - true width %.3f ps, mean width off %.4f %%\n", c.model, ch,
                        rms, 100 * std::fabs(measuredSum / trueSum - 1));
            EXPECT_LE(rms, rmsBoundPs);
            EXPECT_NEAR(measuredSum / trueSum, 1, 0.0005) << "the channel's mean width";
        }
    }
}

// The truth is written over its file: named by another path to the model
// file itself, it is refused and the model is left as it was.
TEST(EmulatedBoardTruth, TruthFileThatIsTheModelIsRefused) {
    const std::string dir = scratchDir();
    const std::string model = dir + "/mine.txt";
    const std::string text = readFile(shippedModelPath("faulty.txt"));
    writeText(model, text);
    ASSERT_EQ(::symlink(model.c_str(), (dir + "/link.txt").c_str()), 0);
    for (const std::string& truth : {model, dir + "/./mine.txt", dir + "/link.txt"}) {
        SCOPED_TRACE(truth);
        const e2e::Run refused =
            e2e::run({EMULATED_BOARD, "--model", model, "--truth", truth, "--", "/bin/echo", "ran"});
        EXPECT_EQ(refused.status, 125);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(readFile(model), text);
    }
    // A truth file of its own is written.
    const e2e::Run written =
        e2e::run({EMULATED_BOARD, "--model", model, "--truth", dir + "/truth.txt", "--", "/bin/echo", "ran"});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(readTruth(dir + "/truth.txt").cells.size(), size_t(cells));
}
