// Engine tests over the real libusb transport, linked against the stand-in:
// each starts with one board on the bus, every call succeeding and every read
// timing out unless the test scripts it.
#pragma once
#include "engine_harness.h"
#include "stand_in_libusb.h"

namespace engine_test {

class StandInTest : public EngineTest {
protected:
    void SetUp() override {
        standin::reset();
        standin::addBoard();
    }
    // Every device opened was closed, and nothing used a closed handle.
    void expectDevicesBalanced() {
        EXPECT_EQ(standin::openCount(), standin::closeCount());
        EXPECT_EQ(standin::callsOnClosedHandles(), 0);
    }
    // Every read returns the same full packet with these samples; the other words hold `filler`.
    static void boardAnswers(const tables::ChannelTable& samples, std::uint16_t filler = 0x7777) {
        standin::setDefaultRead(standin::bytesOf(packetOf(samples, filler)), standin::packetBytes);
    }
    static std::vector<std::uint16_t> packetOf(const tables::ChannelTable& samples, std::uint16_t filler = 0x7777) {
        std::vector<std::uint16_t> words(standin::packetWords, filler);
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i)
                words[2 + tables::cells * c + i] = static_cast<std::uint16_t>(samples[c][i]);
        return words;
    }
};

}  // namespace engine_test
