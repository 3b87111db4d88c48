// Runs that meet a failing board: each completes, reports what the transport
// says, and gives back every device it opened.
#include <cerrno>

#include "gui_harness.h"
#include "stand_in_libusb.h"

namespace {

class BoardFaultTest : public gui_test::WindowTest {
protected:
    void SetUp() override {
        standin::reset();
        standin::addBoard();
        std::vector<std::uint16_t> words(standin::packetWords, 0);
        for (int k = 0; k < standin::packetWords; ++k) words[k] = static_cast<std::uint16_t>(3 * k);
        standin::setDefaultRead(standin::bytesOf(words), standin::packetBytes);
        WindowTest::SetUp();
    }
    int countLines(const std::string& line) {
        int n = 0;
        for (const std::string& l : terminalLines()) n += l == line;
        return n;
    }
    void expectDevicesBalanced() {
        EXPECT_EQ(standin::openCount(), standin::closeCount());
        EXPECT_EQ(standin::callsOnClosedHandles(), 0);
    }
};

TEST_F(BoardFaultTest, BoardVanishingDuringPedestalRunKeepsTheLastSamples) {
    // Each event opens the board twice (trigger, readout): it is gone from event 101 on.
    standin::vanishAfterOpens(200);
    const std::string out = stdoutOfEntering("ped");
    EXPECT_NE(out.find("init: device not found)createhandles: FAILED\n"), std::string::npos);

    const std::vector<std::string> lines = terminalLines();
    EXPECT_EQ(lines.back(), "......DONE PED_READOUT");
    EXPECT_EQ(countLines("Please connect the board."), 200);
    EXPECT_EQ(lines[101], "PED_READOUT: 101 of 300");
    EXPECT_EQ(lines[102], "Please connect the board.");
    // 100 real readouts and 200 repeats of the last one: every median is that packet's value.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(window().pedestals[c][i], 3 * (2 + 256 * c + i));
    EXPECT_EQ(gui_test::readLines("PED_DATA.txt").size(), 1024u);
    expectDevicesBalanced();
}

TEST_F(BoardFaultTest, BoardVanishingDuringReadRunLogsEveryEvent) {
    standin::vanishAfterOpens(10);
    enter("read");
    EXPECT_EQ(terminalLines().back(), "......DONE READ");
    EXPECT_EQ(countLines("Please connect the board."), 295);
    EXPECT_EQ(gui_test::readLines("LOG_DATA.txt").size(), 307200u);
    EXPECT_EQ(gui_test::readLines("LOG_DATA_CH3.txt").size(), 76800u);
    expectDevicesBalanced();
}

TEST_F(BoardFaultTest, EveryTransferFailingGivesZeroPedestalsSilently) {
    for (auto& channel : window().pedestals) channel.fill(99);
    standin::failAllTransfers(-EIO);
    const std::string out = stdoutOfEntering("ped");
    EXPECT_NE(out.find("error code: Input/output error\n"), std::string::npos);
    EXPECT_EQ(countLines("Please connect the board."), 0);
    EXPECT_EQ(terminalLines().back(), "......DONE PED_READOUT");
    for (const auto& channel : window().pedestals)
        for (std::int32_t p : channel) ASSERT_EQ(p, 0);
    expectDevicesBalanced();
}

TEST_F(BoardFaultTest, RefusedClaimForAWholeRunLeaksNoDevice) {
    standin::setResult(standin::Call::Claim, -EBUSY);
    enter("ped");
    EXPECT_EQ(terminalLines().back(), "......DONE PED_READOUT");
    EXPECT_EQ(countLines("Please connect the board."), 0);  // the opened handle is still used
    EXPECT_EQ(standin::openCount(), 600);
    EXPECT_EQ(standin::count(standin::Call::BulkRead), 300);
    expectDevicesBalanced();
}

}  // namespace
