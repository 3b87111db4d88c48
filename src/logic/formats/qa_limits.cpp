/*
 * Turns lines of the form "name value" into a Limits object, using one constant table for the
 * names, defaults, units, allowed ranges and help text. The Limits constructor copies the defaults
 * from the table, parseLimits overrides them line by line, and loadLimits puts file reading in
 * front of that. markdownTable prints the same rows as documentation, so the two cannot drift
 * apart. Parsing stops at the first error and reports it with its line number, and the parsed
 * values are handed over only after the whole text has passed. The table must be constructed
 * before a Limits object is, because the constructor reads it.
 */
#include "logic/formats/qa_limits.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "logic/board/tables.h"
#include "logic/formats/input_file.h"
#include "logic/formats/line_text.h"
#include "logic/formats/number_format.h"

namespace qa_limits {

namespace {

// Each row gives name, target field, default, unit, meaning, lowest and highest allowed value, and
// whether the value must be whole. The constructor does not check a default against its own row's
// range, so keep it inside when editing. Names must stay unique, since the lookup stops at the
// first match, and row order is the order of the printed table.
const std::vector<LimitInfo> table = {
    {"dead_noise_max", &Limits::deadNoiseMax, 0.1, "counts RMS",
     "a cell whose noise is below this is dead (as is one whose pedestal is 0 or 4095)", 0, 100, false},
    {"noisy_factor", &Limits::noisyFactor, 2, "x channel median noise",
     "a cell whose noise is above this multiple of its channel's median noise is noisy", 1, 1000, false},
    {"spike_factor", &Limits::spikeFactor, 6, "x robust noise",
     "a sample more than this many robust noises from its cell's median is a spike", 2, 1000, false},
    {"spike_noise_floor", &Limits::spikeNoiseFloor, 0.5, "counts",
     "the robust noise a spike is measured in is never taken below this", 0, 100, false},
    {"spike_fraction_max", &Limits::spikeFractionMax, 0.01, "of the events",
     "a cell with spikes in more than this fraction of a run's events is spiking", 0, 1, false},
    {"pedestal_outlier_factor", &Limits::pedestalOutlierFactor, 6, "x robust spread",
     "a pedestal farther than this many robust spreads from its channel's median is an outlier", 1, 1000, false},
    {"pedestal_spread_floor", &Limits::pedestalSpreadFloor, 2, "counts",
     "the channel's pedestal spread is never taken below this", 0, tables::largestSample, false},
    {"clip_margin", &Limits::clipMargin, 4, "counts",
     "scan steps within this of 0 or 4095, or in a flat run (within this of the end step) at either end of the "
     "scan, are left out of a cell's fit",
     0, 2000, false},
    {"min_fit_steps", &Limits::minFitSteps, 3, "steps", "a cell with fewer scan steps left to fit is dead", 2, 1024,
     true},
    {"dead_gain_fraction", &Limits::deadGainFraction, 0.1, "x channel median gain",
     "a cell whose gain is below this fraction of its channel's median gain is dead", 0, 1, false},
    {"gain_outlier_factor", &Limits::gainOutlierFactor, 6, "x robust spread",
     "a gain farther than this many robust spreads from its channel's median is an outlier", 1, 1000, false},
    {"gain_spread_floor", &Limits::gainSpreadFloor, 0.005, "x channel median gain",
     "the channel's gain spread is never taken below this fraction of its median gain", 0, 1, false},
    {"stuck_bit_min_readings", &Limits::stuckBitMinReadings, 8, "readings",
     "a bit that keeps one value is stuck when the channel's pedestals cross a stretch where it has the other: "
     "this many of them in each neighbouring stretch, and some up to its edges",
     1, 65536, true},
    {"max_dead_cells", &Limits::maxDeadCells, 0, "cells", "verdict: most dead cells a good channel may have", 0,
     tables::cells, true},
    {"max_noisy_cells", &Limits::maxNoisyCells, 0, "cells", "verdict: most noisy cells a good channel may have", 0,
     tables::cells, true},
    {"max_outlier_cells", &Limits::maxOutlierCells, 0, "cells",
     "verdict: most pedestal and gain outliers, together, a good channel may have", 0, tables::cells, true},
    {"max_spiking_cells", &Limits::maxSpikingCells, 0, "cells", "verdict: most spiking cells a good channel may have",
     0, tables::cells, true},
    {"noise_median_min", &Limits::noiseMedianMin, 0.3, "counts RMS", "verdict: lowest median noise of a good channel",
     0, tables::largestSample, false},
    {"noise_median_max", &Limits::noiseMedianMax, 3, "counts RMS", "verdict: highest median noise of a good channel", 0,
     tables::largestSample, false},
    {"coherent_noise_max", &Limits::coherentNoiseMax, 0.5, "counts RMS",
     "verdict: largest noise a good channel's live cells share in an event (the RMS over a pedestal run's events "
     "of their mean deviation from the pedestals; about the cells' noise / 16 without pickup)",
     0, tables::largestSample, false},
    {"gain_spread_max", &Limits::gainSpreadMax, 0.05, "counts/code",
     "verdict: largest robust spread of a good channel's cell gains", 0, 100, false},
    {"inl_max", &Limits::inlMax, 8, "counts",
     "verdict: largest distance of a scan point from its cell's line in a good channel", 0, tables::largestSample,
     false},
    {"scan_required", &Limits::scanRequired, 1, "0 or 1",
     "verdict: 1, a report without a DAC scan is INCOMPLETE (its gains, INL and the stuck bits a scan finds were not "
     "judged); 0, a pedestal run alone makes a complete report, which says what it did not judge",
     0, 1, true},
    {"width_spread_max", &Limits::widthSpreadMax, 0.25, "fraction",
     "verdict: largest RMS of a good channel's cell widths (from tcal) relative to its period", 0, 10, false},
    {"width_min_fraction", &Limits::widthMinFraction, 0.5, "x period",
     "a cell narrower than this fraction of its channel's period is a timing defect", 0, 1, false},
    {"width_max_fraction", &Limits::widthMaxFraction, 1.6, "x period",
     "a cell wider than this many times its channel's period is a timing defect", 1, 256, false},
    {"timing_required", &Limits::timingRequired, 0, "0 or 1",
     "1: a report without a timing calibration (tcal, or TIMING_CAL.txt) is incomplete; 0: it says the timing was "
     "not measured",
     0, 1, true},
    {"lot_outlier_factor", &Limits::lotOutlierFactor, 5, "x robust spread",
     "lot: a board whose channel figure is farther than this many robust spreads from the lot's median is an "
     "outlier board, whether or not it passed",
     1, 1000, false},
    {"recurring_cell_boards", &Limits::recurringCellBoards, 3, "boards",
     "lot: a cell with a defect of one kind on at least this many of the lot's boards is listed as recurring", 1, 10000,
     true},
};

using line_text::isBlank;
using line_text::quoted;

// The blank-separated words of a line, up to three (a third is an error).
int splitWords(std::string_view line, std::string_view (&words)[3]) {
    int count = 0;
    std::size_t k = 0;
    // Stopping at three is enough for the caller to see that there is a word too many; a line of
    // five words also returns 3, with the third word there to be quoted in the message.
    while (count < 3) {
        while (k < line.size() && isBlank(line[k])) ++k;
        // Blanks at the end of the line lead here, so they do not count as an empty word.
        if (k == line.size()) break;
        const std::size_t start = k;
        while (k < line.size() && !isBlank(line[k])) ++k;
        words[count++] = line.substr(start, k - start);
    }
    return count;
}

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// and identifies the limit, which lets parseLimits use it as a map key.
const LimitInfo* findLimit(std::string_view name) {
    for (const LimitInfo& info : table)
        if (name == info.name) return &info;
    return nullptr;
}

// A decimal number, whole text, finite: no "inf", "nan" or hexadecimal.
bool parseNumber(std::string_view text, double& value) {
    if (text.empty()) return false;
    // Looks past one sign to the character that must start the number. A lone "-" gives '\0' and
    // is refused, and so is "+-5", which would otherwise pass as -5 once the plus is skipped
    // below.
    const char first = text[0] == '-' || text[0] == '+' ? (text.size() > 1 ? text[1] : '\0') : text[0];
    if (!((first >= '0' && first <= '9') || first == '.')) return false;
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // Requiring the whole text to be consumed refuses "3x" and also "0x10", where reading stops at
    // the x. A number too large for a double, such as 1e999, comes back as an error code.
    return error == std::errc() && stop == end && std::isfinite(value);
}

}  // namespace

// The defaults come from the table alone, so a new field needs a row there to be given one here.
Limits::Limits() {
    for (const LimitInfo& info : table) this->*info.field = info.defaultValue;
}

const std::vector<LimitInfo>& limitTable() { return table; }

text_files::Loaded<Limits> parseLimits(std::string_view text, const char* fileName) {
    text_files::Loaded<Limits> load;
    Limits limits;
    std::map<const LimitInfo*, int> givenOn;
    // Records the failure as "file:line: reason" and gives back the result for the caller to
    // return at once.
    const auto refuse = [&](int line, const std::string& reason) {
        return load.fail(text_files::Reason::badContents,
                         std::string(fileName) + ":" + std::to_string(line) + ": " + reason);
    };
    int number = 0;
    while (!text.empty()) {
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        ++number;
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // The line is taken off before it is examined, so the continue below still makes progress.
        // A last line without a line feed empties the text.
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        // A comment may follow a value: "noisy_factor 3 # loose" leaves "noisy_factor 3 ". Without
        // a '#', find returns npos and the line stays whole.
        line = line.substr(0, line.find('#'));
        std::string_view words[3];
        const int count = splitWords(line, words);
        if (count == 0) continue;
        const LimitInfo* info = findLimit(words[0]);
        if (info == nullptr) return refuse(number, "unknown limit " + quoted(words[0]));
        if (count == 1) return refuse(number, std::string(info->name) + " has no value");
        if (count == 3) return refuse(number, "more than a name and a value: " + quoted(words[2]));
        double value = 0;
        if (!parseNumber(words[1], value))
            return refuse(number, std::string(info->name) + ": " + quoted(words[1]) + " is not a number");
        // The value counts, not its spelling: "2e1" is accepted as 20 for a whole limit, "2.5" is
        // refused.
        if (info->whole && value != std::floor(value))
            return refuse(number, std::string(info->name) + ": " + std::string(words[1]) + " is not a whole number");
        // Both ends are allowed values. NaN would slip through these comparisons, but parseNumber
        // has already refused it.
        if (value < info->lowest || value > info->highest)
            return refuse(number, std::string(info->name) + ": " + std::string(words[1]) + " outside " +
                                      number_format::shortest(info->lowest) + ".." +
                                      number_format::shortest(info->highest));
        // emplace leaves an existing entry alone, so previous still holds the line of the first
        // setting. A repeat is refused even if it gives the same value.
        const auto [previous, first] = givenOn.emplace(info, number);
        if (!first)
            return refuse(number, std::string(info->name) + " given again (first on line " +
                                      std::to_string(previous->second) + ")");
        limits.*info->field = value;
    }
    // Checked after the loop because the two may come in either order, or one may be left at its
    // default: a file with just "noise_median_min 4" fails against the default maximum of 3. Equal
    // values pass.
    if (limits.noiseMedianMin > limits.noiseMedianMax) {
        // The error points at the later of the two settings. The defaults, 0.3 and 3, are in
        // order, so at least one was given and the line cannot stay 0.
        int line = 0;
        for (const char* name : {"noise_median_min", "noise_median_max"}) {
            const auto given = givenOn.find(findLimit(name));
            if (given != givenOn.end() && given->second > line) line = given->second;
        }
        return refuse(line, "noise_median_min " + number_format::shortest(limits.noiseMedianMin) +
                                " is above noise_median_max " + number_format::shortest(limits.noiseMedianMax));
    }
    load.value = limits;
    return load;
}

text_files::Loaded<Limits> loadLimits(const char* fileName) {
    text_files::Loaded<Limits> load;
    // A file that does not exist gets its own reason and an empty message, so a caller can tell it
    // from a bad file. Other access errors go on to the read below, which reports them.
    if (::access(fileName, F_OK) != 0 && errno == ENOENT)  // no file: the defaults
        return load.fail(text_files::Reason::missing, std::string());
    const text_files::Loaded<std::string> read = text_files::readBoundedFile(fileName, largestFile);
    if (!read.ok()) return load.failAs(read);
    return parseLimits(read.value, fileName);
}

// Makes one Markdown row per limit, such as "0 to 100" under Allowed, with ", whole" added for
// whole limits. Units and meanings go in unescaped, so a '|' in one would split its column.
std::string markdownTable() {
    std::string text = "| Limit | Default | Unit | Allowed | Meaning |\n|---|---|---|---|---|\n";
    for (const LimitInfo& info : table)
        text += std::string("| `") + info.name + "` | " + number_format::shortest(info.defaultValue) + " | " +
                info.unit + " | " + number_format::shortest(info.lowest) + " to " +
                number_format::shortest(info.highest) + (info.whole ? ", whole" : "") + " | " + info.meaning + " |\n";
    return text;
}

}  // namespace qa_limits
