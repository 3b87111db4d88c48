#include "logic/board/event_packet.h"

#include <algorithm>
#include <charconv>

namespace event_packet {

void unpackSamples(const Packet& packet, tables::ChannelTable& samples) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) samples[c][i] = packet[firstSampleWord + tables::cells * c + i];
}

namespace {
// Worst case: "Samples read -2147483648\n", then "ffff, " per word.
constexpr std::size_t readoutCapacity = 32 + dumpWords * 6 + 1;
}  // namespace

ReadoutText::ReadoutText() { text_.reserve(readoutCapacity); }

// Written through a cursor into a buffer sized once for the worst case, then
// cut to length: no allocation and no per-word append.
void ReadoutText::build(const Packet& packet, int count) {
    text_.resize(readoutCapacity);
    char* out = text_.data();
    char* end = out + readoutCapacity;
    static constexpr char countLabel[] = "Samples read ";
    out = std::copy(countLabel, countLabel + sizeof countLabel - 1, out);
    out = std::to_chars(out, end, count).ptr;
    *out++ = '\n';
    for (int k = firstDumpWord; k <= lastDumpWord; ++k) {
        out = std::to_chars(out, end, static_cast<unsigned>(packet[k]), 16).ptr;
        *out++ = ',';
        *out++ = ' ';
    }
    *out++ = '\n';
    text_.resize(static_cast<std::size_t>(out - text_.data()));
}

}  // namespace event_packet
