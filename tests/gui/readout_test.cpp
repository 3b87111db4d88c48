// One event read from the board: samples, raw copy, temp.txt and the readout text.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "gui_harness.h"
#include "stand_in_libusb.h"

namespace {

class ReadoutTest : public gui_test::WindowTest {
protected:
    void SetUp() override {
        standin::reset();
        standin::addBoard();
        WindowTest::SetUp();
        packet = standin::testPacket();
    }
    // Words 2 to 1034 give 1033 lines, each ending in a space: the 1024 samples (words 2 to 1025)
    // and the nine words after them.
    std::vector<std::string> expectedTempLines(const std::vector<std::uint16_t>& words) {
        std::vector<std::string> lines;
        for (int k = 2; k <= 1034; ++k) lines.push_back(std::to_string(words[k]) + " ");
        return lines;
    }
    std::vector<std::uint16_t> packet;
};

TEST_F(ReadoutTest, CompletePacketFillsSamplesRawCopyTempFileAndReadoutText) {
    standin::queuePacket(packet);
    enter("r");
    EXPECT_EQ(standin::writtenWords(), std::vector<std::uint32_t>{0x00000002u});

    const std::vector<std::string> lines = terminalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Samples read 1307");
    std::string dump;
    char hex[16];
    // Same words as temp.txt, in lower-case hex without padding; the separator also follows the
    // last word.
    for (int k = 2; k <= 1034; ++k) {
        std::snprintf(hex, sizeof hex, "%x, ", packet[k]);
        dump += hex;
    }
    EXPECT_EQ(lines[1], dump);
    EXPECT_EQ(window().readout, wxString(terminalText()));

    EXPECT_TRUE(window().dataValid);
    // Two words precede the samples, so channel 1 starts at 2 + 256 = 258.
    EXPECT_EQ(window().samples[1][0], packet[258]);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(window().samples[c][i], packet[2 + 256 * c + i]);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), window().rawPacket));
    EXPECT_EQ(gui_test::readLines("temp.txt"), expectedTempLines(packet));
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

TEST_F(ReadoutTest, ShortReadClearsValidityAndKeepsTheLastRawCopy) {
    standin::queuePacket(packet);
    enter("r");
    std::vector<std::uint16_t> second(packet.size());
    // Flipping bits in every word makes the two packets differ everywhere, so the checks below can
    // tell which one each table holds.
    for (std::size_t k = 0; k < second.size(); ++k) second[k] = static_cast<std::uint16_t>(packet[k] ^ 0x5555);
    std::vector<std::uint8_t> bytes = standin::bytesOf(second);
    bytes.resize(2613);  // 1306 whole words and one odd byte
    standin::queueRead(bytes);
    enter("r");

    EXPECT_EQ(terminalLines().at(0), "Samples read 1306");
    EXPECT_FALSE(window().dataValid);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), window().rawPacket));
    // The last sample, word 2 + 3 * 256 + 255 = 1025, comes from the second packet: a short read
    // still replaces the samples, and only the raw copy stays.
    EXPECT_EQ(window().samples[3][255], second[1025]);
}

TEST_F(ReadoutTest, FailedReadWritesZerosAndClearsSamples) {
    standin::queuePacket(packet);
    enter("r");
    // The negative result takes the place of the word count in the terminal line: -ETIMEDOUT shows
    // as -110.
    standin::queueRead({}, -ETIMEDOUT);
    EXPECT_NE(stdoutOfEntering("r").find("error code: Connection timed out\n"), std::string::npos);

    EXPECT_EQ(terminalLines().at(0), "Samples read -110");
    EXPECT_FALSE(window().dataValid);
    EXPECT_EQ(gui_test::readLines("temp.txt"), std::vector<std::string>(1033, "0 "));
    for (const auto& channel : window().samples)
        for (std::int32_t sample : channel) ASSERT_EQ(sample, 0);
}

TEST_F(ReadoutTest, NoBoardLeavesEverythingAsItWas) {
    standin::queuePacket(packet);
    enter("r");
    const auto samplesBefore = window().samples;
    const std::string readoutBefore(window().readout.utf8_str());
    // A reset with no addBoard after it leaves no board to find.
    standin::reset();
    // Cleared by hand, so the check below shows that the command sets the flag even when it finds
    // no board.
    window().dataValid = false;
    enter("r");

    EXPECT_EQ(terminalText(), "Please connect the board.\n");
    EXPECT_TRUE(window().dataValid);
    EXPECT_EQ(window().samples, samplesBefore);
    EXPECT_EQ(std::string(window().readout.utf8_str()), readoutBefore);
    EXPECT_EQ(gui_test::readLines("temp.txt"), expectedTempLines(packet));
}

TEST_F(ReadoutTest, ExceptionsFromTheTransportAreReportedAndTheBoardReleased) {
    struct Case {
        standin::Thrown thrown;
        std::string line;
    };
    const Case cases[] = {{standin::Thrown::Int, "Errorcode " + std::to_string(-EIO) + "\n"},
                          {standin::Thrown::RuntimeError, "Exception...probably a connection related issue.\n"}};
    for (const Case& c : cases) {
        // The throw comes in the middle of a readout, with the device already open, so equal open
        // and close counts prove the handle is released on this path too.
        standin::throwFrom(standin::Call::BulkRead, c.thrown);
        window().Clear_terminal();
        window().Read(true);
        EXPECT_EQ(terminalText(), c.line);
        EXPECT_EQ(standin::openCount(), standin::closeCount());
    }
}

}  // namespace
