// One event read from the board: samples, packet, temp.txt, the readout text
// and the readout's outcome.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "stand_in_fixture.h"

namespace engine_test {
namespace {

using Kind = acquisition::Readout::Kind;

class ReadoutTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        packet = standin::testPacket();
    }
    // The lines temp.txt must hold after a readout of `words`: words 2 to 1034, so 1033 lines,
    // each a decimal number with a trailing space. The first 1024 are the samples (words 2 to
    // 1025), the last nine the words that follow them. `words` needs at least 1035 entries.
    std::vector<std::string> expectedTempLines(const std::vector<std::uint16_t>& words) {
        std::vector<std::string> lines;
        for (int k = 2; k <= 1034; ++k) lines.push_back(std::to_string(words[k]) + " ");
        return lines;
    }
    std::vector<std::uint16_t> packet;
};

TEST_F(ReadoutTest, CompletePacketFillsSamplesPacketTempFileAndReadoutText) {
    standin::queuePacket(packet);
    EXPECT_TRUE(enter("r"));
    // The whole vector is compared, so a second command word sent during the readout would fail
    // here too.
    EXPECT_EQ(standin::writtenWords(), std::vector<std::uint32_t>{0x00000002u});

    const std::vector<std::string> lines = terminalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Samples read 1307");
    std::string dump;
    char hex[16];
    // The terminal shows the same words as temp.txt, but in lower-case hex without leading zeros,
    // and the last one keeps its comma and space.
    for (int k = 2; k <= 1034; ++k) {
        std::snprintf(hex, sizeof hex, "%x, ", packet[k]);
        dump += hex;
    }
    EXPECT_EQ(lines[1], dump);
    EXPECT_EQ(engine.readoutText(), terminalText());

    EXPECT_EQ(state().lastReadout.kind, Kind::Complete);
    EXPECT_EQ(state().lastReadout.words, 1307);
    // Channel 1 starts at word 2 + 256 * 1 = 258.
    EXPECT_EQ(state().samples[1][0], packet[258]);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(state().samples[c][i], packet[2 + 256 * c + i]);
    // With both ends given for each range, a difference in length fails as well.
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), state().packet.begin(), state().packet.end()));
    EXPECT_EQ(readLines("temp.txt"), expectedTempLines(packet));
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

// A short packet is data: the packet holds what came, the rest zeros, and
// the outcome says how many words.
TEST_F(ReadoutTest, ShortReadIsKeptAsItCameAndCountsItsWords) {
    // A complete readout comes first, so that words left over from it would show up after the
    // short one.
    standin::queuePacket(packet);
    enter("r");
    std::vector<std::uint16_t> second(packet.size());
    // Flipping bits in every word makes each differ from the first packet, so a stale word cannot
    // pass for a new one.
    for (std::size_t k = 0; k < second.size(); ++k) second[k] = static_cast<std::uint16_t>(packet[k] ^ 0x5555);
    std::vector<std::uint8_t> bytes = standin::bytesOf(second);
    bytes.resize(2613);  // 1306 whole words and one odd byte
    standin::queueRead(bytes);
    EXPECT_TRUE(enter("r"));

    EXPECT_EQ(terminalLines().at(0), "Samples read 1306");
    EXPECT_EQ(state().lastReadout.kind, Kind::Short);
    EXPECT_EQ(state().lastReadout.words, 1306);
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 1306, state().packet.begin()));
    // The high half must be zero, not the first packet's byte.
    EXPECT_EQ(state().packet[1306], second[1306] & 0xFFu);  // the odd byte fills the low half
    // The last sample is word 2 + 256 * 3 + 255 = 1025, well inside the 1306 that came, so this
    // short read loses no samples.
    EXPECT_EQ(state().samples[3][255], second[1025]);
}

TEST_F(ReadoutTest, FailedReadWritesZerosAndClearsSamples) {
    standin::queuePacket(packet);
    enter("r");
    standin::queueRead({}, -ETIMEDOUT);
    EXPECT_NE(stdoutOfEntering("r").find("error code: Connection timed out\n"), std::string::npos);

    // The count printed is the read's own negative result: ETIMEDOUT is 110 on Linux.
    EXPECT_EQ(terminalLines().at(0), "Samples read -110");
    EXPECT_EQ(state().lastReadout.kind, Kind::Failed);
    EXPECT_EQ(readLines("temp.txt"), std::vector<std::string>(1033, "0 "));
    for (const auto& channel : state().samples)
        for (std::int32_t sample : channel) ASSERT_EQ(sample, 0);
    EXPECT_TRUE(std::all_of(state().packet.begin(), state().packet.end(), [](std::uint16_t w) { return w == 0; }));
}

TEST_F(ReadoutTest, NoBoardLeavesSamplesTextAndTempFileAsTheyWere) {
    standin::queuePacket(packet);
    enter("r");
    const auto samplesBefore = state().samples;
    const std::string readoutBefore = engine.readoutText();
    standin::reset();
    EXPECT_FALSE(enter("r"));

    EXPECT_EQ(terminalText(), "Please connect the board.\n");
    EXPECT_EQ(state().lastReadout.kind, Kind::NoBoard);
    EXPECT_EQ(state().samples, samplesBefore);
    // The terminal now shows the message, while the readout text still holds the last dump: the
    // two part here.
    EXPECT_EQ(engine.readoutText(), readoutBefore);
    EXPECT_EQ(readLines("temp.txt"), expectedTempLines(packet));
}

TEST_F(ReadoutTest, ExceptionsFromTheTransportAreReportedAndTheBoardReleased) {
    struct Case {
        standin::Thrown thrown;
        std::string line;
    };
    const Case cases[] = {{standin::Thrown::Int, "Errorcode " + std::to_string(-EIO) + "\n"},
                          {standin::Thrown::RuntimeError, "Exception...probably a connection related issue.\n"}};
    for (const Case& c : cases) {
        // A good readout before each case proves that Failed comes from this throw and not from
        // the case before.
        standin::queuePacket(packet);
        enter("r");
        ASSERT_EQ(state().lastReadout.kind, Kind::Complete);
        standin::throwFrom(standin::Call::BulkRead, c.thrown);
        EXPECT_FALSE(enter("r"));
        EXPECT_EQ(terminalText(), c.line);
        EXPECT_EQ(state().lastReadout.kind, Kind::Failed);
        EXPECT_EQ(standin::openCount(), standin::closeCount());
        // Without this the next case's good readout would throw as well.
        standin::throwFrom(standin::Call::BulkRead, standin::Thrown::Nothing);
    }
}

// The plots are told after each change of what they show, never before it.
TEST_F(ReadoutTest, TablesChangedComesAfterTheChange) {
    std::vector<Kind> kindsSeen;
    // The kind is read during the call, so a notification sent too early would record the previous
    // outcome. Comparing the whole list also fixes one call per entry.
    console.atTablesChanged = [&] { kindsSeen.push_back(state().lastReadout.kind); };
    standin::queuePacket(packet);
    enter("r");
    standin::reset();
    enter("r");
    EXPECT_EQ(kindsSeen, (std::vector<Kind>{Kind::Complete, Kind::NoBoard}));

    // The pedestal table: after loadped, and after a whole pedestal run.
    tables::ChannelTable seen{};
    bool knownSeen = false;
    // Each call overwrites the last, so `seen` ends as the table at the final notification; a
    // change made after it would leave the two unequal.
    console.atTablesChanged = [&] {
        seen = state().pedestals;
        knownSeen = state().pedestalsKnown;
    };
    loadPedestals(-3);
    EXPECT_TRUE(knownSeen);
    EXPECT_EQ(seen, state().pedestals);
    standin::addBoard();
    // Every readout of the run gets the same packet, so a cell's pedestal is exactly its sample.
    standin::setDefaultRead(standin::bytesOf(packet), standin::packetBytes);
    enter("ped");
    EXPECT_EQ(state().pedestals[0][0], packet[2]);
    EXPECT_EQ(seen, state().pedestals);
}

}  // namespace
}  // namespace engine_test
