// The event packet: 1307 little-endian 16-bit words, samples of channel c,
// cell i at word 2 + 256*c + i; and the two texts made of every readout.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace event_packet {

constexpr int packetWords = 1307;
constexpr int packetBytes = packetWords * 2;
constexpr int channels = 4;
constexpr int cells = 256;
constexpr int firstSampleWord = 2;
constexpr int firstDumpWord = 2;
constexpr int lastDumpWord = 1034;
constexpr int dumpWords = lastDumpWord - firstDumpWord + 1;

using Packet = std::array<std::uint16_t, packetWords>;
using ChannelTable = std::array<std::array<std::int32_t, cells>, channels>;

void unpackSamples(const Packet& packet, ChannelTable& samples);

// Builds the readout text ("Samples read N", then "%x, " per dumped word)
// and the temp.txt contents ("%u \n" per dumped word) into buffers that are
// reused from one event to the next.
class ReadoutTexts {
public:
    ReadoutTexts();
    void build(const Packet& packet, int count);
    const std::string& readout() const { return readout_; }
    const std::string& dumpFile() const { return dumpFile_; }

private:
    std::string readout_;
    std::string dumpFile_;
};

}  // namespace event_packet
