#include "logic/event_packet.h"

#include <algorithm>
#include <charconv>

namespace event_packet {

void unpackSamples(const Packet& packet, ChannelTable& samples) {
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; ++i) samples[c][i] = packet[firstSampleWord + cells * c + i];
}

namespace {
// Worst cases: "Samples read -2147483648\n", "ffff, " per word; "65535 \n" per word.
constexpr std::size_t readoutCapacity = 32 + dumpWords * 6 + 1;
constexpr std::size_t dumpCapacity = dumpWords * 7;
}  // namespace

ReadoutTexts::ReadoutTexts() {
    readout_.reserve(readoutCapacity);
    dumpFile_.reserve(dumpCapacity);
}

// Written through a cursor into buffers sized once for the worst case, then
// cut to length: no allocation and no per-word append.
void ReadoutTexts::build(const Packet& packet, int count) {
    readout_.resize(readoutCapacity);
    dumpFile_.resize(dumpCapacity);
    char* text = readout_.data();
    char* textEnd = text + readoutCapacity;
    char* dump = dumpFile_.data();
    char* dumpEnd = dump + dumpCapacity;
    static constexpr char countLabel[] = "Samples read ";
    text = std::copy(countLabel, countLabel + sizeof countLabel - 1, text);
    text = std::to_chars(text, textEnd, count).ptr;
    *text++ = '\n';
    for (int k = firstDumpWord; k <= lastDumpWord; ++k) {
        const unsigned word = packet[k];
        dump = std::to_chars(dump, dumpEnd, word).ptr;
        *dump++ = ' ';
        *dump++ = '\n';
        text = std::to_chars(text, textEnd, word, 16).ptr;
        *text++ = ',';
        *text++ = ' ';
    }
    *text++ = '\n';
    readout_.resize(static_cast<std::size_t>(text - readout_.data()));
    dumpFile_.resize(static_cast<std::size_t>(dump - dumpFile_.data()));
}

}  // namespace event_packet
