#include "logic/board/event_packet.h"

#include <climits>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

using event_packet::Packet;

// Distinct words everywhere, the extremes included, so a wrong offset shows.
Packet patternPacket() {
    Packet packet{};
    for (int k = 0; k < event_packet::packetWords; ++k) packet[k] = static_cast<std::uint16_t>(k * 40503u + 17);
    packet[2] = 0;
    packet[3] = 0xffff;
    packet[1034] = 0x8000;
    return packet;
}

std::string expectedReadout(const Packet& packet, int count) {
    std::string text = "Samples read " + std::to_string(count) + "\n";
    char word[16];
    for (int k = 2; k <= 1034; ++k) {
        std::snprintf(word, sizeof word, "%x, ", static_cast<unsigned>(packet[k]));
        text += word;
    }
    return text + "\n";
}

TEST(EventPacket, UnpacksChannelMajorAndZeroExtends) {
    Packet packet = patternPacket();
    packet[258] = 0xfffe;
    tables::ChannelTable samples{};
    event_packet::unpackSamples(packet, samples);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(samples[c][i], packet[2 + 256 * c + i]) << c << "," << i;
    EXPECT_EQ(samples[1][0], 0xfffe);
    EXPECT_EQ(samples[0][1], 65535);
}

TEST(EventPacket, TextsOfOnePacket) {
    const Packet packet = patternPacket();
    event_packet::ReadoutText texts;
    texts.build(packet, 1307);
    EXPECT_EQ(texts.text(), expectedReadout(packet, 1307));
    EXPECT_EQ(texts.text().compare(0, 27, "Samples read 1307\n0, ffff, "), 0);
}

// A failed read: zeros and the error code as it came.
TEST(EventPacket, TextsOfFailedRead) {
    const Packet zeros{};
    event_packet::ReadoutText texts;
    texts.build(zeros, -7);
    EXPECT_EQ(texts.text(), expectedReadout(zeros, -7));
}

// The buffers are rebuilt, not appended to, and the widest texts fit the
// space reserved up front so no event reallocates.
TEST(EventPacket, BuffersAreReusedWithoutResidue) {
    Packet widest;
    widest.fill(0xffff);
    const Packet zeros{};
    event_packet::ReadoutText texts;
    texts.build(zeros, 0);
    const char* readoutStorage = texts.text().data();

    texts.build(widest, INT_MIN);
    EXPECT_EQ(texts.text(), expectedReadout(widest, INT_MIN));
    EXPECT_EQ(texts.text().data(), readoutStorage);

    texts.build(zeros, 1306);
    EXPECT_EQ(texts.text(), expectedReadout(zeros, 1306));
}

}  // namespace
