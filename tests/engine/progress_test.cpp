// How far a long entry has come, through the console's one progress hook:
// the window's status bar, a batch's standard error.
#include <regex>

#include "engine/progress_text.h"
#include "engine_harness.h"

namespace {

using engine_test::EngineTest;
using Progress = Console::Progress;

TEST(ProgressText, TimeLeft) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {-1, ""},
        {0, "about 1 s left"},
        {0.4, "about 1 s left"},
        {41.6, "about 42 s left"},
        {59.4, "about 59 s left"},
        {59.6, "about 1 min left"},
        {6 * 60 + 20, "about 6 min left"},
        {59 * 60 + 40, "about 1 h left"},
        {65 * 60, "about 1 h 5 min left"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_text::timeLeft(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(progress_text::scanStep(12, 170, 230, 6 * 60), "scan: step 12 of 170, code 230, about 6 min left");
    EXPECT_EQ(progress_text::scanStep(1, 170, 10, -1), "scan: step 1 of 170, code 10");
}

class ProgressTest : public EngineTest {};

// ped, read and read_dc say how far they came while they run and, last, what
// they came to; none of it reaches the terminal, whose lines stay as they are.
TEST_F(ProgressTest, EventRunsReportTheirEventsAndLastTheirEnd) {
    const struct {
        const char* entry;
        const char* label;
        int events;
    } cases[] = {{"ped", "ped", 300}, {"read", "read", 300}, {"read_dc", "read_dc", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        console.progressTexts.clear();
        console.progressKinds.clear();
        ASSERT_TRUE(enter(c.entry) || std::string(c.entry) == "read");
        ASSERT_GE(console.progressTexts.size(), 2u);
        EXPECT_EQ(console.progressTexts.front(), std::string(c.label) + ": event 1 of " + std::to_string(c.events));
        EXPECT_EQ(console.progressKinds.front(), Progress::routine);
        EXPECT_EQ(console.progressTexts.back(),
                  std::string(c.label) + ": event " + std::to_string(c.events) + " of " + std::to_string(c.events));
        EXPECT_EQ(console.progressKinds.back(), Progress::last);
        EXPECT_EQ(terminalText().find(std::string(c.label) + ": event"), std::string::npos);
    }
}

// A scan reports every step as it starts, with its DAC code and, once a
// step is done, the time left; its pedestal runs report nothing of their own.
TEST_F(ProgressTest, ScanReportsEveryStep) {
    ASSERT_TRUE(enter("scan"));
    const std::vector<std::string>& texts = console.progressTexts;
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(Engine::scanSteps) + 1);
    EXPECT_EQ(texts.front(), "scan: step 1 of 170, code 10");
    const std::regex step(R"(scan: step (\d+) of 170, code (\d+), about \d+ (s|min) left)");
    for (int k = 2; k <= Engine::scanSteps; ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(texts[k - 1], m, step)) << texts[k - 1];
        EXPECT_EQ(std::stoi(m[1]), k);
        EXPECT_EQ(std::stoul(m[2]), Engine::scanFirstCode + (k - 1) * Engine::scanCodeStep);
        EXPECT_EQ(console.progressKinds[k - 1], Progress::step);
    }
    EXPECT_EQ(texts.back(), "scan: 170 of 170 steps");
    EXPECT_EQ(console.progressKinds.back(), Progress::last);
}

}  // namespace
