/*
 * Gives the engine tests a scripted console and ways to put tables into the engine's memory.
 * Engine output passes through write, which also watches for an awaited text; keepAlive then runs
 * whatever actions a test has armed, so a test can step in while an entry is still running. The
 * table loaders write files, enter the matching keyword and compare the engine's state with what
 * was written. TearDown fails a test that leaves a box untaken.
 */
#include "engine_harness.h"

#include <cstdio>
#include <ostream>

namespace engine_test {

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << "{\"" << box.message << "\", \"" << box.caption << "\"}";
}

void RecordingConsole::atNextKeepAlive(std::function<void()> action) { nextKeepAlive_ = std::move(action); }

void RecordingConsole::atKeepAliveAfter(std::string text, std::function<void()> action) {
    awaitedText_ = std::move(text);
    awaitedWritten_ = false;
    afterText_ = std::move(action);
}

void RecordingConsole::write(std::string_view text) {
    // A text split over two writes does not match, since each write is searched alone.
    terminal.append(text);
    // Only the new text is searched: the terminal of a whole scan is large.
    if (afterText_ && !awaitedWritten_ && text.find(awaitedText_) != std::string_view::npos) awaitedWritten_ = true;
}

void RecordingConsole::keepAlive() {
    if (eachKeepAlive_) eachKeepAlive_();
    if (nextKeepAlive_) {
        // Moved out and cleared before the call, so the action may arm a successor without having
        // it erased afterwards.
        auto action = std::move(nextKeepAlive_);
        nextKeepAlive_ = nullptr;
        action();
    }
    if (afterText_ && awaitedWritten_) {
        auto action = std::move(afterText_);
        afterText_ = nullptr;
        action();
    }
}

void EngineTest::TearDown() {
    const std::vector<Box> left = console.takeBoxes();
    // The message is built only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(left.empty()) << "a box was shown that no test expected: " << left.front();
}

int EngineTest::countLines(const std::string& line) const {
    int n = 0;
    for (const std::string& l : terminalLines()) n += l == line;
    return n;
}

void EngineTest::loadPedestals(const tables::ChannelTable& pedestals, bool keepFile) {
    ASSERT_NO_FATAL_FAILURE(writeText("PED_DATA.txt", test_text::pedestalFileText(pedestals)));
    ASSERT_TRUE(enter("loadped")) << terminalText();
    ASSERT_EQ(state().pedestals, pedestals);
    if (!keepFile) {
        ASSERT_EQ(std::remove("PED_DATA.txt"), 0);
    }
}

void EngineTest::loadPedestals(std::int32_t value, bool keepFile) {
    tables::ChannelTable pedestals;
    for (auto& channel : pedestals) channel.fill(value);
    loadPedestals(pedestals, keepFile);
}

void EngineTest::loadDnlTables(const std::vector<float>& dnlLut, const std::vector<float>& conversion, bool keepFiles) {
    // Printed exactly: the tests use values a float holds in few digits.
    const auto text = [](const std::vector<float>& values) {
        std::string t;
        char value[32];
        for (float v : values) {
            // Nine significant digits bring any float back unchanged, which the exact comparisons
            // below rely on.
            std::snprintf(value, sizeof value, "%.9g\n", static_cast<double>(v));
            t += value;
        }
        return t;
    };
    writeText("DC_LUT.txt", text(dnlLut));
    writeText("ADC_conversion.txt", text(conversion));
    ASSERT_TRUE(enter("dnl")) << terminalText();
    ASSERT_EQ(dnlValues(state()), dnlLut);
    ASSERT_EQ(std::vector<float>(std::begin(state().adcConversion), std::end(state().adcConversion)), conversion);
    if (!keepFiles) {
        ASSERT_EQ(std::remove("DC_LUT.txt"), 0);
        ASSERT_EQ(std::remove("ADC_conversion.txt"), 0);
    }
}

std::vector<float> dnlValues(const AcquisitionState& state) {
    return std::vector<float>(&state.dnlLut[0][0], &state.dnlLut[0][0] + tables::dnlEntries);
}

}  // namespace engine_test
