// The model file: one setting per line, read whole or not at all.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>
#include <vector>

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
    Line(std::string_view text, const std::string& file, int number) : file_(file), number_(number) {
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && isBlank(text[at])) ++at;
            std::size_t end = at;
            while (end < text.size() && !isBlank(text[end])) ++end;
            if (end > at) words_.push_back(text.substr(at, end - at));
            at = end;
        }
    }

    bool empty() const { return words_.empty(); }
    std::string_view name() const { return words_[0]; }
    int number() const { return number_; }
    const std::string& error() const { return error_; }

    bool fail(const std::string& reason) {
        error_ = file_ + ":" + std::to_string(number_) + ": " + reason;
        return false;
    }

    // The setting takes exactly these values after its name.
    bool takes(const char* usage, std::size_t count) {
        if (words_.size() - 1 == count) return true;
        return fail(std::string(name()) + " takes " + usage + " (" + std::to_string(count) + " value" +
                    (count == 1 ? "" : "s") + "), got " + std::to_string(words_.size() - 1));
    }

    // Channels 0-3, or all four for `*`.
    bool channels(std::size_t at, std::vector<int>& out) {
        out.clear();
        if (words_[at] == "*") {
            for (int c = 0; c < tables::channels; ++c) out.push_back(c);
            return true;
        }
        int channel = 0;
        if (!whole(words_[at], channel) || channel < 0 || channel >= tables::channels)
            return fail("channel '" + std::string(words_[at]) + "' is not 0-3 or *");
        out.push_back(channel);
        return true;
    }

    bool cell(std::size_t at, int& out) {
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

    bool seed(std::size_t at, std::uint64_t& out) {
        const std::string_view word = words_[at];
        const auto result = std::from_chars(word.data(), word.data() + word.size(), out);
        if (result.ec == std::errc::result_out_of_range)
            return fail("seed " + std::string(word) + " is out of range (0 to 18446744073709551615)");
        if (result.ec != std::errc() || result.ptr != word.data() + word.size())
            return fail("seed '" + std::string(word) + "' is not a whole number");
        return true;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

    static bool whole(std::string_view word, int& out) {
        const auto result = std::from_chars(word.data(), word.data() + word.size(), out);
        return result.ec == std::errc() && result.ptr == word.data() + word.size();
    }

    static std::string shortText(double value) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }

    const std::string& file_;
    int number_;
    std::vector<std::string_view> words_;
    std::string error_;
};

constexpr Range countRange{0, maxSample};
constexpr Range spreadRange{0, 1000};
constexpr Range gainRange{0, 4};
constexpr Range gainSpreadRange{0, 1};
constexpr Range noiseRange{0, 1000};
constexpr Range curvatureRange{-maxSample, maxSample};
constexpr Range factorRange{0, 1000, true};
constexpr Range probabilityRange{0, 1};
constexpr Range heightRange{-maxSample, maxSample};

// Where each cell, bit or channel fault was first given, to refuse repeats.
struct Given {
    std::map<std::tuple<std::string_view, int, int>, int> lines;

    // False (with the message) when that setting already named it.
    bool first(Line& line, std::string_view setting, int channel, int item, const std::string& what) {
        const auto [it, fresh] = lines.emplace(std::make_tuple(setting, channel, item), line.number());
        if (fresh) return true;
        return line.fail(what + " already given on line " + std::to_string(it->second));
    }
};

std::string cellName(int channel, int cell) {
    return "channel " + std::to_string(channel) + " cell " + std::to_string(cell);
}

bool parseLine(Line& line, Settings& s, Given& given, int& seedLine) {
    const std::string_view name = line.name();
    std::vector<int> channels;

    if (name == "seed") {
        if (!line.takes("N", 1) || !line.seed(1, s.seed)) return false;
        if (seedLine != 0) return line.fail("seed already given on line " + std::to_string(seedLine));
        seedLine = line.number();
        return true;
    }

    // Channel settings: a later line overrides an earlier one for its channels.
    const struct {
        const char* name;
        const char* usage;
        const char* first;
        Range firstRange;
        double ChannelSettings::*firstField;
        const char* second;
        Range secondRange;
        double ChannelSettings::*secondField;
    } channelSettings[] = {
        {"pedestal", "C MEAN SPREAD", "MEAN", countRange, &ChannelSettings::pedestalMean, "SPREAD", spreadRange,
         &ChannelSettings::pedestalSpread},
        {"gain", "C MEAN SPREAD", "MEAN", gainRange, &ChannelSettings::gainMean, "SPREAD", gainSpreadRange,
         &ChannelSettings::gainSpread},
        {"noise", "C SIGMA", "SIGMA", noiseRange, &ChannelSettings::noise, nullptr, {}, nullptr},
        {"curvature", "C COUNTS", "COUNTS", curvatureRange, &ChannelSettings::curvature, nullptr, {}, nullptr},
    };
    for (const auto& setting : channelSettings) {
        if (name != setting.name) continue;
        double first = 0, second = 0;
        if (!line.takes(setting.usage, setting.second ? 3 : 2) || !line.channels(1, channels) ||
            !line.number(2, setting.first, setting.firstRange, first) ||
            (setting.second && !line.number(3, setting.second, setting.secondRange, second)))
            return false;
        for (int c : channels) {
            s.channels[c].*setting.firstField = first;
            if (setting.second) s.channels[c].*setting.secondField = second;
        }
        return true;
    }

    // Cell settings: each cell at most once per setting.
    const struct {
        const char* name;
        const char* usage;
        const char* what;  // the value
        Range range;
        std::vector<CellValue> Settings::*list;
        const char* repeated;  // "... already given"
    } cellSettings[] = {
        {"noisy", "C CELL FACTOR", "FACTOR", factorRange, &Settings::noisyCells, "noisy"},
        {"pedestal_cell", "C CELL PEDESTAL", "PEDESTAL", countRange, &Settings::pedestalCells, "pedestal"},
        {"gain_cell", "C CELL GAIN", "GAIN", gainRange, &Settings::gainCells, "gain"},
    };
    for (const auto& setting : cellSettings) {
        if (name != setting.name) continue;
        int cell = 0;
        double value = 0;
        if (!line.takes(setting.usage, 3) || !line.channels(1, channels) || !line.cell(2, cell) ||
            !line.number(3, setting.what, setting.range, value))
            return false;
        for (int c : channels) {
            if (!given.first(line, name, c, cell, std::string(setting.repeated) + " of " + cellName(c, cell)))
                return false;
            (s.*setting.list).push_back({c, cell, value});
        }
        return true;
    }

    if (name == "dead") {
        int cell = 0, value = 0;
        if (!line.takes("C CELL VALUE", 3) || !line.channels(1, channels) || !line.cell(2, cell) ||
            !line.integer(3, "VALUE", 0, maxSample, value))
            return false;
        for (int c : channels) {
            if (!given.first(line, name, c, cell, "dead " + cellName(c, cell))) return false;
            s.deadCells.push_back({c, cell, static_cast<double>(value)});
        }
        return true;
    }
    if (name == "spikes") {
        int cell = 0;
        double probability = 0, height = 0;
        if (!line.takes("C CELL PROBABILITY HEIGHT", 4) || !line.channels(1, channels) || !line.cell(2, cell) ||
            !line.number(3, "PROBABILITY", probabilityRange, probability) ||
            !line.number(4, "HEIGHT", heightRange, height))
            return false;
        for (int c : channels) {
            if (!given.first(line, name, c, cell, "spikes of " + cellName(c, cell))) return false;
            s.spikes.push_back({c, cell, probability, height});
        }
        return true;
    }
    if (name == "stuck_bit") {
        int bit = 0, value = 0;
        if (!line.takes("C BIT VALUE", 3) || !line.channels(1, channels) ||
            !line.integer(2, "BIT", 0, sampleBits - 1, bit) || !line.integer(3, "VALUE", 0, 1, value))
            return false;
        for (int c : channels) {
            if (!given.first(line, name, c, bit,
                             "stuck bit " + std::to_string(bit) + " of channel " + std::to_string(c)))
                return false;
            s.channels[c].stuckMask |= 1u << bit;
            if (value) s.channels[c].stuckValues |= 1u << bit;
        }
        return true;
    }
    if (name == "dead_channel") {
        if (!line.takes("C", 1) || !line.channels(1, channels)) return false;
        for (int c : channels) {
            if (!given.first(line, name, c, 0, "dead channel " + std::to_string(c))) return false;
            s.channels[c].dead = true;
        }
        return true;
    }
    return line.fail("unknown setting '" + std::string(name) + "'");
}

}  // namespace

ModelLoad parseModel(std::string_view text, const std::string& fileName) {
    ModelLoad load;
    Settings settings;
    Given given;
    int seedLine = 0;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (const std::size_t hash = content.find('#'); hash != std::string_view::npos)
            content = content.substr(0, hash);
        Line line(content, fileName, number);
        if (line.empty()) continue;
        if (!parseLine(line, settings, given, seedLine)) {
            load.error = line.error();
            return load;
        }
    }
    load.ok = true;
    load.settings = std::move(settings);
    return load;
}

ModelLoad loadModelFile(const std::string& path) {
    ModelLoad load;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        load.error = path + ": cannot open (" + std::strerror(errno) + ")";
        return load;
    }
    if (!S_ISREG(info.st_mode)) {
        load.error = path + ": not a regular file";
        return load;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxModelFileBytes) {
        load.error = path + ": larger than " + std::to_string(maxModelFileBytes) + " bytes, not a model file";
        return load;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        load.error = path + ": cannot open (" + std::strerror(errno) + ")";
        return load;
    }
    std::string text(maxModelFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        load.error = path + ": cannot read";
        return load;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The file may have grown since it was looked at.
    if (text.size() > maxModelFileBytes) {
        load.error = path + ": larger than " + std::to_string(maxModelFileBytes) + " bytes, not a model file";
        return load;
    }
    return parseModel(text, path);
}

}  // namespace board_model
