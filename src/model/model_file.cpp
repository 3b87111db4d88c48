// The model file: one setting per line, read whole or not at all.
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "logic/formats/input_file.h"
#include "logic/formats/line_text.h"
#include "logic/formats/number_format.h"
#include "model/board_model.h"

namespace board_model {

namespace {

// The range a value must lie in, and how a message says it.
struct Range {
    double low;
    double high;
    bool lowOpen = false;  // the low end itself is refused
};

// One line split into words, and the checks of its values. Every check
// returns false after setting the line's message.
class Line {
public:
    // Splits the text at blanks, so "gain  0 1 0.01" gives four words. The words are views into
    // the text and the file name is held by reference, so a Line must not outlive either;
    // parseModel makes a fresh one for each line.
    Line(std::string_view text, const std::string& file, int number) : file_(file), number_(number) {
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && line_text::isBlank(text[at])) ++at;
            std::size_t end = at;
            while (end < text.size() && !line_text::isBlank(text[end])) ++end;
            // Blanks at the end of the text leave `end` equal to `at`, and no empty word is
            // stored.
            if (end > at) words_.push_back(text.substr(at, end - at));
            at = end;
        }
    }

    bool empty() const { return words_.empty(); }
    // Needs at least one word; parseModel skips empty lines before anything asks for the name.
    std::string_view name() const { return words_[0]; }
    int number() const { return number_; }
    const std::string& error() const { return error_; }

    // Returns false so that a check can set its message and refuse the line in one return
    // statement. The message carries the "FILE:LINE: " prefix that parseModel passes on unchanged.
    bool fail(const std::string& reason) {
        error_ = file_ + ":" + std::to_string(number_) + ": " + reason;
        return false;
    }

    // The setting takes exactly these values after its name.
    bool takes(const char* usage, std::size_t count) {
        // The name is the first word, hence the 1 taken off. This test has to come before a reader
        // runs: the checks below index words_ without looking at its size.
        if (words_.size() - 1 == count) return true;
        return fail(std::string(name()) + " takes " + usage + " (" + std::to_string(count) + " value" +
                    (count == 1 ? "" : "s") + "), got " + std::to_string(words_.size() - 1));
    }

    // Channels 0-3, or all four for `*`.
    bool channels(std::size_t at, std::vector<int>& out) {
        out.clear();
        if (words_[at] == "*") {
            // `*` becomes the four channel numbers in ascending order, so the readers loop over a
            // list and need no case of their own for it.
            for (int c = 0; c < tables::channels; ++c) out.push_back(c);
            return true;
        }
        int channel = 0;
        // "-1" does parse as an int and is refused by the range test; "1.0" is refused by whole(),
        // because parsing stops at the point.
        if (!whole(words_[at], channel) || channel < 0 || channel >= tables::channels)
            return fail("channel '" + std::string(words_[at]) + "' is not 0-3 or *");
        out.push_back(channel);
        return true;
    }

    bool cell(std::size_t at, int& out) {
        // `out` may already hold the refused number when this fails, so callers use it only after
        // a true return.
        if (!whole(words_[at], out) || out < 0 || out >= tables::cells)
            return fail("cell '" + std::string(words_[at]) + "' is not 0-255");
        return true;
    }

    bool integer(std::size_t at, const char* what, int low, int high, int& out) {
        const std::string_view word = words_[at];
        if (!whole(word, out)) return fail(std::string(what) + " '" + std::string(word) + "' is not a whole number");
        if (out < low || out > high)
            return fail(std::string(what) + " " + std::string(word) + " is out of range (" + std::to_string(low) +
                        " to " + std::to_string(high) + ")");
        return true;
    }

    // Reads a decimal number, exponent allowed ("1e3"), that must fill the whole word; from_chars
    // takes no leading plus sign and ignores the locale. An infinity parses but fails the range
    // test, as the upper limits in use are finite.
    bool number(std::size_t at, const char* what, Range range, double& out) {
        const std::string_view word = words_[at];
        const auto result = std::from_chars(word.data(), word.data() + word.size(), out);
        if (result.ec != std::errc() || result.ptr != word.data() + word.size())
            return fail(std::string(what) + " '" + std::string(word) + "' is not a number");
        // Written so that nan is refused too.
        const bool aboveLow = range.lowOpen ? out > range.low : out >= range.low;
        if (!(aboveLow && out <= range.high))
            return fail(std::string(what) + " " + std::string(word) + " is out of range (" +
                        (range.lowOpen ? "above " : "") + shortText(range.low) + " to " + shortText(range.high) + ")");
        return true;
    }

    // Reads the full unsigned 64-bit range, which integer() with its int cannot hold. A minus sign
    // is no part of an unsigned number for from_chars, so "-1" is reported as not a whole number.
    bool seed(std::size_t at, std::uint64_t& out, const char* what = "seed") {
        const std::string_view word = words_[at];
        const auto result = std::from_chars(word.data(), word.data() + word.size(), out);
        // Tested before the general failure below, so that a number too large for 64 bits is told
        // apart from a word that is no number.
        if (result.ec == std::errc::result_out_of_range)
            return fail(what + (" " + std::string(word)) + " is out of range (0 to 18446744073709551615)");
        if (result.ec != std::errc() || result.ptr != word.data() + word.size())
            return fail(what + (" '" + std::string(word)) + "' is not a whole number");
        return true;
    }

private:
    static bool whole(std::string_view word, int& out) {
        const auto result = std::from_chars(word.data(), word.data() + word.size(), out);
        // Both halves are needed: for "12x" from_chars succeeds with 12 and leaves its pointer at
        // the x, so only the pointer test refuses the word.
        return result.ec == std::errc() && result.ptr == word.data() + word.size();
    }

    // Spells a range limit for a message: 1000 gives "1000" and 0.05 gives "0.05". The 1e15 bound
    // keeps the cast well inside what a long long holds.
    static std::string shortText(double value) {
        // Whole numbers in full ("100000", not "1e+05").
        if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
        return number_format::shortest(value);
    }

    const std::string& file_;
    int number_;
    std::vector<std::string_view> words_;
    std::string error_;
};

constexpr Range countRange{0, tables::largestSample};
constexpr Range spreadRange{0, 1000};
constexpr Range gainRange{0, 4};
constexpr Range gainSpreadRange{0, 1};
constexpr Range noiseRange{0, 1000};
constexpr Range curvatureRange{-tables::largestSample, tables::largestSample};
// The open low end refuses a factor of 0; the message then reads "(above 0 to 1000)".
constexpr Range factorRange{0, 1000, true};
constexpr Range probabilityRange{0, 1};
// Negative heights are accepted, so a spike can also pull a reading below the cell's level.
constexpr Range heightRange{-tables::largestSample, tables::largestSample};
constexpr Range periodRange{1, 100000};
constexpr Range widthSpreadRange{0, 0.5};
// Uses the limits the header sets for drawn widths, so a width given by hand keeps to the same
// bounds as a random one.
constexpr Range widthFactorRange{smallestWidthFactor, largestWidthFactor};
constexpr Range sineMhzRange{1, 10000};
// Amplitude 0 is accepted although frequency 0 is not: "sine 2 100 0" makes hasSine() false and so
// cancels an earlier sine on channel 2.
constexpr Range sineAmplitudeRange{0, 2047};

// Where each cell, bit or channel fault was first given, to refuse repeats.
struct Given {
    // Key: setting name, channel, and the cell or bit (0 for a whole channel); value: the line
    // number. With the name in the key, one cell can be both noisy and a pedestal outlier. The
    // names are views, which the string literals in settingTable keep valid.
    std::map<std::tuple<std::string_view, int, int>, int> lines;

    // False (with the message) when that setting already named it.
    bool first(Line& line, std::string_view setting, int channel, int item, const std::string& what) {
        // emplace leaves an existing entry alone, so the message names the line that gave the
        // setting first.
        const auto [it, fresh] = lines.emplace(std::make_tuple(setting, channel, item), line.number());
        if (fresh) return true;
        return line.fail(what + " already given on line " + std::to_string(it->second));
    }
};

std::string cellName(int channel, int cell) {
    return "channel " + std::to_string(channel) + " cell " + std::to_string(cell);
}

// What the lines read so far have set.
struct Reading {
    Settings settings;
    Given given;
    // Line numbers start at 1, which leaves 0 free to mean "not given".
    int seedLine = 0;  // where the seed was given; 0 while it was not
    int eventSeedLine = 0;
};

// A value word after the channel (and cell): its name in messages and its range.
struct Value {
    const char* what = nullptr;
    Range range{};
};

// One setting a line can name: its words after the name, and how it is read.
// Channel and cell values share a reader and carry where their values go.
struct Setting {
    const char* name;
    const char* usage;  // the words after the name, one per value
    // The reader is handed its own table entry, which is how one function can serve many settings:
    // it finds the ranges and the target members there.
    bool (*read)(const Setting&, Line&, Reading&);
    Value first;
    Value second;
    // Set for channel settings only. A null secondField tells readChannelValues that the line has
    // a single value after the channel.
    double ChannelSettings::*firstField = nullptr;
    double ChannelSettings::*secondField = nullptr;
    std::vector<CellValue> Settings::*cells = nullptr;
    const char* repeated = nullptr;  // "... already given"

    // Counts the spaces in `usage` and adds one: "C MEAN SPREAD" gives 3. The usage text must
    // therefore have exactly one space between words and none at its ends.
    std::size_t valueCount() const {
        std::size_t count = 1;
        for (const char* c = usage; *c != '\0'; ++c) count += *c == ' ' ? 1 : 0;
        return count;
    }
};

bool readSeed(const Setting&, Line& line, Reading& r) {
    // Writes the seed before the repeat test below; a refused line discards the whole Reading, so
    // the overwritten value goes nowhere.
    if (!line.seed(1, r.settings.seed)) return false;
    if (r.seedLine != 0) return line.fail("seed already given on line " + std::to_string(r.seedLine));
    r.seedLine = line.number();
    return true;
}

bool readEventSeed(const Setting&, Line& line, Reading& r) {
    std::uint64_t seed = 0;
    if (!line.seed(1, seed, "event_seed")) return false;
    if (r.eventSeedLine != 0) return line.fail("event_seed already given on line " + std::to_string(r.eventSeedLine));
    r.eventSeedLine = line.number();
    // Assigning makes the optional hold a value even for seed 0, so "event_seed 0" differs from
    // giving no event seed.
    r.settings.eventSeed = seed;
    return true;
}

// A later line overrides an earlier one for its channels.
bool readChannelValues(const Setting& setting, Line& line, Reading& r) {
    std::vector<int> channels;
    double first = 0, second = 0;
    // The checks run left to right and stop at the first failure, so the message concerns the
    // leftmost bad word. Nothing is stored until all values have passed.
    if (!line.channels(1, channels) || !line.number(2, setting.first.what, setting.first.range, first) ||
        (setting.secondField && !line.number(3, setting.second.what, setting.second.range, second)))
        return false;
    for (int c : channels) {
        // Order in the file matters here: "noise * 2" followed by "noise 1 5" leaves channel 1 at
        // 5 and the others at 2, while the reverse order sets all four to 2.
        r.settings.channels[c].*setting.firstField = first;
        if (setting.secondField) r.settings.channels[c].*setting.secondField = second;
    }
    return true;
}

// Each cell at most once per setting.
bool readCellValue(const Setting& setting, Line& line, Reading& r) {
    std::vector<int> channels;
    int cell = 0;
    double value = 0;
    if (!line.channels(1, channels) || !line.cell(2, cell) ||
        !line.number(3, setting.first.what, setting.first.range, value))
        return false;
    for (int c : channels) {
        if (!r.given.first(line, setting.name, c, cell, std::string(setting.repeated) + " of " + cellName(c, cell)))
            return false;
        (r.settings.*setting.cells).push_back({c, cell, value});
    }
    return true;
}

// Has its own reader because the value must be a whole number: "dead 1 5 12.5" is refused, where
// readCellValue would take the fraction.
bool readDeadCell(const Setting& setting, Line& line, Reading& r) {
    std::vector<int> channels;
    int cell = 0, value = 0;
    if (!line.channels(1, channels) || !line.cell(2, cell) ||
        !line.integer(3, "VALUE", 0, tables::largestSample, value))
        return false;
    for (int c : channels) {
        if (!r.given.first(line, setting.name, c, cell, "dead " + cellName(c, cell))) return false;
        r.settings.deadCells.push_back({c, cell, static_cast<double>(value)});
    }
    return true;
}

bool readSpikes(const Setting& setting, Line& line, Reading& r) {
    std::vector<int> channels;
    int cell = 0;
    double probability = 0, height = 0;
    if (!line.channels(1, channels) || !line.cell(2, cell) ||
        !line.number(3, "PROBABILITY", probabilityRange, probability) || !line.number(4, "HEIGHT", heightRange, height))
        return false;
    for (int c : channels) {
        if (!r.given.first(line, setting.name, c, cell, "spikes of " + cellName(c, cell))) return false;
        r.settings.spikes.push_back({c, cell, probability, height});
    }
    return true;
}

bool readStuckBit(const Setting& setting, Line& line, Reading& r) {
    std::vector<int> channels;
    int bit = 0, value = 0;
    if (!line.channels(1, channels) || !line.integer(2, "BIT", 0, tables::sampleBits - 1, bit) ||
        !line.integer(3, "VALUE", 0, 1, value))
        return false;
    for (int c : channels) {
        // The bit takes the cell's place in the key, so a channel can have several stuck bits, but
        // each bit is given once, even if the value is the same.
        if (!r.given.first(line, setting.name, c, bit,
                           "stuck bit " + std::to_string(bit) + " of channel " + std::to_string(c)))
            return false;
        // Bits add up over the lines: bit 0 stuck at 1 and bit 3 stuck at 0 give stuckMask 9 and
        // stuckValues 1. A value bit is set only together with its mask bit, as ChannelSettings
        // requires.
        r.settings.channels[c].stuckMask |= 1u << bit;
        if (value) r.settings.channels[c].stuckValues |= 1u << bit;
    }
    return true;
}

bool readDeadChannel(const Setting& setting, Line& line, Reading& r) {
    std::vector<int> channels;
    if (!line.channels(1, channels)) return false;
    for (int c : channels) {
        // There is no cell or bit to tell apart, so the item is 0. "dead_channel *" after
        // "dead_channel 1" is refused as a repeat at channel 1.
        if (!r.given.first(line, setting.name, c, 0, "dead channel " + std::to_string(c))) return false;
        r.settings.channels[c].dead = true;
    }
    return true;
}

Setting special(const char* name, const char* usage, bool (*read)(const Setting&, Line&, Reading&)) {
    // The values are matched to Setting's members by position, here and in the two functions
    // below, so a member added or moved there must be followed in all three.
    return {name, usage, read, {}, {}, nullptr, nullptr, nullptr, nullptr};
}

Setting channelValues(const char* name, const char* usage, Value first, double ChannelSettings::*firstField,
                      Value second = {}, double ChannelSettings::*secondField = nullptr) {
    return {name, usage, readChannelValues, first, second, firstField, secondField, nullptr, nullptr};
}

Setting cellValue(const char* name, const char* usage, Value value, std::vector<CellValue> Settings::*cells,
                  const char* repeated) {
    return {name, usage, readCellValue, value, {}, nullptr, nullptr, cells, repeated};
}

const std::vector<Setting>& settingTable() {
    // Built on the first call and kept for the whole run. To add a setting, add an entry here;
    // parseLine takes the first entry whose name matches, so names must be unique.
    static const std::vector<Setting> table = {
        special("seed", "N", readSeed),
        special("event_seed", "N", readEventSeed),
        channelValues("pedestal", "C MEAN SPREAD", {"MEAN", countRange}, &ChannelSettings::pedestalMean,
                      {"SPREAD", spreadRange}, &ChannelSettings::pedestalSpread),
        channelValues("gain", "C MEAN SPREAD", {"MEAN", gainRange}, &ChannelSettings::gainMean,
                      {"SPREAD", gainSpreadRange}, &ChannelSettings::gainSpread),
        channelValues("noise", "C SIGMA", {"SIGMA", noiseRange}, &ChannelSettings::noise),
        channelValues("common_noise", "C SIGMA", {"SIGMA", noiseRange}, &ChannelSettings::commonNoise),
        channelValues("curvature", "C COUNTS", {"COUNTS", curvatureRange}, &ChannelSettings::curvature),
        cellValue("noisy", "C CELL FACTOR", {"FACTOR", factorRange}, &Settings::noisyCells, "noisy"),
        cellValue("pedestal_cell", "C CELL PEDESTAL", {"PEDESTAL", countRange}, &Settings::pedestalCells, "pedestal"),
        cellValue("gain_cell", "C CELL GAIN", {"GAIN", gainRange}, &Settings::gainCells, "gain"),
        special("dead", "C CELL VALUE", readDeadCell),
        special("spikes", "C CELL PROBABILITY HEIGHT", readSpikes),
        special("stuck_bit", "C BIT VALUE", readStuckBit),
        special("dead_channel", "C", readDeadChannel),
        channelValues("sampling_period", "C PS", {"PS", periodRange}, &ChannelSettings::samplingPeriod),
        channelValues("width_spread", "C FRACTION", {"FRACTION", widthSpreadRange}, &ChannelSettings::widthSpread),
        cellValue("width_cell", "C CELL FACTOR", {"FACTOR", widthFactorRange}, &Settings::widthCells, "width"),
        channelValues("sine", "C MHZ AMPLITUDE", {"MHZ", sineMhzRange}, &ChannelSettings::sineMhz,
                      {"AMPLITUDE", sineAmplitudeRange}, &ChannelSettings::sineAmplitude),
    };
    return table;
}

bool parseLine(Line& line, Reading& reading) {
    for (const Setting& setting : settingTable()) {
        if (line.name() != setting.name) continue;
        // The word count is checked first, which is what lets the readers use words 1 to
        // valueCount() freely.
        return line.takes(setting.usage, setting.valueCount()) && setting.read(setting, line, reading);
    }
    return line.fail("unknown setting '" + std::string(line.name()) + "'");
}

}  // namespace

// Each line is cut at its `#`, split by Line and handed to parseLine, whose reader stores into
// `reading`. The result receives those settings only after the last line has passed, so a failure
// anywhere leaves the defaults in `value`. An empty text is a valid model: the defaults.
text_files::Loaded<Settings> parseModel(std::string_view text, const std::string& fileName) {
    text_files::Loaded<Settings> load;
    Reading reading;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(start, end - start);
        // Steps over the newline. After a last line without one, start lands past the end of the
        // text and the loop stops; a final newline does not produce an extra empty line.
        start = end + 1;
        // Counted before blank and comment lines are skipped, so messages give the line as an
        // editor shows it.
        ++number;
        if (const std::size_t hash = content.find('#'); hash != std::string_view::npos)
            content = content.substr(0, hash);
        Line line(content, fileName, number);
        if (line.empty()) continue;
        if (!parseLine(line, reading)) return load.fail(text_files::Reason::badContents, line.error());
    }
    // Moved, since the settings hold vectors and `reading` is not used again.
    load.value = std::move(reading.settings);
    return load;
}

text_files::Loaded<Settings> loadModelFile(const std::string& path) {
    text_files::Loaded<Settings> load;
    // The size limit is applied while reading, so an oversized file is refused before any of it is
    // parsed.
    const text_files::Loaded<std::string> read = text_files::readBoundedFile(path.c_str(), maxModelFileBytes);
    switch (read.reason) {
    // The path serves as the file name in parseModel's "FILE:LINE: reason" messages.
    case text_files::Reason::none: return parseModel(read.value, path);
    case text_files::Reason::notRegular: return load.fail(read.reason, path + ": not a regular file");
    case text_files::Reason::cannotRead: return load.fail(read.reason, path + ": cannot read", read.cause);
    case text_files::Reason::tooLarge: return load.fail(read.reason, read.error + ", not a model file");
    default: return load.failAs(read);
    }
}

}  // namespace board_model
