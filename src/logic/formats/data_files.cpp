/*
 * Turns the tester's pedestals, noise, spike fractions, scans and event logs into text files, and
 * reads the tables back. A table's cells go channel by channel in both directions, so value n
 * belongs to channel n / 256, cell n % 256. Reading comes in two manners: the lenient loads take
 * as many values as the file gives and leave the rest of the table alone, with messages that tell
 * the shortfall, while the strict readers want every line good and name the first one that is not.
 * The line and field parsers return an empty string for success and the reason otherwise.
 */
#include "logic/formats/data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "logic/formats/input_file.h"
#include "logic/formats/line_text.h"
#include "logic/formats/number_format.h"

namespace data_files {

namespace {
// Worst case per word: "65535 \n".
constexpr std::size_t dumpCapacity = event_packet::dumpWords * 7;
}  // namespace

// The room for the longest dump is taken here, so the resize in write() need not allocate for each
// event.
TempDump::TempDump() { text_.reserve(dumpCapacity); }

// Built through a cursor into a buffer sized once for the worst case.
bool TempDump::write(const event_packet::Packet& packet) {
    // The cursor may only write within the string's length, so the string is first made as long as
    // the worst case: 1033 words of 7 characters, 7231 in all.
    text_.resize(dumpCapacity);
    char* out = text_.data();
    char* end = out + dumpCapacity;
    for (int k = event_packet::firstDumpWord; k <= event_packet::lastDumpWord; ++k) {
        // A 16-bit word has at most five digits, so to_chars always finds room and its error code
        // needs no check.
        out = std::to_chars(out, end, static_cast<unsigned>(packet[k])).ptr;
        *out++ = ' ';
        *out++ = '\n';
    }
    // Without this cut the unused tail of the worst-case buffer would go into the file too.
    text_.resize(static_cast<std::size_t>(out - text_.data()));
    return text_files::replaceFile(tempDumpFile, text_);
}

std::string pedestalTableText(const tables::ChannelTable& pedestals) {
    std::string text;
    // Six characters per line is an estimate, not a limit; the string grows if the pedestals are
    // longer.
    text.reserve(static_cast<std::size_t>(tables::pedestalEntries) * 6);
    char line[number_format::maxChars + 1];
    for (const auto& channel : pedestals)
        for (std::int32_t pedestal : channel) {
            // The line buffer has one character more than the longest number, which leaves room
            // for the line feed.
            char* end = number_format::writeInteger(line, pedestal);
            *end++ = '\n';
            text.append(line, end);
        }
    return text;
}

text_files::Written writePedestalTable(const tables::ChannelTable& pedestals) {
    return text_files::writeWholeFile(pedestalFile, pedestalTableText(pedestals));
}

// Writes one line per cell, 1024 for an event, in the tables' order. The logged channel's lines go
// to a second file as well, with the same text, so the two logs cannot differ in format.
void writeLogEvent(text_files::OutputFile& log, text_files::OutputFile& channelLog, const tables::ChannelTable& samples,
                   const tables::ChannelTable& pedestals) {
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            // The line is formatted once and the returned view is used at once, before the next
            // call on the log.
            const std::string_view line = log.writeDifferenceLine(samples[c][i], pedestals[c][i]);
            if (c == loggedChannel) channelLog.write(line);
        }
    // Flushed after the whole event rather than after each line.
    log.flush();
    channelLog.flush();
}

void writeCorrectedEvent(text_files::OutputFile& log, const statistics::CorrectedEvent& event) {
    for (const auto& channel : event)
        for (float value : channel) log.writeFloatLine(value);
    log.flush();
}

void writeScanLine(text_files::OutputFile& file, const tables::ChannelValues& averages) {
    // Each of the four values has room for its longest text and one character more: three take a
    // comma before them, and the last room goes to the line feed.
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

// Same layout as the pedestal table, with fractional values. The spike fractions are written
// through it too, so a change of format here changes both files.
std::string noiseTableText(const tables::FloatTable& noise) {
    std::string text;
    text.reserve(static_cast<std::size_t>(tables::pedestalEntries) * 8);
    char line[number_format::maxChars + 1];
    for (const auto& channel : noise)
        for (float value : channel) {
            char* end = number_format::writeFloat(line, value);
            *end++ = '\n';
            text.append(line, end);
        }
    return text;
}

text_files::Written writeNoiseTable(const tables::FloatTable& noise) {
    return text_files::writeWholeFile(noiseFile, noiseTableText(noise));
}

text_files::Written writeSpikesTable(const tables::FloatTable& spikeFraction) {
    return text_files::writeWholeFile(spikesFile, noiseTableText(spikeFraction));
}

// Gives the table's text and also changes the table: each value is replaced by the one its own
// text stands for. Values in memory then agree with those in the file, even where the written form
// has fewer digits than the float.
std::string roundedTableText(tables::FloatTable& table) {
    std::string text;
    text.reserve(static_cast<std::size_t>(tables::pedestalEntries) * 8);
    char line[number_format::maxChars + 1];
    for (auto& channel : table)
        for (float& value : channel) {
            char* end = number_format::writeFloat(line, value);
            // Parsed before the line feed is added, so the range holds the number alone.
            std::from_chars(line, end, value);
            *end++ = '\n';
            text.append(line, end);
        }
    return text;
}

// Only the change to the table is wanted here; the text is built and dropped.
void roundAsWritten(tables::FloatTable& table) { roundedTableText(table); }

namespace {
constexpr const char* unknownFigure = "-";
}  // namespace

// One line per channel: its number, the coherent figure and the incoherent one, separated by
// blanks. A channel whose noise is not known gets "-" for both, so channel 2 reads "2 - -" and
// still keeps its line, which parseCoherentNoise requires.
std::string coherentNoiseText(const coherent_noise::BoardNoise& noise) {
    std::string text;
    char number[number_format::maxChars];
    const auto field = [&](double value) {
        text += ' ';
        // The figure is narrowed to single precision before it is written; roundAsWritten does the
        // same narrowing, so both arrive at the same text.
        text.append(number, number_format::writeFloat(number, static_cast<float>(value)));
    };
    for (int c = 0; c < tables::channels; ++c) {
        text += std::to_string(c);
        if (noise[c].known) {
            field(noise[c].coherent);
            field(noise[c].incoherent);
        } else {
            text += std::string(" ") + unknownFigure + " " + unknownFigure;
        }
        text += '\n';
    }
    return text;
}

text_files::Written writeCoherentNoise(const coherent_noise::BoardNoise& noise) {
    return text_files::writeWholeFile(coherentFile, coherentNoiseText(noise));
}

// Brings both figures of each channel to what coherentNoiseText writes for them, by formatting and
// parsing back. The figures of an unknown channel are rounded too, though the file shows "-" for
// them.
void roundAsWritten(coherent_noise::BoardNoise& noise) {
    char text[number_format::maxChars];
    // The inner loop goes over pointers because a list of the values themselves would hold copies,
    // and the rounding would be lost.
    for (coherent_noise::ChannelNoise& channel : noise)
        for (double* value : {&channel.coherent, &channel.incoherent}) {
            char* end = number_format::writeFloat(text, static_cast<float>(*value));
            std::from_chars(text, end, *value);
        }
}

// Writes one scan step as a single line: the DAC code, then every cell's pedestal after a comma.
// The line therefore has exactly 1024 commas, the count parseScanCellsLine checks first.
void writeScanCellsLine(text_files::OutputFile& file, int code, const tables::ChannelTable& pedestals) {
    // The code and 1024 values, each with its separator or line feed.
    static constexpr std::size_t room = (tables::pedestalEntries + 1) * (number_format::maxChars + 1);
    // Sized for the longest text of all 1025 fields, so the cursor is not checked on the way. The
    // buffer is freed on return, after the write.
    const std::unique_ptr<char[]> line(new char[room]);
    char* out = number_format::writeInteger(line.get(), code);
    for (const auto& channel : pedestals)
        for (std::int32_t pedestal : channel) {
            *out++ = ',';
            out = number_format::writeFloat(out, static_cast<float>(pedestal));
        }
    *out++ = '\n';
    file.write(std::string_view(line.get(), static_cast<std::size_t>(out - line.get())));
    file.flush();
}

// The same step in memory as writeScanCellsLine puts in the file. A float holds whole numbers
// exactly up to 2^24, so 12-bit codes lose nothing in the conversion.
tables::ScanStep scanStep(int code, const tables::ChannelTable& pedestals) {
    tables::ScanStep step;
    step.code = code;
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) step.pedestals[c][i] = static_cast<float>(pedestals[c][i]);
    return step;
}

// The count is looked at apart from the load's own outcome, so a file that opened but stopped
// early is not complete.
bool complete(const text_files::Loaded<TableCount>& load) {
    return load.opened() && load.value.valuesRead >= load.value.wanted;
}

// Tells the operator what a load left undone, and is empty when all values came. A file that did
// not open gives its cause; one that gave 1000 of 1024 pedestals gives those two counts.
std::string shortfallMessage(const text_files::Loaded<TableCount>& load) {
    const TableCount& table = load.value;
    if (!load.opened())
        return std::string(table.file) + ": cannot open (" + load.cause + "); " + table.contents + " unchanged\n";
    if (table.valuesRead >= table.wanted) return std::string();
    return std::string(table.file) + ": " + std::to_string(table.valuesRead) + " of " + std::to_string(table.wanted) +
           " values read; the rest unchanged\n";
}

// Says which values a run really worked with. For a table the logs do not apply, a shortfall is
// only mentioned; for one they do apply, the values in memory filled the gap. With 1000 of 1024
// read, the message speaks of "the other 24".
std::string runSummary(const text_files::Loaded<TableCount>& load) {
    const TableCount& table = load.value;
    const std::string name(table.file), wanted = std::to_string(table.wanted);
    if (!table.appliedByRuns) {
        if (complete(load)) return std::string();
        const std::string what = load.opened()
                                     ? " gave " + std::to_string(table.valuesRead) + " of " + wanted + " values"
                                     : std::string(" not loaded");
        return name + what + " (the logs do not apply the " + table.contents + ")\n";
    }
    // This comes before the counts are compared, since a file that did not open has no count worth
    // telling.
    if (!load.opened()) return name + " not loaded: this run used the " + table.contents + " in memory\n";
    if (table.valuesRead >= table.wanted) return std::string();
    return name + " gave " + std::to_string(table.valuesRead) + " of " + wanted + " values: this run used the " +
           table.contents + " in memory for the other " + std::to_string(table.wanted - table.valuesRead) + "\n";
}

namespace {

// The reader's outcome as the table's: what it set, and why it stopped.
text_files::Loaded<TableCount> tableLoad(const TableCount& table, const text_files::Loaded<int>& read) {
    text_files::Loaded<TableCount> load;
    load.value = table;
    // The count is taken whether or not the read went well, so a file that breaks off still tells
    // how many values it gave.
    load.value.valuesRead = read.value;
    if (!read.ok()) load.failAs(read);
    return load;
}

}  // namespace

text_files::Loaded<TableCount> loadPedestals(tables::ChannelTable& pedestals) {
    // Read into a copy: the reader sets only the entries the file gives.
    std::array<std::int32_t, tables::pedestalEntries> entries;
    // The reader fills a flat array, which starts uninitialised; only the first valuesRead entries
    // may be looked at afterwards.
    const text_files::Loaded<TableCount> load =
        tableLoad({pedestalFile, "pedestals", tables::pedestalEntries},
                  table_readers::readIntegerFile(pedestalFile, entries.data(), tables::pedestalEntries));
    // Stops at the last value read, so the pedestals beyond it keep what they had. Entry 300 goes
    // to channel 1, cell 44.
    for (int n = 0; n < load.value.valuesRead; ++n) pedestals[n / tables::cells][n % tables::cells] = entries[n];
    return load;
}

text_files::Loaded<TableCount> loadDnlTable(float (&dnlLut)[tables::channels][tables::dnlEntriesPerChannel]) {
    std::array<float, tables::dnlEntries> entries;
    const text_files::Loaded<TableCount> load =
        tableLoad({dnlFile, "DNL table", tables::dnlEntries, 0, false},
                  table_readers::readFloatFile(dnlFile, entries.data(), tables::dnlEntries));
    // Here a channel takes 2048 entries, not 256: entry 5000 is channel 2, ADC code 904. Entries
    // the file does not give stay as they were.
    for (int n = 0; n < load.value.valuesRead; ++n)
        dnlLut[n / tables::dnlEntriesPerChannel][n % tables::dnlEntriesPerChannel] = entries[n];
    return load;
}

// With one value per channel the caller's array is already flat, so the file is read straight into
// it.
text_files::Loaded<TableCount> loadConversionValues(float (&adcConversion)[tables::conversionValues]) {
    return tableLoad({conversionFile, "conversion values", tables::conversionValues, 0, false},
                     table_readers::readFloatFile(conversionFile, adcConversion, tables::conversionValues));
}

namespace {
// The float counterpart of loadPedestals, shared by the noise and the spike fractions; `contents`
// is the word the messages use for the table.
text_files::Loaded<TableCount> loadCellTable(const char* name, const char* contents, tables::FloatTable& table) {
    std::array<float, tables::pedestalEntries> entries;
    const text_files::Loaded<TableCount> load =
        tableLoad({name, contents, tables::pedestalEntries},
                  table_readers::readFloatFile(name, entries.data(), tables::pedestalEntries));
    for (int n = 0; n < load.value.valuesRead; ++n) table[n / tables::cells][n % tables::cells] = entries[n];
    return load;
}
}  // namespace

text_files::Loaded<TableCount> loadNoise(tables::FloatTable& noise) { return loadCellTable(noiseFile, "noise", noise); }

text_files::Loaded<TableCount> loadSpikes(tables::FloatTable& spikeFraction) {
    return loadCellTable(spikesFile, "spike fractions", spikeFraction);
}

namespace {

using line_text::quoted;
using line_text::trimmed;

// Names value n of a table for a message: 300 gives "channel 1 cell 44".
std::string cellName(int n) {
    return "channel " + std::to_string(n / tables::cells) + " cell " + std::to_string(n % tables::cells);
}

}  // namespace

// Reads back one line of writeScanCellsLine. The step is filled as the values are read, so after
// an error it may hold a part of the line and must not be used.
std::string parseScanCellsLine(std::string_view line, tables::ScanStep& step) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trimmed(line).empty()) return "empty line";
    std::size_t separators = 0;
    for (char c : line) separators += c == ',';
    // Checked before anything is parsed: with exactly 1024 commas, each search below finds its
    // separator, except the one after the last value.
    if (separators != static_cast<std::size_t>(tables::pedestalEntries))
        return std::to_string(separators) + " values after the DAC code, expected " +
               std::to_string(tables::pedestalEntries);

    std::size_t comma = line.find(',');
    const std::string_view codeText = trimmed(line.substr(0, comma));
    int code = 0;
    const auto [codeEnd, codeError] = std::from_chars(codeText.data(), codeText.data() + codeText.size(), code);
    // from_chars stops at the first character it cannot use, so the end must be compared as well:
    // "12x" would otherwise pass as 12.
    if (codeText.empty() || codeError != std::errc() || codeEnd != codeText.data() + codeText.size() || code < 0 ||
        code > tables::largestDacCode)
        return "DAC code " + quoted(codeText) + " is not a whole number from 0 to " +
               std::to_string(tables::largestDacCode);
    step.code = code;

    for (int n = 0; n < tables::pedestalEntries; ++n) {
        const std::size_t start = comma + 1;
        comma = line.find(',', start);
        // After the last value no comma is left, and npos as the length takes the rest of the
        // line.
        const std::string_view text =
            trimmed(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars accepts "nan" and "inf" as numbers. They are refused here because a NaN would
        // pass both comparisons of the range check below.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            return "value " + std::to_string(n + 1) + " (" + cellName(n) + ") " + quoted(text) + " is not a number";
        if (value < 0 || value > tables::largestSample)
            return "value " + std::to_string(n + 1) + " (" + cellName(n) + ") " + std::string(text) + " outside 0.." +
                   std::to_string(tables::largestSample);
        step.pedestals[n / tables::cells][n % tables::cells] = static_cast<float>(value);
    }
    return std::string();
}

namespace {

// There is no such file (as opposed to one that is there but will not open).
bool isMissing(const char* name) {
    struct stat status {};
    // lstat looks at the name itself, so a symbolic link to nothing counts as present and then
    // fails on opening, with a cause to report. errno is read only after a failed call.
    return ::lstat(name, &status) != 0 && errno == ENOENT;
}

// Each line's text (blanks and a carriage return trimmed) to the cell's
// value: empty when good, else why not.
using CellParser = std::string (*)(std::string_view text, int n, void* table);

// Reads a table of exactly 1024 lines, one value each, and stops at the first bad one. The parser
// stores each value as it goes, so after an error the cells of the lines before it are already
// set. A file that does not exist has a reason of its own and no message.
text_files::Loaded<> readCellLines(const char* name, void* table, CellParser parse) {
    text_files::Loaded<> read;
    if (isMissing(name)) return read.fail(text_files::Reason::missing, std::string());
    text_files::InputFile file(name);
    if (!file.opened()) return read.failAs(text_files::openFailure(name, file));
    // A table's line is a number of a few characters.
    constexpr std::size_t longestLine = 64;
    text_files::LineReader reader(file, longestLine);
    // Gives the message as "name:line: reason", counting lines from 1. A failed read also hands on
    // the bare reason, as the cause.
    const auto lineError = [&](int number, const std::string& reason,
                               text_files::Reason why = text_files::Reason::badContents) {
        return read.fail(why, std::string(name) + ":" + std::to_string(number) + ": " + reason,
                         why == text_files::Reason::cannotRead ? reason : std::string());
    };
    // n is both the number of good lines so far and the index of the next cell. The loop goes
    // round once more after the last cell, to see that the file ends there.
    for (int n = 0;; ++n) {
        std::string_view line;
        switch (reader.next(line)) {
        case text_files::LineReader::Result::end:
            if (n == tables::pedestalEntries) return read;
            return lineError(n + 1, "the file ends after " + std::to_string(n) + " of " +
                                        std::to_string(tables::pedestalEntries) + " values");
        case text_files::LineReader::Result::failed:
            return lineError(n + 1, file.failure(), text_files::Reason::cannotRead);
        case text_files::LineReader::Result::tooLong:
            return lineError(n + 1, "line longer than " + std::to_string(longestLine) + " characters");
        case text_files::LineReader::Result::line: break;
        }
        // Stands before the parser is called, because n is now one past the last cell and would
        // index outside the table.
        if (n == tables::pedestalEntries)
            return lineError(n + 1, "more than " + std::to_string(tables::pedestalEntries) + " values");
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view text = trimmed(line);
        if (text.empty()) return lineError(n + 1, "empty line");
        const std::string reason = parse(text, n, table);
        if (!reason.empty()) return lineError(n + 1, reason);
    }
}

// Parsed in double precision so that a number too large for a float, such as 1e39, is reported as
// out of range and not as no number. `value` is written only when both checks have passed.
std::string parseFloatCell(std::string_view text, float lowest, float highest, float& value) {
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return quoted(text) + " is not a number";
    if (number < lowest || number > highest)
        return std::string(text) + " outside " + number_format::shortest(lowest) + ".." +
               number_format::shortest(highest);
    value = static_cast<float>(number);
    return std::string();
}

// Up to three blank-separated words; a fourth makes the count 4.
int splitFields(std::string_view line, std::string_view (&fields)[3]) {
    int count = 0;
    std::size_t k = 0;
    for (;;) {
        while (k < line.size() && line_text::isBlank(line[k])) ++k;
        if (k == line.size()) return count;
        const std::size_t start = k;
        while (k < line.size() && !line_text::isBlank(line[k])) ++k;
        // The fourth word is noticed before it would be stored, so the array of three is not
        // overrun; further words are not counted.
        if (count == 3) return 4;
        fields[count++] = line.substr(start, k - start);
    }
}

// A figure of the file: "-", or a finite number not below 0.
std::string parseFigure(std::string_view text, const char* what, bool& known, double& value) {
    // For "-" this succeeds and leaves `value` as it was; parseCoherentLine sets it to 0.
    known = text != unknownFigure;
    if (!known) return std::string();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::string(what) + " " + quoted(text) + " is not a number";
    if (value < 0) return std::string(what) + " " + std::string(text) + " is negative";
    // No noise exceeds the ADC's range.
    if (value > tables::largestSample)
        return std::string(what) + " " + std::string(text) + " is above " + std::to_string(tables::largestSample);
    return std::string();
}

// The channels must come in order, one line each, and the number is compared as text: "01" is not
// taken for channel 1.
std::string parseCoherentLine(std::string_view line, int channel, coherent_noise::ChannelNoise& noise) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view fields[3];
    const int count = splitFields(line, fields);
    if (count == 0) return "empty line, expected channel " + std::to_string(channel);
    if (count != 3)
        return "expected 3 fields (channel, coherent noise, incoherent noise), got " +
               (count > 3 ? std::string("more") : std::to_string(count));
    if (fields[0] != std::to_string(channel))
        return "channel " + quoted(fields[0]) + ", expected " + std::to_string(channel);
    bool coherentKnown = false, incoherentKnown = false;
    // Both figures are parsed before either reason is looked at, so both flags are set for the
    // comparison below. When both are bad, the first one is reported.
    for (const std::string& reason : {parseFigure(fields[1], "coherent noise", coherentKnown, noise.coherent),
                                      parseFigure(fields[2], "incoherent noise", incoherentKnown, noise.incoherent)})
        if (!reason.empty()) return reason;
    if (coherentKnown != incoherentKnown) return "one figure given and the other \"-\": both or neither";
    noise.known = coherentKnown;
    // An unknown channel has 0 for both figures, whatever was in `noise` before.
    if (!noise.known) noise.coherent = noise.incoherent = 0;
    return std::string();
}

}  // namespace

text_files::Loaded<> readPedestalTableWhole(tables::ChannelTable& pedestals) {
    // A lambda without captures turns into the plain function pointer readCellLines takes, so the
    // table travels as void*. The type it is cast back to must be that of the table passed here.
    return readCellLines(pedestalFile, &pedestals, [](std::string_view text, int n, void* table) {
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must fit 32 bits, but no ADC range is asked of a pedestal.
        if (error != std::errc() || end != text.data() + text.size()) return quoted(text) + " is not a whole number";
        (*static_cast<tables::ChannelTable*>(table))[n / tables::cells][n % tables::cells] = value;
        return std::string();
    });
}

text_files::Loaded<> readNoiseTableWhole(tables::FloatTable& noise) {
    return readCellLines(noiseFile, &noise, [](std::string_view text, int n, void* table) {
        // Noise is in counts, so the full range of the ADC, 0 to 4095, is its limit.
        return parseFloatCell(text, 0, tables::largestSample,
                              (*static_cast<tables::FloatTable*>(table))[n / tables::cells][n % tables::cells]);
    });
}

text_files::Loaded<> readSpikesTableWhole(tables::FloatTable& spikeFraction) {
    return readCellLines(spikesFile, &spikeFraction, [](std::string_view text, int n, void* table) {
        // A fraction, hence 0 to 1.
        return parseFloatCell(text, 0, 1,
                              (*static_cast<tables::FloatTable*>(table))[n / tables::cells][n % tables::cells]);
    });
}

// Parses into a board of its own and hands it over only when all four lines are good, so on an
// error `noise` keeps what it had. `name` serves the messages alone.
std::string parseCoherentNoise(std::string_view text, const char* name, coherent_noise::BoardNoise& noise) {
    coherent_noise::BoardNoise read{};
    int number = 0;
    const auto lineError = [&](const std::string& reason) {
        return std::string(name) + ":" + std::to_string(number) + ": " + reason;
    };
    while (!text.empty()) {
        ++number;
        const std::size_t feed = text.find('\n');
        const std::string_view line = text.substr(0, feed);
        // A last line without a line feed takes all that is left. With one, the text is empty
        // afterwards, so no fifth line is seen.
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        // Must precede the parsing, which indexes the board with the line's number.
        if (number > tables::channels)
            return lineError("more than " + std::to_string(tables::channels) + " channel lines");
        const std::string reason = parseCoherentLine(line, number - 1, read[number - 1]);
        if (!reason.empty()) return lineError(reason);
    }
    if (number < tables::channels) {
        ++number;
        return lineError("the file ends after " + std::to_string(number - 1) + " of " +
                         std::to_string(tables::channels) + " channel lines");
    }
    noise = read;
    return std::string();
}

text_files::Loaded<coherent_noise::BoardNoise> loadCoherentNoise(const char* name) {
    text_files::Loaded<coherent_noise::BoardNoise> load;
    // The file is read whole, up to a size limit, before any of it is parsed.
    const text_files::Loaded<std::string> read = text_files::readBoundedFile(name, largestCoherentFile);
    if (!read.ok()) return load.failAs(read);
    std::string error = parseCoherentNoise(read.value, name, load.value);
    if (!error.empty()) load.fail(text_files::Reason::badContents, std::move(error));
    return load;
}

// Reads a scan's steps in the order of the file, one per line, and stops at the first bad line. A
// file without lines gives no steps and no error, so a caller that needs steps must look at their
// number.
text_files::Loaded<std::vector<tables::ScanStep>> loadScanCells(const char* name) {
    text_files::Loaded<std::vector<tables::ScanStep>> load;
    text_files::InputFile file(name);
    if (!file.opened()) return load.failAs(text_files::openFailure(name, file));
    text_files::LineReader reader(file, longestScanCellsLine);
    const auto lineError = [&](int number, const std::string& reason,
                               text_files::Reason why = text_files::Reason::badContents) {
        load.fail(why, std::string(name) + ":" + std::to_string(number) + ": " + reason,
                  why == text_files::Reason::cannotRead ? reason : std::string());
    };
    for (int number = 1;; ++number) {
        std::string_view line;
        switch (reader.next(line)) {
        case text_files::LineReader::Result::end: return load;
        case text_files::LineReader::Result::failed:
            lineError(number, file.failure(), text_files::Reason::cannotRead);
            return load;
        case text_files::LineReader::Result::tooLong:
            lineError(number, "line longer than " + std::to_string(longestScanCellsLine) + " characters");
            return load;
        case text_files::LineReader::Result::line: break;
        }
        // Comes after the end of the file has been ruled out, so a scan of exactly maxScanSteps
        // lines is accepted.
        if (number > maxScanSteps) {
            lineError(number, "more than " + std::to_string(maxScanSteps) + " steps");
            return load;
        }
        // A new step for each line: what a bad line has filled in is dropped and does not reach
        // the list.
        tables::ScanStep step;
        const std::string reason = parseScanCellsLine(line, step);
        if (!reason.empty()) {
            lineError(number, reason);
            return load;
        }
        load.value.push_back(step);
    }
}

}  // namespace data_files
