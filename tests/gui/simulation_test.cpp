// The window over the simulated board, as usb_tester_fake runs it.
#include "gui_harness.h"

namespace {

using SimulationTest = gui_test::WindowTest;

const std::string createOk = "in FakeStdUSB: createhandles: OK\n";

// The read reports 256 bytes, which is 128 words and short of a full packet, so the data is not
// marked valid.
TEST_F(SimulationTest, ReadoutShowsTheShortPatternAndDumpsIt) {
    EXPECT_EQ(stdoutOfEntering("r"),
              createOk + createOk + "SendData: sent 4 bytes\n" + createOk + createOk + "readData: read 256 bytes\n");
    EXPECT_EQ(terminalLines().at(0), "Samples read 128");
    EXPECT_FALSE(window().dataValid);

    const std::vector<std::string> temp = gui_test::readLines("temp.txt");
    ASSERT_EQ(temp.size(), 1033u);
    // Word k holds k % 256 up to word 1023, which holds 255; words 1024 to 1034 are zero.
    for (int k = 2; k <= 1034; ++k) ASSERT_EQ(temp[k - 2], std::to_string(k <= 1023 ? k % 256 : 0) + " ") << k;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(window().samples[c][i], 256 * c + i + 2 < 1024 ? (i + 2) % 256 : 0);
}

// A raw word opens the device twice and sends 4 bytes; an empty entry opens it once, sends nothing
// and shows one box.
TEST_F(SimulationTest, RawWordAndEmptyEntryOnStandardOutput) {
    EXPECT_EQ(stdoutOfEntering("2"), createOk + createOk + "SendData: sent 4 bytes\n");
    EXPECT_EQ(terminalText(), "Sending 0x2...\n");

    EXPECT_EQ(stdoutOfEntering(""), createOk);
    ASSERT_EQ(gui_test::takeBoxes().size(), 1u);
}

TEST_F(SimulationTest, PedestalRunStoresThePattern) {
    enter("ped");
    const std::vector<std::string> lines = gui_test::readLines("PED_DATA.txt");
    ASSERT_EQ(lines.size(), 1024u);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            // The simulation's events are all alike, so the pedestals equal a single event:
            // channel 3 reaches 255 at cell 253, and its cells 254 and 255 are zero.
            const int expected = 256 * c + i + 2 < 1024 ? (i + 2) % 256 : 0;
            ASSERT_EQ(window().pedestals[c][i], expected);
            ASSERT_EQ(lines[256 * c + i], std::to_string(expected));
        }
}

}  // namespace
