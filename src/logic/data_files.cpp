/*
 * Writes the tester's text output (the raw word dump, the pedestal table, the event logs and the
 * scan lines) and loads the calibration tables. Tables and events go out channel by channel, cell
 * by cell, and the loaders map the flat list of a file back in the same order. A loader returns a
 * TableLoad, whose two messages tell the operator how far the file filled the table. A short or
 * missing file does not stop a load: the entries it does not give keep their values in memory.
 */
#include "logic/data_files.h"

#include <array>
#include <charconv>
#include <cstring>

#include "logic/number_format.h"

namespace data_files {

namespace {
// Worst case per word: "65535 \n".
constexpr std::size_t dumpCapacity = event_packet::dumpWords * 7;
}  // namespace

TempDump::TempDump() { text_.reserve(dumpCapacity); }

// Built through a cursor into a buffer sized once for the worst case.
bool TempDump::write(const event_packet::Packet& packet) {
    // Back to full size, since the previous call cut the text to its length; the constructor
    // reserved this much, so the buffer is not allocated again.
    text_.resize(dumpCapacity);
    char* out = text_.data();
    char* end = out + dumpCapacity;
    for (int k = event_packet::firstDumpWord; k <= event_packet::lastDumpWord; ++k) {
        out = std::to_chars(out, end, static_cast<unsigned>(packet[k])).ptr;
        *out++ = ' ';
        *out++ = '\n';
    }
    text_.resize(static_cast<std::size_t>(out - text_.data()));
    return text_files::replaceFile(tempDumpFile, text_);
}

void writePedestalTable(text_files::OutputFile& file, const tables::ChannelTable& pedestals) {
    // Room for the longest number and its line feed.
    char line[number_format::maxChars + 1];
    for (const auto& channel : pedestals)
        for (std::int32_t pedestal : channel) {
            char* end = number_format::writeInteger(line, pedestal);
            *end++ = '\n';
            file.write(std::string_view(line, static_cast<std::size_t>(end - line)));
        }
}

void writeLogEvent(text_files::OutputFile& log, text_files::OutputFile& channelLog, const tables::ChannelTable& samples,
                   const tables::ChannelTable& pedestals) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            // The line is formatted once, and the same text goes to both logs for the logged
            // channel; the view is used up before the next line is written.
            const std::string_view line = log.writeDifferenceLine(samples[c][i], pedestals[c][i]);
            if (c == loggedChannel) channelLog.write(line);
        }
    log.flush();
    channelLog.flush();
}

void writeCorrectedEvent(text_files::OutputFile& log, const statistics::CorrectedEvent& event) {
    for (const auto& channel : event)
        for (float value : channel) log.writeFloatLine(value);
    log.flush();
}

void writeScanLine(text_files::OutputFile& file, const tables::ChannelValues& averages) {
    // Four numbers, three commas and a line feed: room for one separator per number.
    char line[tables::channels * (number_format::maxChars + 1)];
    char* out = line;
    for (int c = 0; c < tables::channels; ++c) {
        if (c > 0) *out++ = ',';
        out = number_format::writeFloat(out, averages[c]);
    }
    *out++ = '\n';
    file.write(std::string_view(line, static_cast<std::size_t>(out - line)));
    file.flush();
}

std::string TableLoad::shortfallMessage() const {
    const std::string name(file);
    if (!read.opened) return name + ": cannot open (" + read.failure + "); " + contents + " unchanged\n";
    if (read.valuesRead >= wanted) return std::string();
    return name + ": " + std::to_string(read.valuesRead) + " of " + std::to_string(wanted) +
           " values read; the rest unchanged\n";
}

// A table the runs do not apply is mentioned only when incomplete. For an applied one, the message
// says that values in memory filled the gap: 1000 of 1024 read leaves "the other 24".
std::string TableLoad::runSummary() const {
    const std::string name(file);
    if (!appliedByRuns) {
        if (complete()) return std::string();
        const std::string what =
            read.opened ? " gave " + std::to_string(read.valuesRead) + " of " + std::to_string(wanted) + " values"
                        : std::string(" not loaded");
        return name + what + " (the logs do not apply the " + contents + ")\n";
    }
    if (!read.opened) return name + " not loaded: this run used the " + contents + " in memory\n";
    if (read.valuesRead >= wanted) return std::string();
    return name + " gave " + std::to_string(read.valuesRead) + " of " + std::to_string(wanted) +
           " values: this run used the " + contents + " in memory for the other " +
           std::to_string(wanted - read.valuesRead) + "\n";
}

TableLoad loadPedestals(tables::ChannelTable& pedestals) {
    // Read into a copy: the reader sets only the entries the file gives.
    std::array<std::int32_t, tables::pedestalEntries> entries;
    TableLoad load{pedestalFile, "pedestals", tables::pedestalEntries,
                   table_readers::readIntegerFile(pedestalFile, entries.data(), tables::pedestalEntries)};
    // The file is channel-major: entry 300 is channel 1, cell 44. The loop must stop at
    // valuesRead, as the entries beyond it were never set.
    for (int n = 0; n < load.read.valuesRead; ++n) pedestals[n / tables::cells][n % tables::cells] = entries[n];
    return load;
}

TableLoad loadDnlTable(float (&dnlLut)[tables::channels][tables::dnlEntriesPerChannel]) {
    std::array<float, tables::dnlEntries> entries;
    TableLoad load{dnlFile, "DNL table", tables::dnlEntries,
                   table_readers::readFloatFile(dnlFile, entries.data(), tables::dnlEntries), false};
    // With 2048 entries a channel, entry 5000 goes to channel 2, position 904.
    for (int n = 0; n < load.read.valuesRead; ++n)
        dnlLut[n / tables::dnlEntriesPerChannel][n % tables::dnlEntriesPerChannel] = entries[n];
    return load;
}

// Reads straight into the caller's array, which is already flat; entries the file does not give
// stay as they were.
TableLoad loadConversionValues(float (&adcConversion)[tables::conversionValues]) {
    return TableLoad{conversionFile, "conversion values", tables::conversionValues,
                     table_readers::readFloatFile(conversionFile, adcConversion, tables::conversionValues), false};
}

}  // namespace data_files
