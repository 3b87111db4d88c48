/*
 * Turns a board's cell widths into text, one line per cell, and back again, taking a text only as
 * a whole. Writing and parsing share one layout: channel after channel, with a dash on every line
 * of a channel without a sine. Rounding passes the widths in memory through the same number
 * conversions, so they match what reading the written text gives. Periods are never stored, so
 * they are worked out again from the widths after either step.
 */
#include "logic/formats/timing_file.h"

#include <sys/stat.h>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "logic/formats/input_file.h"
#include "logic/formats/line_text.h"
#include "logic/formats/number_format.h"

namespace timing_file {

namespace {

constexpr int cells = tables::cells;
constexpr const char* noWidth = "-";

// Call it once the channel's widths are final: rounding or reading them changes the sum.
void setPeriod(timing_calibration::ChannelTiming& channel) {
    double sum = 0;
    for (double w : channel.widths) sum += w;
    channel.period = sum / cells;
}

}  // namespace

std::string text(const timing_calibration::BoardTiming& timing) {
    std::string out;
    out.reserve(tables::pedestalEntries * 10);
    char number[number_format::maxChars];
    for (const timing_calibration::ChannelTiming& channel : timing.channels)
        for (double width : channel.widths) {
            // The cast drops the width to single precision and the text keeps six significant
            // digits, so 200.12345 is written as 200.123.
            if (channel.sine)
                out.append(number, number_format::writeFloat(number, static_cast<float>(width)));
            else
                out += noWidth;
            out += '\n';
        }
    return out;
}

text_files::Written write(const timing_calibration::BoardTiming& timing, const char* name) {
    return text_files::writeWholeFile(name, text(timing));
}

void roundAsWritten(timing_calibration::BoardTiming& timing) {
    char number[number_format::maxChars];
    for (timing_calibration::ChannelTiming& channel : timing.channels) {
        // A dash carries no width, so whatever the channel held is cleared.
        if (!channel.sine) {
            channel.widths.fill(0);
            channel.period = 0;
            continue;
        }
        for (double& width : channel.widths) {
            char* end = number_format::writeFloat(number, static_cast<float>(width));
            // The same conversion to double that parse uses; going through float here would give
            // slightly different values from those read back.
            std::from_chars(number, end, width);
        }
        setPeriod(channel);
    }
}

std::string parse(std::string_view text, const char* name, timing_calibration::BoardTiming& timing) {
    // Filled on the side and copied out only at the end, so an error leaves the caller's timing
    // unchanged.
    timing_calibration::BoardTiming read;
    int number = 0;
    const auto lineError = [&](const std::string& reason) {
        return std::string(name) + ":" + std::to_string(number) + ": " + reason;
    };
    // Per channel: how many of its lines were "-".
    int dashes[tables::channels] = {};
    while (!text.empty()) {
        ++number;
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // The newline goes with its line, so a final one starts no empty line, and a last line
        // without one is accepted.
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        if (number > tables::pedestalEntries)
            return lineError("more than " + std::to_string(tables::pedestalEntries) + " widths");
        const int channel = (number - 1) / cells, cell = (number - 1) % cells;
        line = line_text::trimmed(line);
        if (line.empty()) return lineError("empty line");
        if (line == noWidth) {
            // A dash is valid only if all earlier cells of the channel were dashes: at cell 3 the
            // count must be 3.
            if (cell > 0 && dashes[channel] != cell)
                return lineError("\"-\" after widths of channel " + std::to_string(channel) +
                                 ": a channel has 256 widths or none");
            ++dashes[channel];
            continue;
        }
        if (dashes[channel] > 0)
            return lineError("a width after \"-\" in channel " + std::to_string(channel) +
                             ": a channel has 256 widths or none");
        double width = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), width);
        // The end check refuses trailing text such as "200ps"; from_chars also accepts inf and
        // nan, which isfinite refuses.
        if (error != std::errc() || end != line.data() + line.size() || !std::isfinite(width))
            return lineError(line_text::quoted(line) + " is not a width (a number of ps, or \"-\")");
        if (!(width > 0)) return lineError("width " + line_text::quoted(line) + " is not above 0");
        if (width > largestWidthPs)
            return lineError("width " + line_text::quoted(line) + " is above " +
                             number_format::shortest(largestWidthPs));
        read.channels[channel].widths[cell] = width;
    }
    if (number < tables::pedestalEntries) {
        ++number;
        return lineError("the file ends after " + std::to_string(number - 1) + " of " +
                         std::to_string(tables::pedestalEntries) + " widths");
    }
    for (int c = 0; c < tables::channels; ++c) {
        // Mixed channels were refused above, so no dashes means that all the widths were read.
        read.channels[c].sine = dashes[c] == 0;
        if (read.channels[c].sine) setPeriod(read.channels[c]);
    }
    timing = read;
    return std::string();
}

text_files::Loaded<timing_calibration::BoardTiming> load(const char* name) {
    text_files::Loaded<timing_calibration::BoardTiming> result;
    struct stat status {};
    // lstat looks at the link itself, so a symbolic link whose target is gone is not reported as
    // missing but goes on to the reader.
    if (::lstat(name, &status) != 0 && errno == ENOENT) return result.fail(text_files::Reason::missing, std::string());
    const text_files::Loaded<std::string> read = text_files::readBoundedFile(name, largestFile);
    if (read.reason == text_files::Reason::tooLarge)
        return result.fail(read.reason, read.error + ", not a timing file");
    if (!read.ok()) return result.failAs(read);
    std::string error = parse(read.value, name, result.value);
    if (!error.empty()) result.fail(text_files::Reason::badContents, std::move(error));
    return result;
}

}  // namespace timing_file
