// Matching an entry to a keyword, reading its arguments, and the table's text.
#include "engine/keywords.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "logic/formats/number_format.h"

namespace keywords {

namespace {

// A count's bound is cast to a whole number first, so 5000.0 prints as "5000", without fraction or
// exponent.
std::string valueText(const Argument& argument, double value) {
    return argument.kind == Kind::count ? std::to_string(static_cast<long long>(value))
                                        : number_format::shortest(value);
}

// "run 1000", "tcal 100 5000": the keyword with example values up to `last`.
std::string example(const Description& keyword, std::size_t last) {
    std::string text = keyword.text;
    // `last` is an index and is included; one beyond the row's arguments simply yields them all.
    for (std::size_t n = 0; n <= last && n < keyword.arguments.size(); ++n)
        text += std::string(" ") + keyword.arguments[n].example;
    return text;
}

// Decimal digits only for a count; a number may carry a fraction and an exponent.
bool readValue(const Argument& argument, std::string_view token, double& value) {
    // Testing the first character refuses a sign, a leading '.' and the words "inf" and "nan",
    // which from_chars would otherwise accept for a double.
    if (token.empty() || token.front() < '0' || token.front() > '9') return false;
    const char* end = token.data() + token.size();
    if (argument.kind == Kind::count) {
        long long count = 0;
        const auto parsed = std::from_chars(token.data(), end, count);
        // from_chars stops at the first character it cannot use, so the end check is what refuses
        // "12.5" or "12x" as a count. Digits too many for a long long come back as an error code.
        if (parsed.ec != std::errc() || parsed.ptr != end) return false;
        value = static_cast<double>(count);
    } else {
        const auto parsed = std::from_chars(token.data(), end, value, std::chars_format::general);
        if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(value)) return false;
    }
    // Both bounds are themselves allowed.
    return value >= argument.lowest && value <= argument.highest;
}

// `ok` keeps its default of false, so a caller can return this result as it stands.
Parsed refused(std::string message, std::string caption) {
    Parsed parsed;
    parsed.message = std::move(message);
    parsed.caption = std::move(caption);
    return parsed;
}

// Also the answer to a token that is no number at all, since readValue does not tell the two cases
// apart. The example runs up to the argument at fault, which must exist in the row.
Parsed outOfRange(const Description& keyword, std::size_t index) {
    const Argument& argument = keyword.arguments[index];
    return refused(std::string(keyword.text) + " takes " + argument.what + " from " +
                       valueText(argument, argument.lowest) + " to " + valueText(argument, argument.highest) +
                       ", as in " + example(keyword, index) + ".",
                   "Invalid input");
}

}  // namespace

// For "tcal 100 5000" and the keyword "tcal", `rest` becomes " 100 5000"; "tcalx" is no match
// because a space must follow the text. A keyword without arguments matches only its exact text.
// When the result is false, `rest` is left as it was.
bool matches(const Description& keyword, std::string_view entry, std::string_view& rest) {
    const std::string_view text = keyword.text;
    if (entry == text) {
        rest = std::string_view();
        return true;
    }
    if (keyword.arguments.empty() || entry.size() <= text.size() || entry.substr(0, text.size()) != text ||
        entry[text.size()] != ' ')
        return false;
    // The leading space stays in, because parseArguments drops one character before each token.
    rest = entry.substr(text.size());
    return true;
}

Parsed parseArguments(const Description& keyword, std::string_view rest, bool stoppableAtWill) {
    // Each argument after exactly one space: "run  5" and "run 5 " give an empty one.
    std::vector<std::string_view> tokens;
    while (!rest.empty()) {
        // With " 100 5000" the first pass takes "100" and leaves " 5000", the second takes "5000"
        // and leaves nothing. `rest` must therefore be empty or start with a space, as matches()
        // leaves it.
        rest.remove_prefix(1);
        const std::size_t space = rest.find(' ');
        tokens.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
    }
    // For a row without arguments matches() gives an empty `rest`, hence no tokens, so the
    // `arguments.size() - 1` below is not reached with a size of zero.
    const std::vector<Argument>& arguments = keyword.arguments;
    // Text past the last argument spoils that argument.
    if (tokens.size() > arguments.size()) return outOfRange(keyword, arguments.size() - 1);
    Parsed parsed;
    for (std::size_t n = 0; n < arguments.size(); ++n) {
        const Argument& argument = arguments[n];
        if (n >= tokens.size()) {
            if (argument.presence == Presence::required)
                return refused(
                    std::string(keyword.text) + " needs " + argument.what + ", as in " + example(keyword, n) + ".",
                    "Invalid input");
            if (argument.presence == Presence::requiredUnlessStoppable && !stoppableAtWill)
                return refused(std::string(keyword.text) + " needs " + argument.what + " here, as in " +
                                   example(keyword, n) + ": nothing can stop a run without one.",
                               "Note");
            // Stopping at the first missing argument is enough, because a row never puts a
            // required one after an optional one. Callers learn from Values::has() which were
            // given.
            break;
        }
        double value = 0;
        if (!readValue(argument, tokens[n], value)) return outOfRange(keyword, n);
        // Values has room for maxArguments entries and add() does not check, so a row must not
        // list more than that.
        parsed.values.add(value);
    }
    parsed.ok = true;
    return parsed;
}

std::string argumentText(const Description& keyword) {
    std::string text;
    for (const Argument& argument : keyword.arguments) {
        if (!text.empty()) text += ' ';
        // An argument needed only in batch gets brackets too; helpText adds the words that tell it
        // from a purely optional one.
        text += argument.presence == Presence::required ? std::string(argument.name)
                                                        : "[" + std::string(argument.name) + "]";
    }
    return text;
}

std::string helpText(const Description& keyword) {
    std::string text = keyword.help;
    for (const Argument& argument : keyword.arguments)
        if (argument.presence == Presence::requiredUnlessStoppable)
            text += std::string("; ") + argument.name + " is needed in batch";
    return text;
}

std::string tableText(const std::vector<Description>& table, std::size_t width) {
    const std::string keywordHeading = "KEYWORD", argumentHeading = "ARGUMENT";
    std::size_t keywordWidth = keywordHeading.size(), argumentWidth = argumentHeading.size();
    for (const Description& keyword : table) {
        keywordWidth = std::max(keywordWidth, std::string_view(keyword.text).size());
        argumentWidth = std::max(argumentWidth, argumentText(keyword).size());
    }
    // Two spaces separate the columns. If no row is wider than the headings, the help starts at 7
    // + 2 + 8 + 2 = 19.
    const std::size_t helpColumn = keywordWidth + 2 + argumentWidth + 2;
    const auto line = [&](const std::string& text, const std::string& arguments, const std::string& help) {
        std::string out = text;
        // The widths were measured over the heading and every row, so both resizes only pad and
        // never cut text off.
        out.resize(keywordWidth + 2, ' ');
        out += arguments;
        out.resize(helpColumn, ' ');
        // A width of 0, or one that leaves no space beside the columns, gives a room of 0 and
        // turns wrapping off.
        const std::size_t room = width > helpColumn ? width - helpColumn : 0;
        std::string rest = help;
        while (room > 0 && rest.size() > room) {
            // The search includes position `room` itself: with a room of 20, a space at index 20
            // still leaves a full line of 20 characters.
            std::size_t cut = rest.rfind(' ', room);
            // A word longer than the room is kept whole: the cut moves to the next space after it,
            // or the loop ends if there is none.
            if (cut == std::string::npos || cut == 0) cut = rest.find(' ', room);
            if (cut == std::string::npos) break;
            out += rest.substr(0, cut) + "\n" + std::string(helpColumn, ' ');
            rest = rest.substr(cut + 1);
        }
        return out + rest + "\n";
    };
    std::string text = line(keywordHeading, argumentHeading, "HELP");
    for (const Description& keyword : table) text += line(keyword.text, argumentText(keyword), helpText(keyword));
    return text;
}

}  // namespace keywords
