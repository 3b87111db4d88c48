// The event packet: 1307 little-endian 16-bit words, samples of channel c,
// cell i at word 2 + 256*c + i; and the two texts made of every readout.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "logic/board/tables.h"

namespace event_packet {

constexpr int packetWords = 1307;
constexpr int packetBytes = packetWords * 2;
constexpr int firstSampleWord = 2;
constexpr int firstDumpWord = 2;
constexpr int lastDumpWord = 1034;
constexpr int dumpWords = lastDumpWord - firstDumpWord + 1;

using Packet = std::array<std::uint16_t, packetWords>;

void unpackSamples(const Packet& packet, tables::ChannelTable& samples);

// Builds the readout text ("Samples read N", then "%x, " per dumped word)
// into a buffer that is reused from one event to the next.
class ReadoutText {
public:
    ReadoutText();
    void build(const Packet& packet, int count);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace event_packet
