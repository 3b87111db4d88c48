#include "logic/event_packet.h"

#include <charconv>

namespace event_packet {

void unpackSamples(const Packet& packet, ChannelTable& samples) {
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < cells; ++i) samples[c][i] = packet[firstSampleWord + cells * c + i];
}

ReadoutTexts::ReadoutTexts() {
    readout_.reserve(32 + dumpWords * 6 + 1);
    dumpFile_.reserve(dumpWords * 7);
}

namespace {
// Appends without reallocating: both buffers were reserved for the worst case.
void appendChars(std::string& out, const char* first, const char* last) { out.append(first, last); }
}  // namespace

void ReadoutTexts::build(const Packet& packet, int count) {
    char digits[24];
    readout_.assign("Samples read ");
    appendChars(readout_, digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
    readout_.push_back('\n');
    dumpFile_.clear();
    for (int k = firstDumpWord; k <= lastDumpWord; ++k) {
        const unsigned word = packet[k];
        appendChars(dumpFile_, digits, std::to_chars(digits, digits + sizeof digits, word).ptr);
        dumpFile_.append(" \n", 2);
        appendChars(readout_, digits, std::to_chars(digits, digits + sizeof digits, word, 16).ptr);
        readout_.append(", ", 2);
    }
    readout_.push_back('\n');
}

}  // namespace event_packet
