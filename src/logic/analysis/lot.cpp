/*
 * Turns a list of stored test runs into one summary of a production lot. analyse drops the revoked
 * runs, sorts the rest by board and attempt, and from then on boards, retests and stations refer
 * to runs by their index in that sorted vector, so it must not be reordered or shortened
 * afterwards. The last attempt of a board feeds the populations, outliers, recurring cells and
 * daily yields; retests compare the last two attempts, and station trends take in all of them. NaN
 * stands for a figure without a measurement or a limit, and the statistics filter it out before
 * they compute anything.
 */
#include "logic/analysis/lot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "logic/analysis/statistics.h"

namespace lot {

using statistics::median;
using statistics::robustSpread;

namespace {

// NaN compares unequal even to itself, so test for it with std::isfinite, never with ==.
constexpr double notMeasured = std::numeric_limits<double>::quiet_NaN();

// Rows are found by position: figureInfo and the loops in analyse index this table with the enum
// value, so the rows must stay in the order of Figure. A floor must be above zero, because analyse
// divides by a spread that may be nothing more than the floor.
const std::array<FigureInfo, figureCount> figures = {{
    {Figure::PedestalMedian, "pedestal_median", "Pedestal median", "counts", 1},
    // A board's pedestal spread comes in steps of 0.74 (1.4826 x half a count).
    {Figure::PedestalSpread, "pedestal_spread", "Pedestal spread", "counts", 1.5},
    {Figure::NoiseMedian, "noise_median", "Noise median", "counts RMS", 0.02},
    {Figure::NoiseMax, "noise_max", "Largest noise", "counts RMS", 0.05},
    {Figure::GainMedian, "gain_median", "Gain median", "counts/code", 0.001},
    {Figure::GainSpread, "gain_spread", "Gain spread", "counts/code", 0.0005},
    {Figure::InlMax, "inl_max", "Largest INL", "counts", 0.1},
    {Figure::DeadCells, "dead_cells", "Dead cells", "cells", 1},
    {Figure::NoisyCells, "noisy_cells", "Noisy cells", "cells", 1},
    {Figure::OutlierCells, "outlier_cells", "Outlier cells", "cells", 1},
    {Figure::SpikingCells, "spiking_cells", "Spiking cells", "cells", 1},
    {Figure::CoherentNoise, "coherent_noise", "Coherent noise", "counts RMS", 0.02},
    {Figure::IncoherentNoise, "incoherent_noise", "Incoherent noise", "counts RMS", 0.02},
    // tcal measures a period to about 0.01 ps and a spread to about 0.001 %.
    {Figure::SamplingPeriod, "sampling_period_ps", "Sampling period", "ps", 0.05},
    {Figure::WidthSpread, "width_spread", "Width spread", "of the period", 0.001},
}};

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Counts years from March, so that the leap day is the last day of a year; January and
    // February belong to the year before.
    year -= month <= 2;
    // Integer division truncates towards zero, so negative years are shifted by 399 to round down:
    // year -1 gives -400 / 400 = -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Months run from March = 0 to February = 11, and (153 * m + 2) / 5 is the number of days
    // before month m: 0 for March, 31 for April, 61 for May. Adding -3 to the unsigned month wraps
    // round and still gives the right small number.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself the era is 4 and the day of the era 135080, so 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Reads exactly count decimal digits, with no sign or blank accepted. The length is checked first,
// so a short text is refused without reading past its end. After a failure value may hold a
// partial number and must not be used.
bool digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t k = at; k < at + count; ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        value = value * 10 + (text[k] - '0');
    }
    return true;
}

// The kinds of each flagged (channel, cell) of a run, "+"-joined in name order.
std::map<std::pair<int, int>, std::string> kindsByCell(const Run& run) {
    // The inner set drops repeated records and sorts the kinds, so two runs that list the same
    // defects in a different order give equal strings: "noisy" then "dead" becomes "dead+noisy".
    // findRetests relies on this when it compares the strings.
    std::map<std::pair<int, int>, std::set<std::string>> sets;
    for (const DefectRecord& d : run.defects) sets[{d.channel, d.cell}].insert(d.kind);
    std::map<std::pair<int, int>, std::string> out;
    for (const auto& [where, kinds] : sets) {
        std::string joined;
        for (const std::string& kind : kinds) joined += (joined.empty() ? "" : "+") + kind;
        out[where] = joined;
    }
    return out;
}

// The (channel, cell) places flagged with each kind in a run.
std::map<std::string, std::set<std::pair<int, int>>> placesByKind(const Run& run) {
    std::map<std::string, std::set<std::pair<int, int>>> out;
    for (const DefectRecord& d : run.defects) out[d.kind].insert({d.channel, d.cell});
    return out;
}

// Compares the last two attempts of a board and adds the result to the lot. Attempts must come in
// attempt order, as analyse collects them; earlier ones are listed in the retest but not compared.
// The repeatability map is shared by all boards, so its counts add up over the lot.
void findRetests(Lot& lot, const std::vector<std::size_t>& attempts, const std::string& board,
                 std::map<std::string, KindRepeatability>& repeatability) {
    if (attempts.size() < 2) return;
    Retest retest;
    retest.board = board;
    retest.runs = attempts;
    const Run& before = lot.runs[attempts[attempts.size() - 2]];
    const Run& after = lot.runs[attempts.back()];
    retest.verdictChanged = before.passed != after.passed;
    const auto kindsBefore = kindsByCell(before), kindsAfter = kindsByCell(after);
    // The union of both attempts' places, so that a cell flagged in only one of them is visited
    // too.
    std::set<std::pair<int, int>> places;
    for (const auto& entry : kindsBefore) places.insert(entry.first);
    for (const auto& entry : kindsAfter) places.insert(entry.first);
    for (const auto& place : places) {
        const auto b = kindsBefore.find(place), a = kindsAfter.find(place);
        // A place without defects reads as an empty string, so appearing, disappearing and
        // changing kind all show up as a difference, for instance "dead" against "dead+noisy".
        const std::string was = b == kindsBefore.end() ? "" : b->second;
        const std::string is = a == kindsAfter.end() ? "" : a->second;
        if (was != is) retest.changedCells.push_back({place.first, place.second, was, is});
    }
    const auto placesBefore = placesByKind(before), placesAfter = placesByKind(after);
    std::set<std::string> kinds;
    for (const auto& entry : placesBefore) kinds.insert(entry.first);
    for (const auto& entry : placesAfter) kinds.insert(entry.first);
    // An empty set that outlives the loop: the references below bind to it when a kind is absent
    // from one attempt, and no set needs copying.
    static const std::set<std::pair<int, int>> none;
    for (const std::string& kind : kinds) {
        const auto b = placesBefore.find(kind), a = placesAfter.find(kind);
        const auto& setBefore = b == placesBefore.end() ? none : b->second;
        const auto& setAfter = a == placesAfter.end() ? none : a->second;
        int both = 0;
        for (const auto& place : setBefore) both += setAfter.count(place) > 0 ? 1 : 0;
        // Places in both sets would be counted twice, so they are taken off once. With 3 places
        // before, 4 after and 2 in both, either is 5 and the differing ones are 5 - 2 = 3.
        const int either = static_cast<int>(setBefore.size() + setAfter.size()) - both;
        KindRepeatability& entry = repeatability[kind];
        entry.kind = kind;
        entry.flagged += either;
        entry.differing += either - both;
    }
    lot.verdictChanges += retest.verdictChanged ? 1 : 0;
    lot.retests.push_back(std::move(retest));
}

// A running median per channel over the station's last trendWindow runs.
std::array<std::vector<double>, tables::channels> runningMedians(const Lot& lot, const std::vector<std::size_t>& runs,
                                                                 Figure figure) {
    std::array<std::vector<double>, tables::channels> out;
    for (int c = 0; c < tables::channels; ++c) {
        std::vector<double> recent;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const double value = lot.runs[runs[k]].channels[c][static_cast<int>(figure)];
            // A run that did not measure the figure leaves the window as it is but still gets a
            // point below, so that out[c][k] always belongs to runs[k]. The window therefore holds
            // the last measured values, which may reach back over more runs than trendWindow.
            if (std::isfinite(value)) recent.push_back(value);
            // At most one value enters per step, so removing one is enough to keep the size within
            // the window.
            if (recent.size() > static_cast<std::size_t>(trendWindow)) recent.erase(recent.begin());
            // median gives 0 for an empty list, which would look like a real reading; NaN marks
            // the points before the first measurement instead.
            out[c].push_back(recent.empty() ? notMeasured : median(recent));
        }
    }
    return out;
}

}  // namespace

const std::array<FigureInfo, figureCount>& figureTable() { return figures; }
const FigureInfo& figureInfo(Figure figure) { return figures[static_cast<int>(figure)]; }

// Only the noise median is limited on both sides. The other listed figures have an upper limit
// alone, and the ones that reach the default have none.
FigureLimits figureLimits(Figure figure, const qa_limits::Limits& limits) {
    switch (figure) {
    case Figure::NoiseMedian: return {limits.noiseMedianMin, limits.noiseMedianMax};
    case Figure::GainSpread: return {notMeasured, limits.gainSpreadMax};
    case Figure::InlMax: return {notMeasured, limits.inlMax};
    case Figure::DeadCells: return {notMeasured, limits.maxDeadCells};
    case Figure::NoisyCells: return {notMeasured, limits.maxNoisyCells};
    case Figure::OutlierCells: return {notMeasured, limits.maxOutlierCells};
    case Figure::SpikingCells: return {notMeasured, limits.maxSpikingCells};
    case Figure::CoherentNoise: return {notMeasured, limits.coherentNoiseMax};
    case Figure::WidthSpread: return {notMeasured, limits.widthSpreadMax};
    default: return {notMeasured, notMeasured};
    }
}

// Start a channel from this rather than from a zeroed array: a zero is finite and would enter the
// populations as a measurement.
ChannelFigures unmeasured() {
    ChannelFigures out;
    out.fill(notMeasured);
    return out;
}

Settings Settings::fromLimits(const qa_limits::Limits& limits) {
    return {limits.lotOutlierFactor, static_cast<int>(limits.recurringCellBoards)};
}

// Counts boards, not findings: a board that is far off in several figures or channels adds one
// here but several entries to outliers.
int Lot::outlierBoardCount() const {
    int count = 0;
    for (const BoardEntry& board : boards) count += board.outlierFigures.empty() ? 0 : 1;
    return count;
}

// Checks the fixed positions of the date and time first, then an optional fraction and offset, and
// accepts nothing after them. The length test comes before the single characters are indexed.
// seconds is written only on success, so a caller's default survives a failure.
bool parseTime(const std::string& text, std::int64_t& seconds) {
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return false;
    // Second 60 is let through for leap seconds; it gives the same result as second 0 of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {  // fractions of a second are ignored
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    // A time without an offset is taken as UTC.
    int offset = 0;
    if (at < text.size()) {
        const char sign = text[at];
        int hours, minutes;
        if (sign == 'Z' && at + 1 == text.size()) {
            offset = 0;
        } else if ((sign == '+' || sign == '-') && digits(text, at + 1, 2, hours)) {
            // The minutes follow directly in "+0100" and after a colon in "+01:00"; either way
            // they must end the text.
            const std::size_t rest = at + 3 < text.size() && text[at + 3] == ':' ? at + 4 : at + 3;
            if (!digits(text, rest, 2, minutes) || rest + 2 != text.size()) return false;
            offset = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        } else {
            return false;
        }
    }
    // Local time is ahead of UTC when the offset is positive, so the offset is subtracted:
    // 22:30:05+0100 becomes 21:30:05 UTC.
    seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second - offset;
    return true;
}

// The steps build on each other: the sorted runs give the boards, the boards' counted runs give
// the populations, and only complete populations can tell which boards lie far out. The runs are
// taken by value so that they can be moved into the lot.
Lot analyse(std::vector<Run> runs, const Settings& settings) {
    Lot lot;
    lot.settings = settings;
    for (Run& run : runs) {
        if (run.revoked)
            ++lot.revokedRuns;
        else
            lot.runs.push_back(std::move(run));
    }
    // Brings the attempts of a board together in ascending order. The grouping below only looks at
    // neighbours, and takes the last one as the run that counts.
    std::sort(lot.runs.begin(), lot.runs.end(),
              [](const Run& a, const Run& b) { return std::tie(a.board, a.attempt) < std::tie(b.board, b.attempt); });

    // Each board with its attempts; the last one counts.
    std::map<std::string, KindRepeatability> repeatability;
    // Each pass takes in at least the run at k, so attempts is never empty and back() is valid; k
    // then jumps to the first run of the next board.
    for (std::size_t k = 0; k < lot.runs.size();) {
        std::size_t end = k;
        std::vector<std::size_t> attempts;
        while (end < lot.runs.size() && lot.runs[end].board == lot.runs[k].board) attempts.push_back(end++);
        BoardEntry entry;
        entry.board = lot.runs[k].board;
        entry.attempts = static_cast<int>(attempts.size());
        entry.run = attempts.back();
        entry.passed = lot.runs[entry.run].passed;
        // Incomplete takes precedence over the verdict, so each board adds to exactly one of the
        // three totals.
        entry.incomplete = lot.runs[entry.run].incomplete;
        (entry.incomplete ? lot.incomplete : entry.passed ? lot.passed : lot.failed) += 1;
        lot.boards.push_back(entry);
        findRetests(lot, attempts, entry.board, repeatability);
        k = end;
    }
    for (auto& entry : repeatability) lot.repeatability.push_back(entry.second);

    // The population of each figure and channel, and the boards far from it.
    for (int f = 0; f < figureCount; ++f) {
        const FigureInfo& info = figures[f];
        for (int c = 0; c < tables::channels; ++c) {
            std::vector<double> values;
            for (const BoardEntry& board : lot.boards) {
                const double value = lot.counted(board).channels[c][f];
                if (std::isfinite(value)) values.push_back(value);
            }
            // With no values the median and raw spread are 0 and the spread is the floor; nothing
            // is measured against them, as no board has a finite value then. For pedestal medians
            // 10, 10, 10 and 14 the raw spread is 0, so the floor of 1 applies and the last board
            // lies at distance 4.
            Population& population = lot.population[f][c];
            population.boards = static_cast<int>(values.size());
            population.median = median(values);
            population.rawSpread = robustSpread(values, population.median);
            population.spread = std::max(population.rawSpread, info.spreadFloor);
        }
    }
    for (BoardEntry& board : lot.boards) {
        const Run& run = lot.counted(board);
        for (int f = 0; f < figureCount; ++f) {
            // Each channel far out gets its own entry in outliers, but the figure is noted on the
            // board only once.
            bool named = false;
            for (int c = 0; c < tables::channels; ++c) {
                const double value = run.channels[c][f];
                const Population& population = lot.population[f][c];
                if (!std::isfinite(value)) continue;
                const double distance = std::fabs(value - population.median) / population.spread;
                // A distance equal to the factor still belongs to the population. With median 10,
                // spread 2 and factor 5, a value of 20 is kept and 21 is an outlier at 5.5.
                if (distance <= settings.outlierFactor) continue;
                lot.outliers.push_back({board.board, figures[f].figure, c, value, population.median, distance});
                if (!named) board.outlierFigures.push_back(figures[f].figure);
                named = true;
            }
        }
    }

    // Cells by the boards they fail on.
    std::map<std::tuple<int, int, std::string>, int> cellKinds;
    for (const BoardEntry& board : lot.boards) {
        // The sets give each board one vote, however often a defect is recorded. A cell that is
        // both dead and noisy adds one to each kind in cellKinds but only one to cellBoards.
        std::set<std::tuple<int, int, std::string>> seen;
        std::set<std::pair<int, int>> places;
        for (const DefectRecord& d : lot.counted(board).defects) {
            // Channel and cell index fixed-size arrays below, so records outside them are passed
            // over. wholeChannel lies just below the first cell and is let through, to be counted
            // per channel.
            if (d.channel < 0 || d.channel >= tables::channels || d.cell < wholeChannel || d.cell >= tables::cells)
                continue;
            places.insert({d.channel, d.cell});
            if (d.cell != wholeChannel) seen.insert({d.channel, d.cell, d.kind});
        }
        for (const auto& key : seen) ++cellKinds[key];
        for (const auto& [channel, cell] : places) {
            if (cell == wholeChannel)
                ++lot.channelBoards[channel];
            else
                ++lot.cellBoards[channel][cell];
        }
    }
    for (const auto& [key, boards] : cellKinds)
        if (boards >= settings.recurringBoards)
            lot.recurringCells.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), boards});

    // Stations by time, and the yield by the day of each counted run.
    std::map<std::string, std::vector<std::pair<std::int64_t, std::size_t>>> byStation;
    for (std::size_t k = 0; k < lot.runs.size(); ++k) {
        std::int64_t seconds = 0;
        // Runs whose time cannot be read go before all others of their station instead of being
        // lost.
        if (!parseTime(lot.runs[k].time, seconds)) seconds = std::numeric_limits<std::int64_t>::min();
        byStation[lot.runs[k].station].push_back({seconds, k});
    }
    for (auto& [station, timed] : byStation) {
        // Stable, so runs with equal times keep their order by board and attempt.
        std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        StationTrend trend;
        trend.station = station;
        for (const auto& entry : timed) trend.runs.push_back(entry.second);
        trend.noiseTrend = runningMedians(lot, trend.runs, Figure::NoiseMedian);
        trend.spreadTrend = runningMedians(lot, trend.runs, Figure::PedestalSpread);
        lot.stations.push_back(std::move(trend));
    }
    std::map<std::string, DayYield> days;
    for (const BoardEntry& board : lot.boards) {
        const std::string& time = lot.counted(board).time;
        // The day is cut from the text as written, so it is the station's local date and not the
        // UTC one.
        DayYield& day = days[time.size() >= 10 ? time.substr(0, 10) : time];
        // The day's entry already exists at this point, so a day with only incomplete boards is
        // listed with zero passed and zero failed.
        if (!board.incomplete) (board.passed ? day.passed : day.failed) += 1;
    }
    for (auto& [name, day] : days) {
        day.day = name;
        lot.days.push_back(day);
    }
    return lot;
}

}  // namespace lot
